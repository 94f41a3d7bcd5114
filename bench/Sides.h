// The two sides of the payment benchmarks behind one interface: the
// library's exports (libpaysync.so) and the bare statements.
#pragma once

#include <memory>
#include <string>

#include "bench/BarePayments.h"
#include "bench/Workload.h"

namespace paysync::bench {

/// One way of making payments; raises std::exception on a failed payment.
class TPaymentSide {
public:
    virtual ~TPaymentSide() = default;
    virtual void Tax(const TTaxPaymentArgs& args) = 0;
    virtual void Decree(const TDecreePaymentArgs& args) = 0;
};

/// InitSyncDLL on construction, FreeSyncDll on destruction; the payments
/// through SyncTaxInfoProc (roll-up on) and SinhTakeInfoProcbyDoc. A call
/// that raises or reports an error text fails the benchmark.
std::unique_ptr<TPaymentSide> MakeLibrarySide(const TBareLogin& login);

/// The bare statements, one attachment per payment.
std::unique_ptr<TPaymentSide> MakeBareSide(const TBareLogin& login, const TBareOptions& options);

/// "library" or "bare".
std::unique_ptr<TPaymentSide> MakeSide(const std::string& name, const TBareLogin& login,
                                       const TBareOptions& options);

}  // namespace paysync::bench
