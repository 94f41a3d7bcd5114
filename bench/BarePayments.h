// The payments and the manager's unit of work written directly on the
// client API: the statements the library runs, with the values written into
// the SQL texts the same way, one attachment per unit of work.
#pragma once

#include <cstdint>

#include "bench/BareClient.h"
#include "bench/Workload.h"

namespace paysync::bench {

/// Options of the bare payments.
struct TBareOptions {
    /// Lock the rows the payment writes the way the library does: a read
    /// "with lock" of each row before it is written, its values taken from
    /// that read. Off, the program is the plain one: the same reads and
    /// writes without locks.
    bool RowLocks = true;
};

/// Attach, start; read the tax row; store the payment when the row has no
/// fiscal number yet; rebuild the document's receipt list and price from
/// all its tax rows; commit; detach. Raises TBareError on any failure and
/// when the row does not exist.
void BareTaxPayment(const TBareLogin& login, const TTaxPaymentArgs& args, const TBareOptions& options);

/// Attach, start; read the document and, for a penal decree, its decree
/// row (the payment information blob and the paid sum); append the payment
/// line and the receipt entry, add the amount; commit; detach.
void BareDecreePayment(const TBareLogin& login, const TDecreePaymentArgs& args, const TBareOptions& options);

/// The manager benchmark's unit: attach, start, read ti_fid of one tax row
/// by its key, write it back increased by one, commit, detach. Returns the
/// value read.
int32_t BareUnitOfWork(const TBareLogin& login, int32_t toId);

/// The texts both sides write, computed here the plain C way.
namespace baretext {
std::string Amount(double value);                      // "%7.2f"
std::string Quoted(const std::string& text);          // "..." with inner quotes doubled
std::string Date(double days, const char* pattern);   // "dd.mm.yyyy hh:nn", "dd.mm.yy", "dd.mm.yyyy"
std::string Trimmed(const std::string& text);         // without leading and trailing codes <= 32
}  // namespace baretext

}  // namespace paysync::bench
