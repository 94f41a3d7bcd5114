// paysync_bench_payments: what one payment costs through the library's
// exports against the same statements on the bare client API.
//
//   compare --db NAME --kind tax|decree|mixed [--rounds R] [--block B] [--label L] [--hold] [--plain]
//       Blocks of B payments, library and bare alternating (A B A B ...),
//       after one untimed block of each; both rates, the ratio, p50 and
//       p99, then a check that both sides left identical rows. --plain
//       adds the plain bare program (no locks) as a third side (A B C ...)
//       with its rate, the library's ratio to it, its p50 and p99.
//   run --db NAME --side library|bare --kind K --count N [--warmup W] [--hold]
//       N payments of one side after W untimed ones; under callgrind only
//       the N are counted.
//   load --db NAME --side S --procs P --count N [--label L] [--hold]
//       P processes, each N tax payments on rows of its own, started
//       together: the aggregate rate and the latencies of all calls; what
//       each process spent in calls goes to standard error.
//   memory --db NAME --side S --count N [--every E] [--warmup W]
//       N mixed payments in this process; resident memory every E payments.
//   scale --small NAME --large NAME --kind K [--side S] [--rounds R] [--block B]
//       One side on two databases, blocks alternating between them.
//   attach --db NAME --count N [--every E]
//       N attaches and detaches on the bare client and nothing else;
//       every E of them the resident memory (KiB) and the bytes the C
//       library's heap has handed out and not taken back.
//
// Payments go to generated documents that nobody has paid yet, found in the
// database; --no-locks makes the bare side the plain program: the same
// reads and writes without the row locks the library takes; --hold keeps
// one more attachment to the database open for the run, as the
// document-management system's own clients keep a production database
// open: without any, the server closes the database at every detach of
// its last attachment and opens it again at the next attach.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench/BenchSupport.h"
#include "bench/Sides.h"
#include "bench/Workload.h"

namespace paysync::bench {
namespace {

enum class TKind { Tax, Decree, Mixed };

TKind KindOf(const std::string& name) {
    if (name == "tax") return TKind::Tax;
    if (name == "decree") return TKind::Decree;
    if (name == "mixed") return TKind::Mixed;
    throw std::runtime_error("--kind is tax, decree or mixed, not " + name);
}

// Payments per document: five tax rows, one decree, or both.
int PaymentsPerDocument(TKind kind) {
    return kind == TKind::Tax ? TaxRowsPerDocument : kind == TKind::Decree ? 1 : TaxRowsPerDocument + 1;
}

int32_t DocumentsFor(TKind kind, long payments) {
    const int per = PaymentsPerDocument(kind);
    return static_cast<int32_t>((payments + per - 1) / per);
}

// Payment number i of a run that starts at document first.
void Pay(TPaymentSide& side, TKind kind, int32_t first, long i) {
    const int per = PaymentsPerDocument(kind);
    const int32_t document = first + static_cast<int32_t>(i / per);
    const int step = static_cast<int>(i % per);
    if (kind == TKind::Decree || step == TaxRowsPerDocument)
        side.Decree(DecreePaymentFor(document));
    else
        side.Tax(TaxPaymentFor(document, step + 1));
}

std::string StateOf(const TBareLogin& login, TKind kind, int32_t document) {
    switch (kind) {
    case TKind::Tax: return TaxDocumentState(login, document);
    case TKind::Decree: return DecreeDocumentState(login, document);
    default: return TaxDocumentState(login, document) + DecreeDocumentState(login, document);
    }
}

// A run of payments on documents from `first` on; refuses to go past the
// generated ones.
class TRun {
public:
    TRun(const TBareLogin& login, TKind kind, long payments) : TRun(login, FindFreshDocuments(login), kind, payments) {}
    TRun(const TBareLogin& login, const TFreshDocuments& fresh, TKind kind, long payments) : fkind(kind) {
        const int32_t needed = DocumentsFor(kind, payments);
        if (needed > fresh.Count)
            throw std::runtime_error("the run needs " + std::to_string(needed) + " unpaid documents, " +
                                     login.Database + " has " + std::to_string(fresh.Count) +
                                     " left: generate more");
        ffirst = fresh.First;
    }
    int32_t First() const { return ffirst; }
    // Pays payments [from, from + count) and records each call's latency.
    void Block(TPaymentSide& side, long from, long count, TSamples* samples) const {
        for (long i = from; i < from + count; ++i) {
            const double t0 = Seconds();
            Pay(side, fkind, ffirst, i);
            if (samples) samples->Add((Seconds() - t0) * 1000);
        }
    }

private:
    TKind fkind;
    int32_t ffirst = 0;
};

TBareOptions BareOptionsFrom(const TOptions& o) {
    TBareOptions options;
    options.RowLocks = !o.Number("no-locks", 0);
    return options;
}

// The attachment --hold asks for, or none.
std::unique_ptr<TBareAttachment> HolderIfAsked(const TOptions& o, const TBareLogin& login) {
    return o.Number("hold", 0) ? std::make_unique<TBareAttachment>(login) : nullptr;
}

// Samples of one side: payments per second over the time spent in calls.
double Rate(const TSamples& s) { return s.Total() > 0 ? static_cast<double>(s.Count()) * 1000 / s.Total() : 0; }

int Compare(const TOptions& o) {
    const TBareLogin login = o.Login();
    const TKind kind = KindOf(o.Text("kind", "tax"));
    const long rounds = o.Positive("rounds", 10);
    long block = o.Positive("block", 50);
    const int per = PaymentsPerDocument(kind);
    block = (block + per - 1) / per * per;  // whole documents, so blocks compare document by document
    // With --plain the plain bare program (no locks) is a third side: A B C A B C.
    const bool plain = o.Number("plain", 0) != 0;
    const long sides = plain ? 3 : 2;
    const long blocks = sides * (rounds + 1);
    TRun run(login, kind, blocks * block);
    const auto holder = HolderIfAsked(o, login);

    auto library = MakeLibrarySide(login);
    auto bare = MakeBareSide(login, BareOptionsFrom(o));
    TBareOptions plainOptions = BareOptionsFrom(o);
    plainOptions.RowLocks = false;
    auto lockless = MakeBareSide(login, plainOptions);
    TPaymentSide* side[] = {library.get(), bare.get(), lockless.get()};
    TSamples samples[3];
    for (long j = 0; j < blocks; ++j) {
        const bool warm = j < sides;
        run.Block(*side[j % sides], j * block, block, warm ? nullptr : &samples[j % sides]);
    }
    library.reset();

    // Document m of library block k·sides against document m of each other
    // side's block of the same round.
    long checked = 0;
    const int32_t docsPerBlock = static_cast<int32_t>(block / per);
    const char* names[] = {"library", "bare", "plain bare"};
    for (long j = 0; j < blocks; j += sides)
        for (int32_t m = 0; m < docsPerBlock; ++m) {
            const int32_t da = run.First() + static_cast<int32_t>(j) * docsPerBlock + m;
            const std::string sa = StateOf(login, kind, da);
            for (long k = 1; k < sides; ++k) {
                const int32_t db = da + static_cast<int32_t>(k) * docsPerBlock;
                const std::string sb = StateOf(login, kind, db);
                if (sa != sb)
                    throw std::runtime_error("document " + std::to_string(da) + " (library) and " +
                                             std::to_string(db) + " (" + names[k] +
                                             ") differ after the same payments:\n" + sa + "--\n" + sb);
                if (sb.empty() || sb.rfind("<null>|", 0) == 0)
                    throw std::runtime_error("document " + std::to_string(db) + " was not paid");
                ++checked;
            }
        }

    const TSamples &a = samples[0], &b = samples[1], &c = samples[2];
    std::vector<std::string> cells = {o.Text("label", login.Database), o.Text("kind", "tax"),
                                      std::to_string(a.Count()), Fixed(Rate(a), 1), Fixed(Rate(b), 1),
                                      Fixed(Rate(a) / Rate(b), 3)};
    if (plain) {
        cells.push_back(Fixed(Rate(c), 1));
        cells.push_back(Fixed(Rate(a) / Rate(c), 3));
    }
    for (const std::string& cell : {Fixed(a.Percentile(50), 2), Fixed(b.Percentile(50), 2)}) cells.push_back(cell);
    if (plain) cells.push_back(Fixed(c.Percentile(50), 2));
    for (const std::string& cell : {Fixed(a.Percentile(99), 2), Fixed(b.Percentile(99), 2)}) cells.push_back(cell);
    if (plain) cells.push_back(Fixed(c.Percentile(99), 2));
    PrintRow(cells);
    std::fprintf(stderr, "compare: %ld document pairs identical\n", checked);
    return 0;
}

int RunOne(const TOptions& o) {
    const TBareLogin login = o.Login();
    const TKind kind = KindOf(o.Text("kind", "tax"));
    const long count = o.Positive("count", 20);
    const long warmup = o.Number("warmup", 2);
    TRun run(login, kind, warmup + count);
    const auto holder = HolderIfAsked(o, login);
    auto side = MakeSide(o.Text("side", "library"), login, BareOptionsFrom(o));
    run.Block(*side, 0, warmup, nullptr);
    TSamples s;
    CALLGRIND_ZERO_STATS;
    run.Block(*side, warmup, count, &s);
    CALLGRIND_DUMP_STATS_AT("measured");
    side.reset();
    PrintRow({o.Text("label", login.Database), o.Text("side", "library"), o.Text("kind", "tax"),
              std::to_string(s.Count()), Fixed(Rate(s), 1), Fixed(s.Percentile(50), 2), Fixed(s.Percentile(99), 2)});
    return 0;
}

// Reads exactly `bytes` bytes unless the other end closes first.
size_t ReadAll(int fd, void* buffer, size_t bytes) {
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(fd, static_cast<char*>(buffer) + got, bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The client library is not used in a process that forks later: the fresh
// documents are looked up in a child of their own.
TFreshDocuments FindFreshDocumentsInChild(const TBareLogin& login) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(channel[0]);
        int code = 0;
        try {
            const TFreshDocuments fresh = FindFreshDocuments(login);
            if (write(channel[1], &fresh, sizeof fresh) != static_cast<ssize_t>(sizeof fresh)) code = 3;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "paysync_bench_payments: %s\n", e.what());
            code = 1;
        }
        std::fflush(stderr);
        _exit(code);
    }
    close(channel[1]);
    TFreshDocuments fresh;
    const size_t got = ReadAll(channel[0], &fresh, sizeof fresh);
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof fresh) throw std::runtime_error("could not look up the unpaid documents");
    return fresh;
}

int Load(const TOptions& o) {
    const TBareLogin login = o.Login();
    const std::string sideName = o.Text("side", "library");
    const long procs = o.Positive("procs", 4);
    const long count = o.Positive("count", 100);
    const TKind kind = TKind::Tax;
    // One untimed document each first: its connection, its first prepares.
    const long perProcess = count + TaxRowsPerDocument;
    const TRun run(login, FindFreshDocumentsInChild(login), kind, procs * perProcess);

    // ready: each process writes one byte once it is warm; start: the parent
    // closes it to let them all go at once.
    int ready[2], start[2];
    if (pipe(ready) != 0 || pipe(start) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> children;
    std::vector<int> results;
    for (long p = 0; p < procs; ++p) {
        int result[2];
        if (pipe(result) != 0) throw std::runtime_error("pipe failed");
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            close(start[1]);
            close(ready[0]);
            close(result[0]);
            for (int fd : results) close(fd);
            int code = 0;
            try {
                auto side = MakeSide(sideName, login, BareOptionsFrom(o));
                const long from = p * perProcess;
                run.Block(*side, from, TaxRowsPerDocument, nullptr);
                const char one = 1;
                if (write(ready[1], &one, 1) != 1) _exit(2);
                char go;
                (void)ReadAll(start[0], &go, 1);  // returns at the close
                TSamples s;
                run.Block(*side, from + TaxRowsPerDocument, count, &s);
                side.reset();
                const auto& v = s.Values();
                const size_t bytes = v.size() * sizeof(double);
                if (write(result[1], v.data(), bytes) != static_cast<ssize_t>(bytes)) code = 3;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "load process %ld: %s\n", p, e.what());
                code = 1;
            }
            std::fflush(stderr);
            _exit(code);
        }
        close(result[1]);
        children.push_back(pid);
        results.push_back(result[0]);
    }
    close(start[0]);
    close(ready[1]);
    // Attached after the forks: the children get nothing of the client's
    // state in this process.
    std::unique_ptr<TBareAttachment> holder;
    try {
        holder = HolderIfAsked(o, login);
    } catch (...) {
        for (pid_t pid : children) kill(pid, SIGTERM);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
        throw;
    }
    std::vector<char> warm(static_cast<size_t>(procs));
    const bool allWarm = ReadAll(ready[0], warm.data(), warm.size()) == warm.size();
    close(ready[0]);
    const double t0 = Seconds();
    close(start[1]);

    TSamples all;
    std::vector<TSamples> each(results.size());
    for (size_t p = 0; p < results.size(); ++p) {
        std::vector<double> v(static_cast<size_t>(count));
        v.resize(ReadAll(results[p], v.data(), v.size() * sizeof(double)) / sizeof(double));
        close(results[p]);
        for (double ms : v) each[p].Add(ms);
        all.Append(each[p]);
    }
    const double elapsed = Seconds() - t0;
    holder.reset();
    // The aggregate rate is set by the slowest process: what each one spent
    // in its calls shows whether one lagged or all waited.
    for (size_t p = 0; p < each.size(); ++p)
        std::fprintf(stderr,
                     "load %s %s: process %zu: %zu calls, %.2f s in calls of %.2f s, p50 %.2f ms, longest %.2f ms\n",
                     o.Text("label", login.Database).c_str(), sideName.c_str(), p, each[p].Count(),
                     each[p].Total() / 1000, elapsed, each[p].Percentile(50), each[p].Percentile(100));
    bool failed = !allWarm;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed || all.Count() != static_cast<size_t>(procs * count))
        throw std::runtime_error("a load process failed");
    PrintRow({o.Text("label", login.Database), sideName, std::to_string(procs), std::to_string(all.Count()),
              Fixed(static_cast<double>(all.Count()) / elapsed, 1), Fixed(all.Percentile(50), 2),
              Fixed(all.Percentile(99), 2)});
    return 0;
}

int Memory(const TOptions& o) {
    const TBareLogin login = o.Login();
    const long count = o.Positive("count", 10000);
    const long every = o.Positive("every", 500);
    const long warmup = o.Number("warmup", 1000);
    TRun run(login, TKind::Mixed, count);
    auto side = MakeSide(o.Text("side", "library"), login, BareOptionsFrom(o));
    const long before = ResidentKiB();
    long afterWarmup = 0, highestAfterWarmup = 0, last = 0;
    for (long done = 0; done < count; done += every) {
        run.Block(*side, done, std::min(every, count - done), nullptr);
        last = ResidentKiB();
        if (done + every <= warmup)
            afterWarmup = last;
        else
            highestAfterWarmup = std::max(highestAfterWarmup, last);
        std::fprintf(stderr, "memory: %ld payments, %ld KiB\n", std::min(done + every, count), last);
    }
    side.reset();
    PrintRow({o.Text("label", login.Database), o.Text("side", "library"), std::to_string(count),
              std::to_string(before), std::to_string(afterWarmup), std::to_string(highestAfterWarmup),
              std::to_string(last), std::to_string(last - afterWarmup)});
    return 0;
}

int Scale(const TOptions& o) {
    TBareLogin small = o.Login(), large = o.Login();
    small.Database = o.Text("small", "");
    large.Database = o.Text("large", "");
    if (small.Database.empty() || large.Database.empty()) throw std::runtime_error("--small and --large are required");
    const TKind kind = KindOf(o.Text("kind", "tax"));
    const long rounds = o.Positive("rounds", 5);
    const int per = PaymentsPerDocument(kind);
    const long block = (o.Positive("block", 50) + per - 1) / per * per;
    const std::string sideName = o.Text("side", "library");
    TRun runSmall(small, kind, (rounds + 1) * block), runLarge(large, kind, (rounds + 1) * block);
    TSamples s, l;
    for (long j = 0; j <= rounds; ++j) {
        {
            // The first payment of the library reuses the connection
            // InitSyncDLL opened: not timed.
            auto side = MakeSide(sideName, small, BareOptionsFrom(o));
            runSmall.Block(*side, j * block, 1, nullptr);
            runSmall.Block(*side, j * block + 1, block - 1, j == 0 ? nullptr : &s);
        }
        {
            auto side = MakeSide(sideName, large, BareOptionsFrom(o));
            runLarge.Block(*side, j * block, 1, nullptr);
            runLarge.Block(*side, j * block + 1, block - 1, j == 0 ? nullptr : &l);
        }
    }
    const double perSmall = s.Total() / static_cast<double>(s.Count());
    const double perLarge = l.Total() / static_cast<double>(l.Count());
    PrintRow({o.Text("label", "-"), o.Text("kind", "tax"), sideName, std::to_string(s.Count()), Fixed(perSmall, 2), Fixed(perLarge, 2),
              Fixed(perLarge / perSmall, 3), Fixed(s.Percentile(50), 2), Fixed(l.Percentile(50), 2)});
    return 0;
}

// Attach and detach only, nothing in between: where the resident set of a
// paying process grows when the heap of the C library does not.
int AttachOnly(const TOptions& o) {
    const TBareLogin login = o.Login();
    const long count = o.Positive("count", 10000);
    const long every = o.Positive("every", 1000);
    for (long i = 1; i <= count; ++i) {
        TBareAttachment attachment(login);
        attachment.Detach();
        if (i % every == 0) {
            const struct mallinfo2 heap = mallinfo2();
            std::printf("| %s | attach | %ld | %ld | %zu |\n", o.Text("label", login.Database).c_str(), i,
                        ResidentKiB(), heap.uordblks);
            std::fflush(stdout);
        }
    }
    return 0;
}

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: paysync_bench_payments compare|run|load|memory|scale|attach --db NAME ...\n");
        return 2;
    }
    const std::string command = argv[1];
    const TOptions options(argc, argv, 2,
                           {{"kind", true}, {"rounds", true}, {"block", true}, {"label", true}, {"side", true},
                            {"count", true}, {"warmup", true}, {"procs", true}, {"every", true}, {"small", true},
                            {"large", true}, {"hold", false}, {"no-locks", false}, {"plain", false}});
    if (command == "compare") return Compare(options);
    if (command == "run") return RunOne(options);
    if (command == "load") return Load(options);
    if (command == "memory") return Memory(options);
    if (command == "scale") return Scale(options);
    if (command == "attach") return AttachOnly(options);
    std::fprintf(stderr, "paysync_bench_payments: unknown command %s\n", command.c_str());
    return 2;
}

}  // namespace
}  // namespace paysync::bench

int main(int argc, char** argv) {
    try {
        return paysync::bench::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paysync_bench_payments: %s\n", e.what());
        return 1;
    }
}
