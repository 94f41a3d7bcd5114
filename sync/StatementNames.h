// The names under which the payment procedures' statements run in the
// database manager. The texts they write besides the literals are in
// text/PaymentTexts.h; the literals of the values they write, in
// sync/WrittenRows.h.
//
// Statements are complete SQL texts with the values written in: integers as
// digits, amounts through AmountText, texts between double quotes with inner
// double quotes doubled (the database is of SQL dialect 1, where a
// double-quoted token is a text constant), dates as "dd.mm.yyyy[ hh:nn]".
#pragma once

#include "rtl/AnsiString.h"

namespace paysync {

/// Statement names. The manager keeps one query object per name, letter
/// case ignored: "dinfo" and "Dinfo" are one object, so the decree update
/// closes the decree query.
namespace stmt {
inline constexpr const char* GetTaxByTOId = "GetTaxByTOId";
inline constexpr const char* UpdateTaxInfo = "UpdateTaxInfo";
inline constexpr const char* DocID = "DocID";
inline constexpr const char* AllTaxes = "AllTaxes";
inline constexpr const char* UpdDocs = "UpdDocs";
inline constexpr const char* DInfoQuery = "dinfo";
inline constexpr const char* DInfoUpdate = "Dinfo";
// Row locks: a read "with lock" takes the row's write lock in the caller's
// transaction without changing the row or firing its triggers, so that no
// other transaction can change it between our read and our write. Only rows
// the call is going to write are locked. They run under names of their
// own, which leaves the queries above open.
inline constexpr const char* LockTaxInfo = "LockTaxInfo";
inline constexpr const char* LockDocument = "LockDocument";
inline constexpr const char* LockDecree = "LockDecree";
}  // namespace stmt

}  // namespace paysync
