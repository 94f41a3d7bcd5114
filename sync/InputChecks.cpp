// The checks of a payment call's values.
#include "sync/InputChecks.h"

#include <cmath>

#include "isc/Codes.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/StatementNames.h"
#include "sync/SyncDLL.h"

namespace paysync {
namespace {

// The client's statement calls take a statement's length in 16 bits: a
// longer text cannot be sent at all.
constexpr int32_t MaxStatementLength = isc::MaxStatementLength;

// An exact numeric literal the server reads has at most 18 digits: its
// value in cents must fit 64 bits.
constexpr double kCentsLimit = 9223372036854775807.0;  // 2^63 as a double

[[noreturn]] void Refuse(const char* step, TOutcome outcome, const AnsiString& message) {
    NoteStep(step);
    throw ERefused(outcome, message);
}

}  // namespace

void CheckAmount(double value) {
    if (!std::isfinite(value)) Refuse("Amount", TOutcome::InvalidInput, "Invalid amount: not a finite number");
    if (std::fabs(std::round(value * 100)) >= kCentsLimit)
        Refuse("Amount", TOutcome::InvalidInput,
               "Invalid amount: larger than any amount column holds (at most 92233720368547758.07 either way)");
}

void CheckDate(double value) {
    // Day 1 of year 1 is -693593, the last day of 9999 is 2958465.
    if (!std::isfinite(value) || value < -693594.0 || value >= 2958466.0)
        Refuse("FDate", TOutcome::InvalidInput, "Invalid date: no day of the years 1 to 9999");
}

void CheckFiscalNumber(const AnsiString& FNum) {
    if (FNum.IsEmpty())
        Refuse("FNum", TOutcome::InvalidInput, "Invalid fiscal receipt number: it is empty, and a payment needs one");
    for (int32_t i = 0; i < FNum.Length(); ++i) {
        const auto byte = static_cast<unsigned char>(FNum[i]);
        if (byte < 32)
            Refuse("FNum", TOutcome::InvalidInput, Format("Invalid fiscal receipt number: it holds the control character %d at position %d",
                                   {int32_t(byte), i + 1}));
        if (byte == ';')
            Refuse("FNum", TOutcome::InvalidInput, Format("Invalid fiscal receipt number: it holds \";\" at position %d, the separator "
                                   "of a document's receipt list",
                                   {i + 1}));
    }
    if (Trim(FNum).IsEmpty())
        Refuse("FNum", TOutcome::InvalidInput, "Invalid fiscal receipt number: it is blank, and a payment needs one");
}

void CheckDecreeUpdate(int32_t DecreeId, const AnsiString& PayInfo, const AnsiString& SQL) {
    if (SQL.Length() <= MaxStatementLength) return;
    int32_t lines = 0;
    for (int32_t i = 0; i < PayInfo.Length(); ++i)
        if (PayInfo[i] == '\n') ++lines;
    Refuse(stmt::DInfoUpdate, TOutcome::DecreeFull, Format("Penal decree %d takes no more payments: its payment information (%d lines, %d bytes "
                           "with this payment) is written whole in one statement, and that statement would be %d "
                           "bytes, over the %d bytes a statement can have",
                           {DecreeId, lines, PayInfo.Length(), SQL.Length(), MaxStatementLength}));
}

}  // namespace paysync
