// Fuzz target for the two payment exports, called as a host calls them on
// an embedded database with the development schema and sample rows.
//
// Each input sets the row it aims at to a state of its choosing through a
// second connection (fiscal number, flags, comment, payment information and
// receipt list holding any bytes: texts already in the database reach the
// statements too), then calls SyncTaxInfoProc or SinhTakeInfoProcbyDoc
// with a fiscal number of 0 to 100,000 bytes (quotes, control characters,
// bytes above 127), amounts of any bit pattern (NaN, infinities, huge,
// negative), any date and any id. What must hold:
//  - a call either succeeds with an empty ErrorText, or fails with
//    "Error : " and a raised failure carrying the same message;
//  - a failed call changes no row at all; a call that succeeds changes no
//    row but the ones it is for (the rest is compared before and after);
//  - a stored fiscal number is the host's bytes exactly, and payment
//    information keeps its old text whole;
//  - the password never appears in a log line.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "fuzz/FuzzInput.h"
#include "include/paysync.h"
#include "log/ODSLog.h"
#include "rtl/AnsiString.h"
#include "schema/Scripts.h"

using namespace paysync;
using paysync::fuzz::Fail;
using paysync::fuzz::TFuzzInput;

namespace {

constexpr const char* kPassword = "Fz-pw#0x5eC4e7-never-logged";

std::string gDatabase;
devdb::TLogin gLogin;
devdb::TDevConnection* gSecond = nullptr;  // the second client; lives for the process

std::string gLastLogLines;  // the latest lines, for PAYSYNC_FUZZ_VERBOSE

// What the calls did, printed when the process ends: a run that never
// stores a payment or never meets a refusal has not tried much.
struct TStats {
    long taxOk = 0, taxFailed = 0, decreeOk = 0, decreeFailed = 0, storedNumbers = 0;
    std::map<std::string, long> refusals;  // by the start of the message
    ~TStats() {
        std::fprintf(stderr, "exports: tax %ld ok / %ld failed, decree %ld ok / %ld failed, %ld fiscal numbers stored\n",
                     taxOk, taxFailed, decreeOk, decreeFailed, storedNumbers);
        for (const auto& [text, count] : refusals) std::fprintf(stderr, "  %6ld x %s\n", count, text.c_str());
    }
    void Refused(const std::string& message) {
        static const bool verbose = std::getenv("PAYSYNC_FUZZ_VERBOSE") != nullptr;
        if (verbose) {
            std::fprintf(stderr, "refused: %s\nafter:\n", message.c_str());
            std::fwrite(gLastLogLines.data(), 1, gLastLogLines.size(), stderr);
        }
        std::string key = message.substr(0, message.find_first_of("\r\n"));
        if (key.size() > 70) key.resize(70);
        if (refusals.size() < 40 || refusals.count(key)) ++refusals[key];
    }
} gStats;

void OnLogLine(void*, const AnsiString& line) {
    gLastLogLines = (gLastLogLines.size() > 4000 ? std::string() : gLastLogLines) + line.ToStd() + "\n";
    if (line.View().find(kPassword) != std::string_view::npos) Fail("the password reached the log", line.ToStd());
}

// Rows of the three tables outside the ones a call may change, every
// column, length-prefixed.
std::string Snapshot(const std::string& taxWhere = "1=1", const std::string& docWhere = "1=1",
                     const std::string& decreeWhere = "1=1") {
    std::string out;
    for (const std::string& sql :
         {"select * from TaxInfo where " + taxWhere + " order by ti_toid",
          "select * from Documents where " + docWhere + " order by doc_id",
          "select * from punitivedecree where " + decreeWhere + " order by pdec_id"}) {
        for (const devdb::TRow& row : gSecond->Query(sql)) {
            for (const auto& cell : row) out += cell ? std::to_string(cell->size()) + ":" + *cell + "|" : "NULL|";
            out += '\n';
        }
        out += "--\n";
    }
    return out;
}

std::optional<std::string> One(const std::string& sql) {
    const devdb::TRows rows = gSecond->Query(sql);
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

std::string Sql(const std::optional<std::string>& text) { return text ? devdb::Literal(*text) : "NULL"; }

// Texts as they may already stand in the database: any bytes but those the
// character set does not have, at most `max` long.
std::optional<std::string> StoredText(TFuzzInput& in, size_t max) {
    if (in.Pick(4) == 0) return std::nullopt;
    std::string text = in.Text(max);
    for (char& c : text)
        if (c == '\0' || (unsigned char)c == 0x98) c = '"';
    return text;
}

std::string FiscalNumber(TFuzzInput& in) {
    static const char kNasty[] = "\"'\\;,:?-/*\r\n\t\x01\x1f\x7f\x98\xC0\xE0\xFF 0123456789";
    switch (in.Pick(5)) {
        case 0: return in.Text(40);
        case 1: {
            std::string text = in.Text(40);
            for (char& c : text) c = kNasty[(unsigned char)c % (sizeof kNasty - 1)];
            return text;
        }
        case 2: {
            // Long: a short pattern repeated to up to 100,000 bytes.
            std::string pattern = in.Text(4);
            if (pattern.empty()) pattern = "\"";
            const size_t length = in.Below(100000);
            std::string text;
            text.reserve(length);
            while (text.size() < length) text += pattern;
            text.resize(length);
            return text;
        }
        case 3: return std::string();
        default: return in.Text(12);
    }
}

double Amount(TFuzzInput& in) {
    switch (in.Pick(8)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return in.Bool() ? INFINITY : -INFINITY;
        case 2: return in.Bool() ? 1e300 : -std::numeric_limits<double>::max();
        case 3: return -double(in.Below(100000)) / 100.0;
        case 4: return in.RawDouble();
        case 5: return double(in.I32()) * 1000.0;
        default: return double(in.Below(10000000)) / 100.0;
    }
}

double Date(TFuzzInput& in) {
    switch (in.Pick(6)) {
        case 0: return in.RawDouble();
        case 1: return -693594.0 + double(in.U32()) / 4294967295.0 * (2958466.0 + 693594.0);
        case 2: return in.Bool() ? -693594.0 - double(in.Below(3)) : 2958465.0 + double(in.Below(3)) + 0.99999;
        case 3: return in.Bool() ? std::numeric_limits<double>::quiet_NaN() : INFINITY;
        default: return 46010.0 + double(in.Below(100000)) / 100000.0;
    }
}

int32_t PickId(TFuzzInput& in, std::initializer_list<int32_t> known) {
    const uint32_t choice = in.Pick(uint32_t(known.size() + 1));
    if (choice < known.size()) return *(known.begin() + choice);
    return in.I32();
}

struct TOutcome {
    std::string errorText;
    bool raised = false;
    std::string message;
};

std::string Take(char*& variable) {
    const AnsiString owned = AnsiString::Adopt(variable);
    variable = nullptr;
    return owned.ToStd();
}

void ReadOutcome(TOutcome& out, char*& errorText) {
    char* message = nullptr;
    out.raised = SyncLastRaised(&message) == 1;
    out.message = Take(message);
    out.errorText = Take(errorText);
}

void CheckReported(const TOutcome& out, const std::string& context) {
    if (out.errorText.empty() && !out.raised) return;
    if (out.errorText.rfind("Error : ", 0) != 0) Fail("a failure without \"Error : \" in ErrorText", context + out.errorText);
    if (!out.raised) Fail("ErrorText set but no failure raised", context + out.errorText);
    if (out.errorText.substr(8) != out.message) Fail("ErrorText and the raised message differ", context + out.errorText);
    if (out.message.empty()) Fail("a failure without a message", context);
}

void Tax(TFuzzInput& in) {
    const int32_t toId = PickId(in, {101, 102, 103, 201});
    const bool known = toId == 101 || toId == 102 || toId == 103 || toId == 201;
    if (known) {
        const std::optional<std::string> fnum = in.Bool() ? std::nullopt : StoredText(in, 30);
        static const char* const kFlags[] = {"0000", "0100", "1000", "1010", "0", "", "0000000000000000000"};
        std::string flags = in.Pick(8) == 7 ? in.Text(20) : kFlags[in.Pick(7)];
        for (char& c : flags)
            if (c == '\0' || (unsigned char)c == 0x98) c = '0';
        gSecond->Execute("update TaxInfo set ti_fnum = " + Sql(fnum) + ", ti_flags = " + devdb::Literal(flags) +
                         ", ti_coment = " + Sql(StoredText(in, 250)) + " where ti_toid = " + std::to_string(toId));
    }
    const std::optional<std::string> priorFnum = known ? One("select ti_fnum from TaxInfo where ti_toid = " +
                                                            std::to_string(toId))
                                                      : std::nullopt;
    const std::string docOfTax = toId == 201 ? "1002" : "1001";

    // Half the calls carry values the database takes, so that payments get
    // stored and read back; the others anything at all.
    const bool sane = !in.Bool();  // a short input (zeros after its end) pays a row
    const std::string fnum = sane ? FiscalNumber(in).substr(0, 30) : FiscalNumber(in);
    const bool pay = !in.Bool(), cancel = in.Bool(), update = in.Bool();
    auto amount = [&] { return sane ? double(in.Below(1000000)) / 100.0 : Amount(in); };
    const double paid = amount(), dds = amount(), lihvi = amount(), fall = amount();
    const double date = sane ? 40000.0 + double(in.Below(10000000)) / 1000.0 : Date(in);
    const int32_t fid = in.I32();

    const std::string all = Snapshot();
    const std::string others = Snapshot("ti_toid <> " + std::to_string(toId), "doc_id <> " + docOfTax);

    gLastLogLines.clear();
    AnsiString number(fnum);
    char* errorText = AnsiString("stale").Release();
    SyncTaxInfoProc(toId, number.Data(), pay, cancel, paid, dds, lihvi, fall, date, fid, update, &errorText);
    TOutcome out;
    ReadOutcome(out, errorText);
    const std::string context = "tax " + std::to_string(toId) + ": ";
    CheckReported(out, context);
    if (number.RefCount() > 1) Fail("FNum's reference was not given back", context);

    if (!out.errorText.empty()) {
        if (Snapshot() != all) Fail("a failed call changed rows", context + out.errorText);
        ++gStats.taxFailed;
        gStats.Refused(out.message);
        return;
    }
    ++gStats.taxOk;
    if (Snapshot("ti_toid <> " + std::to_string(toId), "doc_id <> " + docOfTax) != others)
        Fail("a call changed rows it is not for", context);
    std::string prior = priorFnum.value_or("");
    while (!prior.empty() && (unsigned char)prior.back() <= ' ') prior.pop_back();
    while (!prior.empty() && (unsigned char)prior.front() <= ' ') prior.erase(0, 1);
    if (known && pay && prior.empty()) {
        const std::optional<std::string> stored = One("select ti_fnum from TaxInfo where ti_toid = " +
                                                      std::to_string(toId));
        if (stored.value_or("") != fnum) Fail("the stored fiscal number is not the host's bytes", context + fnum);
        if (One("select ti_fid from TaxInfo where ti_toid = " + std::to_string(toId)) != std::to_string(fid))
            Fail("the stored FId is not the host's", context);
        ++gStats.storedNumbers;
    }
}

void Decree(TFuzzInput& in) {
    const int32_t docId = PickId(in, {2001, 2002, 3001, 1001});
    if (docId == 2001 || docId == 2002) {
        const double sums[] = {0, 100, -5.5, 1e12};
        gSecond->Execute("update punitivedecree set pdec_payinfo = " + Sql(StoredText(in, 300)) +
                         ", pdec_paysum = " + (in.Pick(5) == 0 ? std::string("NULL") : std::to_string(sums[in.Pick(4)])) +
                         " where pdec_id = " + std::to_string(docId));
        gSecond->Execute("update Documents set doc_fnum = " + Sql(StoredText(in, 50)) +
                         " where doc_id = " + std::to_string(docId));
    }
    const std::optional<std::string> priorInfo =
        One("select pdec_payinfo from punitivedecree where pdec_id = " + std::to_string(docId));

    const std::string fnum = FiscalNumber(in);
    const bool cancel = in.Bool();
    const double paid = Amount(in), date = Date(in);
    const std::string all = Snapshot();
    const std::string id = std::to_string(docId);
    const std::string others = Snapshot("1=1", "doc_id <> " + id, "pdec_id <> " + id);

    gLastLogLines.clear();
    AnsiString number(fnum);
    char* errorText = nullptr;
    SinhTakeInfoProcbyDoc(docId, number.Data(), cancel, paid, Amount(in), Amount(in), Amount(in), date, in.I32(),
                          &errorText);
    TOutcome out;
    ReadOutcome(out, errorText);
    const std::string context = "decree " + id + ": ";
    CheckReported(out, context);
    if (number.RefCount() > 1) Fail("FNum's reference was not given back", context);

    if (!out.errorText.empty()) {
        if (Snapshot() != all) Fail("a failed call changed rows", context + out.errorText);
        ++gStats.decreeFailed;
        gStats.Refused(out.message);
        return;
    }
    ++gStats.decreeOk;
    if (Snapshot("1=1", "doc_id <> " + id, "pdec_id <> " + id) != others)
        Fail("a call changed rows it is not for", context);
    if (docId == 2001 || docId == 2002) {
        const std::string before = priorInfo.value_or("");
        const std::string after = One("select pdec_payinfo from punitivedecree where pdec_id = " + id).value_or("");
        if (after.compare(0, before.size(), before) != 0 || after.size() <= before.size() || after.back() != '\n')
            Fail("the payment information lost its old text or got no new line", context + after);
    }
}

// The engine uses its lock files until the very end of the process, so
// the folder is removed by a child that waits for this process to end
// (its end of a pipe closes then), however it ends.
void RemoveWhenThisProcessEnds(const std::string& folder) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[1]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        char byte;
        while (read(fds[0], &byte, 1) > 0) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        _exit(0);
    }
    close(fds[0]);  // the write end stays open, unused, until this process ends
}

}  // namespace

// As the test programs' main: the leak checker's scan of thread-local
// storage can crash on the engine's modules at exit.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder and a lock folder of this process's own.
    std::string folder = (std::filesystem::temp_directory_path() / ("paysync-fuzz-" + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    RemoveWhenThisProcessEnds(folder);
    std::filesystem::create_directory(folder + "/lock");
    setenv("FIREBIRD_LOCK", (folder + "/lock").c_str(), 1);
    gDatabase = folder + "/exports.fdb";
    gLogin.Password = kPassword;
    try {
        devdb::CreateDatabase(gDatabase, gLogin);
        schema::LoadSchema(gDatabase, gLogin, true);
        static devdb::TDevConnection second(gDatabase, gLogin);
        gSecond = &second;
        gSecond->Execute("insert into Documents (doc_id, doc_plugid, doc_fnum, Doc_Price) values (1002, 1, '77', 5)");
        gSecond->Execute("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) "
                         "values (201, 1002, '77', 5, '1000')");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot make the fuzz database: %s\n", e.what());
        std::abort();
    }
    logtesting::SetLineHook(OnLogLine, nullptr);
    AnsiString name(gDatabase), user("SYSDBA"), password(kPassword);
    char* errorText = nullptr;
    InitSyncDLL(name.Data(), user.Data(), password.Data(), 0, &errorText);
    const std::string error = Take(errorText);
    if (!error.empty()) {
        std::fprintf(stderr, "InitSyncDLL failed: %s\n", error.c_str());
        std::abort();
    }
    // The host's part at the end: the manager is given back before the
    // client library's own exit handlers run (registered earlier, run later).
    std::atexit([] { FreeSyncDll(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    try {
        if (in.Pick(2) == 0)
            Tax(in);
        else
            Decree(in);
    } catch (const std::exception& e) {
        // Only the second client raises here; the exports never do.
        Fail("the second client failed", e.what());
    }
    return 0;
}
