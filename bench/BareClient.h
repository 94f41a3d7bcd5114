// The benchmarks' bare side: a thin owner for each handle of the classic
// client API, used the way a program written directly on it would use it.
// Nothing here goes through the library's own connection layer.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace paysync::bench {

/// The databases the benchmarks use are of SQL dialect 1.
inline constexpr unsigned short BareDialect = 1;

/// A failure of the client library: its own status text (every line) and
/// the first ISC code of the status vector.
class TBareError : public std::runtime_error {
public:
    TBareError(const std::string& message, ISC_STATUS code) : std::runtime_error(message), fcode(code) {}
    ISC_STATUS Code() const noexcept { return fcode; }

private:
    ISC_STATUS fcode;
};

/// Raises TBareError when the status vector holds an error.
void CheckStatus(const ISC_STATUS* status);

/// Where to connect and as whom.
struct TBareLogin {
    std::string Database;  // a file path (embedded) or host/port:path
    std::string User = "SYSDBA";
    std::string Password;
};

/// One attachment; detached by Detach or, ignoring failures, by the destructor.
class TBareAttachment {
public:
    explicit TBareAttachment(const TBareLogin& login);
    ~TBareAttachment();
    TBareAttachment(const TBareAttachment&) = delete;
    TBareAttachment& operator=(const TBareAttachment&) = delete;

    void Detach();
    isc_db_handle* Handle() noexcept { return &fhandle; }

private:
    isc_db_handle fhandle = 0;
};

/// One transaction: read committed, record versions, no wait. Committed by
/// Commit; rolled back by the destructor when still active.
class TBareTransaction {
public:
    explicit TBareTransaction(TBareAttachment& attachment);
    ~TBareTransaction();
    TBareTransaction(const TBareTransaction&) = delete;
    TBareTransaction& operator=(const TBareTransaction&) = delete;

    void Commit();
    /// A statement without rows, prepared and run in one call.
    void ExecuteImmediate(std::string_view sql);

    TBareAttachment& Attachment() noexcept { return fattachment; }
    isc_tr_handle* Handle() noexcept { return &fhandle; }

private:
    TBareAttachment& fattachment;
    isc_tr_handle fhandle = 0;
};

/// A select, prepared and executed by the constructor; rows come by Fetch.
/// Columns by position; Index finds one by name (letter case ignored).
class TBareQuery {
public:
    TBareQuery(TBareTransaction& transaction, std::string_view sql);
    ~TBareQuery();
    TBareQuery(const TBareQuery&) = delete;
    TBareQuery& operator=(const TBareQuery&) = delete;

    /// False at the end of the rows.
    bool Fetch();
    int Columns() const;
    int Index(std::string_view name) const;
    bool IsNull(int column) const;
    /// Texts as their bytes, integers as decimal digits, a text blob read
    /// whole; empty for NULL.
    std::string Text(int column) const;
    /// Floating-point and integer columns (the scale applied); 0 for NULL.
    double Number(int column) const;

private:
    TBareTransaction& ftransaction;
    isc_stmt_handle fhandle = 0;
    std::vector<char> fsqlda;
    std::vector<char> frow;
    std::vector<short> fnulls;

    XSQLDA* Sqlda() noexcept { return reinterpret_cast<XSQLDA*>(fsqlda.data()); }
    const XSQLVAR& Column(int column) const;
};

}  // namespace paysync::bench
