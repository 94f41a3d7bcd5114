// The checks of a payment call's values.
#include "sync/InputChecks.h"

#include <cmath>

#include "isc/Codes.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace paysync {
namespace {

// The client's statement calls take a statement's length in 16 bits: a
// longer text cannot be sent at all.
constexpr int32_t MaxStatementLength = isc::MaxStatementLength;

}  // namespace

void CheckAmount(double value) {
    if (!std::isfinite(value)) throw EConvertError("Invalid amount: not a finite number");
    // Its literal in cents must fit 64 bits: Firebird 3 refuses a longer
    // one, Firebird 4 takes it and would store it.
    if (std::fabs(value) >= 92233720368547758.0)
        throw EConvertError("Invalid amount: more digits than a two-decimal amount holds");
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

}  // namespace paysync
