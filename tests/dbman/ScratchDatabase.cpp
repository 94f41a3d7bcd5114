// Throwaway databases through isql-fb.
#include "tests/dbman/ScratchDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "dbman/ibx/IBDataSet.h"
#include "dbman/ibx/IBDatabase.h"

namespace paysync::dbmantest {

namespace {

// Makes a database in a temporary folder by writing each script to a file there and running
// isql-fb on it; a non-zero exit raises an exception with the tool's output. The constructor
// settles the lock folder first, then creates the database and runs the setup, and Isql connects
// again for later scripts. Query reads through the ibx classes on its own connection, so it sees
// only committed work, and Scalar narrows its rows to one value. The destructor removes the
// folder.
std::string RunIsql(const std::string& dir, const std::string& script) {
    const std::string file = dir + "/script.sql";
    {
        // The inner block closes the file, so the whole script is on disk before isql-fb opens it.
        std::ofstream out(file);
        out << script;
    }
    // -b makes isql-fb stop at the first error and exit with a failure code; 2>&1 puts its error
    // text into the output read below.
    const std::string command = "isql-fb -q -b -i '" + file + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run isql-fb");
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) output += buf;
    const int rc = pclose(pipe);
    std::filesystem::remove(file);
    if (rc != 0) throw std::runtime_error("isql-fb failed: " + output);
    return output;
}

}  // namespace

void UseOwnLockFolder() {
    static bool done = false;
    if (done) return;
    done = true;
    // A lock folder already set in the environment is kept.
    if (std::getenv("FIREBIRD_LOCK")) return;
    char pattern[] = "/tmp/paysync-fblock-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a lock folder");
    // isql-fb processes started later inherit this variable, so they share the lock folder with
    // the engine in this process.
    setenv("FIREBIRD_LOCK", pattern, 1);
}

TScratchDatabase::TScratchDatabase(int dialect, const std::string& setup) : fdialect(dialect) {
    UseOwnLockFolder();
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/paysync-dbman-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a database folder");
    fdir = pattern;
    fpath = fdir + "/test.fdb";
    // The dialect is set before CREATE DATABASE because the new database takes it from the
    // session.
    RunIsql(fdir, "SET SQL DIALECT " + std::to_string(dialect) + ";\nCREATE DATABASE '" + fpath +
                      "' DEFAULT CHARACTER SET WIN1251;\n" + setup + "\nCOMMIT;\n");
}

TScratchDatabase::~TScratchDatabase() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fdir, ignored);
}

void TScratchDatabase::Isql(const std::string& script) const {
    RunIsql(fdir, "SET SQL DIALECT " + std::to_string(fdialect) + ";\nCONNECT '" + fpath + "';\n" + script +
                      "\nCOMMIT;\n");
}

std::vector<std::vector<std::optional<std::string>>> TScratchDatabase::Query(const std::string& sql) const {
    ibx::TIBDatabase database;
    database.DatabaseName = fpath;
    database.Params = "User_Name=SYSDBA";
    ibx::TIBTransaction transaction;
    transaction.Params = {"read_committed", "rec_version", "nowait"};
    transaction.SetDefaultDatabase(&database);
    ibx::TIBQuery query;
    query.SetTransaction(&transaction);
    query.SetSQL(sql);
    query.Open();
    std::vector<std::vector<std::optional<std::string>>> rows;
    while (!query.Eof()) {
        std::vector<std::optional<std::string>> row;
        for (int32_t i = 0; i < query.FieldCount(); ++i) {
            TField& f = query.Fields(i);
            // Null becomes nullopt, which keeps it apart from an empty string.
            row.push_back(f.IsNull() ? std::nullopt : std::optional<std::string>(f.AsString().ToStd()));
        }
        rows.push_back(std::move(row));
        query.Next();
    }
    query.Close();
    transaction.Commit();
    database.Close();
    return rows;
}

std::string TScratchDatabase::Scalar(const std::string& sql) const {
    const auto rows = Query(sql);
    // No rows, several rows or several columns all raise, so a wrong query cannot pass for a
    // value.
    if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not a single value: " + sql);
    return rows[0][0].value_or("<null>");
}

}  // namespace paysync::dbmantest
