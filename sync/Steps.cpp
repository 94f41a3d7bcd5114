// The steps every payment procedure takes through the database manager,
// made to fail the call when the manager only records a failure.
#include "sync/Steps.h"

#include <cmath>
#include <exception>
#include <new>

#include "isc/Codes.h"
#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/SyncDLL.h"
#include "sync/Tables.h"
#include "text/CommaToPoint.h"

namespace paysync {
namespace {

// The client's statement calls take a statement's length in 16 bits: a
// longer text cannot be sent at all.
constexpr int32_t MaxStatementLength = isc::MaxStatementLength;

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

// The failure the manager kept, as it was raised; a text of our own when it
// kept none.
[[noreturn]] void RaiseKept(const TDBBaseMan& db, const AnsiString& what) {
    if (db.flastFailure) std::rethrow_exception(db.flastFailure);
    throw Exception(db.flastError.IsEmpty() ? what + " failed" : db.flastError);
}

}  // namespace

TDBBaseMan& PaymentManager() {
    if (!DBMan) throw Exception("The database is not open: InitSyncDLL has not succeeded");
    return *DBMan;
}

TDataSet& OpenQuery(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    TDataSet* ds = db.GetDS(name, sql, true, false);
    if (!ds) RaiseKept(db, "Query " + name);
    return *ds;
}

void RunStatement(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    if (!db.ExecSQL(name, sql)) RaiseKept(db, "Statement " + name);
}

void CheckAmount(double value) {
    if (!std::isfinite(value)) throw EConvertError("Invalid amount: not a finite number");
}

AnsiString AmountLiteral(double value) {
    CheckAmount(value);
    return AmountText(value);
}

void CheckFiscalNumber(const AnsiString& FNum) {
    if (FNum.IsEmpty()) throw Exception("Invalid fiscal receipt number: it is empty, and a payment needs one");
    for (int32_t i = 0; i < FNum.Length(); ++i) {
        const auto byte = static_cast<unsigned char>(FNum[i]);
        if (byte < 32)
            throw Exception(Format("Invalid fiscal receipt number: it holds the control character %d at position %d",
                                   {int32_t(byte), i + 1}));
        if (byte == ';')
            throw Exception(Format("Invalid fiscal receipt number: it holds \";\" at position %d, the separator "
                                   "of a document's receipt list",
                                   {i + 1}));
    }
    if (Trim(FNum).IsEmpty()) throw Exception("Invalid fiscal receipt number: it is blank, and a payment needs one");
}

void CheckDecreeUpdate(int32_t DecreeId, const AnsiString& PayInfo, const AnsiString& SQL) {
    if (SQL.Length() <= MaxStatementLength) return;
    int32_t lines = 0;
    for (int32_t i = 0; i < PayInfo.Length(); ++i)
        if (PayInfo[i] == '\n') ++lines;
    throw Exception(Format("Penal decree %d takes no more payments: its payment information (%d lines, %d bytes "
                           "with this payment) is written whole in one statement, and that statement would be %d "
                           "bytes, over the %d bytes a statement can have",
                           {DecreeId, lines, PayInfo.Length(), SQL.Length(), MaxStatementLength}));
}

void FailPaymentCall(TDBBaseMan* db, const char* Procedure, AnsiString& ErrorText) {
    const std::exception_ptr failure = std::current_exception();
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
