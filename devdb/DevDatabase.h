// A small client of the development database, independent of the product's
// connection layer: creates, drops and fills databases for tests, the
// command line and the benchmarks, and reads them back byte for byte, so a
// test can check what the product wrote through a client of its own. The
// schema it loads is schema/Scripts.h's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace paysync::devdb {

/// Who connects. The character set is the connection's: with WIN1251 (the
/// databases' own) text goes to and from the server unchanged.
struct TLogin {
    std::string User = "SYSDBA";
    std::string Password;
    std::string Charset = "WIN1251";
    /// Seconds an attach waits for the server (the client's connect
    /// timeout); 0: the client's own default.
    int ConnectTimeout = 0;
    /// Seconds each call of a connection (a statement, a fetch, a commit)
    /// may wait for the server before the client side of the connection is
    /// cut and the call fails with EDevTimeout; 0: no bound.
    int CallTimeout = 0;
};

/// A failure reported by the client library: what() is the client's
/// message (every line of the status vector, joined by "\n"), Code() the
/// first ISC error code, SqlCode() the legacy SQLCODE, SqlState() the
/// SQLSTATE (five characters; empty when the client gave none).
class EDevError : public std::runtime_error {
public:
    EDevError(const std::string& message, std::intptr_t code, int sqlCode, std::string sqlState = {})
        : std::runtime_error(message), fcode(code), fsqlCode(sqlCode), fsqlState(std::move(sqlState)) {}
    std::intptr_t Code() const { return fcode; }
    int SqlCode() const { return fsqlCode; }
    const std::string& SqlState() const { return fsqlState; }

private:
    std::intptr_t fcode;
    int fsqlCode;
    std::string fsqlState;
};

/// A call cut because the server did not answer within the connection's
/// CallTimeout: the connection is unusable afterwards.
class EDevTimeout : public EDevError {
public:
    EDevTimeout(const std::string& message, int seconds) : EDevError(message, 0, 0), fseconds(seconds) {}
    int Seconds() const { return fseconds; }

private:
    int fseconds;
};

/// A call refused or cut because StopAll was called.
class EDevStopped : public EDevError {
public:
    using EDevError::EDevError;
};

/// For a program being stopped (a signal): cuts the client side of every
/// connection that is in a call now (the call fails with EDevStopped), and
/// makes every later call of every connection fail so at once. Attaches in
/// progress cannot be cut (they end by their connect timeout). Safe from
/// any thread; it cannot be undone.
void StopAll() noexcept;

/// One row of a result: a value per column, nullopt for NULL.
using TRow = std::vector<std::optional<std::string>>;
using TRows = std::vector<TRow>;

/// Creates an empty dialect-1 database with default character set WIN1251.
/// name is a file path (embedded) or "host/port:path" (through a server).
void CreateDatabase(const std::string& name, const TLogin& login);

/// Drops the database: its file is gone afterwards. Fails while another
/// attachment holds it.
void DropDatabase(const std::string& name, const TLogin& login);

/// text as an SQL string literal: in single quotes, each quote doubled.
std::string Literal(std::string_view text);

/// One attachment. Execute and Query run in the open transaction after
/// Begin, else each in a transaction of its own that is committed when the
/// statement succeeded and rolled back when it failed. Transactions are
/// read committed (record versions) and do not wait on locks: a conflict
/// fails at once. The destructor rolls an open transaction back and
/// detaches; it never throws. Statements are prepared in dialect 1.
///
/// Query returns the rows as text:
/// - CHAR, VARCHAR and BLOB: the bytes as the server sends them (CHAR with
///   its trailing blanks);
/// - SMALLINT, INTEGER, BIGINT: decimal digits with "-" when negative; with
///   a scale (NUMERIC/DECIMAL stored as integers) exactly that many digits
///   after a ".", e.g. "-0.50";
/// - FLOAT, DOUBLE PRECISION (NUMERIC(15,2) in dialect 1 is stored as
///   DOUBLE): the shortest fixed-point text that reads back as the same
///   value, with "." and never an exponent, e.g. "120", "85.4", "0.1",
///   "100000", "-0.07";
/// - DATE of dialect 3: "dd.mm.yyyy"; TIME: "hh:nn:ss";
///   TIMESTAMP (DATE of dialect 1 too): "dd.mm.yyyy hh:nn:ss";
///   TIME and TIMESTAMP add ".ffff" (ten-thousandths) when the fraction
///   is not zero;
/// - BOOLEAN: "TRUE" or "FALSE".
class TDevConnection {
public:
    TDevConnection(const std::string& name, const TLogin& login);
    ~TDevConnection();
    TDevConnection(TDevConnection&&) noexcept;
    TDevConnection& operator=(TDevConnection&&) noexcept;
    TDevConnection(const TDevConnection&) = delete;
    TDevConnection& operator=(const TDevConnection&) = delete;

    void Execute(const std::string& sql);
    TRows Query(const std::string& sql);

    /// Opens a transaction that later statements share until Commit or
    /// Rollback: a way to hold locks or see a fixed state. Fails if one is
    /// open already.
    void Begin();
    /// Begin, but the transaction is read-only (read committed, record
    /// versions): it writes nothing, takes no locks, and never waits for a
    /// writer. Statements that write fail in it.
    void BeginReadOnly();
    void Commit();
    void Rollback();
    bool InTransaction() const;

private:
    friend class TDevCursor;
    struct TImpl;
    std::unique_ptr<TImpl> fimpl;
};

/// A SELECT read one row at a time, in the connection's open transaction
/// (Begin or BeginReadOnly first), so that only the current row is held:
/// for results too large to read whole. Values as TDevConnection::Query
/// gives them. Several cursors of one transaction may be open at once. The
/// cursor must not outlive its transaction; the destructor frees the
/// statement and never throws.
class TDevCursor {
public:
    /// Prepares and opens sql; EDevError when it fails or when no
    /// transaction is open.
    TDevCursor(TDevConnection& connection, const std::string& sql);
    ~TDevCursor();
    TDevCursor(const TDevCursor&) = delete;
    TDevCursor& operator=(const TDevCursor&) = delete;

    /// The next row into row (its storage reused); false after the last,
    /// and at every call after that.
    bool Fetch(TRow& row);
    /// Number of columns of the result.
    std::size_t Columns() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> fimpl;
};

}  // namespace paysync::devdb
