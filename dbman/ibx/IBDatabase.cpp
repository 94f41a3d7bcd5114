// The connection: attaching with the parameter text, closing with every
// transaction on it, and dropping all when the attachment is lost.
#include "dbman/ibx/IBDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "dbman/ibx/CallBound.h"
#include "dbman/ibx/IBCustomDataSet.h"
#include "dbman/ibx/IBTransaction.h"
#include "dbman/ibx/ParamBlocks.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

TIBDatabase::~TIBDatabase() {
    for (TIBTransaction* t : std::vector<TIBTransaction*>(ftransactions)) {
        t->Forget();
        t->fdatabase = nullptr;
    }
    ftransactions.clear();
    fattachment.Release();
    Wipe(Params);
    for (TParamLine& value : Values) Wipe(value.Value);
}

void TIBDatabase::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void TIBDatabase::Open() {
    if (Connected()) return;
    if (Trim(DatabaseName).IsEmpty()) throw EDatabaseError("Database name is missing");
    // Once a call has been cut off, it connects no more: a new attach could
    // wait for the server all over again.
    if (TCallBound::Passed())
        throw BoundExpired(Format("the call was cut off after %d s (", {TCallBound::BoundSeconds()}) +
                           TCallBound::BoundVariable() + "), and makes no new connection.");
    // The lines, the block and the texts split from Params hold the
    // password: wiped on every way out (the values of Values are shared
    // here, not copied, and stay for the next attachment).
    struct TWiped {
        std::vector<TParamLine> lines;
        std::string dpb;
        ~TWiped() {
            for (TParamLine& line : lines) {
                Wipe(line.Name);
                Wipe(line.Value);
            }
            Wipe(dpb);
        }
    } login;
    login.lines = SplitParamText(Params);
    login.lines.insert(login.lines.end(), Values.begin(), Values.end());
    // A connect timeout the parameters give (a read-back's) is theirs;
    // else the library's.
    int32_t timeout = ConnectTimeoutSeconds();
    const auto given = std::find_if(login.lines.begin(), login.lines.end(), [](const TParamLine& line) {
        const AnsiString name = LowerCase(line.Name);
        return name == AnsiString("connect_timeout") || name == AnsiString("isc_dpb_connect_timeout");
    });
    if (given != login.lines.end()) timeout = std::atoi(given->Value.c_str());
    // An attach cannot be cut while it waits (there is no handle yet): its
    // own timeout never runs past what is left of the call's bound, and the
    // message then names the call's bound.
    // The timeout is whole seconds, at least one: with under half a second
    // left no attach is tried, and one tried with under a second left may
    // run past the bound by less than half a second.
    bool cappedByCall = false;
    const int64_t left = TCallBound::MillisecondsLeft();
    if (left >= 0 && left < 500)
        throw BoundExpired(Format("too little is left of the call's bound of %d s (", {TCallBound::BoundSeconds()}) +
                           TCallBound::BoundVariable() + ") for a new connection.");
    if (left >= 0 && int64_t(timeout) * 1000 > left) {
        timeout = int32_t(std::max<int64_t>(1, left / 1000));
        cappedByCall = true;
    }
    if (given == login.lines.end())
        login.lines.push_back({"connect_timeout", IntToStr(timeout)});
    else
        given->Value = IntToStr(timeout);
    const bool bindGiven = std::any_of(login.lines.begin(), login.lines.end(), [](const TParamLine& line) {
        const AnsiString name = LowerCase(line.Name);
        return name == AnsiString("set_bind") || name == AnsiString("isc_dpb_set_bind");
    });
    if (!bindGiven) login.lines.push_back({"set_bind", kLegacyTypeBind});
    login.dpb = BuildDPB(login.lines);
    const auto started = std::chrono::steady_clock::now();
    try {
        TAttachmentHandle attachment = TAttachmentHandle::Attach(DatabaseName, login.dpb);
        // A database's dialect does not change under its users, and the
        // manager attaches anew for every unit of work: asking once per name
        // saves a round trip to the server at every attach.
        if (fdbDialect == 0 || fdialectOf != DatabaseName) {
            fdbDialect = attachment.ReadDBSQLDialect();
            fdialectOf = DatabaseName;
        }
        fattachment = std::move(attachment);
    } catch (const EIBError& e) {
        // The client gives up on a server that does not answer with a
        // refusal of its own words ("connection rejected by remote
        // interface"): the message says what happened.
        if (TCallBound::Passed() || std::chrono::steady_clock::now() - started <
                                            std::chrono::seconds(timeout) - std::chrono::milliseconds(500))
            throw;
        const AnsiString bound =
            cappedByCall ? Format("what was left of the call's bound of %d s (", {TCallBound::BoundSeconds()}) +
                               TCallBound::BoundVariable() + ")"
                         : AnsiString("PAYSYNC_CONNECT_TIMEOUT");
        throw BoundExpired(Format("no connection within %d s (", {timeout}) + bound + "). " + e.Message, e.SQLCode(),
                           e.ErrorCodes(), e.SQLState());
    }
    fsqlDialect = std::min<int32_t>(3, std::max<int32_t>(1, fdbDialect));
}

void TIBDatabase::Close() {
    if (!Connected()) return;
    try {
        for (TIBTransaction* t : std::vector<TIBTransaction*>(ftransactions))
            if (t->InTransaction()) t->EndByDefault();
        for (TIBTransaction* t : ftransactions)
            for (TIBCustomDataSet* d : t->fdataSets) d->UnPrepare();
        fattachment.Detach();
    } catch (const EIBError& e) {
        NoteFailure(e);
        throw;
    }
}

void TIBDatabase::NoteFailure(const EIBError& error) noexcept {
    if (!error.IsConnectionLost()) return;
    ForgetAll(&error);
    // The server may have been restarted on a restored database: the next
    // attach asks the dialect again.
    fdbDialect = 0;
}

void TIBDatabase::Drop() noexcept { ForgetAll(nullptr); }

void TIBDatabase::ForgetAll(const EIBError* cause) noexcept {
    // A connection given up on is not talked to again: its roll-backs and
    // its detach would wait for a server that no longer serves it (after a
    // shutdown or a deleted attachment, until the call's bound cut them).
    fattachment.Cut();
    for (TIBTransaction* t : ftransactions) t->Forget(cause);
    fattachment.Release();
}

void TIBDatabase::AddTransaction(TIBTransaction* transaction) {
    if (std::find(ftransactions.begin(), ftransactions.end(), transaction) == ftransactions.end())
        ftransactions.push_back(transaction);
}

void TIBDatabase::RemoveTransaction(TIBTransaction* transaction) noexcept {
    ftransactions.erase(std::remove(ftransactions.begin(), ftransactions.end(), transaction), ftransactions.end());
}

}  // namespace paysync::ibx
