// The failure handler of the payment procedures.
#include "sync/CallFailure.h"

#include <exception>
#include <new>

#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "sync/SyncDLL.h"

namespace paysync {
namespace {

// The failure's message as the boundaries deliver it to the host.
AnsiString MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.Message;
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return AnsiString(e.what());
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace

void FailPaymentCall(TDBBaseMan* db, const char* Procedure, AnsiString& ErrorText) {
    const std::exception_ptr failure = std::current_exception();
    NoteFailure(failure, db ? db->Unit().State() : TUnitState::Idle);
    try {
        ErrorText = "Error : " + MessageOf(failure);
    } catch (...) {
        // Out of memory: the failure still reaches the host raised.
    }
    if (db) {
        try {
            db->Rollback(false);
        } catch (const Exception& e) {
            LogException(AnsiString(Procedure) + " rollback", e);
        } catch (...) {
            LogMsg(AnsiString(Procedure) + " rollback failed");
        }
    }
    std::rethrow_exception(failure);
}

}  // namespace paysync
