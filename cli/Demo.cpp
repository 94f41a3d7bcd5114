// paysync demo: a short cash-desk day on a fresh embedded database with the
// sample documents, each changed row shown before and after.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>

#include "cli/Commands.h"
#include "cli/Failures.h"
#include "cli/PaymentRows.h"
#include "rtl/SysUtils.h"
#include "schema/Scripts.h"

namespace paysync::cli {

namespace {

/// The temporary folder of the demo, removed with everything in it unless
/// kept.
class TDemoFolder {
public:
    TDemoFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/paysync-demo-XXXXXX";
        // mkdtemp overwrites the six X in pattern itself, so afterwards pattern holds the name of
        // the folder it made.
        if (mkdtemp(pattern.data()) == nullptr)
            throw EFailure("cannot make a temporary folder in " + std::string(tmp && *tmp ? tmp : "/tmp"));
        fpath = pattern;
    }
    ~TDemoFolder() {
        if (fkeep) return;
        // With an error_code the removal reports file-system errors there instead of throwing out
        // of the destructor; a folder that cannot be removed is left behind silently.
        std::error_code ignored;
        std::filesystem::remove_all(fpath, ignored);
    }
    TDemoFolder(const TDemoFolder&) = delete;
    TDemoFolder& operator=(const TDemoFolder&) = delete;

    const std::string& Path() const { return fpath; }
    void Keep() { fkeep = true; }

private:
    std::string fpath;
    bool fkeep = false;
};

// A row set to show around a step. Read takes its connection as an argument because the same query
// runs twice, on one connection before the change and on another after it.
struct TWatched {
    std::string Title;
    std::function<TRowSet(devdb::TDevConnection&)> Read;
};

// Minutes are the finest part, and the fixed width matters: the date and the T take 11 characters,
// so substr(11) of the result is the bare time, such as 09:05.
std::string IsoText(int year, int month, int day, int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", year, month, day, hour, minute);
    return text;
}

}  // namespace

// Builds the database, opens the library on it and plays six steps in a fixed order. Later steps
// work on rows that earlier ones changed, so moving or dropping one changes what the others show.
// A failure anywhere leaves by exception.
int RunDemo(const TContext& c) {
    if (!c.Args.Positionals().empty())
        throw EUsageError("unexpected argument '" + c.Args.Positionals().front() + "' (the demo makes its own database)");
    const auto started = std::chrono::steady_clock::now();
    // Declared before the session, so it is destroyed after it: on every way out the library is
    // released before the database file under it is removed.
    TDemoFolder folder;
    // A lock folder of its own, unless the caller chose one: stale lock
    // files of a killed process elsewhere cannot stall the demo.
    if (const char* lock = std::getenv("FIREBIRD_LOCK"); lock == nullptr || *lock == '\0') {
        const std::string lockDir = folder.Path() + "/lock";
        std::filesystem::create_directory(lockDir);
        // Set before the first database call below, so that creating the database, the library and
        // the readers all run with the same lock folder. The last argument 1 overwrites, which is
        // needed when the variable exists but is empty.
        setenv("FIREBIRD_LOCK", lockDir.c_str(), 1);
    }
    const std::string db = folder.Path() + "/dms.fdb";
    const TCredentials credentials = CredentialsFrom(c.Args);
    devdb::TLogin login;
    login.User = credentials.User;
    login.Password = credentials.Password;

    c.Out << "A cash-desk day on a fresh database: " << db << "\n\n";
    devdb::CreateDatabase(db, login);
    schema::LoadSchema(db, login, true);
    c.Out << "Created it with the sample documents: fee document 1001 with taxes 101 (120.00),\n"
             "102 (85.40) and 103 (paid already), penal decree 2001 (fine 50.00).\n\n";

    // The library opens the database only once the schema and the sample rows are in it.
    TSession session(c, db);
    c.Out << "InitSyncDLL opened it; TestDB answers " << (session.Library().Test() ? "True" : "False") << ".\n";

    // The day is read once, so all steps carry the same date even when the demo runs across
    // midnight. Only the hours and minutes are made up.
    const TDateTimeParts today = DecodeDateTime(Now());
    // Gives one moment twice: as the date value for the library call and as the text for the
    // command line that is printed, so the two agree.
    auto at = [&](int hour, int minute) {
        return std::make_pair(EncodeDateTime(today.Year, today.Month, today.Day, hour, minute),
                              IsoText(today.Year, today.Month, today.Day, hour, minute));
    };

    // Reads the watched rows, makes the call, then prints the headline, the equivalent command and
    // each row set before and after. command is only printed, never run: call does the work, so a
    // change to one must be made in the other by hand.
    auto step = [&](const std::string& headline, const std::string& command, const std::vector<TWatched>& watched,
                    const std::function<TCallResult()>& call) {
        std::vector<TRowSet> before;
        {
            // This reader lives only in the inner block, so its connection is gone before the
            // library writes. The rows after the change are read through a new connection, opened
            // once the call has returned.
            devdb::TDevConnection reader(db, login);
            for (const auto& w : watched) before.push_back(w.Read(reader));
        }
        const TCallResult result = call();
        // Checked before anything of the step is printed. The exception ends the demo, and the
        // unwinding releases the library and removes the folder.
        if (!result.Ok()) throw EFailure(command + ": " + c.ToTerminal(ServerText(result.Failure())));
        c.Out << '\n' << headline << '\n' << "  $ paysync " << command << '\n';
        devdb::TDevConnection reader(db, login);
        for (size_t i = 0; i < watched.size(); ++i) {
            const TRowSet after = watched[i].Read(reader);
            // Only the first row of a set is shown. An empty set becomes an empty optional, which
            // tells RenderChange that there was no row on that side.
            const auto first = [](const TRowSet& set) {
                return set.Rows.empty() ? std::optional<TRow>() : std::optional<TRow>(set.Rows.front());
            };
            // before was filled in the order of watched, so the same index i pairs the two
            // readings of one row set.
            c.Out << '\n' << watched[i].Title << '\n' << RenderChange(after.Columns, first(before[i]), first(after), c.Utf8);
        }
    };

    const TWatched tax101{"TaxInfo, ti_toid = 101", [](auto& r) { return TaxRows(r, 101); }};
    const TWatched tax102{"TaxInfo, ti_toid = 102", [](auto& r) { return TaxRows(r, 102); }};
    const TWatched doc1001{"Documents, doc_id = 1001", [](auto& r) { return DocumentRows(r, 1001); }};
    const TWatched decree2001{"punitivedecree, pdec_id = 2001", [](auto& r) { return DecreeRows(r, 2001); }};
    const TWatched doc2001{"Documents, doc_id = 2001", [](auto& r) { return DocumentRows(r, 2001); }};
    TPaysyncLibrary& lib = session.Library();

    {
        const auto [date, iso] = at(9, 5);
        host::TaxPayment p;
        p.toId = 101;
        p.fnum = "0000412";
        // Nothing is owed beyond the tax itself, so the paid sum and the full sum are the same
        // 120.00.
        p.paidSum = p.fallSum = 120.00;
        p.fdate = date;
        p.fid = 1;
        step(iso.substr(11) + "  Tax 101 is paid: 120.00 on receipt 0000412.",
             "tax DB --toid 101 --fnum 0000412 --paid-sum 120.00 --fid 1 --date " + iso + " --no-roll-up", {tax101},
             [&] { return lib.SyncTax(p); });
    }
    {
        const auto [date, iso] = at(9, 40);
        host::TaxPayment p;
        p.toId = 102;
        p.fnum = "0000413";
        p.paidSum = 85.40;
        p.lihvi = 1.20;
        // The full sum is given, not worked out here: 85.40 + 1.20 = 86.60. Change one of the
        // three and the others, the headline and the command text must follow.
        p.fallSum = 86.60;
        p.fdate = date;
        p.fid = 1;
        step(iso.substr(11) + "  Tax 102 is paid late: 85.40 and 1.20 interest, 86.60 in all, on receipt 0000413.",
             "tax DB --toid 102 --fnum 0000413 --paid-sum 85.40 --lihvi 1.20 --fall-sum 86.60 --fid 1 --date " + iso +
                 " --no-roll-up",
             {tax102}, [&] { return lib.SyncTax(p); });
    }
    {
        host::TaxPayment p;
        p.toId = 101;
        // Payment writing is switched off, so the call carries no receipt, sum or date, only the
        // cancel mark. The time 10:12 appears in the headline alone.
        p.writePayment = false;
        p.markCancelled = true;
        step(at(10, 12).second.substr(11) +
                 "  The payment of tax 101 is cancelled: flags 1 and 3 are set, the comment is marked.",
             "tax DB --toid 101 --cancel --no-roll-up", {tax101}, [&] { return lib.SyncTax(p); });
    }
    {
        host::TaxPayment p;
        p.toId = 101;
        p.writePayment = false;
        // The one step that asks for the roll-up. It comes after both tax payments and the
        // cancellation, so the document is summed from rows that already carry their receipts, the
        // cancelled tax 101 among them.
        p.updateDocument = true;
        step(at(10, 15).second.substr(11) +
                 "  Document 1001 is rolled up from its tax rows: the receipts and the sum of\n"
                 "       their full amounts (a cancelled row with a receipt counts too).",
             "tax DB --toid 101 --no-pay", {doc1001}, [&] { return lib.SyncTax(p); });
    }
    {
        const auto [date, iso] = at(11, 30);
        // A decree payment touches two places, so the decree's rows and its document are both
        // watched.
        step(iso.substr(11) + "  Penal decree 2001 is paid: 50.00 on receipt 0000414.",
             "decree DB --doc 2001 --fnum 0000414 --paid-sum 50.00 --date " + iso, {decree2001, doc2001},
             [&] { return lib.SyncDecree(2001, "0000414", false, 50.00, date); });
    }
    {
        const auto [date, iso] = at(11, 32);
        // The amount is passed as a positive 50.00 with the same receipt as the payment; the flag
        // true is what makes the call a cancellation.
        step(iso.substr(11) + "  That payment is cancelled: a line with the negative amount is added.",
             "decree DB --doc 2001 --fnum 0000414 --paid-sum 50.00 --cancel --date " + iso, {decree2001, doc2001},
             [&] { return lib.SyncDecree(2001, "0000414", true, 50.00, date); });
    }

    // Closed by hand rather than left to the destructor, so that a failing FreeSyncDll ends the
    // demo with EFailure and the line below is printed only after a real release.
    session.Close();
    // Counted from before the folder was made, so creating the database and loading the schema are
    // included.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", elapsed);
    c.Out << "\nFreeSyncDll released the library. The day took " << seconds << " s.\n";
    // Keep is reached only after every step and the close have succeeded; a demo that fails
    // earlier removes its database even with --keep.
    if (c.Args.Has("keep")) {
        folder.Keep();
        c.Out << "The database stays at " << db << " (paysync show " << db << " --doc 1001).\n";
    }
    return kExitOk;
}

}  // namespace paysync::cli
