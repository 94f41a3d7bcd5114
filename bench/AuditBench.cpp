// paysync_bench_audit: paysync audit on a generated database against the
// floor, the same rows of the three tables read with one plain SELECT each,
// and the audit's peak memory.
//
//   paysync_bench_audit prepare --db NAME [--password P]
//       pays part of the generated documents as the library would (a decree
//       payment on every fourth document, the five taxes of the next one
//       with its roll-up) and plants a wrong Doc_Price on every thousandth;
//       prints how many findings were planted.
//   paysync_bench_audit compare --db NAME [--rounds N] [--expect-findings K] [--label L]
//       floor and audit alternately, each on an attachment of its own, N
//       times; prints a markdown row with the medians and their ratio.
//       Fails when the audit read other rows than the floor, or found
//       other than K findings.
//   paysync_bench_audit memory --db NAME [--side audit|floor] [--label L]
//       one audit (or the floor's reading) in this process; prints a
//       markdown row with the peak resident memory before and after it.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "cli/Audit.h"
#include "devdb/DevDatabase.h"

namespace paysync::bench {
namespace {

devdb::TLogin DevLogin(const TBareLogin& login) { return devdb::TLogin{login.User, login.Password}; }

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The rows the audit reads, read plainly: every row of each table once.
long Floor(const TBareLogin& login) {
    devdb::TDevConnection db(login.Database, DevLogin(login));
    db.BeginReadOnly();
    long rows = 0;
    for (const char* sql : {"select doc_id, doc_plugid, doc_fnum, Doc_Price from Documents",
                            "select ti_docid, ti_fnum, ti_FallSum, ti_toid, ti_flags, ti_coment from TaxInfo",
                            "select pdec_id, pdec_payinfo, pdec_paysum from punitivedecree"}) {
        devdb::TDevCursor cursor(db, sql);
        devdb::TRow row;
        while (cursor.Fetch(row)) ++rows;
    }
    db.Commit();
    return rows;
}

cli::TAuditSummary Audit(const TBareLogin& login) {
    devdb::TDevConnection db(login.Database, DevLogin(login));
    return cli::AuditDatabase(db, [](cli::TFinding) {}, {});
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Prepare(const TOptions& options) {
    const TBareLogin login = options.Login();
    devdb::TDevConnection db(login.Database, DevLogin(login));
    const double start = Seconds();
    db.Execute("update punitivedecree set pdec_payinfo = lpad('R-' || pdec_id, 14) || '/01.12.25   50.00' || "
               "ascii_char(10), pdec_paysum = 50, pdec_paydate = '01.12.2025' where mod(pdec_id, 4) = 0");
    db.Execute("update Documents set doc_fnum = 'R-' || doc_id || '/01.12.25' where mod(doc_id, 4) = 0");
    db.Execute("update TaxInfo set ti_fnum = 'F' || ti_docid, ti_fid = 0, ti_fdate = '01.12.2025 10:00', "
               "ti_paidsum = ti_duesum, ti_DDS = 0, ti_lihvi = 0, ti_FallSum = ti_duesum, ti_flags = '1000' "
               "where mod(ti_docid, 4) = 1");
    // Five distinct amounts on one receipt: the receipt five times.
    db.Execute("update Documents set doc_fnum = 'F' || doc_id || ';F' || doc_id || ';F' || doc_id || ';F' || doc_id "
               "|| ';F' || doc_id, Doc_Price = (select sum(ti_FallSum) from TaxInfo where ti_docid = doc_id) "
               "where mod(doc_id, 4) = 1");
    db.Execute("update Documents set Doc_Price = 1 where mod(doc_id, 1000) = 7");
    const std::string planted = db.Query("select count(*) from Documents where mod(doc_id, 1000) = 7").at(0).at(0).value_or("0");
    std::printf("prepared %s in %.1f s: %s planted findings (doc-price)\n", login.Database.c_str(), Seconds() - start,
                planted.c_str());
    return 0;
}

int Compare(const TOptions& options) {
    const TBareLogin login = options.Login();
    const long rounds = options.Positive("rounds", 3);
    std::vector<double> floor, audit;
    long rows = 0;
    cli::TAuditSummary summary;
    Floor(login);  // untimed: the pages come into the cache for both sides
    for (long r = 0; r < rounds; ++r) {
        double start = Seconds();
        rows = Floor(login);
        floor.push_back(Seconds() - start);
        start = Seconds();
        summary = Audit(login);
        audit.push_back(Seconds() - start);
    }
    if (summary.Rows() != rows) throw std::runtime_error("the audit read another number of rows than the floor");
    const long expected = options.Number("expect-findings", -1);
    if (expected >= 0 && summary.Findings() != expected)
        throw std::runtime_error(std::to_string(summary.Findings()) + " findings, not the " + std::to_string(expected) +
                                 " planted: " + summary.Line());
    const double f = Median(floor), a = Median(audit);
    PrintRow({options.Text("label", "-"), std::to_string(summary.Documents), std::to_string(rows),
              std::to_string(rounds), Fixed(f, 3), Fixed(a, 3), Fixed(a / f, 2), Fixed(static_cast<double>(rows) / a, 0),
              std::to_string(summary.Findings())});
    return 0;
}

int Memory(const TOptions& options) {
    const TBareLogin login = options.Login();
    // The client library loaded and one attachment made before the audit.
    {
        devdb::TDevConnection warm(login.Database, DevLogin(login));
        warm.Query("select count(*) from rdb$database");
    }
    const std::string side = options.Text("side", "audit");
    if (side != "audit" && side != "floor") throw std::runtime_error("--side audit or --side floor");
    const long before = PeakKiB();
    const long rows = side == "audit" ? Audit(login).Rows() : Floor(login);
    const long after = PeakKiB();
    PrintRow({options.Text("label", "-"), side, std::to_string(rows), std::to_string(before), std::to_string(after),
              std::to_string(after - before)});
    return 0;
}

}  // namespace
}  // namespace paysync::bench

int main(int argc, char** argv) {
    using namespace paysync::bench;
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        const TOptions options(argc, argv, 2,
                               {{"rounds", true}, {"expect-findings", true}, {"label", true}, {"side", true}});
        if (command == "prepare") return Prepare(options);
        if (command == "compare") return Compare(options);
        if (command == "memory") return Memory(options);
        std::fprintf(stderr, "paysync_bench_audit: prepare, compare or memory\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paysync_bench_audit: %s\n", e.what());
        return 1;
    }
}
