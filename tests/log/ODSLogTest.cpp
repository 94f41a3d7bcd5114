// The action log: the line of each writing operation under a fixed clock,
// the action codes, the switch, the file mode (name, folder, append, CR LF,
// no symbolic links) and the system-log channel.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "tests/support/CommaLocale.h"
#include "tests/support/CountingMemory.h"
#include "tests/support/LogCapture.h"

namespace paysync {
namespace {

namespace fs = std::filesystem;
using testsupport::TLogCapture;

const std::string kStamp = "19.12.2025 14:03:07.045 ";

TEST(LogLine, LayoutOfEachWritingOperation) {
    TLogCapture log;
    LogAction("InitSyncDLL", laEnterIn);
    LogException("GetDS", Exception("M"));
    LogInfo("TIBXMan.ExecSQL > sql ", "S");
    LogMsg("message");
    LogMsg("");
    LogInfo("", "");
    LogMsg("select *\r\nfrom \"TaxInfo\"\n");  // written as it stands
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               kStamp + " - : InitSyncDLL :  Enter In",
                               kStamp + " - : GetDS exception : M",
                               kStamp + " - : TIBXMan.ExecSQL > sql  : S",
                               kStamp + " - : message",
                               kStamp + " - : ",
                               kStamp + " - :  : ",
                               kStamp + " - : select *\r\nfrom \"TaxInfo\"\n",
                           }));
}

TEST(LogLine, TimeStampIsReadForEveryLine) {
    TLogCapture log;
    log.SetTime(EncodeDateTime(2009, 7, 6, 9, 5, 3, 7));
    LogMsg("a");
    log.SetTime(EncodeDateTime(2025, 1, 2, 23, 59, 59, 999));
    LogMsg("b");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"06.07.2009 09:05:03.007  - : a", "02.01.2025 23:59:59.999  - : b"}));
}

TEST(LogLine, ActionCodes) {
    struct TCase {
        int32_t code;
        const char* text;
    };
    const TCase cases[] = {
        {0, " Unknown Action"},      {1, " Enter In"},          {2, " Exit"},
        {3, " Finish Successfully"}, {4, " Finish with error"}, {5, " Created"},
        {6, " Destroed"},            {7, " Unknown Action"},    {-1, " Unknown Action"},
        {std::numeric_limits<int32_t>::max(), " Unknown Action"},
        {std::numeric_limits<int32_t>::min(), " Unknown Action"},
    };
    TLogCapture log;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.code);
        log.Clear();
        LogAction("Proc", c.code);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{kStamp + " - : Proc : " + c.text});
    }
}

TEST(LogLine, DecimalCommaLocaleChangesNothing) {
    const testsupport::TCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma C locale: " << locale.Description();
    TLogCapture log;
    LogAction("SinhTakeInfoProcbyDoc", laExit);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kStamp + " - : SinhTakeInfoProcbyDoc :  Exit"});
}

// Writing never raises: each of the four is declared so, and a failure of
// its own (no memory, a clock outside the calendar, a hook that throws)
// must end inside it.
static_assert(noexcept(LogMsg(std::declval<const AnsiString&>())) &&
              noexcept(LogInfo(std::declval<const AnsiString&>(), std::declval<const AnsiString&>())) &&
              noexcept(LogException(std::declval<const AnsiString&>(), std::declval<const Exception&>())) &&
              noexcept(LogAction(std::declval<const AnsiString&>(), laExit)));

void WriteOneOfEach() {
    LogMsg("m");
    LogInfo("w", "i");
    LogException("w", Exception("e"));
    LogAction("n", laEnterIn);
}

TEST(LogSwitch, NothingIsWrittenBeforeTheLogIsSwitchedOn) {
    TLogCapture log(false);
    WriteOneOfEach();  // as at load: off, no output chosen
    InitLog(false, false);
    WriteOneOfEach();  // an output, but still off
    EXPECT_TRUE(log.Lines().empty());

    logtesting::Reset();
    LogEnabled = true;
    WriteOneOfEach();  // on, but no output chosen yet
    EXPECT_TRUE(log.Lines().empty());

    InitLog(false, false);
    WriteOneOfEach();
    EXPECT_EQ(log.Lines().size(), 4u);
}

// A line nobody would receive is not built at all: its clock is not read.
TEST(LogSwitch, ListeningOnlyWhenALineWouldReachSomeone) {
    struct stat info {};
    const bool daemon = stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode);
    static int reads = 0;
    logtesting::SetClock([] {
        ++reads;
        return EncodeDateTime(2025, 12, 19, 9, 5, 3, 0);
    });
    const struct {
        const char* setUp;
        std::function<void()> apply;
        bool listening;
    } cases[] = {
        {"off, as at load", [] { logtesting::Reset(); }, false},
        {"on, no output chosen", [] { logtesting::Reset(); LogEnabled = true; }, false},
        {"on, the system log without its socket", [] { logtesting::Reset(); LogEnabled = true; InitLog(false, false); },
         daemon},
        {"off, the system log chosen", [] { logtesting::Reset(); InitLog(false, false); }, false},
    };
    for (const auto& c : cases) {
        c.apply();
        reads = 0;
        EXPECT_EQ(LogListening(), c.listening) << c.setUp;
        WriteOneOfEach();
        EXPECT_EQ(reads > 0, c.listening) << c.setUp;
    }
    {
        // A test hook receives every line, whatever the output.
        TLogCapture log;
        EXPECT_TRUE(LogListening());
    }
    logtesting::SetClock(nullptr);
    logtesting::Reset();
}

TEST(LogSwitch, WritingRaisesNothingOfItsOwn) {
    TLogCapture log;
    const AnsiString where("w"), info("i");
    const Exception error("e");
    const std::function<void()> operations[] = {
        [&] { LogMsg(info); },
        [&] { LogInfo(where, info); },
        [&] { LogException(where, error); },
        [&] { LogAction(where, laExit); },
    };
    for (const auto& operation : operations) {
        for (const int failing : {1, 1000}) {  // no memory for the first step, or for any
            testsupport::FailNextAllocations(failing);
            operation();
            testsupport::FailNextAllocations(0);
        }
    }
    EXPECT_TRUE(log.Lines().empty());
    log.SetTime(std::numeric_limits<double>::quiet_NaN());  // a clock outside the calendar
    WriteOneOfEach();
    log.SetTime(testsupport::ExampleTime());
    LogMsg("next");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kStamp + " - : next"});

    // A hook that raises something outside the std::exception family: a
    // raise that left a noexcept function would end the test program.
    logtesting::SetLineHook([](void*, const AnsiString&) { throw 1; }, nullptr);
    WriteOneOfEach();
}

// File mode with HOME and USERPROFILE pointing into a private folder.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/paysync-logfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fdir = pattern;
        Keep("HOME", fhome);
        Keep("USERPROFILE", fprofile);
        setenv("HOME", fdir.c_str(), 1);
        unsetenv("USERPROFILE");
    }
    void TearDown() override {
        Restore("HOME", fhome);
        Restore("USERPROFILE", fprofile);
        std::error_code ignored;
        fs::remove_all(fdir, ignored);
    }

    // Sets the log up in file mode at a time of 19 December 2025 and
    // switches it on.
    void SetUpAt(int hour, int minute, int second, bool inUserProfile = false) {
        flog.SetTime(EncodeDateTime(2025, 12, 19, hour, minute, second, 0));
        InitLog(true, inUserProfile);
        LogEnabled = true;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string fdir;
    TLogCapture flog{false};

private:
    struct TSaved {
        bool had = false;
        std::string value;
    };
    static void Keep(const char* name, TSaved& saved) {
        if (const char* v = std::getenv(name)) saved = {true, v};
    }
    static void Restore(const char* name, const TSaved& saved) {
        if (saved.had)
            setenv(name, saved.value.c_str(), 1);
        else
            unsetenv(name);
    }
    TSaved fhome, fprofile;
};

TEST_F(LogFile, NameFromTheSetUpTimeWithoutLeadingZeros) {
    SetUpAt(9, 5, 3);
    EXPECT_EQ(LogFileName.ToStd(), fdir + "/SY1219-953.log");
    SetUpAt(23, 59, 59);
    EXPECT_EQ(LogFileName.ToStd(), fdir + "/SY1219-235959.log");
    EXPECT_FALSE(fs::exists(fdir + "/SY1219-953.log"));  // no line, no file
}

TEST_F(LogFile, FolderIsUserProfileOrElseTheHomeDirectory) {
    const std::string profile = fdir + "/profile";
    struct TCase {
        const char* name;
        const char* userProfile;  // null: unset
        bool inUserProfile;
        std::string folder;
    };
    const TCase cases[] = {
        {"profile set", profile.c_str(), true, profile},
        {"profile unset", nullptr, true, fdir},
        {"profile empty", "", true, fdir},
        {"profile not asked for", profile.c_str(), false, fdir},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.userProfile)
            setenv("USERPROFILE", c.userProfile, 1);
        else
            unsetenv("USERPROFILE");
        SetUpAt(9, 5, 3, c.inUserProfile);
        EXPECT_EQ(LogFileName.ToStd(), c.folder + "/SY1219-953.log");
    }

    unsetenv("HOME");  // the account's home directory then
    unsetenv("USERPROFILE");
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    SetUpAt(9, 5, 3, true);
    EXPECT_EQ(LogFileName.ToStd(), std::string(account->pw_dir) + "/SY1219-953.log");
}

TEST_F(LogFile, SetUpsWithTheSameNameAppendWithCrLf) {
    const fs::path file = fdir + "/SY1219-1234.log";
    { std::ofstream(file, std::ios::binary) << "kept\r\n"; }
    SetUpAt(1, 23, 4);
    LogMsg("first");
    SetUpAt(12, 3, 4);
    EXPECT_EQ(LogFileName.ToStd(), file.string());
    LogAction("InitSyncDLL", laExit);
    LogMsg("two\nlines");
    EXPECT_EQ(Read(file), "kept\r\n"
                          "19.12.2025 01:23:04.000  - : first\r\n"
                          "19.12.2025 12:03:04.000  - : InitSyncDLL :  Exit\r\n"
                          "19.12.2025 12:03:04.000  - : two\nlines\r\n");
    EXPECT_EQ(flog.Lines().size(), 3u);
    EXPECT_EQ(flog.Lines()[0].back(), 't');  // the line itself carries no line end
}

TEST_F(LogFile, NameStaysAcrossMidnight) {
    SetUpAt(23, 59, 59);
    flog.SetTime(EncodeDateTime(2025, 12, 20, 0, 0, 1, 0));
    LogMsg("after midnight");
    EXPECT_EQ(Read(fdir + "/SY1219-235959.log"), "20.12.2025 00:00:01.000  - : after midnight\r\n");
    EXPECT_FALSE(fs::exists(fdir + "/SY1220-001.log"));
}

TEST_F(LogFile, OnlyARegularFileIsWrittenNeverThroughALink) {
    const fs::path file = fdir + "/SY1219-953.log", target = fdir + "/target", dangling = fdir + "/nothing";
    struct TCase {
        const char* name;
        std::function<void()> plant;  // what lies under the log's name
        std::function<void()> check;  // that it was left alone
    };
    const TCase cases[] = {
        {"link to a file", [&] { fs::create_symlink(target, file); },
         [&] {
             EXPECT_EQ(Read(target), "target");
             EXPECT_TRUE(fs::is_symlink(file));
         }},
        {"dangling link", [&] { fs::create_symlink(dangling, file); }, [&] { EXPECT_FALSE(fs::exists(dangling)); }},
        // Opening a FIFO nobody reads would wait for ever.
        {"fifo", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, [&] { EXPECT_TRUE(fs::is_fifo(file)); }},
        {"folder", [&] { fs::create_directory(file); }, [&] { EXPECT_TRUE(fs::is_empty(file)); }},
        // A second name of a file kept elsewhere (another user's, or one
        // the log must not grow).
        {"hard link to a file", [&] { fs::create_hard_link(target, file); },
         [&] {
             EXPECT_EQ(Read(target), "target");
             EXPECT_EQ(fs::hard_link_count(target), 2u);
         }},
    };
    { std::ofstream(target) << "target"; }
    SetUpAt(9, 5, 3);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        LogMsg("line");
        c.check();
        fs::remove(file);
    }

    LogMsg("line");  // a new file, which only its owner may read
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
    EXPECT_EQ(Read(file), "19.12.2025 09:05:03.000  - : line\r\n");
}

TEST_F(LogFile, AFileOfAnotherUserIsLeftAlone) {
    // Only a process that may write another user's file can show it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
    const fs::path file = fdir + "/SY1219-953.log";
    { std::ofstream(file) << "theirs"; }
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    SetUpAt(9, 5, 3);
    LogMsg("line");
    EXPECT_EQ(Read(file), "theirs");

    // The same file, once it is ours, is appended to.
    ASSERT_EQ(chown(file.c_str(), geteuid(), getegid()), 0);
    LogMsg("line");
    EXPECT_EQ(Read(file), "theirs19.12.2025 09:05:03.000  - : line\r\n");
}

TEST_F(LogFile, LineThatCannotBeWrittenIsDroppedAndTheNextTriesAgain) {
    const fs::path file = fdir + "/SY1219-953.log";
    SetUpAt(9, 5, 3);
    LogMsg("one");
    const int other = open(file.c_str(), O_WRONLY);  // another writer holds the file
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    LogMsg("lost");
    close(other);
    LogMsg("two");
    EXPECT_EQ(Read(file), "19.12.2025 09:05:03.000  - : one\r\n"
                          "19.12.2025 09:05:03.000  - : two\r\n");

    setenv("HOME", (fdir + "/missing").c_str(), 1);  // a folder that does not exist
    SetUpAt(9, 5, 3);
    LogMsg("lost too");
    EXPECT_FALSE(fs::exists(fdir + "/missing"));
}

TEST_F(LogFile, NothingIsWrittenWhileTheLogIsOff) {
    flog.SetTime(EncodeDateTime(2025, 12, 19, 9, 5, 3, 0));
    InitLog(true, false);
    WriteOneOfEach();
    EXPECT_TRUE(fs::is_empty(fdir));
}

// The debugger channel on Linux is the system log. The tests stand in for
// the log daemon: a child process gets a mount namespace of its own with
// our socket at /dev/log, writes lines through the log, and the datagrams
// that arrive are compared with them.
class TLogDaemon {
public:
    TLogDaemon() {
        char pattern[] = "/tmp/paysync-syslog-XXXXXX";
        if (!mkdtemp(pattern)) return;
        fdir = pattern;
        fsocketPath = fdir + "/log";
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        fsocketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
        const int receiveBuffer = 1 << 20;
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    ~TLogDaemon() {
        if (fd >= 0) close(fd);
        std::error_code ignored;
        if (!fdir.empty()) fs::remove_all(fdir, ignored);
    }
    bool Ready() const { return fd >= 0; }
    const std::string& SocketPath() const { return fsocketPath; }
    std::vector<std::string> Received() const {
        std::vector<std::string> received;
        std::vector<char> buffer(1 << 18);
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0;)
            received.emplace_back(buffer.data(), size_t(n));
        return received;
    }

private:
    std::string fdir, fsocketPath;
    int fd = -1;
};

// In a child: a /dev of its own, without a log socket.
bool GiveOwnDev() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0;
}

// In a child with its own /dev: the daemon's socket appears at /dev/log.
bool PlaceLogSocket(const std::string& socketPath) {
    const int placeholder = open("/dev/log", O_CREAT | O_WRONLY, 0666);
    if (placeholder < 0) return false;
    close(placeholder);
    return mount(socketPath.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) == 0;
}

constexpr int kCannotIsolate = 77;

// Runs body in a child; the child's exit code, or kCannotIsolate. pid, when
// given, gets the child's process id.
template <typename Body>
int InChild(Body body, pid_t* pid = nullptr) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    if (pid) *pid = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a journal should show of a line: its Windows-1251 bytes in UTF-8
// (by iconv, not by the log's own table), a backslash doubled, CR, LF and
// the other control characters but TAB as escapes.
std::string AsSystemLogShowsIt(const std::string& bytes) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1251 in iconv");
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if ((b < 0x20 && ch != '\t') || b == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else if (b == 0x98) {
            out += "\xEF\xBF\xBD";  // the byte Windows-1251 leaves undefined
        } else {
            char in[1] = {ch};
            char converted[8];
            char* from = in;
            char* to = converted;
            size_t inLeft = 1, outLeft = sizeof converted;
            if (iconv(cd, &from, &inLeft, &to, &outLeft) == size_t(-1)) throw std::runtime_error("iconv refused");
            out.append(converted, size_t(to - converted));
        }
    }
    iconv_close(cd);
    return out;
}

TEST(LogDebugChannel, SystemLogGetsEachLineWholeAndInOrder) {
    const TLogDaemon daemon;
    ASSERT_TRUE(daemon.Ready());
    std::string longLine;
    for (int i = 0; i < 1000; ++i) longLine += "0123456\xC0\xE0;";
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += char(b);
    const std::vector<std::string> messages = {"first",  "select *\r\nfrom TaxInfo\nwhere ti_toid = 1",
                                               longLine, "",
                                               everyByte, "C:\\desk\\n is not a line feed",
                                               "last"};

    const TLogCapture log(false);  // the fixed clock, inherited by the child
    pid_t child = 0;
    const int code = InChild([&] {
        if (!GiveOwnDev() || !PlaceLogSocket(daemon.SocketPath())) return kCannotIsolate;
        closelog();  // forget a connection inherited from the parent
        openlog("cash-desk", 0, LOG_LOCAL0);  // the host's own settings
        InitLog(false, false);
        LogEnabled = true;
        for (const std::string& m : messages) LogMsg(AnsiString(m.data(), m.size()));
        syslog(LOG_INFO, "host line");
        return 0;
    }, &child);
    if (code == kCannotIsolate) GTEST_SKIP() << "cannot give a child its own /dev/log (needs root and mount namespaces)";
    ASSERT_EQ(code, 0);
    const std::vector<std::string> received = daemon.Received();
    ASSERT_EQ(received.size(), messages.size() + 1);
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        // <15> is facility user, priority debug; the header names the host
        // program and ends in ": ", then come the process id and the line,
        // one record in UTF-8 with no line end added.
        EXPECT_EQ(received[i].rfind("<15>", 0), 0u) << received[i].substr(0, 40);
        EXPECT_NE(received[i].find(" cash-desk: "), std::string::npos) << received[i].substr(0, 60);
        EXPECT_EQ(received[i].find('\n'), std::string::npos);
        const std::string tail =
            ": [" + std::to_string(child) + "] " + kStamp + " - : " + AsSystemLogShowsIt(messages[i]);
        ASSERT_GE(received[i].size(), tail.size());
        EXPECT_EQ(received[i].substr(received[i].size() - tail.size()), tail);
    }
    // The host's own lines keep its name and facility (local0, info: 134).
    const std::string& host = received.back();
    EXPECT_EQ(host.rfind("<134>", 0), 0u) << host;
    EXPECT_NE(host.find(" cash-desk: host line"), std::string::npos) << host;
}

// Without a log socket the lines are dropped without a try per line; a
// daemon that starts later is noticed a second later, or at the next
// InitLog.
TEST(LogDebugChannel, ADaemonStartedLaterIsNoticedWithinASecondOrAtInitLog) {
    struct TCase {
        const char* name;
        bool sleepASecond, initLogAgain;
    };
    // The line logged before the socket is placed shows nothing when the
    // child took a second to get there (a loaded machine): it is run again.
    constexpr int kTooSlowToTell = 78;
    for (const TCase c : {TCase{"a second later", true, false}, TCase{"after InitLog", false, true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TLogDaemon> daemon;
        int code = kTooSlowToTell;
        for (int attempt = 0; attempt < 5 && code == kTooSlowToTell; ++attempt) {
            daemon = std::make_unique<TLogDaemon>();
            ASSERT_TRUE(daemon->Ready());
            const TLogCapture log(false);
            code = InChild([&] {
                if (!GiveOwnDev()) return kCannotIsolate;
                closelog();
                const auto looked = std::chrono::steady_clock::now();
                InitLog(false, false);
                LogEnabled = true;
                LogMsg("nobody listens");
                if (!PlaceLogSocket(daemon->SocketPath())) return kCannotIsolate;
                LogMsg("too early to notice");
                if (std::chrono::steady_clock::now() - looked >= std::chrono::milliseconds(900)) return kTooSlowToTell;
                if (c.sleepASecond) usleep(1100 * 1000);
                if (c.initLogAgain) InitLog(false, false);
                LogMsg("heard");
                return 0;
            });
        }
        if (code == kCannotIsolate) GTEST_SKIP() << "cannot give a child its own /dev/log (needs root and mount namespaces)";
        ASSERT_EQ(code, 0);
        const std::vector<std::string> received = daemon->Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].find(" - : heard"), std::string::npos) << received[0];
    }
}

}  // namespace
}  // namespace paysync
