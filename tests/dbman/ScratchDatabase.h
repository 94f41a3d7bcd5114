// A throwaway database for the connection-layer tests, made with isql-fb in
// a folder of its own and removed with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace paysync::dbmantest {

/// Creates a database (default character set WIN1251) in the given SQL
/// dialect, runs Setup in it through isql, and removes its folder in the
/// destructor. Raises std::runtime_error with isql's output on failure.
class TScratchDatabase {
public:
    explicit TScratchDatabase(int dialect = 1, const std::string& setup = "");
    ~TScratchDatabase();
    TScratchDatabase(const TScratchDatabase&) = delete;
    TScratchDatabase& operator=(const TScratchDatabase&) = delete;

    const std::string& Path() const { return fpath; }
    /// Runs a script (statements ended by ";") against the database.
    void Isql(const std::string& script) const;
    /// Rows of a query run by a second client (its own attachment and
    /// transaction, committed at once): each column as text, null as nullopt.
    std::vector<std::vector<std::optional<std::string>>> Query(const std::string& sql) const;
    /// The single value of a one-row, one-column query ("<null>" for null).
    std::string Scalar(const std::string& sql) const;

private:
    std::string fdir;
    std::string fpath;
    int fdialect;
};

/// Gives the process its own lock folder for the embedded engine, once.
void UseOwnLockFolder();

}  // namespace paysync::dbmantest
