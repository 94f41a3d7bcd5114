// paysync_bench_manager: one unit of work through TIBXMan against the same
// unit on the bare client API. A unit attaches, starts the transaction,
// reads ti_fid of one tax row by its key, writes it back increased by one,
// commits and detaches.
//
//   compare --db NAME [--rounds R] [--block B] [--rows K] [--label L]
//       Blocks of B units, manager and bare alternating (A B A B ...), after
//       one untimed block of each, on tax rows 1..K in turn; both rates, the
//       ratio, p50 and p99; then a check that ti_fid grew by exactly the
//       number of units run.
//   run --db NAME --side manager|bare [--count N] [--warmup W] [--rows K]
//       N units of one side after W untimed ones; under callgrind only the N
//       are counted.
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench/BarePayments.h"
#include "bench/BenchSupport.h"
#include "dbman/IBXMan.h"

namespace paysync::bench {
namespace {

class TUnitSide {
public:
    virtual ~TUnitSide() = default;
    /// One unit on tax row toId; returns the ti_fid it read.
    virtual int32_t Unit(int32_t toId) = 0;
};

// The manager used the way the payment procedures use it: created once
// (connected, transaction started), then StartTransaction ... Commit(False)
// per unit, so every unit opens and closes its own connection.
class TManagerSide final : public TUnitSide {
public:
    explicit TManagerSide(const TBareLogin& login)
        : fman(std::make_unique<TIBXMan>(AnsiString(login.Database), AnsiString(login.User),
                                         AnsiString(login.Password), AnsiString(), AnsiString())) {
        fman->Commit(false);  // the connection of creation is not a unit's
        CheckLastError("creation");
    }

    int32_t Unit(int32_t toId) override {
        const std::string key = std::to_string(toId);
        fman->StartTransaction();
        TDataSet* row = fman->GetDS("GetRow", AnsiString("select ti_toid, ti_fid from TaxInfo where ti_toid = " + key));
        if (row == nullptr) throw std::runtime_error("GetDS: " + std::string(fman->flastError.View()));
        if (row->IsEmpty()) throw std::runtime_error("no tax row " + key);
        const int32_t fid = row->FieldByName("ti_fid").AsInteger();
        if (!fman->ExecSQL("PutRow", AnsiString("update TaxInfo set ti_fid = " + std::to_string(fid + 1) +
                                                " where ti_toid = " + key)))
            throw std::runtime_error("ExecSQL: " + std::string(fman->flastError.View()));
        fman->Commit(false);
        CheckLastError("Commit");
        return fid;
    }

private:
    std::unique_ptr<TIBXMan> fman;

    void CheckLastError(const char* where) {
        if (!fman->flastError.IsEmpty()) throw std::runtime_error(std::string(where) + ": " + std::string(fman->flastError.View()));
    }
};

class TBareUnitSide final : public TUnitSide {
public:
    explicit TBareUnitSide(const TBareLogin& login) : flogin(login) {}
    int32_t Unit(int32_t toId) override { return BareUnitOfWork(flogin, toId); }

private:
    TBareLogin flogin;
};

std::unique_ptr<TUnitSide> MakeUnitSide(const std::string& name, const TBareLogin& login) {
    if (name == "manager") return std::make_unique<TManagerSide>(login);
    if (name == "bare") return std::make_unique<TBareUnitSide>(login);
    throw std::runtime_error("--side is manager or bare, not " + name);
}

// Units [from, from + count) on rows 1..rows in turn.
void Block(TUnitSide& side, long from, long count, long rows, TSamples* samples) {
    for (long i = from; i < from + count; ++i) {
        const double t0 = Seconds();
        side.Unit(static_cast<int32_t>(i % rows + 1));
        if (samples) samples->Add((Seconds() - t0) * 1000);
    }
}

// The sum of ti_fid over rows 1..rows, NULL counting as 0.
long long FidSum(const TBareLogin& login, long rows) {
    TBareAttachment attachment(login);
    long long sum = 0;
    {
        TBareTransaction tr(attachment);
        {
            TBareQuery q(tr, "select sum(coalesce(ti_fid, 0)) from TaxInfo where ti_toid between 1 and " +
                                 std::to_string(rows));
            if (q.Fetch()) sum = static_cast<long long>(q.Number(0));
        }
        tr.Commit();
    }
    attachment.Detach();
    return sum;
}

double Rate(const TSamples& s) { return s.Total() > 0 ? static_cast<double>(s.Count()) * 1000 / s.Total() : 0; }

int Compare(const TOptions& o) {
    const TBareLogin login = o.Login();
    const long rounds = o.Positive("rounds", 10);
    const long block = o.Positive("block", 50);
    const long rows = o.Positive("rows", 100);
    const long blocks = 2 * rounds + 2;
    const long long before = FidSum(login, rows);

    auto manager = MakeUnitSide("manager", login);
    auto bare = MakeUnitSide("bare", login);
    TSamples a, b;
    for (long j = 0; j < blocks; ++j) {
        const bool warm = j < 2;
        Block(j % 2 == 0 ? *manager : *bare, j * block, block, rows, warm ? nullptr : (j % 2 == 0 ? &a : &b));
    }
    manager.reset();

    const long long grown = FidSum(login, rows) - before;
    if (grown != blocks * block)
        throw std::runtime_error("ti_fid grew by " + std::to_string(grown) + " after " +
                                 std::to_string(blocks * block) + " units");
    PrintRow({o.Text("label", login.Database), std::to_string(a.Count()), Fixed(Rate(a), 1), Fixed(Rate(b), 1),
              Fixed(Rate(a) / Rate(b), 3), Fixed(a.Percentile(50), 2), Fixed(b.Percentile(50), 2),
              Fixed(a.Percentile(99), 2), Fixed(b.Percentile(99), 2)});
    std::fprintf(stderr, "manager compare: ti_fid grew by %lld, one per unit\n", grown);
    return 0;
}

int RunOne(const TOptions& o) {
    const TBareLogin login = o.Login();
    const long count = o.Positive("count", 20);
    const long warmup = o.Number("warmup", 2);
    const long rows = o.Positive("rows", 100);
    const std::string sideName = o.Text("side", "manager");
    auto side = MakeUnitSide(sideName, login);
    Block(*side, 0, warmup, rows, nullptr);
    TSamples s;
    CALLGRIND_ZERO_STATS;
    Block(*side, warmup, count, rows, &s);
    CALLGRIND_DUMP_STATS_AT("measured");
    side.reset();
    PrintRow({o.Text("label", login.Database), sideName, std::to_string(s.Count()), Fixed(Rate(s), 1),
              Fixed(s.Percentile(50), 2), Fixed(s.Percentile(99), 2)});
    return 0;
}

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: paysync_bench_manager compare|run --db NAME ...\n");
        return 2;
    }
    const std::string command = argv[1];
    const TOptions options(argc, argv, 2,
                           {{"rounds", true}, {"block", true}, {"rows", true}, {"label", true}, {"side", true},
                            {"count", true}, {"warmup", true}});
    if (command == "compare") return Compare(options);
    if (command == "run") return RunOne(options);
    std::fprintf(stderr, "paysync_bench_manager: unknown command %s\n", command.c_str());
    return 2;
}

}  // namespace
}  // namespace paysync::bench

int main(int argc, char** argv) {
    try {
        return paysync::bench::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paysync_bench_manager: %s\n", e.what());
        return 1;
    }
}
