// paysync_bench_generate: a benchmark database of N documents, each a penal
// decree with its decree row and five unpaid tax rows.
//
//   paysync_bench_generate --db NAME --documents N [--password P] [--create]
//
// With --create the database is created first (dialect 1, WIN1251) and the
// development schema loaded; otherwise NAME must hold that schema already.
// Documents are numbered 1..N (or on after the highest one present), tax rows
// as TaxRowId says. The rows are written by the server in batches, one
// transaction each.
#include <cstdio>
#include <exception>
#include <string>

#include "bench/BareClient.h"
#include "bench/BenchSupport.h"
#include "bench/Workload.h"
#include "schema/Scripts.h"

namespace paysync::bench {
namespace {

constexpr long DocumentsPerBatch = 20000;

std::string FillBlock(long first, long last) {
    const std::string kind = std::to_string(GeneratedDocumentKind);
    const std::string rows = std::to_string(TaxRowsPerDocument);
    return "EXECUTE BLOCK AS\n"
           "DECLARE d INTEGER = " + std::to_string(first) + ";\n"
           "DECLARE k INTEGER;\n"
           "BEGIN\n"
           "  WHILE (d <= " + std::to_string(last) + ") DO BEGIN\n"
           "    INSERT INTO Documents (doc_id, doc_number, doc_date, doc_title, doc_plugid, doc_owner)\n"
           "      VALUES (:d, 'NP-' || :d, '01.12.2025', 'Penal decree ' || :d, " + kind + ", 'BENCH');\n"
           "    INSERT INTO punitivedecree (pdec_id, pdec_number, pdec_issued, pdec_violator, pdec_fine)\n"
           "      VALUES (:d, :d || '/2025', '01.12.2025', 'Violator ' || :d, 50.00);\n"
           "    k = 1;\n"
           "    WHILE (k <= " + rows + ") DO BEGIN\n"
           "      INSERT INTO TaxInfo (ti_toid, ti_docid, ti_taxcode, ti_name, ti_duesum, ti_duedate, ti_flags)\n"
           "        VALUES ((:d - 1) * " + rows + " + :k, :d, '44210' || :k, 'Local tax ' || :k, 20.00 * :k,\n"
           "                '30.06.2025', '0000');\n"
           "      k = k + 1;\n"
           "    END\n"
           "    d = d + 1;\n"
           "  END\n"
           "END";
}

long HighestDocument(TBareAttachment& attachment) {
    TBareTransaction tr(attachment);
    long highest = 0;
    {
        TBareQuery q(tr, "select max(doc_id) from Documents");
        if (q.Fetch()) highest = static_cast<long>(q.Number(0));
    }
    tr.Commit();
    return highest;
}

void RefreshIndexStatistics(TBareAttachment& attachment) {
    TBareTransaction tr(attachment);
    std::vector<std::string> names;
    {
        TBareQuery q(tr, "select trim(rdb$index_name) from rdb$indices where coalesce(rdb$system_flag, 0) = 0");
        while (q.Fetch()) names.push_back(q.Text(0));
    }
    for (const auto& name : names) tr.ExecuteImmediate("SET STATISTICS INDEX " + name);
    tr.Commit();
}

int Generate(const TOptions& options) {
    const TBareLogin login = options.Login();
    const long documents = options.Number("documents", 0);
    if (documents <= 0) throw std::runtime_error("--documents N (N > 0) is required");
    if (options.Number("create", 0)) {
        const devdb::TLogin dev{login.User, login.Password};
        devdb::CreateDatabase(login.Database, dev);
        schema::LoadSchema(login.Database, dev, false);
    }

    const double start = Seconds();
    TBareAttachment attachment(login);
    const long first = HighestDocument(attachment) + 1;
    const long last = first + documents - 1;
    for (long from = first; from <= last; from += DocumentsPerBatch) {
        TBareTransaction tr(attachment);
        tr.ExecuteImmediate(FillBlock(from, std::min(last, from + DocumentsPerBatch - 1)));
        tr.Commit();
    }
    RefreshIndexStatistics(attachment);
    attachment.Detach();
    std::printf("generated documents %ld..%ld (%ld tax rows) in %s in %.1f s\n", first, last,
                documents * TaxRowsPerDocument, login.Database.c_str(), Seconds() - start);
    return 0;
}

}  // namespace
}  // namespace paysync::bench

int main(int argc, char** argv) {
    try {
        return paysync::bench::Generate(paysync::bench::TOptions(argc, argv, 1, {{"documents", true}, {"create", false}}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paysync_bench_generate: %s\n", e.what());
        return 1;
    }
}
