// What every benchmark program shares: options, clocks, latency samples,
// resident memory, the search for fresh generated rows, and the check that
// both sides left the same rows behind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/BareClient.h"

namespace paysync::bench {

/// An option a program takes: "--Name VALUE", or a bare "--Name" switch.
struct TOptionSpec {
    const char* Name;
    bool TakesValue;
};

/// The options after the command word, parsed with CLI11: those of spec and
/// --db, --user and --password; a switch given reads as "1". Throws
/// std::runtime_error for an unknown option, a stray argument or a missing
/// value.
class TOptions {
public:
    TOptions(int argc, char** argv, int first, const std::vector<TOptionSpec>& spec);
    std::string Text(const std::string& name, const std::string& fallback) const;
    long Number(const std::string& name, long fallback) const;
    /// A count, block size or interval: a number of 1 or more.
    long Positive(const std::string& name, long fallback) const;
    /// The login from --db, --user and --password (also PAYSYNC_BENCH_PASSWORD).
    TBareLogin Login() const;

private:
    std::map<std::string, std::string> fvalues;
};

/// Seconds on the monotonic clock.
double Seconds();

/// Call latencies in milliseconds.
class TSamples {
public:
    void Add(double ms) { fms.push_back(ms); }
    void Append(const TSamples& other) { fms.insert(fms.end(), other.fms.begin(), other.fms.end()); }
    size_t Count() const { return fms.size(); }
    double Total() const;
    /// p in [0, 100], nearest rank.
    double Percentile(double p) const;
    const std::vector<double>& Values() const { return fms; }

private:
    std::vector<double> fms;
};

/// Resident set size of this process in KiB.
long ResidentKiB();

/// The first generated document that no benchmark has paid yet (doc_fnum
/// still NULL), and how many documents from it on exist.
struct TFreshDocuments {
    int32_t First = 0;
    int32_t Count = 0;
};
TFreshDocuments FindFreshDocuments(const TBareLogin& login);

/// The columns a tax payment writes (its five tax rows and its document) or
/// a decree payment writes (the decree row and the document's list), as one
/// text per document, for comparing two documents that got the same payments.
std::string TaxDocumentState(const TBareLogin& login, int32_t document);
std::string DecreeDocumentState(const TBareLogin& login, int32_t document);

/// Prints one markdown table row.
void PrintRow(const std::vector<std::string>& cells);
std::string Fixed(double value, int decimals);

}  // namespace paysync::bench
