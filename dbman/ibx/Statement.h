// Statements over the client: the owner of a prepared statement with its
// descriptors, the values that go in and come out of it, and statements run
// at once without one.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dbman/ibx/Handles.h"
#include "dbman/ibx/IBError.h"
#include "rtl/AnsiString.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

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

/// Runs SQL, a statement that returns no row, in one call without a
/// statement handle (one round trip to a server instead of a prepare and an
/// execute). SQL must not change the transaction (no COMMIT, ROLLBACK or SET
/// TRANSACTION). Raises EIBError.
void ExecuteImmediate(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                      const AnsiString& sql, int32_t dialect);

/// How the client describes one output column: what a read asks the server
/// to give the value as.
struct TVarShape {
    int16_t Type = 0;  ///< the client's SQL type, without the null flag
    int16_t Length = 0;
    int16_t Scale = 0;
    int16_t SubType = 0;
};

/// The output description of a select as its preparation gave it: what a
/// later read of the same kind of text asks for, without preparing it.
struct TRowShape {
    std::vector<TColumnInfo> Columns;
    std::vector<TVarShape> Vars;  ///< one per column
};

/// What ReadSingleton found.
enum class TSingletonRead : uint8_t {
    Row,         ///< the row, in the shape asked for
    NoRow,       ///< the select found nothing
    DoesNotFit,  ///< the server cannot give the row in that shape (another
                 ///< number of columns, a value that does not convert): prepare
                 ///< the text instead
};

/// Runs SQL, a select without markers that finds at most one row, in one
/// call without a statement handle (one round trip to a server instead of a
/// prepare, an execute and a fetch), asking for its row in shape. The row's
/// values go to row (blobs read whole, as text). More than one row raises
/// EIBError (the server's "multiple rows in singleton select"), as does any
/// other failure but a shape that does not fit.
TSingletonRead ReadSingleton(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                             const AnsiString& sql, int32_t dialect, const TRowShape& shape,
                             std::vector<TValue>& row);

/// The failure of a read of at most one row that found more: the server's
/// own (isc_sing_select_err), for a read that fetched its rows.
EIBError MultipleRowsError();

/// Owns one statement handle with its descriptors and buffers. The
/// destructor drops the statement (failures ignored). Move-only.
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
    /// The output description, as ReadSingleton takes it.
    TRowShape Shape() const;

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

}  // namespace paysync::ibx
