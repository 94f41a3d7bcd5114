// What the reliability tests share: host calls of the C entry points that
// record what the host sees and how long each took, a snapshot of every row
// the library may touch, and a trigger that does harm (kills the server,
// deletes the attachment, shuts the database) when the library logs a
// given text, which it does right before it runs that statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "include/paysync.h"
#include "rtl/AnsiString.h"
#include "tests/support/TestDatabase.h"

namespace paysync::reliability {

/// Longest a call may take whatever the server does; a call that hangs on
/// a dead server is a fault of its own.
inline constexpr std::chrono::seconds kCallBound{20};

/// What one call left for its host.
struct TCall {
    std::string errorText;
    bool raised = false;
    std::string raisedMessage;
    std::chrono::duration<double> took{};

    /// Failed as the payment procedures report failures: "Error : " and a
    /// raised failure with the same message.
    bool FailedAsReported() const {
        return raised && errorText.rfind("Error : ", 0) == 0 && errorText.substr(8) == raisedMessage;
    }
    bool Succeeded() const { return !raised && errorText.empty(); }
};

/// A cash desk's tax payment of row toId with receipt fnum: the payment
/// and the roll-up, amounts 12.5 / 2.08 / 0.3 / 12.8 on 19.12.2025 12:00,
/// fid 7.
host::TaxPayment DeskTax(int32_t toId, std::string fnum);

TCall CallInit(const std::string& dbName, const std::string& user, const std::string& password);
TCall CallTax(const host::TaxPayment& args);
TCall CallDecree(int32_t documentId, const std::string& fnum, bool markCancelled, double paidSum, double fdate);
/// TestDB, with the time it took in `took`.
bool CallTestDB(std::chrono::duration<double>& took);

/// Every row of the three tables, every column, as one text: two
/// snapshots are equal exactly when no value changed.
std::string Snapshot(testsupport::TTestDatabase& db);
/// The same for the rows matching a condition of each table (an SQL
/// condition per table; empty for every row).
std::string Snapshot(testsupport::TTestDatabase& db, const std::string& taxWhere, const std::string& docWhere,
                     const std::string& decreeWhere);

/// While alive, runs `action` once, right when the library logs a line
/// containing `text` for the `occurrence`-th time (1 is the first).
class THarmOnLog {
public:
    THarmOnLog(std::string text, std::function<void()> action, int occurrence = 1);
    ~THarmOnLog();
    THarmOnLog(const THarmOnLog&) = delete;
    THarmOnLog& operator=(const THarmOnLog&) = delete;

    bool Done() const { return fdone; }

private:
    static void Hook(void* context, const AnsiString& line);

    std::string ftext;
    std::function<void()> faction;
    int fremaining;
    bool fdone = false;
};

/// Every line the library logs while alive.
class TLogLines {
public:
    TLogLines();
    ~TLogLines();
    TLogLines(const TLogLines&) = delete;
    TLogLines& operator=(const TLogLines&) = delete;
    const std::vector<std::string>& Lines() const { return flines; }

private:
    static void Hook(void* context, const AnsiString& line);
    std::vector<std::string> flines;
};

/// Runs a shell command; returns its exit code, its output in `output`.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace paysync::reliability
