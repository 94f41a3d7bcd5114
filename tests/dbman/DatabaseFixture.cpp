// Throwaway databases for the manager and connection-layer tests.
#include "tests/dbman/DatabaseFixture.h"

#include <cstdio>
#include <stdexcept>

#include "tests/support/PrivateServer.h"

namespace paysync::dbmantest {

// Creates throwaway databases, fills them and wires a small set of components to them. The TDb
// constructor first obtains a database for the mode, then takes one of two paths: dialect 1 runs
// its statements through the second client, while dialect 3 converts the file first and then uses
// a TConnection on the half-built object. The login text for a connection comes from the database
// itself, and both public TConnection constructors end in the private one that does the wiring.
std::string ModeName(TMode mode) { return mode == TMode::Embedded ? "Embedded" : "Server"; }

std::string Escaped(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    // Unsigned, because a negative char would fall below 32 and give a negative table index. Byte
    // 0xC8 yields the digits at 12 and 8, so "\xC8"; a carriage return yields "\x0D".
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            r += char(c);
        } else {
            r += "\\x";
            r += digits[c >> 4];
            r += digits[c & 15];
        }
    }
    return r;
}

std::unique_ptr<testsupport::TTestDatabase> NewDatabase(TMode mode) {
    if (mode == TMode::Embedded) return std::make_unique<testsupport::TTestDatabase>();
    return std::make_unique<testsupport::TTestDatabase>(testsupport::SharedServer());
}

void Run(testsupport::TTestDatabase& db, const std::vector<std::string>& statements) {
    devdb::TDevConnection connection = db.Connect();
    for (const std::string& sql : statements) connection.Execute(sql);
}

std::string Scalar(testsupport::TTestDatabase& db, const std::string& sql) {
    const devdb::TRows rows = db.Query(sql);
    // Throws instead of asserting, since GoogleTest's fatal assertions can only be used in
    // functions returning void.
    if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not a single value: " + sql);
    return rows[0][0].value_or("<null>");
}

void MakeDialect3(testsupport::TTestDatabase& db) {
    // An embedded database is recognised by its name being its plain path. A TDb asked for dialect
    // 3 in server mode therefore ends here with an exception.
    if (db.Name() != db.Path()) throw std::logic_error("MakeDialect3 works on embedded databases");
    // Error output is merged into the pipe so that the exception below can carry the tool's own
    // message.
    const std::string command = "gfix -user SYSDBA -sql_dialect 3 '" + db.Path() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run gfix");
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // The exit status is known only after the output has been read to its end; anything but 0
    // counts as failure.
    if (pclose(pipe) != 0) throw std::runtime_error("gfix failed: " + output);
}

AnsiString NameOf(const testsupport::TTestDatabase& db) { return AnsiString(db.Name()); }
AnsiString UserOf(const testsupport::TTestDatabase& db) { return AnsiString(db.Login().User); }
AnsiString PasswordOf(const testsupport::TTestDatabase& db) { return AnsiString(db.Login().Password); }

AnsiString ParamsOf(const testsupport::TTestDatabase& db) {
    return "User_Name=" + UserOf(db) + "\r\nPASSWORD=" + PasswordOf(db) + "\r\n";
}

TDb::TDb(int dialect, const std::vector<std::string>& statements, TMode mode) : fdb(NewDatabase(mode)) {
    if (dialect == 1) {
        Run(*fdb, statements);
        return;
    }
    // Must precede the connection below, as the conversion needs a database nobody is attached to.
    MakeDialect3(*fdb);
    TConnection connection(*this);
    for (const std::string& sql : statements) {
        connection.Exec(AnsiString(sql));
        // Committed one by one because Firebird makes a new table usable only after the commit,
        // and a later statement may insert into it.
        connection.transaction.Commit();
    }
}

TConnection::TConnection(const TDb& db) : TConnection(AnsiString(db.Name()), db.Params()) {}

TConnection::TConnection(const testsupport::TTestDatabase& db) : TConnection(NameOf(db), ParamsOf(db)) {}

TConnection::TConnection(const AnsiString& name, const AnsiString& params) {
    database.DatabaseName = name;
    database.Params = params;
    transaction.Params = {"read_committed", "rec_version", "nowait"};
    // Only wiring happens here, no attachment. Members are destroyed in reverse order of
    // declaration, so the query goes before its transaction and the transaction before its
    // database.
    transaction.SetDefaultDatabase(&database);
    query.SetTransaction(&transaction);
}

ibx::TIBQuery& TConnection::Open(const AnsiString& sql) {
    query.SetSQL(sql);
    query.Open();
    // This is the connection's single query, so another Open or Exec replaces the result behind a
    // reference obtained earlier.
    return query;
}

void TConnection::Exec(const AnsiString& sql) {
    query.SetSQL(sql);
    query.ExecSQL();
}

}  // namespace paysync::dbmantest
