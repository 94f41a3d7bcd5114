// What the payment tests share: a throwaway database with the development
// schema, the library started on it through InitSyncDLL, and calls of the C
// entry points with host strings made as a host makes them (through the
// library's memory manager, which the tests count).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/paysync.h"
#include "tests/support/TestDatabase.h"

namespace paysync::synctest {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

/// What one call of a payment procedure left for its host.
struct TCallResult {
    std::string errorText;
    bool raised = false;
    std::string raisedMessage;
};

/// The arguments of SyncTaxInfoProc, as the header's C++ part has them.
using TTaxCall = host::TaxPayment;

/// A host's call of InitSyncDLL; ErrorText starts as `previous` (a block of
/// the host's, which the call must give back). Returns ErrorText.
std::string CallInit(const std::string& dbName, const std::string& user, const std::string& password,
                     const std::string& previous = "stale text");

/// A host's call of SyncTaxInfoProc. Checks that the host's FNum comes back
/// with the one reference it went in with.
TCallResult CallTax(const TTaxCall& call);

/// A host's call of SinhTakeInfoProcbyDoc, with the same check.
TCallResult CallDecree(int32_t documentId, const std::string& fnum, bool markCancelled, double paidSum,
                       double fdate);

/// The raised record of the latest call (SyncLastRaised), message included.
TCallResult LastRaised();

/// A database with the schema, the library started on it, and freed at the
/// end. Rows are written and read back with the development client.
class TSyncTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Exec(const std::string& sql) { fdb.Execute(sql); }
    devdb::TRows Rows(const std::string& sql) { return fdb.Query(sql); }
    /// The only row of the query (fails the test when there is not one).
    Row OneRow(const std::string& sql);

    /// A document and its tax rows: (toid, fnum, fallsum, flags, comment),
    /// NULL where a cell is nullopt.
    void AddDocument(int32_t docId, std::optional<int32_t> plugId, std::optional<std::string> fnum = {});
    void AddTax(int32_t toId, std::optional<int32_t> docId, Cell fnum, Cell fallSum, const std::string& flags,
                Cell comment = {});
    void AddDecree(int32_t decreeId, Cell payInfo, Cell paySum);

    testsupport::TTestDatabase fdb;
};

/// The test's text as an SQL literal, or NULL.
std::string Sql(const Cell& value);

}  // namespace paysync::synctest
