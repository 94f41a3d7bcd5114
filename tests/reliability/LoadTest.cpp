// The load run: several processes, each a cash desk calling the payment
// exports as fast as it can for a while, on shared decrees and taxes on a
// private server. Afterwards the database must agree with what the calls
// reported:
//  - each decree's paid sum is the sum of the amounts of the calls that
//    reported success, and its payment information has exactly one line per
//    such call (and none of a failed call);
//  - no tax has its fiscal number written over (a trigger records any such
//    update), and each stored payment is whole, from one successful call;
//  - every document's receipt list and price match its tax rows;
//  - no call took longer than 10 s.
// Conflicts between the desks are expected: they must come back as
// reported failures that a desk can retry.
//
//   reliability_load [--processes 8] [--seconds 60] [--decrees 50] [--taxes 200]
//
// Prints calls per second and the failures by kind; exits 1 when an
// invariant does not hold.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "include/paysync.h"
#include "rtl/AnsiString.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestEnvironment.h"

// One program plays two parts. Started plainly, main hands over to Run, which fills a private
// database, starts this same executable once per desk with --worker, and waits for all of them to
// end. Each worker logs in, pays random decrees and taxes until its time is up, and writes one
// tab-separated line per call. Run then reads those lines back and holds the reported successes
// against the stored rows. Broken counts each mismatch in a shared counter, which decides the exit
// code.
extern char** environ;

namespace {

using namespace paysync;
using Clock = std::chrono::steady_clock;

// Decrees and tax documents share the Documents table, so their ids must stay apart: 4000 decrees
// take ids 1000 to 4999, right up to the first tax document.
constexpr int kFirstDecree = 1000;
constexpr int kFirstTaxDocument = 5000;
// Taxes in one group share a Documents row, so desks paying different taxes can still meet on the
// same document.
constexpr int kTaxesPerDocument = 5;
constexpr double kLongestCall = 10.0;  // seconds
constexpr double kDate = 46010.5;      // 19.12.2025 12:00
const char* const kPasswordVariable = "PAYSYNC_LOAD_PASSWORD";

// Serves both parts of the program. Run passes seconds, decrees and taxes on to the workers, so
// that the ids they draw are among the rows it inserted.
struct TOptions {
    int processes = 8;
    int seconds = 60;
    int decrees = 50;
    int taxes = 200;
    int worker = -1;  // >= 0 in a worker process
    std::string database, out;
};

/// One call as a worker made it and saw it end.
struct TRecord {
    char kind = 'T';  // 'T' tax, 'D' decree
    int id = 0;
    std::string fnum;
    double amount = 0;  // signed for a decree cancellation
    int fid = 0;
    bool ok = false;
    double seconds = 0;
    std::string message;
};

// The copy is made before owned goes out of scope and gives the string back. Clearing the variable
// keeps the caller from using the pointer again.
std::string Take(char*& variable) {
    const AnsiString owned = AnsiString::Adopt(variable);
    variable = nullptr;
    return owned.ToStd();
}

// A tab or line break inside a message would shift the fields or split the record when ReadRecords
// parses it, so each becomes a blank.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// ---------------------------------------------------------------------------
// A worker: one cash desk.

int Worker(const TOptions& o) {
    const char* password = std::getenv(kPasswordVariable);
    AnsiString name(o.database), user("SYSDBA"), pass(password ? password : "");
    char* errorText = nullptr;
    InitSyncDLL(name.Data(), user.Data(), pass.Data(), 0, &errorText);
    // Any text here means the desk has no login. Exit code 2 then reaches Run, which counts the
    // worker as broken.
    const std::string initError = Take(errorText);
    if (!initError.empty()) {
        std::fprintf(stderr, "worker %d: %s\n", o.worker, initError.c_str());
        return 2;
    }
    std::ofstream out(o.out);
    // The seed depends only on the worker number (0 gives 1, 1 gives 7920), so desks draw
    // different sequences and each draws the same one in every run. How far it gets depends on
    // timing.
    std::mt19937 random(unsigned(o.worker) * 7919u + 1u);
    const auto end = Clock::now() + std::chrono::seconds(o.seconds);
    // The time is checked only between calls, so the last call may end after the deadline.
    for (int n = 0; Clock::now() < end; ++n) {
        TRecord r;
        r.kind = random() % 2 ? 'T' : 'D';
        // Worker 3's call 17 pays with "w3c17". No two calls of a run share a number, which lets
        // Run trace a stored receipt back to a single call.
        r.fnum = "w" + std::to_string(o.worker) + "c" + std::to_string(n);
        // Whole hundredths from 0.01 to 99.99, never zero, so a successful payment always changes
        // a decree's sum.
        r.amount = double(1 + random() % 9999) / 100.0;
        // Worker 3's call 42 gets 30000042. Ids of different workers stay distinct while each
        // makes fewer than ten million calls.
        r.fid = o.worker * 10000000 + n;
        AnsiString fnum(r.fnum);
        errorText = nullptr;
        const auto start = Clock::now();
        if (r.kind == 'T') {
            r.id = 1 + int(random() % unsigned(o.taxes));
            SyncTaxInfoProc(r.id, fnum.Data(), 1, 0, r.amount, 0, 0, r.amount, kDate, r.fid, 1, &errorText);
        } else {
            r.id = kFirstDecree + int(random() % unsigned(o.decrees));
            const bool cancel = random() % 10 == 0;
            SinhTakeInfoProcbyDoc(r.id, fnum.Data(), cancel, r.amount, 0, 0, 0, kDate, 0, &errorText);
            // The library gets the positive amount and the cancel flag. Only the record turns
            // negative, so that Run can simply add up amounts and Receipt can tell a cancellation.
            if (cancel) r.amount = -r.amount;
        }
        // Taken before the failure is fetched, so the time covers the payment call alone.
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        char* raised = nullptr;
        const bool failed = SyncLastRaised(&raised) == 1;
        const std::string message = Take(raised);
        const std::string text = Take(errorText);
        // Success needs both signals clear: no raised failure and an empty ErrorText.
        r.ok = !failed && text.empty();
        // A failure raised without an ErrorText gets a prefix of its own. Kind then finds no
        // "Error : " at the start, and the run counts as broken.
        r.message = r.ok ? "" : (text.empty() ? "(no ErrorText) " + message : text);
        // The order of fields must match ReadRecords. The message goes last because it is read to
        // the end of the line.
        out << r.kind << '\t' << r.id << '\t' << r.fnum << '\t' << r.amount << '\t' << r.fid << '\t' << r.ok << '\t'
            << r.seconds << '\t' << OneLine(r.message) << '\n';
    }
    FreeSyncDll();
    return out.good() ? 0 : 3;
}

// Reads the fields in the order Worker writes them. A file that cannot be opened gives no records,
// and a missing field reads as empty or zero.
std::vector<TRecord> ReadRecords(const std::string& path) {
    std::vector<TRecord> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TRecord r;
        std::string kind, id, amount, fid, ok, seconds;
        std::getline(fields, kind, '\t');
        std::getline(fields, id, '\t');
        std::getline(fields, r.fnum, '\t');
        std::getline(fields, amount, '\t');
        std::getline(fields, fid, '\t');
        std::getline(fields, ok, '\t');
        std::getline(fields, seconds, '\t');
        std::getline(fields, r.message);
        r.kind = kind.empty() ? '?' : kind[0];
        r.id = std::atoi(id.c_str());
        r.amount = std::atof(amount.c_str());
        r.fid = std::atoi(fid.c_str());
        r.ok = ok == "1";
        r.seconds = std::atof(seconds.c_str());
        records.push_back(std::move(r));
    }
    return records;
}

// Turns a message into a group name for counting. The conflict words are looked for first and
// anywhere in the text. Run accepts only the group "conflict"; any other name breaks the run.
std::string Kind(const std::string& message) {
    for (const char* conflict : {"lock conflict", "deadlock", "update conflicts"})
        if (message.find(conflict) != std::string::npos) return "conflict";
    if (message.rfind("Error : ", 0) != 0) return "not reported with \"Error : \": " + message.substr(0, 60);
    // Skips the 8 characters of "Error : " and keeps at most 70 more, so that messages differing
    // only further on fall into one group.
    return "other: " + message.substr(8, 70);
}

// ---------------------------------------------------------------------------
// The run.

int failures = 0;

// Counts every mismatch but prints only the first 20, so a badly broken run stays readable. The
// checks go on after it, and the total is printed at the end.
void Broken(const std::string& what) {
    ++failures;
    if (failures <= 20) std::printf("BROKEN: %s\n", what.c_str());
}

// SQL null counts as 0, the same as a sum nothing was paid into.
double Number(const std::optional<std::string>& cell) { return cell ? std::atof(cell->c_str()) : 0.0; }

// Builds the first 14 characters expected on a decree's payment line, padded on the left. "w3c17"
// gets 9 blanks; as a cancellation, the 5-character mark goes before it and 4 blanks remain.
// Longer text keeps its first 14 characters.
std::string Receipt(const TRecord& r) {
    const std::string text = r.amount < 0 ? "!\xC0\xED. " + r.fnum : r.fnum;
    return text.size() >= 14 ? text.substr(0, 14) : std::string(14 - text.size(), ' ') + text;
}

int Run(const TOptions& o, const char* self) {
    testsupport::SetUpProcessEnvironment();
    testsupport::TPrivateServer server;
    server.Start();
    testsupport::TTestDatabase db(server);
    db.WithSchema(false);
    {
        // The block ends this connection before any worker starts.
        devdb::TDevConnection c = db.Connect();
        c.Begin();
        // Decrees start at 0 with no payment information, so all that is found there later must
        // come from the calls.
        for (int d = 0; d < o.decrees; ++d) {
            c.Execute("insert into Documents (doc_id, doc_plugid) values (" + std::to_string(kFirstDecree + d) + ", 3)");
            c.Execute("insert into punitivedecree (pdec_id, pdec_paysum) values (" + std::to_string(kFirstDecree + d) +
                      ", 0)");
        }
        for (int t = 1; t <= o.taxes; ++t) {
            // Taxes 1 to 5 go to document 5000, 6 to 10 to 5001. The document row is inserted with
            // the first tax of its group, before the tax that names it.
            const int doc = kFirstTaxDocument + (t - 1) / kTaxesPerDocument;
            if ((t - 1) % kTaxesPerDocument == 0)
                c.Execute("insert into Documents (doc_id, doc_plugid) values (" + std::to_string(doc) + ", 1)");
            c.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_flags) values (" + std::to_string(t) + ", " +
                      std::to_string(doc) + ", '0000')");
        }
        c.Commit();
        c.Execute("create table fnum_overwrites (toid integer, old_fnum varchar(30), new_fnum varchar(30))");
        // A null or blank old number counts as unpaid, so a first payment is not recorded. "is
        // distinct from" also catches a number set back to null. The insert belongs to the
        // updating transaction, so a call rolled back leaves no trace here.
        c.Execute("create trigger taxinfo_overwrite for TaxInfo before update as begin "
                  "if (trim(coalesce(old.ti_fnum, '')) <> '' and new.ti_fnum is distinct from old.ti_fnum) then "
                  "insert into fnum_overwrites values (old.ti_toid, old.ti_fnum, new.ti_fnum); end");
    }

    // The desks, each a process of its own; the password goes through the
    // environment, not the command line.
    setenv(kPasswordVariable, server.Password().c_str(), 1);
    std::vector<pid_t> pids;
    std::vector<std::string> outs;
    const auto start = Clock::now();
    for (int w = 0; w < o.processes; ++w) {
        outs.push_back((testsupport::TempFolder() / ("worker-" + std::to_string(w) + ".tsv")).string());
        std::vector<std::string> args = {self,        "--worker",  std::to_string(w),  "--database", db.Name(),
                                         "--out",     outs.back(), "--seconds",        std::to_string(o.seconds),
                                         "--decrees", std::to_string(o.decrees), "--taxes", std::to_string(o.taxes)};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn
        // returns. The list must end with a null pointer.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        pids.push_back(pid);
    }
    // The record files are complete only once their workers have ended. A worker killed by a
    // signal counts as broken too, and its file is still read.
    for (size_t w = 0; w < pids.size(); ++w) {
        int status = 0;
        waitpid(pids[w], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Broken("worker " + std::to_string(w) + " ended with status " + std::to_string(status));
    }
    unsetenv(kPasswordVariable);
    // Includes starting the processes and their logins, so it is longer than --seconds and the
    // printed rate is slightly low.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<TRecord> records;
    for (const std::string& path : outs)
        for (TRecord& r : ReadRecords(path)) records.push_back(std::move(r));

    // What the calls reported.
    std::map<std::string, long> byKind;
    long ok = 0;
    double longest = 0;
    // The pointers lead into records, which must not grow or be reordered from here on.
    std::map<int, std::vector<const TRecord*>> decreeOk, taxOk;
    std::set<std::string> failedDecreeFnums;
    for (const TRecord& r : records) {
        longest = std::max(longest, r.seconds);
        if (r.seconds > kLongestCall)
            Broken("a call took " + std::to_string(r.seconds) + " s: " + r.kind + " " + std::to_string(r.id));
        if (r.ok) {
            ++ok;
            (r.kind == 'D' ? decreeOk : taxOk)[r.id].push_back(&r);
        } else {
            ++byKind[Kind(r.message)];
            if (r.kind == 'D') failedDecreeFnums.insert(r.fnum);
        }
    }

    // Decrees: sum and one line per successful call.
    for (int d = kFirstDecree; d < kFirstDecree + o.decrees; ++d) {
        const devdb::TRows rows =
            db.Query("select pdec_paysum, pdec_payinfo from punitivedecree where pdec_id = " + std::to_string(d));
        double expected = 0;
        std::multiset<std::string> lines;
        // A decree without a successful call gets an empty list here, so its sum must be 0 and its
        // payment information empty.
        for (const TRecord* r : decreeOk[d]) {
            expected += r->amount;
            lines.insert(Receipt(*r));
        }
        const double paid = Number(rows.at(0).at(0));
        // Amounts are whole hundredths, so a difference within half of one is only floating-point
        // rounding.
        if (std::fabs(paid - expected) > 0.005)
            Broken("decree " + std::to_string(d) + " paid " + std::to_string(paid) + ", calls say " +
                   std::to_string(expected));
        // The desks' commit order is unknown, so lines are compared without order, but a line
        // stored twice still shows.
        std::multiset<std::string> stored;
        std::istringstream info(rows.at(0).at(1).value_or(""));
        for (std::string line; std::getline(info, line);) stored.insert(line.substr(0, 14));
        if (stored != lines)
            Broken("decree " + std::to_string(d) + " has " + std::to_string(stored.size()) +
                   " payment lines for " + std::to_string(lines.size()) + " successful calls");
    }

    // Taxes: nothing written over, each payment whole from one successful call.
    const devdb::TRows overwrites = db.Query("select toid, old_fnum, new_fnum from fnum_overwrites");
    for (const devdb::TRow& w : overwrites)
        Broken("tax " + w[0].value_or("") + ": fiscal number " + w[1].value_or("") + " written over by " +
               w[2].value_or(""));
    for (const devdb::TRow& row : db.Query("select ti_toid, ti_fnum, ti_fid, ti_paidsum from TaxInfo")) {
        const int toId = std::atoi(row[0]->c_str());
        const std::vector<const TRecord*>& calls = taxOk[toId];
        // A null number means never paid, which is right only if no call on this tax reported
        // success.
        if (!row[1]) {
            if (!calls.empty()) Broken("tax " + *row[0] + " unpaid after " + std::to_string(calls.size()) + " successful calls");
            continue;
        }
        // Several calls on one tax may report success while the row holds one number. That number
        // must belong to one of them, and being unique it matches at most one.
        const TRecord* writer = nullptr;
        for (const TRecord* r : calls)
            if (r->fnum == *row[1]) writer = r;
        if (!writer) {
            Broken("tax " + *row[0] + " holds " + *row[1] + ", which no successful call paid it with");
            continue;
        }
        // Fiscal id and sum must come from the call that wrote the number. Columns mixed from two
        // desks show up here.
        if (std::to_string(writer->fid) != row[2].value_or("") || std::fabs(Number(row[3]) - writer->amount) > 0.005)
            Broken("tax " + *row[0] + ": its payment columns are not all from the call " + writer->fnum);
    }

    // Documents: receipt list and price from their tax rows.
    for (int doc = kFirstTaxDocument; doc <= kFirstTaxDocument + (o.taxes - 1) / kTaxesPerDocument; ++doc) {
        const std::string id = std::to_string(doc);
        const devdb::TRows paid = db.Query("select count(*) from TaxInfo where ti_fnum is not null and ti_docid = " + id);
        if (paid.at(0).at(0) == "0") continue;
        std::string list;
        double price = 0;
        // Unpaid rows with equal sums fold into one and add no number. The list is compared as
        // text, so the order the rows come in matters.
        for (const devdb::TRow& t : db.Query("select distinct ti_fnum, ti_FallSum from TaxInfo where ti_docid = " + id)) {
            if (t[0]) list += *t[0] + ";";
            price += Number(t[1]);
        }
        if (!list.empty()) list.pop_back();
        // Five 9-character numbers make 49 characters with separators and stay whole. Five of 10
        // make 54 and are cut to 46 plus "..", 48 in all.
        if (list.size() > 50) list = list.substr(0, 46) + "..";
        const devdb::TRows stored = db.Query("select doc_fnum, Doc_Price from Documents where doc_id = " + id);
        if (stored.at(0).at(0).value_or("") != list || std::fabs(Number(stored[0][1]) - price) > 0.005)
            Broken("document " + id + " holds \"" + stored[0][0].value_or("") + "\" " + stored[0][1].value_or("NULL") +
                   ", its taxes give \"" + list + "\" " + std::to_string(price));
    }

    std::printf("load: %d processes x %d s on %d decrees and %d taxes: %zu calls in %.1f s, %.1f calls/s, "
                "%ld succeeded, longest call %.3f s\n",
                o.processes, o.seconds, o.decrees, o.taxes, records.size(), elapsed, double(records.size()) / elapsed,
                ok, longest);
    for (const auto& [kind, count] : byKind) std::printf("  failed, %s: %ld\n", kind.c_str(), count);
    // Each unexpected kind counts once, however many calls fell into it.
    for (const auto& [kind, count] : byKind)
        if (kind != "conflict") Broken("failures other than conflicts: " + kind);
    // Without a success the comparisons above would hold on untouched rows and prove nothing.
    if (records.empty() || ok == 0) Broken("no call succeeded");
    std::printf(failures ? "load: %d invariants broken\n" : "load: every invariant held\n", failures);
    return failures ? 1 : 0;
}

}  // namespace

// As the test programs' main: the leak checker's scan of thread-local
// storage can crash on the engine's modules at exit.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

int main(int argc, char** argv) {
    TOptions o;
    // Options come as name and value pairs; a last argument without a value is not looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--processes") o.processes = std::atoi(value.c_str());
        else if (name == "--seconds") o.seconds = std::atoi(value.c_str());
        else if (name == "--decrees") o.decrees = std::atoi(value.c_str());
        else if (name == "--taxes") o.taxes = std::atoi(value.c_str());
        else if (name == "--worker") o.worker = std::atoi(value.c_str());
        else if (name == "--database") o.database = value;
        else if (name == "--out") o.out = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    // Zero decrees or taxes would make the workers divide by zero when drawing an id. Text that is
    // no number reads as 0 and is refused here too.
    if (o.processes < 1 || o.seconds < 1 || o.decrees < 1 || o.taxes < 1) {
        std::fprintf(stderr, "processes, seconds, decrees and taxes must be at least 1\n");
        return 2;
    }
    if (o.worker >= 0) return Worker(o);
    // Stays 1 when Run throws, so an exception also ends as a failure.
    int result = 1;
    try {
        // The link leads to the running program whatever the current folder or argv[0].
        result = Run(o, "/proc/self/exe");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load: %s\n", e.what());
    }
    // Comes after Run has returned or thrown, when its database and server objects are already
    // destroyed.
    testsupport::TearDownProcessEnvironment();
    return result;
}
