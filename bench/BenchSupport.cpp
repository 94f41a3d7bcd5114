// Shared pieces of the benchmark programs.
#include "bench/BenchSupport.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <unistd.h>

namespace paysync::bench {

// Parses the arguments from position first on, accepting the three connection options plus those
// in spec. Anything else on the command line raises an error.
TOptions::TOptions(int argc, char** argv, int first, const std::vector<TOptionSpec>& spec) {
    CLI::App app;
    // Without a name this removes the built-in help option, so --help is treated like any unknown
    // option.
    app.set_help_flag();
    std::vector<TOptionSpec> all = {{"db", true}, {"user", true}, {"password", true}};
    all.insert(all.end(), spec.begin(), spec.end());
    std::vector<std::pair<std::string, CLI::Option*>> options;
    for (const auto& option : all) {
        const std::string flag = std::string("--") + option.Name;
        // An option with a value takes exactly one per use. A flag takes none, and writing one as
        // --name=value is refused.
        options.emplace_back(option.Name, option.TakesValue ? app.add_option(flag)->type_size(1)
                                                            : app.add_flag(flag)->disable_flag_override());
        // A repeated option is allowed and its last value wins.
        options.back().second->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    std::vector<std::string> args(argv + first, argv + argc);
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        throw std::runtime_error(e.what());
    }
    // Only options actually given are stored, so an absent one falls back to the default its
    // reader passes. A given flag is stored as 1.
    for (const auto& [name, option] : options)
        if (option->count() > 0) fvalues[name] = option->get_expected() == 0 ? "1" : option->results().back();
}

std::string TOptions::Text(const std::string& name, const std::string& fallback) const {
    auto it = fvalues.find(name);
    return it == fvalues.end() ? fallback : it->second;
}

long TOptions::Number(const std::string& name, long fallback) const {
    auto it = fvalues.find(name);
    if (it == fvalues.end()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(it->second.c_str(), &end, 10);
    // The whole text must be a number: 12x and an empty value are refused, -1 is accepted.
    if (end == it->second.c_str() || *end) throw std::runtime_error("--" + name + " wants a number");
    return value;
}

long TOptions::Positive(const std::string& name, long fallback) const {
    const long value = Number(name, fallback);
    // The fallback goes through the same test, so a caller's default has to be 1 or more too.
    if (value < 1) throw std::runtime_error("--" + name + " wants a number of 1 or more");
    return value;
}

TBareLogin TOptions::Login() const {
    TBareLogin login;
    login.Database = Text("db", "");
    // An empty --db value counts as missing.
    if (login.Database.empty()) throw std::runtime_error("--db is required");
    login.User = Text("user", "SYSDBA");
    const char* env = std::getenv("PAYSYNC_BENCH_PASSWORD");
    // The command line comes first, then the environment variable, then the built-in default.
    login.Password = Text("password", env ? env : "masterkey");
    return login;
}

// The steady clock never jumps when the system time is set, but its starting point is arbitrary,
// so only differences between two calls mean something.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double TSamples::Total() const { return std::accumulate(fms.begin(), fms.end(), 0.0); }

// Nearest-rank percentile: the result is always one of the samples, never a value between two. Of
// 10 samples, the 95th gives ceil(9.5) = 10, the largest, and the 50th the fifth. The samples are
// sorted in a copy and keep their order.
double TSamples::Percentile(double p) const {
    if (fms.empty()) return 0;
    std::vector<double> sorted(fms);
    std::sort(sorted.begin(), sorted.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    // Percentile 0 would give rank 0 and an index before the first element; it returns the
    // smallest sample instead.
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The first two fields of statm are the total and the resident size in pages. With 4096-byte
    // pages, 250 resident pages give 1000 KiB. If the file cannot be read, both stay 0 and so does
    // the result.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TFreshDocuments FindFreshDocuments(const TBareLogin& login) {
    TBareAttachment attachment(login);
    TFreshDocuments fresh;
    {
        TBareTransaction tr(attachment);
        {
            // The payments write a receipt list into doc_fnum, so a document they have used no
            // longer matches, and a later run starts further on.
            TBareQuery first(tr, "select first 1 doc_id from Documents where doc_fnum is null order by doc_id");
            if (!first.Fetch()) throw std::runtime_error("no unpaid generated document left in " + login.Database);
            fresh.First = static_cast<int32_t>(first.Number(0));
        }
        TBareQuery last(tr, "select max(doc_id) from Documents");
        last.Fetch();
        // Counts the ids from the first unpaid document to the highest one, both included: 101 to
        // 250 gives 150. It is a range of ids, not a count of rows, so gaps and paid documents
        // inside it count too.
        fresh.Count = static_cast<int32_t>(last.Number(0)) - fresh.First + 1;
        tr.Commit();
    }
    attachment.Detach();
    return fresh;
}

namespace {

std::string Rows(TBareTransaction& tr, const std::string& sql) {
    TBareQuery q(tr, sql);
    std::string out;
    while (q.Fetch()) {
        // Text returns an empty string for NULL, so NULL gets a text of its own here; otherwise a
        // NULL and an empty value would look alike in the state.
        for (int i = 0; i < q.Columns(); ++i) out += (q.IsNull(i) ? std::string("<null>") : q.Text(i)) + "|";
        out += "\n";
    }
    return out;
}

// Runs the queries in order in one transaction and joins their rows into one text, so two states
// can be compared as plain strings.
std::string State(const TBareLogin& login, const std::vector<std::string>& queries) {
    TBareAttachment attachment(login);
    std::string out;
    {
        TBareTransaction tr(attachment);
        for (const auto& sql : queries) out += Rows(tr, sql);
        tr.Commit();
    }
    attachment.Detach();
    return out;
}

}  // namespace

std::string TaxDocumentState(const TBareLogin& login, int32_t document) {
    const std::string d = std::to_string(document);
    // The dates and sums are cast to text by the server, since Text raises an error on
    // floating-point and date columns. Ordering by key makes the result independent of how the
    // rows are stored.
    return State(login, {"select ti_fnum, ti_fid, cast(ti_fdate as varchar(30)), cast(ti_paidsum as varchar(30)), "
                         "cast(ti_DDS as varchar(30)), cast(ti_lihvi as varchar(30)), "
                         "cast(ti_FallSum as varchar(30)), ti_flags, ti_coment "
                         "from TaxInfo where ti_docid = " + d + " order by ti_toid",
                         "select doc_fnum, cast(Doc_Price as varchar(30)) from Documents where doc_id = " + d});
}

std::string DecreeDocumentState(const TBareLogin& login, int32_t document) {
    const std::string d = std::to_string(document);
    // The decree row and the document share one id, so the same number selects both.
    return State(login, {"select pdec_payinfo, cast(pdec_paysum as varchar(30)), cast(pdec_paydate as varchar(30)) "
                         "from punitivedecree where pdec_id = " + d,
                         "select doc_fnum from Documents where doc_id = " + d});
}

void PrintRow(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const auto& c : cells) line += " " + c + " |";
    std::puts(line.c_str());
    // Flushed at once, so that finished rows are not lost in the buffer of a redirected output if
    // the program is killed later.
    std::fflush(stdout);
}

// The number of decimals is passed through the asterisk in the format: 1.5 with 3 decimals gives
// 1.500.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace paysync::bench
