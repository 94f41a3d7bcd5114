// The database client library, loaded at run time, and the owners of its
// handles. Every other part of the connection layer talks to the server
// through this header; only ClientAPI.cpp sees the client's own declarations.
//
// The library is looked for at the first attachment: "libfbclient.so.2" on
// Linux, "gds32.dll" and then "fbclient.dll" on Windows. A machine without it
// gets an Exception from that first attachment, never a load failure of ours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbman/DB.h"
#include "rtl/AnsiString.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

/// ISC error codes that callers test for (the values of the client's own
/// header; ClientAPI.cpp checks that they match).
namespace isc {
constexpr int32_t Deadlock = 335544336;
constexpr int32_t LockConflict = 335544345;
constexpr int32_t UpdateConflict = 335544451;
constexpr int32_t DSQLError = 335544569;
constexpr int32_t NetworkError = 335544721;
constexpr int32_t NetReadError = 335544726;
constexpr int32_t NetWriteError = 335544727;
constexpr int32_t AttShutdown = 335544856;
constexpr int32_t BadDBHandle = 335544324;
constexpr int32_t IOError = 335544344;
constexpr int32_t Login = 335544472;
constexpr int32_t UniqueKeyViolation = 335544665;
}  // namespace isc

/// A failure reported by the client library: Message is the client's own
/// status text (all its lines, joined by CR LF); the ISC error codes of the
/// status vector are kept in order, so callers can tell the kind of failure.
class EIBError : public EDatabaseError {
public:
    EIBError(AnsiString message, int32_t sqlCode, std::vector<int32_t> errorCodes)
        : EDatabaseError(std::move(message)), fsqlCode(sqlCode), ferrorCodes(std::move(errorCodes)) {}

    /// The first ISC error code; 0 when the status carried none.
    int32_t IBErrorCode() const noexcept { return ferrorCodes.empty() ? 0 : ferrorCodes.front(); }
    int32_t SQLCode() const noexcept { return fsqlCode; }
    const std::vector<int32_t>& ErrorCodes() const noexcept { return ferrorCodes; }
    bool HasErrorCode(int32_t code) const noexcept;
    /// The attachment is gone (network failure, shutdown, a dead handle):
    /// nothing more can be done on it.
    bool IsConnectionLost() const noexcept;
    /// Another transaction holds the record (update conflict, deadlock,
    /// lock conflict).
    bool IsConflict() const noexcept;

private:
    int32_t fsqlCode;
    std::vector<int32_t> ferrorCodes;
};

/// One "name=value" (or bare "name") line of a parameter text.
struct TParamLine {
    AnsiString Name;
    AnsiString Value;
};

/// Splits a parameter text into lines (CR LF, LF or CR), each split at its
/// first "="; names are trimmed, values kept as they stand, blank lines
/// skipped.
std::vector<TParamLine> SplitParamText(const AnsiString& text);

/// The database parameter block for the lines: user_name, password,
/// sql_role_name and lc_ctype (letter case ignored, an "isc_dpb_" prefix
/// allowed). Raises EDatabaseError for any other name or a value longer than
/// 255 bytes. Nothing is added that the lines do not ask for.
std::string BuildDPB(const std::vector<TParamLine>& lines);
/// The transaction parameter block for the lines (consistency, concurrency,
/// read_committed, rec_version, no_rec_version, wait, nowait, read, write,
/// no_auto_undo, lock_read=TABLE, lock_write=TABLE, ...). Raises
/// EDatabaseError for an unknown name.
std::string BuildTPB(const std::vector<TParamLine>& lines);

/// Owns one attachment. Released (detached, failures ignored) by the
/// destructor when still attached. Move-only.
class TAttachmentHandle {
public:
    TAttachmentHandle() noexcept = default;
    TAttachmentHandle(TAttachmentHandle&& other) noexcept : fhandle(std::exchange(other.fhandle, 0)),
                                                            fdbDialect(other.fdbDialect) {}
    TAttachmentHandle& operator=(TAttachmentHandle&& other) noexcept;
    TAttachmentHandle(const TAttachmentHandle&) = delete;
    TAttachmentHandle& operator=(const TAttachmentHandle&) = delete;
    ~TAttachmentHandle() { Release(); }

    /// Loads the client library if needed and attaches. Raises Exception
    /// when the library cannot be loaded, EIBError when the server refuses.
    static TAttachmentHandle Attach(const AnsiString& databaseName, const std::string& dpb);

    bool IsAttached() const noexcept { return fhandle != 0; }
    /// The database's own SQL dialect, read at attachment.
    int32_t DBSQLDialect() const noexcept { return fdbDialect; }
    /// Detaches; raises EIBError. A lost connection forgets the handle
    /// before raising; another failure keeps it attached.
    void Detach();
    /// Detaches, ignoring every failure.
    void Release() noexcept;
    uintptr_t Raw() const noexcept { return fhandle; }

private:
    uintptr_t fhandle = 0;
    int32_t fdbDialect = 0;
};

/// Owns one transaction. The destructor rolls back a transaction that is
/// still active (failures ignored); it never commits. Move-only.
class TTransactionHandle {
public:
    TTransactionHandle() noexcept = default;
    TTransactionHandle(TTransactionHandle&& other) noexcept : fhandle(std::exchange(other.fhandle, 0)) {}
    TTransactionHandle& operator=(TTransactionHandle&& other) noexcept;
    TTransactionHandle(const TTransactionHandle&) = delete;
    TTransactionHandle& operator=(const TTransactionHandle&) = delete;
    ~TTransactionHandle() { Release(); }

    /// Starts a transaction on the attachment. Raises EIBError.
    static TTransactionHandle Start(const TAttachmentHandle& attachment, const std::string& tpb);

    bool IsActive() const noexcept { return fhandle != 0; }
    /// Each raises EIBError. The ending ones forget the handle on success and
    /// on a lost connection; after another failure the transaction stays
    /// active, so it can still be rolled back.
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();
    /// Rolls back, ignoring every failure.
    void Release() noexcept;
    uintptr_t Raw() const noexcept { return fhandle; }

private:
    uintptr_t fhandle = 0;
};

/// How the layer sees a column's or a parameter's type.
enum class TColumnType : uint8_t {
    Text,       ///< CHAR (fixed length, padded as stored)
    VarText,    ///< VARCHAR
    Integer,    ///< SMALLINT, INTEGER, BIGINT, and NUMERIC / DECIMAL kept as scaled integers
    Float,      ///< FLOAT, DOUBLE PRECISION (and dialect-1 NUMERIC stored as doubles)
    Date,
    Time,
    Timestamp,
    Blob,
    Boolean,
    Other,      ///< arrays and whatever else the layer does not read
};

/// The description of one output column or input marker.
struct TColumnInfo {
    AnsiString Name;           ///< the alias (the column name unless renamed)
    AnsiString RelationName;
    TColumnType Type = TColumnType::Other;
    int16_t Scale = 0;         ///< for Integer: value = stored integer * 10^Scale
    int16_t SubType = 0;       ///< for Blob: 1 is text
    int16_t Size = 0;          ///< bytes the server uses for the value
    bool Nullable = true;
};

/// One value as it travels between the client and the components.
struct TValue {
    enum class TKind : uint8_t { Null, Integer, Float, Text, Date, Time, Timestamp };
    TKind Kind = TKind::Null;
    int16_t Scale = 0;     ///< Integer only: the value is Int * 10^Scale
    int64_t Int = 0;       ///< Integer
    double Float = 0;      ///< Float; Date, Time, Timestamp as a TDateTime
    AnsiString Text;       ///< Text (also the contents of a blob)

    bool IsNull() const noexcept { return Kind == TKind::Null; }
    static TValue Null() { return {}; }
    static TValue OfInteger(int64_t v, int16_t scale = 0) { TValue r; r.Kind = TKind::Integer; r.Int = v; r.Scale = scale; return r; }
    static TValue OfFloat(double v) { TValue r; r.Kind = TKind::Float; r.Float = v; return r; }
    static TValue OfText(AnsiString v) { TValue r; r.Kind = TKind::Text; r.Text = std::move(v); return r; }
    static TValue OfDateTime(TKind kind, TDateTime v) { TValue r; r.Kind = kind; r.Float = v; return r; }
};

/// What a prepared statement does, as far as the layer needs to know.
enum class TStatementKind : uint8_t {
    Select,         ///< returns rows through a cursor
    ExecProcedure,  ///< EXECUTE PROCEDURE: returns at most one row of outputs at once
    Other,          ///< everything without rows
};

/// Owns one statement handle with its descriptors and buffers. The
/// destructor drops the statement (failures ignored). Move-only.
/// Runs SQL, a statement that returns no row, in one call without a
/// statement handle (one round trip to a server instead of a prepare and an
/// execute). SQL must not change the transaction (no COMMIT, ROLLBACK or SET
/// TRANSACTION). Raises EIBError.
void ExecuteImmediate(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                      const AnsiString& sql, int32_t dialect);

class TStatementHandle {
public:
    TStatementHandle() noexcept;
    TStatementHandle(TStatementHandle&& other) noexcept;
    TStatementHandle& operator=(TStatementHandle&& other) noexcept;
    TStatementHandle(const TStatementHandle&) = delete;
    TStatementHandle& operator=(const TStatementHandle&) = delete;
    ~TStatementHandle();

    /// Allocates and prepares SQL (markers "?") on the attachment, in the
    /// transaction, and describes its columns and markers. Raises EIBError;
    /// a failed preparation leaves nothing allocated.
    static TStatementHandle Prepare(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                                    const AnsiString& sql, int32_t dialect);

    bool IsPrepared() const noexcept;
    TStatementKind Kind() const noexcept;
    const std::vector<TColumnInfo>& Columns() const noexcept;
    const std::vector<TColumnInfo>& Inputs() const noexcept;

    /// Runs the statement with one value per marker. A select opens its
    /// cursor (closing one left open); EXECUTE PROCEDURE fills Outputs.
    /// Raises EIBError, or EDatabaseError when the values do not fit.
    void Execute(const TTransactionHandle& transaction, const std::vector<TValue>& inputs);
    /// The next row of the open cursor; false at its end, which also closes
    /// the cursor. Blob columns come back read whole, as text.
    bool Fetch(std::vector<TValue>& row);
    bool CursorOpen() const noexcept;
    /// Closes the cursor, ignoring failures (it dies with its transaction
    /// anyway).
    void CloseCursor() noexcept;
    /// Marks the cursor closed without asking the client: for a cursor whose
    /// transaction has ended, which closed it already.
    void ForgetCursor() noexcept;
    /// The output row of the last EXECUTE PROCEDURE.
    const std::vector<TValue>& Outputs() const noexcept;
    /// Drops the statement, ignoring failures.
    void Release() noexcept;

    struct TImpl;

private:
    std::unique_ptr<TImpl> fimpl;
};

/// For tests only: names the client library to load instead of the
/// platform's default (an empty name restores the default). The next
/// attachment loads it and binds the entry points from it; call it only while
/// no handle of the connection layer exists.
void SetClientLibraryNameForTests(const AnsiString& name);
/// Whether the client library's entry points are bound.
bool ClientLibraryLoaded() noexcept;

}  // namespace paysync::ibx
