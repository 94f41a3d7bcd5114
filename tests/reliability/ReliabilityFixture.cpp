// The shared helpers of the reliability tests.
#include "tests/reliability/ReliabilityFixture.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "log/ODSLog.h"
#include "rtl/AnsiString.h"

namespace paysync::reliability {
namespace {

using Clock = std::chrono::steady_clock;

// Wraps the library's C entry points for the tests and watches its log. Each payment or login
// helper passes its own string copies, times the call alone, then collects the raised failure and
// the ErrorText into a TCall, giving both strings back to the library. Snapshot turns table rows
// into comparable text. THarmOnLog and TLogLines both listen through the log's line hook with
// themselves as context, and both set it to null when destroyed, so they are not meant to be
// nested.
std::string Take(char*& variable) {
    const AnsiString owned = AnsiString::Adopt(variable);  // the host's reference, given back here
    variable = nullptr;
    return owned.ToStd();
}

// Must follow the call it reports on, before another library call is made. The message is taken
// even when nothing was raised.
void ReadRaised(TCall& call) {
    char* message = nullptr;
    call.raised = SyncLastRaised(&message) == 1;
    call.raisedMessage = Take(message);
}

// The cells "501" and null give "3:501|NULL|", while the text "NULL" gives "4:NULL|" and an empty
// string "0:|", so none is mistaken for another.
std::string Rows(testsupport::TTestDatabase& db, const std::string& sql) {
    std::string out;
    for (const devdb::TRow& row : db.Query(sql)) {
        for (const auto& cell : row) {
            // Length-prefixed, so no value can pass for two.
            if (cell)
                out += std::to_string(cell->size()) + ":" + *cell;
            else
                out += "NULL";
            out += '|';
        }
        out += '\n';
    }
    return out;
}

std::string Where(const std::string& condition) { return condition.empty() ? "" : " where " + condition; }

}  // namespace

TCall CallInit(const std::string& dbName, const std::string& user, const std::string& password) {
    AnsiString name(dbName), userName(user), pass(password);
    char* errorText = nullptr;
    TCall call;
    const auto start = Clock::now();
    InitSyncDLL(name.Data(), userName.Data(), pass.Data(), 0, &errorText);
    // The clock stops before the failure is fetched, so a bound on took judges only the library
    // call.
    call.took = Clock::now() - start;
    ReadRaised(call);
    call.errorText = Take(errorText);
    return call;
}

// The four amounts all differ, so a value stored in the wrong column can be noticed. Tests change
// single fields of the result before passing it to CallTax.
host::TaxPayment DeskTax(int32_t toId, std::string fnum) {
    host::TaxPayment p;
    p.toId = toId;
    p.fnum = std::move(fnum);
    p.paidSum = 12.5;
    p.dds = 2.08;
    p.lihvi = 0.3;
    p.fallSum = 12.8;
    p.fdate = 46010.5;
    p.fid = 7;
    p.updateDocument = true;
    return p;
}

TCall CallTax(const host::TaxPayment& a) {
    AnsiString fnum(a.fnum);
    char* errorText = nullptr;
    TCall call;
    const auto start = Clock::now();
    SyncTaxInfoProc(a.toId, fnum.Data(), a.writePayment, a.markCancelled, a.paidSum, a.dds, a.lihvi, a.fallSum,
                    a.fdate, a.fid, a.updateDocument, &errorText);
    call.took = Clock::now() - start;
    ReadRaised(call);
    call.errorText = Take(errorText);
    return call;
}

TCall CallDecree(int32_t documentId, const std::string& fnum, bool markCancelled, double paidSum, double fdate) {
    AnsiString number(fnum);
    char* errorText = nullptr;
    TCall call;
    const auto start = Clock::now();
    SinhTakeInfoProcbyDoc(documentId, number.Data(), markCancelled, paidSum, 0, 0, 0, fdate, 0, &errorText);
    call.took = Clock::now() - start;
    ReadRaised(call);
    call.errorText = Take(errorText);
    return call;
}

bool CallTestDB(std::chrono::duration<double>& took) {
    const auto start = Clock::now();
    const bool ok = TestDB() != 0;
    took = Clock::now() - start;
    return ok;
}

std::string Snapshot(testsupport::TTestDatabase& db) { return Snapshot(db, "", "", ""); }

// The fixed order by key keeps equal contents equal as text. Conditions go into the SQL as they
// are, without the word "where".
std::string Snapshot(testsupport::TTestDatabase& db, const std::string& taxWhere, const std::string& docWhere,
                     const std::string& decreeWhere) {
    return "TaxInfo\n" + Rows(db, "select * from TaxInfo" + Where(taxWhere) + " order by ti_toid") +
           "Documents\n" + Rows(db, "select * from Documents" + Where(docWhere) + " order by doc_id") +
           "punitivedecree\n" +
           Rows(db, "select * from punitivedecree" + Where(decreeWhere) + " order by pdec_id");
}

THarmOnLog::THarmOnLog(std::string text, std::function<void()> action, int occurrence)
    : ftext(std::move(text)), faction(std::move(action)), fremaining(occurrence) {
    // Set in the body, when all members are ready, since a line may be logged at once. The hook
    // keeps this address, which is why the class cannot be copied.
    logtesting::SetLineHook(&THarmOnLog::Hook, this);
}

THarmOnLog::~THarmOnLog() { logtesting::SetLineHook(nullptr, nullptr); }

void THarmOnLog::Hook(void* context, const AnsiString& line) {
    auto* self = static_cast<THarmOnLog*>(context);
    if (self->fdone || line.View().find(self->ftext) == std::string_view::npos) return;
    // With occurrence 2 the first match lowers the count to 1 and returns; the second reaches 0
    // and goes on.
    if (--self->fremaining > 0) return;
    // Set before the action runs, so matching lines logged during the action do not start it
    // again.
    self->fdone = true;
    self->faction();
}

TLogLines::TLogLines() { logtesting::SetLineHook(&TLogLines::Hook, this); }
TLogLines::~TLogLines() { logtesting::SetLineHook(nullptr, nullptr); }

void TLogLines::Hook(void* context, const AnsiString& line) {
    static_cast<TLogLines*>(context)->flines.push_back(line.ToStd());
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // No command was started, and output is left as it was.
    if (!pipe) return -1;
    std::string text;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    // The pipe is read to its end first, so a command with much output is not held up by a full
    // pipe.
    const int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal has no exit code and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace paysync::reliability
