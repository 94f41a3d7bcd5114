// The library side calls the exports as a C++ host does (include/paysync.h);
// the bare side runs the statements of BarePayments.
#include "bench/Sides.h"

#include <stdexcept>

#include "paysync.h"

namespace paysync::bench {
namespace {

// Ties the library's initialisation to the object's lifetime. The host calls return an error text,
// empty on success, and the constructor and both payment methods turn a non-empty one into
// std::runtime_error prefixed with the export's name.
class TLibrarySide final : public TPaymentSide {
public:
    explicit TLibrarySide(const TBareLogin& login) {
        // When Init reports an error the constructor throws, so the destructor and its FreeSyncDll
        // call do not run for that object.
        const std::string error = host::Init(login.Database, login.User, login.Password);
        if (!error.empty()) throw std::runtime_error("InitSyncDLL: " + error);
    }
    ~TLibrarySide() override { FreeSyncDll(); }

    void Tax(const TTaxPaymentArgs& a) override {
        host::TaxPayment p;
        p.toId = a.ToId;
        p.fnum = a.FNum;
        // Fixed to true, like updateDocument below, because TTaxPaymentArgs has no such fields: it
        // describes a payment that is both written and rolled up.
        p.writePayment = true;
        p.paidSum = a.PaidSum;
        p.dds = a.DDS;
        p.lihvi = a.Lihvi;
        p.fallSum = a.FallSum;
        p.fdate = a.FDate;
        p.fid = a.FId;
        p.updateDocument = true;
        const std::string error = host::SyncTax(p);
        if (!error.empty()) throw std::runtime_error("SyncTaxInfoProc: " + error);
    }

    void Decree(const TDecreePaymentArgs& a) override {
        // PaidSum and FDate are both double, so swapping them would still compile.
        const std::string error = host::SyncDecree(a.DocumentId, a.FNum, a.MarkCancelled, a.PaidSum, a.FDate);
        if (!error.empty()) throw std::runtime_error("SinhTakeInfoProcbyDoc: " + error);
    }
};

class TBareSide final : public TPaymentSide {
public:
    // Stores both arguments by value, so the side keeps no reference to the caller's objects.
    TBareSide(const TBareLogin& login, const TBareOptions& options) : flogin(login), foptions(options) {}
    void Tax(const TTaxPaymentArgs& a) override { BareTaxPayment(flogin, a, foptions); }
    void Decree(const TDecreePaymentArgs& a) override { BareDecreePayment(flogin, a, foptions); }

private:
    TBareLogin flogin;
    TBareOptions foptions;
};

}  // namespace

std::unique_ptr<TPaymentSide> MakeLibrarySide(const TBareLogin& login) {
    return std::make_unique<TLibrarySide>(login);
}

std::unique_ptr<TPaymentSide> MakeBareSide(const TBareLogin& login, const TBareOptions& options) {
    return std::make_unique<TBareSide>(login, options);
}

// The name must match exactly, so "Library" is refused; options have no effect on the library
// side.
std::unique_ptr<TPaymentSide> MakeSide(const std::string& name, const TBareLogin& login,
                                       const TBareOptions& options) {
    if (name == "library") return MakeLibrarySide(login);
    if (name == "bare") return MakeBareSide(login, options);
    throw std::runtime_error("--side is library or bare, not " + name);
}

}  // namespace paysync::bench
