// paysync audit: reads a database of the document-management system in one
// read-only transaction and reports every payment row that the payment
// rules find inconsistent (cli/AuditRules.h).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "cli/AuditRules.h"
#include "cli/Commands.h"
#include "devdb/DevDatabase.h"

namespace paysync::cli {

/// What one audit read and found.
struct TAuditSummary {
    long Documents = 0;
    long TaxRows = 0;
    long Decrees = 0;
    std::map<std::string, long> ByKind;

    long Rows() const { return Documents + TaxRows + Decrees; }
    long Findings() const;
    /// "read 3 Documents, 5 TaxInfo and 2 punitivedecree rows; 2 findings
    /// (doc-price 1, tax-receipt-unpaid 1)", or "...; no findings".
    std::string Line() const;
};

/// Called now and then while the rows are read, with the counts so far.
using TAuditProgress = std::function<void(const TAuditSummary&)>;

/// Reads the three tables of db, each once, in one read-only transaction
/// of its own (read committed, record versions: it takes no locks and
/// waits for nobody), and hands every finding to sink as it is found, in
/// the order of the documents. Holds one document's rows at a time.
/// Throws devdb::EDevError when the database cannot be read; db must have
/// no transaction open.
TAuditSummary AuditDatabase(devdb::TDevConnection& db, const TFindingSink& sink, const TAuditProgress& progress);

/// The audit's exit status besides kExitOk: findings, or trouble (wrong
/// usage, or an audit that could not run to its end).
constexpr int kExitAuditFindings = 1;
constexpr int kExitAuditTrouble = 2;

/// The audit command: name, options, help and its run. Exit status 0
/// without findings, kExitAuditFindings with findings, kExitAuditTrouble
/// for wrong usage or when the database cannot be read to its end; the
/// summary line goes to stderr when it was read, and nothing goes to
/// stdout when it was not.
TCommand AuditCommand();

}  // namespace paysync::cli
