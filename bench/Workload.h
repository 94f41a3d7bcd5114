// What the benchmarks pay: the numbering of the generated rows and the
// arguments of each payment, the same for the library and the bare side so
// that both leave identical rows behind.
#pragma once

#include <cstdint>
#include <string>

namespace paysync::bench {

/// Every generated document carries this many tax rows.
inline constexpr int TaxRowsPerDocument = 5;
/// doc_plugid of every generated document: each is a penal decree with its
/// punitivedecree row, so the decree payment finds work on any of them.
inline constexpr int32_t GeneratedDocumentKind = 3;

/// Documents are numbered 1..N; tax row k (1..5) of document d has this
/// ti_toid.
inline int32_t TaxRowId(int32_t document, int k) { return (document - 1) * TaxRowsPerDocument + k; }

/// A tax payment with the document roll-up (WritePayment and UpdateDocument
/// on, no cancellation).
struct TTaxPaymentArgs {
    int32_t ToId = 0;
    std::string FNum;
    double PaidSum = 0, DDS = 0, Lihvi = 0, FallSum = 0;
    double FDate = 0;
    int32_t FId = 0;
};

/// A penal-decree payment.
struct TDecreePaymentArgs {
    int32_t DocumentId = 0;
    std::string FNum;
    bool MarkCancelled = false;
    double PaidSum = 0;
    double FDate = 0;
};

/// 19.12.2025 12:00 as days since 30.12.1899.
inline constexpr double PaymentDate = 46010.5;

/// The payment of tax row k of a document; the amounts depend on k only.
inline TTaxPaymentArgs TaxPaymentFor(int32_t document, int k) {
    TTaxPaymentArgs a;
    a.ToId = TaxRowId(document, k);
    a.FNum = std::to_string(4400 + k);
    a.PaidSum = 10.5 * k;
    a.DDS = 1.75 * k;
    a.Lihvi = 0.25 * k;
    a.FallSum = 12.5 * k;
    a.FDate = PaymentDate;
    a.FId = 7 + k;
    return a;
}

/// The one decree payment a benchmark makes on a document.
inline TDecreePaymentArgs DecreePaymentFor(int32_t document) {
    TDecreePaymentArgs a;
    a.DocumentId = document;
    a.FNum = "123";
    a.PaidSum = 12.5;
    a.FDate = PaymentDate;
    return a;
}

}  // namespace paysync::bench
