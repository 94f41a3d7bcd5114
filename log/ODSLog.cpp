// The action log. Lines are built here and handed to one output: the
// debugger channel (OutputDebugStringA on Windows, the system log at debug
// priority elsewhere) or an append-only file with CR LF line ends.
#include "log/ODSLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#endif

namespace paysync {

const char* const ActionTexts[7] = {
    " Unknown Action", " Enter In", " Exit", " Finish Successfully", " Finish with error", " Created", " Destroed",
};

bool LogEnabled = false;
AnsiString LogFileName;

namespace {

using TLogSink = void (*)(const AnsiString& line);

TLogSink gSink = nullptr;
logtesting::TLineHook gHook = nullptr;
void* gHookContext = nullptr;
TDateTime (*gClock)() = nullptr;

TDateTime Clock() { return gClock ? gClock() : Now(); }

#ifndef _WIN32
// glibc's syslog, while no socket is bound at /dev/log, opens a socket and
// tries to connect it again for every line, then drops the line: three
// system calls per line, a few per cent of a payment's time. Whether the
// socket is there is asked at most once a second instead, and again at
// every InitLog; a line written while it is absent is dropped, as it would
// have been.
constexpr int64_t kNeverChecked = INT64_MIN;
constexpr int64_t kSocketCheckEveryMs = 1000;
std::atomic<int64_t> gSocketCheckedAt{kNeverChecked};
std::atomic<bool> gSocketThere{false};

bool SystemLogSocketThere() {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t checked = gSocketCheckedAt.load(std::memory_order_acquire);
    if (checked != kNeverChecked && now - checked < kSocketCheckEveryMs)
        return gSocketThere.load(std::memory_order_relaxed);
    struct stat info {};
    const bool there = stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode);
    gSocketThere.store(there, std::memory_order_relaxed);
    gSocketCheckedAt.store(now, std::memory_order_release);
    return there;
}
#endif

// Builds the line from the time stamp and the parts and hands it on. The
// log never fails its caller: a line that cannot be built (no memory, a
// clock outside the calendar) or delivered is dropped, whatever a hook
// raises included.
void Write(std::initializer_list<std::string_view> parts) noexcept {
    if (!LogListening()) return;
    try {
        std::string text(FormatDateTime("dd.mm.yyyy hh:nn:ss.zz ", Clock()).View());
        text += " - : ";
        for (const std::string_view part : parts) text += part;
        const AnsiString line(text);
        gSink(line);
        if (gHook) gHook(gHookContext, line);
    } catch (...) {
    }
}

#ifndef _WIN32
// The folder of the log file. "c:\" names no folder here: the user's home
// directory stands in for it.
AnsiString LogFolder(bool inUserProfile) {
    if (inUserProfile) {
        const char* profile = std::getenv("USERPROFILE");
        if (profile && *profile) return AnsiString(profile) + "/";
    }
    const char* home = std::getenv("HOME");
    if (home && *home) return AnsiString(home) + "/";
    // No HOME: the home directory of the account itself.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return AnsiString(found->pw_dir) + "/";
    return "/tmp/";
}
#else
AnsiString LogFolder(bool inUserProfile) {
    if (inUserProfile) {
        const char* profile = std::getenv("USERPROFILE");
        const AnsiString folder = AnsiString(profile ? profile : "") + "\\";
        if (folder.Length() > 1) return folder;
    }
    return "c:\\";
}
#endif

}  // namespace

bool LogListening() noexcept {
    if (!LogEnabled || !gSink) return false;
    if (gHook) return true;
#ifndef _WIN32
    if (gSink == WriteDebugOutput) return SystemLogSocketThere();
#endif
    return true;
}

void InitLog(bool ToFile, bool InUserProfile) {
    if (!ToFile) {
#ifndef _WIN32
        gSocketCheckedAt.store(kNeverChecked, std::memory_order_release);
#endif
        gSink = WriteDebugOutput;
        return;
    }
    AnsiString stamp;
    try {
        stamp = FormatDateTime("mmdd-hns", Clock());
    } catch (const Exception&) {
        stamp = "0000-000";
    }
    LogFileName = LogFolder(InUserProfile) + "SY" + stamp + ".log";
    gSink = WriteLogFile;
}

void LogMsg(const AnsiString& Msg) noexcept { Write({Msg.View()}); }

void LogInfo(const AnsiString& Where, const AnsiString& Info) noexcept { Write({Where.View(), " : ", Info.View()}); }

void LogException(const AnsiString& Where, const Exception& E) noexcept {
    Write({Where.View(), " exception : ", E.Message.View()});
}

void LogAction(const AnsiString& Name, int32_t Action) noexcept {
    if (Action < 0 || Action > 6) Action = laUnknown;
    Write({Name.View(), " : ", ActionTexts[Action]});
}

#ifdef _WIN32

void WriteDebugOutput(const AnsiString& Line) { OutputDebugStringA(Line.c_str()); }

void WriteLogFile(const AnsiString& Line) {
    HANDLE file = CreateFileA(LogFileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // A file with a second name (a hard link planted under the log's name)
    // is left alone, as on Linux.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return;
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, Line.c_str(), DWORD(Line.Length()), &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
    CloseHandle(file);
}

#else

// The code points of Windows-1251's bytes 0x80-0xBF (0xC0-0xFF are
// U+0410-U+044F in order); 0x98 is undefined and shown as U+FFFD.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

void AppendUtf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A line as the system log takes it: one record per line, in UTF-8 as
// journals read it. The line's Windows-1251 bytes become their UTF-8
// characters; a backslash is doubled and a line feed, carriage return or
// other control character (but the tab) is written as an escape (\n, \r,
// \xHH), so that a statement or comment spread over lines stays one record
// that reads back exactly.
std::string SystemLogText(std::string_view line) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(line.size() + line.size() / 4 + 16);
    for (const char ch : line) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0xC0) {
            AppendUtf8(out, char16_t(0x0410 + (b - 0xC0)));
        } else if (b >= 0x80) {
            AppendUtf8(out, kCp1251High[b - 0x80]);
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if ((b < 0x20 && ch != '\t') || b == 0x7F) {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// The system log under the host program's own name, as a debug-output
// viewer shows the process a line came from. No openlog: the ident, options
// and facility of the process belong to the host; the facility goes with
// each line instead, and the process id in brackets before the line (the
// host's ident may not carry it).
void WriteDebugOutput(const AnsiString& Line) {
    if (!SystemLogSocketThere()) return;
    const std::string text = SystemLogText(Line.View());
    syslog(LOG_USER | LOG_DEBUG, "[%ld] %s", static_cast<long>(getpid()), text.c_str());
}

void WriteLogFile(const AnsiString& Line) {
    // Only a regular file, never through a symbolic link, and never waiting:
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the
    // caller. The file must be the process's user's own with no second
    // name: a hard link or a file of another user planted under the name
    // would have the payment data appended where others read it (the
    // checks are on the opened file, so it cannot be swapped after them).
    // As on Windows, nobody else may write the file while a line is
    // appended (the line is dropped then). A new file is the user's alone:
    // its lines carry SQL texts with the payment data.
    const int fd =
        open(LogFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1 &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::string bytes(Line.View());
        bytes += "\r\n";
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        (void)written;
    }
    close(fd);
}

#endif

namespace logtesting {
void SetLineHook(TLineHook hook, void* context) {
    gHook = hook;
    gHookContext = context;
}
void SetClock(TDateTime (*clock)()) { gClock = clock; }
void Reset() {
    LogEnabled = false;
    gSink = nullptr;
    LogFileName = AnsiString();
}
}  // namespace logtesting

}  // namespace paysync
