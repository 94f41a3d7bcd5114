// The only file that includes the client's own header: it loads the client
// library at run time, keeps its entry points, turns status vectors into
// EIBError, builds the parameter blocks and moves values in and out of
// XSQLDA descriptors.
#include "dbman/ibx/ClientAPI.h"

#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace paysync::ibx {

// Carries a database session over the client's C calls: Attach loads the library and opens a
// connection, a transaction starts on it, and statements are prepared, executed and fetched inside
// that transaction. The steps must come in this order, since the later ones use the entry point
// table that Attach fills and raise when the connection or transaction is missing. Values travel
// as TValue, copied into descriptor buffers before a call and out of them after it. A failed
// status vector becomes an EIBError, whose codes also decide whether a handle is forgotten. The
// assertion ties the codes callers compare with to the client's own.
static_assert(isc::Deadlock == isc_deadlock && isc::LockConflict == isc_lock_conflict &&
              isc::UpdateConflict == isc_update_conflict && isc::DSQLError == isc_dsql_error &&
              isc::NetworkError == isc_network_error && isc::NetReadError == isc_net_read_err &&
              isc::NetWriteError == isc_net_write_err && isc::AttShutdown == isc_att_shutdown &&
              isc::BadDBHandle == isc_bad_db_handle && isc::IOError == isc_io_error && isc::Login == isc_login &&
              isc::UniqueKeyViolation == isc_unique_key_violation);

namespace {

// ---------------------------------------------------------------------------
// The library and its entry points

// The pointer types are taken from the header's own declarations, so that
// the calling convention (stdcall on Windows) comes out as the client library
// was built. Transactions start through isc_start_multiple, which is not a
// varargs call.
struct TClientEntryPoints {
    // Fields start null and BindAll fills them. A library that lacks a required one is refused as
    // a whole, so callers use these pointers without a null test; the two interpret calls at the
    // end are the exception, and StatusText picks between them.
    decltype(&isc_attach_database) attach_database = nullptr;
    decltype(&isc_detach_database) detach_database = nullptr;
    decltype(&isc_database_info) database_info = nullptr;
    decltype(&isc_start_multiple) start_multiple = nullptr;
    decltype(&isc_commit_transaction) commit_transaction = nullptr;
    decltype(&isc_commit_retaining) commit_retaining = nullptr;
    decltype(&isc_rollback_transaction) rollback_transaction = nullptr;
    decltype(&isc_rollback_retaining) rollback_retaining = nullptr;
    decltype(&isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
    decltype(&isc_dsql_prepare) dsql_prepare = nullptr;
    decltype(&isc_dsql_describe) dsql_describe = nullptr;
    decltype(&isc_dsql_describe_bind) dsql_describe_bind = nullptr;
    decltype(&isc_dsql_sql_info) dsql_sql_info = nullptr;
    decltype(&isc_dsql_execute) dsql_execute = nullptr;
    decltype(&isc_dsql_execute2) dsql_execute2 = nullptr;
    decltype(&isc_dsql_fetch) dsql_fetch = nullptr;
    decltype(&isc_dsql_free_statement) dsql_free_statement = nullptr;
    decltype(&isc_dsql_execute_immediate) dsql_execute_immediate = nullptr;
    decltype(&isc_open_blob2) open_blob2 = nullptr;
    decltype(&isc_create_blob2) create_blob2 = nullptr;
    decltype(&isc_get_segment) get_segment = nullptr;
    decltype(&isc_put_segment) put_segment = nullptr;
    decltype(&isc_close_blob) close_blob = nullptr;
    decltype(&isc_cancel_blob) cancel_blob = nullptr;
    decltype(&isc_sqlcode) sqlcode = nullptr;
    // One of the two is enough: fb_interpret where the client has it,
    // isc_interprete (the older clients' only one) otherwise.
    decltype(&fb_interpret) interpret = nullptr;
    // Spelled out: the header marks the older call deprecated.
    ISC_LONG(ISC_EXPORT* interprete)(ISC_SCHAR*, ISC_STATUS**) = nullptr;
};

// The library serves one calling thread at a time (the host calls the entry
// points one after another), so the table needs no lock.
TClientEntryPoints gapi;
// Set after the complete table has been copied into gapi. Loaded() does not look at it, so
// clearing it makes the next Api() call load again while gapi still holds the earlier pointers.
bool gloaded = false;
std::string gtestLibraryName;

#ifdef _WIN32
using TLibrary = HMODULE;
TLibrary OpenLibrary(const char* name) { return LoadLibraryA(name); }
void* Symbol(TLibrary lib, const char* name) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
}
void CloseLibrary(TLibrary lib) { FreeLibrary(lib); }
AnsiString LoadError() { return AnsiString("error ") + IntToStr(int64_t(GetLastError())); }
// Tried in this order: the second name is reached when the first cannot be opened or lacks a
// required entry point.
const char* const kDefaultNames[] = {"gds32.dll", "fbclient.dll"};
#else
using TLibrary = void*;
// RTLD_NOW resolves the library's own references at once, so one with an unmet dependency fails
// here, where the next name can be tried, and not in the middle of a database call. RTLD_LOCAL
// keeps its symbols out of the lookup of libraries loaded later.
TLibrary OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(TLibrary lib, const char* name) { return dlsym(lib, name); }
void CloseLibrary(TLibrary lib) { dlclose(lib); }
AnsiString LoadError() {
    // dlerror gives null when no error is pending, and reading it clears the pending one, so it is
    // called once per failure and tested before a string is made of it.
    const char* text = dlerror();
    return text ? AnsiString(text) : AnsiString("unknown error");
}
const char* const kDefaultNames[] = {"libfbclient.so.2"};
#endif

// F is deduced from the table field, so the untyped address takes the signature and calling
// convention of the header's declaration. A missing symbol stores null and returns false; the
// caller decides whether that matters.
template <class F>
bool Bind(TLibrary lib, F& target, const char* name) {
    target = reinterpret_cast<F>(Symbol(lib, name));
    return target != nullptr;
}

// Fills a fresh table from the library; returns the name of the first
// required entry point that is missing, or null.
const char* BindAll(TLibrary lib, TClientEntryPoints& api) {
// The return leaves BindAll itself at the first missing name, with the table half filled. Api()
// discards such a table, so the fields after the missing one are not used.
#define PAYSYNC_BIND(field, name) \
    if (!Bind(lib, api.field, name)) return name;
    PAYSYNC_BIND(attach_database, "isc_attach_database")
    PAYSYNC_BIND(detach_database, "isc_detach_database")
    PAYSYNC_BIND(database_info, "isc_database_info")
    PAYSYNC_BIND(start_multiple, "isc_start_multiple")
    PAYSYNC_BIND(commit_transaction, "isc_commit_transaction")
    PAYSYNC_BIND(commit_retaining, "isc_commit_retaining")
    PAYSYNC_BIND(rollback_transaction, "isc_rollback_transaction")
    PAYSYNC_BIND(rollback_retaining, "isc_rollback_retaining")
    PAYSYNC_BIND(dsql_allocate_statement, "isc_dsql_allocate_statement")
    PAYSYNC_BIND(dsql_prepare, "isc_dsql_prepare")
    PAYSYNC_BIND(dsql_describe, "isc_dsql_describe")
    PAYSYNC_BIND(dsql_describe_bind, "isc_dsql_describe_bind")
    PAYSYNC_BIND(dsql_sql_info, "isc_dsql_sql_info")
    PAYSYNC_BIND(dsql_execute, "isc_dsql_execute")
    PAYSYNC_BIND(dsql_execute2, "isc_dsql_execute2")
    PAYSYNC_BIND(dsql_fetch, "isc_dsql_fetch")
    PAYSYNC_BIND(dsql_free_statement, "isc_dsql_free_statement")
    PAYSYNC_BIND(dsql_execute_immediate, "isc_dsql_execute_immediate")
    PAYSYNC_BIND(open_blob2, "isc_open_blob2")
    PAYSYNC_BIND(create_blob2, "isc_create_blob2")
    PAYSYNC_BIND(get_segment, "isc_get_segment")
    PAYSYNC_BIND(put_segment, "isc_put_segment")
    PAYSYNC_BIND(close_blob, "isc_close_blob")
    PAYSYNC_BIND(cancel_blob, "isc_cancel_blob")
    PAYSYNC_BIND(sqlcode, "isc_sqlcode")
#undef PAYSYNC_BIND
    Bind(lib, api.interpret, "fb_interpret");
    // Neither result is looked at here, because a client may export just one of the two. The test
    // below refuses a library that has neither, since StatusText would then have nothing to call.
    Bind(lib, api.interprete, "isc_interprete");
    if (!api.interpret && !api.interprete) return "fb_interpret";
    return nullptr;
}

// Loads the library on first use. A failure raises an Exception and leaves
// nothing loaded, so a later call tries again.
const TClientEntryPoints& Api() {
    // Attach comes through here; code that already holds a handle uses Loaded(), which cannot
    // raise and so suits the noexcept release paths.
    if (gloaded) return gapi;
    std::vector<AnsiString> names;
    // A test name replaces the default names instead of joining them, so a test that names a
    // library that cannot be loaded gets the failure and not the installed client.
    if (!gtestLibraryName.empty())
        names.push_back(gtestLibraryName);
    else
        for (const char* n : kDefaultNames) names.emplace_back(n);

    // Collects one reason per name for the final message, parted by "; ". With two names it may
    // read "gds32.dll: error 126; fbclient.dll: no entry point isc_put_segment".
    AnsiString tried;
    for (const AnsiString& name : names) {
        TLibrary lib = OpenLibrary(name.c_str());
        if (!lib) {
            tried += (tried.IsEmpty() ? AnsiString() : AnsiString("; ")) + name + ": " + LoadError();
            continue;
        }
        // A new table for each candidate, so pointers bound from a refused library, which is
        // unloaded again, cannot mix with those of the next one.
        TClientEntryPoints api;
        if (const char* missing = BindAll(lib, api)) {
            // The missing name is a literal of this program and not text inside the library, so it
            // can still go into the message after the unload.
            CloseLibrary(lib);
            tried += (tried.IsEmpty() ? AnsiString() : AnsiString("; ")) + name + ": no entry point " + missing;
            continue;
        }
        // The library stays loaded for the life of the process: the client
        // keeps threads and exit handlers of its own.
        gapi = api;
        gloaded = true;
        return gapi;
    }
    throw Exception(AnsiString("The database client library cannot be loaded (") + tried + ")");
}

// Calls made only after a handle exists: the library is loaded then.
const TClientEntryPoints& Loaded() noexcept { return gapi; }

// ---------------------------------------------------------------------------
// Handles: our owners keep them as uintptr_t, the client wants its own type.

FB_API_HANDLE ToHandle(uintptr_t raw) noexcept {
#if defined(_LP64) || defined(__LP64__) || defined(__arch64__) || defined(_WIN64)
    // On these 64-bit platforms the client's handle is a 32-bit number, elsewhere it is a pointer.
    // The narrowing loses nothing, because the raw value came out of FromHandle.
    return FB_API_HANDLE(raw);
#else
    return reinterpret_cast<FB_API_HANDLE>(raw);
#endif
}

// A zero handle stays zero through both conversions. The owners rely on that: their "nothing held"
// tests compare the stored number with 0.
uintptr_t FromHandle(FB_API_HANDLE handle) noexcept {
#if defined(_LP64) || defined(__LP64__) || defined(__arch64__) || defined(_WIN64)
    return uintptr_t(handle);
#else
    return reinterpret_cast<uintptr_t>(handle);
#endif
}

// ---------------------------------------------------------------------------
// Status vectors

bool Failed(const ISC_STATUS* status) noexcept { return status[0] == 1 && status[1] != 0; }

// A status vector is a run of kind and argument pairs closed by isc_arg_end. {isc_arg_gds, A,
// isc_arg_string, text, isc_arg_gds, B, isc_arg_end} gives A and B, so a cause reported beneath a
// general error can be found as well as the first code.
std::vector<int32_t> ErrorCodesOf(const ISC_STATUS* status) {
    std::vector<int32_t> codes;
    const ISC_STATUS* p = status;
    while (*p != isc_arg_end) {
        const ISC_STATUS kind = *p++;
        switch (kind) {
        case isc_arg_gds:
            codes.push_back(int32_t(*p++));
            break;
        case isc_arg_cstring:
            // A counted string is the one kind with two arguments, a length and a pointer.
            // Skipping just one would make the loop read the pointer as the next kind and lose its
            // place in the vector.
            p += 2;
            break;
        case isc_arg_warning:
            return codes;  // what follows are warnings, not the failure
        default:
            ++p;  // string, number, interpreted, sql_state, OS codes: one argument
            break;
        }
    }
    return codes;
}

AnsiString StatusText(const ISC_STATUS* status) {
    const TClientEntryPoints& api = Loaded();
    AnsiString text;
    char line[1024];
    const ISC_STATUS* p = status;
    for (;;) {
        ISC_LONG n;
        if (api.interpret) {
            // The call moves p on to the next message of the vector and returns 0 after the last,
            // which ends the loop. p is a local copy, so the caller's vector can still be read for
            // its codes afterwards.
            n = api.interpret(line, sizeof line, &p);
        } else {
            // The older call wants a writable pointer and a buffer of at
            // least 512 bytes; it never writes through the vector itself.
            ISC_STATUS* q = const_cast<ISC_STATUS*>(p);
            n = api.interprete(line, &q);
            p = q;
        }
        if (n <= 0) break;
        if (!text.IsEmpty()) text += "\r\n";
        text += AnsiString(line);
    }
    // A vector that yields no message still gives a text, so an EIBError raised from it does not
    // show up empty.
    return text.IsEmpty() ? AnsiString("Unknown database client error") : text;
}

[[noreturn]] void RaiseStatus(const ISC_STATUS* status) {
    const int32_t sqlCode = int32_t(Loaded().sqlcode(status));
    throw EIBError(StatusText(status), sqlCode, ErrorCodesOf(status));
}

void Check(const ISC_STATUS* status) {
    // Used right after a client call, before its results are read. A vector that holds warnings
    // alone has 0 in its second element and passes as success.
    if (Failed(status)) RaiseStatus(status);
}

// Little-endian integer of a client information buffer.
int32_t InfoInteger(const unsigned char* p, int length) noexcept {
    // Goes from the highest byte down, shifting the earlier ones up: bytes 0x2C 0x01 give 0x01,
    // then 0x012C, which is 300. A two-byte value keeps its sign, so 0xFF 0xFF gives -1, while the
    // single byte 0xFF gives 255.
    uint32_t v = 0;
    for (int i = length - 1; i >= 0; --i) v = (v << 8) | p[i];
    if (length == 2) return int16_t(v);
    return int32_t(v);
}

AnsiString LowerAscii(const AnsiString& s) {
    // Changes A to Z alone, whatever the locale, so parameter names match the same way on every
    // machine and bytes above 127 pass through as they are.
    std::string r(s.View());
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return AnsiString(r);
}

// Expects a name already in lower case, as the comparison is exact. "isc_dpb_user_name" becomes
// "user_name"; a name without the prefix, or shorter than it, comes back unchanged.
AnsiString StripPrefix(const AnsiString& lowerName, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (lowerName.View().substr(0, n) == prefix) return AnsiString(lowerName.View().substr(n));
    return lowerName;
}

}  // namespace

// ---------------------------------------------------------------------------
// EIBError

bool EIBError::HasErrorCode(int32_t code) const noexcept {
    // Looks through the whole list and not just its first entry, because the telling code often
    // follows a more general one.
    return std::find(ferrorCodes.begin(), ferrorCodes.end(), code) != ferrorCodes.end();
}

bool EIBError::IsConnectionLost() const noexcept {
    // Codes after which the attachment is of no more use. Detach and TransactionCall drop their
    // handle when one of them is present, so adding a code here also changes which handles they
    // give up.
    static const int32_t kLost[] = {
        int32_t(isc_network_error), int32_t(isc_net_read_err),   int32_t(isc_net_write_err),
        int32_t(isc_att_shutdown),  int32_t(isc_bad_db_handle),  int32_t(isc_shutdown),
        int32_t(isc_conn_lost),     int32_t(isc_lost_db_connection),
    };
    for (int32_t code : kLost)
        if (HasErrorCode(code)) return true;
    return false;
}

bool EIBError::IsConflict() const noexcept {
    // One of the three anywhere in the list is enough; they mean that another transaction got in
    // the way, not that the statement itself is wrong.
    return HasErrorCode(int32_t(isc_deadlock)) || HasErrorCode(int32_t(isc_update_conflict)) ||
           HasErrorCode(int32_t(isc_lock_conflict));
}

// ---------------------------------------------------------------------------
// Parameter texts and blocks

std::vector<TParamLine> SplitParamText(const AnsiString& text) {
    // Accepts "\r\n", "\n" and "\r" as line ends and skips blank lines.
    // "User_Name=joe\r\n\r\nnowait" gives the pair User_Name and joe, then nowait with an empty
    // value. An empty text gives no lines.
    std::vector<TParamLine> lines;
    const std::string_view all = text.View();
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        // Steps over the second half of a "\r\n" pair, so the pair ends one line and not two.
        if (end < all.size() && all[end] == '\r' && pos < all.size() && all[pos] == '\n') ++pos;
        if (Trim(AnsiString(line)).IsEmpty()) {
            if (end == all.size()) break;
            continue;
        }
        // The value is everything after the first "=", blanks included: a
        // password may begin or end with one.
        const size_t eq = line.find('=');
        TParamLine item;
        if (eq == std::string_view::npos) {
            item.Name = Trim(AnsiString(line));
        } else {
            item.Name = Trim(AnsiString(line.substr(0, eq)));
            item.Value = AnsiString(line.substr(eq + 1));
        }
        lines.push_back(std::move(item));
        if (end == all.size()) break;
    }
    return lines;
}

std::string BuildDPB(const std::vector<TParamLine>& lines) {
    struct TItem {
        const char* name;
        char code;
    };
    static const TItem kItems[] = {
        {"user_name", char(isc_dpb_user_name)},
        {"user", char(isc_dpb_user_name)},
        {"password", char(isc_dpb_password)},
        {"sql_role_name", char(isc_dpb_sql_role_name)},
        {"role", char(isc_dpb_sql_role_name)},
        {"lc_ctype", char(isc_dpb_lc_ctype)},
    };
    // The block is a version byte followed by one entry per line: code, length byte, value.
    // User_Name with the value "abc" adds five bytes: the code, 3, then a, b and c. Entries keep
    // the order of the lines, and a repeated name is written again.
    std::string dpb(1, char(isc_dpb_version1));
    for (const TParamLine& line : lines) {
        const AnsiString name = StripPrefix(LowerAscii(line.Name), "isc_dpb_");
        const TItem* item = nullptr;
        for (const TItem& candidate : kItems)
            if (name.View() == candidate.name) item = &candidate;
        if (!item) throw EDatabaseError(AnsiString("Unknown database parameter: ") + line.Name);
        // The length has a single byte in the block. A longer value would wrap around there and
        // the client would read the rest of it as further parameters.
        if (line.Value.Length() > 255)
            throw EDatabaseError(AnsiString("Database parameter too long: ") + line.Name);
        dpb += item->code;
        dpb += char(line.Value.Length());
        dpb.append(line.Value.View());
    }
    return dpb;
}

std::string BuildTPB(const std::vector<TParamLine>& lines) {
    struct TItem {
        const char* name;
        char code;
        bool takesTable;
    };
    static const TItem kItems[] = {
        {"consistency", char(isc_tpb_consistency), false},
        {"concurrency", char(isc_tpb_concurrency), false},
        {"shared", char(isc_tpb_shared), false},
        {"protected", char(isc_tpb_protected), false},
        {"exclusive", char(isc_tpb_exclusive), false},
        {"wait", char(isc_tpb_wait), false},
        {"nowait", char(isc_tpb_nowait), false},
        {"read", char(isc_tpb_read), false},
        {"write", char(isc_tpb_write), false},
        {"read_committed", char(isc_tpb_read_committed), false},
        {"rec_version", char(isc_tpb_rec_version), false},
        {"no_rec_version", char(isc_tpb_no_rec_version), false},
        {"no_auto_undo", char(isc_tpb_no_auto_undo), false},
        {"ignore_limbo", char(isc_tpb_ignore_limbo), false},
        {"autocommit", char(isc_tpb_autocommit), false},
        {"lock_read", char(isc_tpb_lock_read), true},
        {"lock_write", char(isc_tpb_lock_write), true},
    };
    // Options are single code bytes in line order after the version byte, and a value given to one
    // of them is ignored. A table option adds a length byte and the name: "lock_write=ORDERS"
    // gives the code, 6 and the six letters.
    std::string tpb(1, char(isc_tpb_version3));
    for (const TParamLine& line : lines) {
        const AnsiString name = StripPrefix(LowerAscii(line.Name), "isc_tpb_");
        const TItem* item = nullptr;
        for (const TItem& candidate : kItems)
            if (name.View() == candidate.name) item = &candidate;
        if (!item) throw EDatabaseError(AnsiString("Unknown transaction parameter: ") + line.Name);
        tpb += item->code;
        if (item->takesTable) {
            // The option's name was put in lower case, the table's name is not: it goes to the
            // server in the case the caller wrote.
            const AnsiString table = Trim(line.Value);
            if (table.IsEmpty() || table.Length() > 255)
                throw EDatabaseError(AnsiString("Transaction parameter needs a table name: ") + line.Name);
            tpb += char(table.Length());
            tpb.append(table.View());
        }
    }
    return tpb;
}

// ---------------------------------------------------------------------------
// Attachment

TAttachmentHandle& TAttachmentHandle::operator=(TAttachmentHandle&& other) noexcept {
    // Assigning a handle to itself must do nothing, as Release would detach the connection that is
    // about to be kept. Otherwise the old connection goes first, and the source is left at 0 so
    // that one owner remains.
    if (this != &other) {
        Release();
        fhandle = std::exchange(other.fhandle, 0);
        fdbDialect = other.fdbDialect;
    }
    return *this;
}

TAttachmentHandle TAttachmentHandle::Attach(const AnsiString& databaseName, const std::string& dpb) {
    // The one call in this flow that may load the library, so a client that cannot be loaded shows
    // up as an Exception here, before a handle exists.
    const TClientEntryPoints& api = Api();
    // Both lengths are passed to the client as short. Above 32767 they would turn negative or be
    // cut, so such input is refused before the call.
    if (databaseName.Length() > std::numeric_limits<short>::max() ||
        dpb.size() > size_t(std::numeric_limits<short>::max()))
        throw EDatabaseError("Database name or parameters too long");
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = 0;
    api.attach_database(status, short(databaseName.Length()), databaseName.c_str(), &db, short(dpb.size()),
                        dpb.data());
    Check(status);
    TAttachmentHandle result;
    result.fhandle = FromHandle(db);

    // A server too old to know the item answers isc_info_error: dialect 1.
    const char items[] = {char(isc_info_db_sql_dialect), char(isc_info_end)};
    char buffer[32] = {};
    api.database_info(status, &db, short(sizeof items), items, short(sizeof buffer), buffer);
    Check(status);
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    result.fdbDialect = 1;
    // The answer is the item code, a two-byte length, low byte first, then the value. The bytes
    // after the code 1, 0, 3 mean length 1 and dialect 3. The bound on the length keeps the read
    // within four value bytes of the buffer.
    if (p[0] == isc_info_db_sql_dialect) {
        const int length = InfoInteger(p + 1, 2);
        if (length > 0 && length <= 4) result.fdbDialect = InfoInteger(p + 3, length);
    }
    return result;
}

void TAttachmentHandle::Detach() {
    if (!fhandle) return;
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(fhandle);
    Loaded().detach_database(status, &db);
    if (Failed(status)) {
        const auto codes = ErrorCodesOf(status);
        EIBError error(StatusText(status), int32_t(Loaded().sqlcode(status)), codes);
        // An ordinary failure keeps the handle, so the connection still has an owner that can give
        // it back. After a lost connection there is nothing left to detach, and the handle is
        // forgotten before the error is raised.
        if (error.IsConnectionLost()) fhandle = 0;
        throw error;
    }
    fhandle = 0;
}

void TAttachmentHandle::Release() noexcept {
    if (!fhandle) return;
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(fhandle);
    // Unlike Detach, the result is not looked at and the handle is dropped in either case, since
    // this runs where nothing may be raised.
    Loaded().detach_database(status, &db);
    fhandle = 0;
}

// ---------------------------------------------------------------------------
// Transaction

TTransactionHandle& TTransactionHandle::operator=(TTransactionHandle&& other) noexcept {
    // As for attachments, the transaction held so far is released first, which rolls it back, and
    // the source gives up its handle.
    if (this != &other) {
        Release();
        fhandle = std::exchange(other.fhandle, 0);
    }
    return *this;
}

TTransactionHandle TTransactionHandle::Start(const TAttachmentHandle& attachment, const std::string& tpb) {
    // Checked here because the start call below goes through the entry point table, which is
    // filled once an attachment has been made.
    if (!attachment.IsAttached()) throw EDatabaseError("Database not connected");
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = 0;
    // The transaction existence block: one per database the transaction
    // spans, laid out as the client reads it.
    struct {
        isc_db_handle* database;
        int tpbLength;
        const char* tpb;
    } teb = {&db, int(tpb.size()), tpb.data()};
    // The count of 1 matches the single block: the transaction spans one database. The block
    // points at the local handle and at the caller's parameter bytes, both of which outlive the
    // call.
    Loaded().start_multiple(status, &tr, 1, &teb);
    Check(status);
    TTransactionHandle result;
    result.fhandle = FromHandle(tr);
    return result;
}

namespace {

// Runs one ending or retaining call on a transaction handle. On success an
// ending call leaves the handle zero (the client zeroes it); a lost
// connection forgets it too, as nothing can be done with it any more.
template <class F>
void TransactionCall(uintptr_t& raw, F call, bool ends) {
    if (!raw) throw EDatabaseError("Transaction not active");
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle tr = ToHandle(raw);
    call(status, &tr);
    if (Failed(status)) {
        EIBError error(StatusText(status), int32_t(Loaded().sqlcode(status)), ErrorCodesOf(status));
        // Other failures leave the handle in place, so after a refused commit the transaction is
        // still held and can be rolled back.
        if (error.IsConnectionLost()) raw = 0;
        throw error;
    }
    // A retaining call goes on with the same work under a live handle, so the value the client
    // left is stored again; after an ending call the owner counts as inactive.
    raw = ends ? 0 : FromHandle(tr);
}

}  // namespace

void TTransactionHandle::Commit() { TransactionCall(fhandle, Loaded().commit_transaction, true); }
void TTransactionHandle::CommitRetaining() { TransactionCall(fhandle, Loaded().commit_retaining, false); }
void TTransactionHandle::Rollback() { TransactionCall(fhandle, Loaded().rollback_transaction, true); }
void TTransactionHandle::RollbackRetaining() { TransactionCall(fhandle, Loaded().rollback_retaining, false); }

void TTransactionHandle::Release() noexcept {
    if (!fhandle) return;
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle tr = ToHandle(fhandle);
    // Rolls back and does not commit, so work that nobody ended on purpose is undone. A failure is
    // ignored and the handle is dropped.
    Loaded().rollback_transaction(status, &tr);
    fhandle = 0;
}

// ---------------------------------------------------------------------------
// Statement

namespace {

// Owns one blob handle while it is read or written.
class TBlobHandle {
public:
    // Starts empty, so a failed open or create leaves the destructor nothing to cancel. Copies are
    // deleted to keep a single owner for each blob.
    TBlobHandle() noexcept = default;
    TBlobHandle(const TBlobHandle&) = delete;
    TBlobHandle& operator=(const TBlobHandle&) = delete;
    ~TBlobHandle() {
        if (fhandle) {
            ISC_STATUS_ARRAY status = {};
            Loaded().cancel_blob(status, &fhandle);
        }
    }
    isc_blob_handle* Ptr() noexcept { return &fhandle; }
    void Close() {
        ISC_STATUS_ARRAY status = {};
        Loaded().close_blob(status, &fhandle);
        Check(status);
        // Reached after a successful close. When Check raises, the handle stays set and the
        // destructor cancels the blob.
        fhandle = 0;
    }

private:
    isc_blob_handle fhandle = 0;
};

AnsiString ReadBlob(uintptr_t rawDb, uintptr_t rawTr, ISC_QUAD id) {
    const TClientEntryPoints& api = Loaded();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(rawDb);
    isc_tr_handle tr = ToHandle(rawTr);
    TBlobHandle blob;
    api.open_blob2(status, &db, &tr, blob.Ptr(), &id, 0, nullptr);
    Check(status);
    std::string data;
    char segment[32768];
    // 0 means that a segment was read to its end, isc_segment that the buffer was too small and
    // the rest follows with the next call. Both append what arrived; other codes go to Check.
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = api.get_segment(status, blob.Ptr(), &got, sizeof segment, segment);
        if (rc == isc_segstr_eof) break;
        if (rc != 0 && rc != isc_segment) Check(status);
        data.append(segment, got);
    }
    blob.Close();
    return AnsiString(data);
}

ISC_QUAD WriteBlob(uintptr_t rawDb, uintptr_t rawTr, const AnsiString& text) {
    const TClientEntryPoints& api = Loaded();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(rawDb);
    isc_tr_handle tr = ToHandle(rawTr);
    ISC_QUAD id = {};
    TBlobHandle blob;
    api.create_blob2(status, &db, &tr, blob.Ptr(), &id, 0, nullptr);
    Check(status);
    const std::string_view all = text.View();
    // The length of a piece is an unsigned short, so a text is cut up: 40000 bytes go out as 32768
    // and 7232. If a piece is refused, the exception leaves the blob unclosed and the destructor
    // cancels it.
    for (size_t pos = 0; pos < all.size(); pos += 32768) {
        const size_t n = std::min<size_t>(32768, all.size() - pos);
        api.put_segment(status, blob.Ptr(), static_cast<unsigned short>(n), all.data() + pos);
        Check(status);
    }
    blob.Close();
    return id;
}

// An XSQLDA with room for n variables, freed with std::free.
struct TSQLDAFree {
    void operator()(XSQLDA* p) const noexcept { std::free(p); }
};
using TSQLDAPtr = std::unique_ptr<XSQLDA, TSQLDAFree>;

TSQLDAPtr NewSQLDA(int n) {
    // The descriptor has room for one variable even when n is 0. The zeroed memory sets sqld to 0,
    // so loops over a descriptor that was not described run no times, and sqln tells the client
    // how many variables it may fill.
    const int count = std::max(n, 1);
    void* memory = std::calloc(1, XSQLDA_LENGTH(count));
    if (!memory) throw std::bad_alloc();
    TSQLDAPtr da(static_cast<XSQLDA*>(memory));
    da->version = SQLDA_VERSION1;
    da->sqln = short(count);
    return da;
}

// The client counts time in ten-thousandths of a second, which makes 864,000,000 ticks a day.
// 216,000,000 ticks are 0.25 of a day, 06:00.
constexpr double kTicksPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
// Days from the client's day 0 (17 November 1858) to the TDateTime day 0
// (30 December 1899).
constexpr int kDateOffset = 15018;

// Client day 15018 becomes 0.0 and 15019 becomes 1.0. TimeOf gives the fraction of the day, so a
// timestamp is the sum of both.
TDateTime DateOf(ISC_DATE d) { return TDateTime(d - kDateOffset); }
TDateTime TimeOf(ISC_TIME t) { return double(t) / kTicksPerDay; }

void SplitDateTime(TDateTime v, ISC_DATE& date, ISC_TIME& time) {
    // Infinities, NaN and far-off dates are stopped here, because converting them to the integer
    // date below would be undefined.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) throw EConvertError("Date and time out of range");
    double days = std::floor(v);
    double ticks = std::round((v - days) * kTicksPerDay);
    // Rounding can reach a full day, which is not a valid time. 0.9999999999 gives 863,999,999.91
    // ticks, rounded to 864,000,000; the carry turns that into the next day at tick 0.
    if (ticks >= kTicksPerDay) {
        days += 1;
        ticks -= kTicksPerDay;
    }
    date = ISC_DATE(days) + kDateOffset;
    time = ISC_TIME(ticks);
}

TColumnInfo Describe(const XSQLVAR& v) {
    TColumnInfo info;
    // The names in a descriptor are counted and not zero-terminated. The lower bound of 0 keeps a
    // negative length from becoming a huge size_t.
    info.Name = AnsiString(v.aliasname, size_t(std::max<short>(v.aliasname_length, 0)));
    info.RelationName = AnsiString(v.relname, size_t(std::max<short>(v.relname_length, 0)));
    info.Scale = v.sqlscale;
    info.SubType = v.sqlsubtype;
    info.Size = v.sqllen;
    // The lowest bit of sqltype says that NULL is allowed and the other bits are the type, so each
    // comparison with a type constant masks that bit off first.
    info.Nullable = (v.sqltype & 1) != 0;
    switch (v.sqltype & ~1) {
    case SQL_TEXT: info.Type = TColumnType::Text; break;
    case SQL_VARYING: info.Type = TColumnType::VarText; break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: info.Type = TColumnType::Integer; break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // A dialect-1 NUMERIC keeps its declared scale in the description,
        // but the double already holds the value.
        info.Type = TColumnType::Float;
        info.Scale = 0;
        break;
    case SQL_TYPE_DATE: info.Type = TColumnType::Date; break;
    case SQL_TYPE_TIME: info.Type = TColumnType::Time; break;
    case SQL_TIMESTAMP: info.Type = TColumnType::Timestamp; break;
    case SQL_BLOB: info.Type = TColumnType::Blob; break;
    case SQL_BOOLEAN: info.Type = TColumnType::Boolean; break;
    default: info.Type = TColumnType::Other; break;
    }
    return info;
}

template <class T>
T Load(const char* p) noexcept {
    // Copies bytes instead of casting the pointer, which avoids reading a char buffer through
    // another type and does not depend on how p is aligned.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Store(char* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

// State of one statement, kept on the heap so that its address stays the same when the owning
// TStatementHandle moves. The descriptors hold pointers into the buffers here, so a buffer must
// not be resized while its descriptor is in use.
struct TStatementHandle::TImpl {
    isc_stmt_handle stmt = 0;
    uintptr_t db = 0;
    uintptr_t cursorTr = 0;  // the transaction the open cursor runs in
    bool cursorOpen = false;
    TStatementKind kind = TStatementKind::Other;
    TSQLDAPtr out;
    TSQLDAPtr in;
    std::vector<TColumnInfo> columns;
    std::vector<TColumnInfo> inputs;
    std::vector<short> inputTypes;  // as described, before a value replaces them
    std::vector<char> outBuffer;
    std::vector<short> outNulls;
    std::vector<char> inBuffer;
    std::vector<short> inNulls;
    std::vector<AnsiString> inTexts;  // keeps text values alive while bound
    std::vector<TValue> outputs;

    ~TImpl() { Drop(); }

    void Drop() noexcept {
        if (!stmt) return;
        ISC_STATUS_ARRAY status = {};
        // DSQL_drop frees the statement together with an open cursor. The status is ignored
        // because this runs from the destructor, and the zero makes a second call do nothing.
        Loaded().dsql_free_statement(status, &stmt, DSQL_drop);
        stmt = 0;
        cursorOpen = false;
    }

    // Points every output variable at its own piece of one buffer.
    void BindOutputs() {
        // Two passes with the same arithmetic: the first finds the size, the second hands out
        // addresses. The buffer is allocated between them because growing it later would move it
        // under the pointers. Each value starts at a multiple of 8: a VARCHAR of 10 bytes takes 0
        // to 11, and a following 64-bit integer starts at 16.
        size_t size = 0;
        for (int i = 0; i < out->sqld; ++i) {
            const XSQLVAR& v = out->sqlvar[i];
            // A varying text is preceded by its two-byte length, which sqllen does not count.
            size_t n = size_t(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            size = (size + 7) & ~size_t(7);
            size += n;
        }
        outBuffer.assign(size + 8, 0);
        outNulls.assign(size_t(std::max<short>(out->sqld, 1)), 0);
        size = 0;
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR& v = out->sqlvar[i];
            size_t n = size_t(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            size = (size + 7) & ~size_t(7);
            v.sqldata = outBuffer.data() + size;
            v.sqlind = &outNulls[size_t(i)];
            size += n;
        }
    }

    TValue ReadOutput(int i, uintptr_t tr) const {
        const XSQLVAR& v = out->sqlvar[i];
        // Tested before the data is touched: for a NULL the indicator is negative and the bytes in
        // the buffer mean nothing.
        if ((v.sqltype & 1) && *v.sqlind < 0) return TValue::Null();
        const char* p = v.sqldata;
        switch (v.sqltype & ~1) {
        // Takes the full declared width, so the blanks that pad a fixed-length column remain in
        // the value.
        case SQL_TEXT: return TValue::OfText(AnsiString(p, size_t(v.sqllen)));
        case SQL_VARYING: {
            const auto n = Load<unsigned short>(p);
            // The length is bounded by the declared size, so the copy stays within this column's
            // piece of the buffer.
            return TValue::OfText(AnsiString(p + 2, std::min<size_t>(n, size_t(v.sqllen))));
        }
        // Numbers stay whole and carry the column's scale as a power of ten: a stored 1999 with
        // scale -2 stands for 19.99, with no rounding on the way.
        case SQL_SHORT: return TValue::OfInteger(Load<int16_t>(p), v.sqlscale);
        case SQL_LONG: return TValue::OfInteger(Load<int32_t>(p), v.sqlscale);
        case SQL_INT64: return TValue::OfInteger(Load<int64_t>(p), v.sqlscale);
        case SQL_FLOAT: return TValue::OfFloat(Load<float>(p));
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return TValue::OfFloat(Load<double>(p));
        case SQL_TYPE_DATE: return TValue::OfDateTime(TValue::TKind::Date, DateOf(Load<ISC_DATE>(p)));
        case SQL_TYPE_TIME: return TValue::OfDateTime(TValue::TKind::Time, TimeOf(Load<ISC_TIME>(p)));
        case SQL_TIMESTAMP: {
            const auto ts = Load<ISC_TIMESTAMP>(p);
            return TValue::OfDateTime(TValue::TKind::Timestamp, DateOf(ts.timestamp_date) + TimeOf(ts.timestamp_time));
        }
        // The row holds just the blob's id. The contents are read here, in the given transaction,
        // so the value handed out no longer depends on that transaction staying active.
        case SQL_BLOB: return TValue::OfText(ReadBlob(db, tr, Load<ISC_QUAD>(p)));
        case SQL_BOOLEAN: return TValue::OfInteger(*p ? 1 : 0);
        default: return TValue::Null();
        }
    }

    // Gives every input marker its value. The variable's type is set to the
    // value's own (the server converts), except that a text for a blob
    // column is written into a new blob first.
    void BindInputs(const std::vector<TValue>& values, uintptr_t tr) {
        const int n = in ? in->sqld : 0;
        // The count must match exactly, because values are matched to markers by position.
        if (int(values.size()) != n)
            throw EDatabaseError(AnsiString("Statement needs ") + IntToStr(n) + " parameter values, got " +
                                 IntToStr(int64_t(values.size())));
        if (n == 0) return;
        // Eight bytes per marker hold the largest value kept in a slot: a 64-bit integer, a
        // double, a timestamp of two 32-bit halves or a blob id. Texts stay in inTexts, and all
        // three vectors get their full size before pointers into them are taken.
        inBuffer.assign(size_t(n) * 8 + 8, 0);
        inNulls.assign(size_t(n), 0);
        inTexts.assign(size_t(n), AnsiString());
        for (int i = 0; i < n; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            const TValue& value = values[size_t(i)];
            // The type from Prepare and not v.sqltype, which the previous run overwrote. After a
            // run with NULL the variable reads SQL_TEXT, and a text for a blob column would no
            // longer be recognised as one.
            const short described = inputTypes[size_t(i)];
            char* slot = inBuffer.data() + size_t(i) * 8;
            v.sqlind = &inNulls[size_t(i)];
            // Cleared for each value, as a scale left from an earlier run with an integer would
            // otherwise stay with a text or a double.
            v.sqlscale = 0;
            switch (value.Kind) {
            case TValue::TKind::Null:
                // Only the indicator counts; an empty text converts to any
                // type the marker has.
                v.sqltype = SQL_TEXT | 1;
                v.sqllen = 0;
                v.sqlsubtype = 0;
                v.sqldata = slot;
                inNulls[size_t(i)] = -1;
                break;
            case TValue::TKind::Integer:
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = 8;
                v.sqlscale = value.Scale;
                Store<int64_t>(slot, value.Int);
                v.sqldata = slot;
                break;
            case TValue::TKind::Float:
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = 8;
                Store<double>(slot, value.Float);
                v.sqldata = slot;
                break;
            case TValue::TKind::Date:
            case TValue::TKind::Time:
            case TValue::TKind::Timestamp: {
                ISC_TIMESTAMP ts;
                // All three kinds are sent as a full timestamp, and the server converts it to the
                // column's type.
                SplitDateTime(value.Float, ts.timestamp_date, ts.timestamp_time);
                v.sqltype = SQL_TIMESTAMP | 1;
                v.sqllen = 8;
                Store<ISC_TIMESTAMP>(slot, ts);
                v.sqldata = slot;
                break;
            }
            case TValue::TKind::Text:
                if ((described & ~1) == SQL_BLOB) {
                    v.sqltype = SQL_BLOB | 1;
                    v.sqllen = 8;
                    // The blob is written before the statement runs and in the same transaction,
                    // so the id bound here is valid when the server stores it.
                    Store<ISC_QUAD>(slot, WriteBlob(db, tr, value.Text));
                    v.sqldata = slot;
                } else {
                    // 32765 bytes is the longest text the server takes as a VARCHAR, and it fits
                    // the short in sqllen. Longer texts can go to blob columns, which are handled
                    // above.
                    if (value.Text.Length() > 32765)
                        throw EDatabaseError(AnsiString("Parameter value too long for ") + inputs[size_t(i)].Name);
                    inTexts[size_t(i)] = value.Text;
                    v.sqltype = SQL_TEXT | 1;
                    v.sqllen = short(value.Text.Length());
                    // Keep the character set of a text marker, so that the
                    // bytes go in unconverted; anything else takes NONE.
                    const bool textual = (described & ~1) == SQL_TEXT || (described & ~1) == SQL_VARYING;
                    v.sqlsubtype = textual ? inputs[size_t(i)].SubType : short(0);
                    // Points into the copy in inTexts, so the caller's value may go away once it
                    // is bound. The cast is needed for the descriptor's type; an input text is
                    // read and not written.
                    v.sqldata = const_cast<char*>(inTexts[size_t(i)].c_str());
                }
                break;
            }
        }
    }
};

// These members are defined here and not in the header because fimpl needs the complete TImpl to
// be destroyed.
TStatementHandle::TStatementHandle() noexcept = default;
TStatementHandle::TStatementHandle(TStatementHandle&& other) noexcept = default;
TStatementHandle& TStatementHandle::operator=(TStatementHandle&& other) noexcept = default;
TStatementHandle::~TStatementHandle() = default;

TStatementHandle TStatementHandle::Prepare(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                                           const AnsiString& sql, int32_t dialect) {
    if (!attachment.IsAttached()) throw EDatabaseError("Database not connected");
    if (!transaction.IsActive()) throw EDatabaseError("Transaction not active");
    // The length goes to the client as an unsigned short; a longer text would be cut to its length
    // modulo 65536 and prepared as another statement.
    if (sql.Length() > 65535) throw EDatabaseError("SQL text too long");
    const TClientEntryPoints& api = Loaded();
    // From here on impl owns the statement handle, so each Check that raises below also drops the
    // statement through TImpl's destructor.
    auto impl = std::make_unique<TImpl>();
    impl->db = attachment.Raw();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = ToHandle(transaction.Raw());
    api.dsql_allocate_statement(status, &db, &impl->stmt);
    Check(status);

    impl->out = NewSQLDA(16);
    api.dsql_prepare(status, &tr, &impl->stmt, static_cast<unsigned short>(sql.Length()), sql.c_str(),
                     static_cast<unsigned short>(dialect), impl->out.get());
    Check(status);
    // The first descriptor has room for 16 columns and sqld tells how many there are. With 40, 40
    // > 16, so one of the right size is made and described again; the statement need not be
    // prepared a second time.
    if (impl->out->sqld > impl->out->sqln) {
        impl->out = NewSQLDA(impl->out->sqld);
        api.dsql_describe(status, &impl->stmt, SQLDA_VERSION1, impl->out.get());
        Check(status);
    }
    // Markers are "?" only, so a text without one has no inputs; describing
    // them anyway costs the embedded engine a metadata object per statement.
    const bool markers = std::memchr(sql.c_str(), '?', size_t(sql.Length())) != nullptr;
    // Without markers the descriptor stays undescribed with sqld 0, so BindInputs accepts an empty
    // list and nothing else. A "?" inside a quoted text merely causes a describe that finds no
    // inputs.
    impl->in = NewSQLDA(markers ? 16 : 1);
    if (markers) {
        api.dsql_describe_bind(status, &impl->stmt, SQLDA_VERSION1, impl->in.get());
        Check(status);
        if (impl->in->sqld > impl->in->sqln) {
            impl->in = NewSQLDA(impl->in->sqld);
            api.dsql_describe_bind(status, &impl->stmt, SQLDA_VERSION1, impl->in.get());
            Check(status);
        }
    }

    const char items[] = {char(isc_info_sql_stmt_type), char(isc_info_end)};
    char buffer[16] = {};
    api.dsql_sql_info(status, &impl->stmt, short(sizeof items), items, short(sizeof buffer), buffer);
    Check(status);
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    // Same layout as the dialect answer in Attach: item, two-byte length, value. Statements that
    // are neither a select nor a procedure call keep the kind Other and get no cursor and no
    // outputs.
    if (p[0] == isc_info_sql_stmt_type) {
        const int length = InfoInteger(p + 1, 2);
        const int type = InfoInteger(p + 3, length);
        if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd)
            impl->kind = TStatementKind::Select;
        else if (type == isc_info_sql_stmt_exec_procedure)
            impl->kind = TStatementKind::ExecProcedure;
    }

    for (int i = 0; i < impl->out->sqld; ++i) impl->columns.push_back(Describe(impl->out->sqlvar[i]));
    for (int i = 0; i < impl->in->sqld; ++i) {
        impl->inputs.push_back(Describe(impl->in->sqlvar[i]));
        // Saved now, while the descriptor still holds the server's own description.
        impl->inputTypes.push_back(impl->in->sqlvar[i].sqltype);
    }
    // Comes after the output descriptor has its final size; one replaced later would lack the
    // buffer pointers set here.
    impl->BindOutputs();

    TStatementHandle result;
    result.fimpl = std::move(impl);
    return result;
}

void ExecuteImmediate(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                      const AnsiString& sql, int32_t dialect) {
    if (!attachment.IsAttached()) throw EDatabaseError("Database not connected");
    if (!transaction.IsActive()) throw EDatabaseError("Transaction not active");
    if (sql.Length() > 65535) throw EDatabaseError("SQL text too long");
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = ToHandle(transaction.Raw());
    // Prepares and runs in one call and keeps no statement handle. The null descriptor means that
    // the text cannot have markers, and no rows or output values come back.
    Loaded().dsql_execute_immediate(status, &db, &tr, static_cast<unsigned short>(sql.Length()), sql.c_str(),
                                    static_cast<unsigned short>(dialect), nullptr);
    Check(status);
}

bool TStatementHandle::IsPrepared() const noexcept { return fimpl && fimpl->stmt; }

TStatementKind TStatementHandle::Kind() const noexcept { return fimpl ? fimpl->kind : TStatementKind::Other; }

const std::vector<TColumnInfo>& TStatementHandle::Columns() const noexcept {
    // A shared empty list, so that the returned reference stays valid when there is no statement,
    // as after Release.
    static const std::vector<TColumnInfo> none;
    return fimpl ? fimpl->columns : none;
}

const std::vector<TColumnInfo>& TStatementHandle::Inputs() const noexcept {
    static const std::vector<TColumnInfo> none;
    return fimpl ? fimpl->inputs : none;
}

const std::vector<TValue>& TStatementHandle::Outputs() const noexcept {
    // Filled by a procedure call with output columns and cleared by each run, so values must be
    // copied before the next Execute.
    static const std::vector<TValue> none;
    return fimpl ? fimpl->outputs : none;
}

bool TStatementHandle::CursorOpen() const noexcept { return fimpl && fimpl->cursorOpen; }

void TStatementHandle::Execute(const TTransactionHandle& transaction, const std::vector<TValue>& inputs) {
    if (!IsPrepared()) throw EDatabaseError("Statement not prepared");
    if (!transaction.IsActive()) throw EDatabaseError("Transaction not active");
    // A statement has one cursor, and the client refuses to execute a select again while it is
    // open. Rows not yet fetched are given up here.
    CloseCursor();
    TImpl& s = *fimpl;
    const TClientEntryPoints& api = Loaded();
    // Raises before the statement runs when a value does not fit, though blobs for earlier markers
    // may already be written in the transaction.
    s.BindInputs(inputs, transaction.Raw());
    const XSQLDA* in = s.in && s.in->sqld > 0 ? s.in.get() : nullptr;
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle tr = ToHandle(transaction.Raw());
    s.outputs.clear();
    // A procedure with outputs gives one row straight into the output buffer and opens no cursor,
    // so its values are read at once. Without outputs it goes through the plain call below.
    if (s.kind == TStatementKind::ExecProcedure && s.out->sqld > 0) {
        api.dsql_execute2(status, &tr, &s.stmt, SQLDA_VERSION1, in, s.out.get());
        Check(status);
        for (int i = 0; i < s.out->sqld; ++i) s.outputs.push_back(s.ReadOutput(i, transaction.Raw()));
        return;
    }
    api.dsql_execute(status, &tr, &s.stmt, SQLDA_VERSION1, in);
    Check(status);
    if (s.kind == TStatementKind::Select) {
        s.cursorOpen = true;
        // Kept for Fetch, which receives no transaction but needs one to read the blobs of a row.
        s.cursorTr = transaction.Raw();
    }
}

bool TStatementHandle::Fetch(std::vector<TValue>& row) {
    if (!CursorOpen()) return false;
    TImpl& s = *fimpl;
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = Loaded().dsql_fetch(status, &s.stmt, SQLDA_VERSION1, s.out.get());
    // 100 is the client's code for no more rows. The cursor is closed at once, so a further Fetch
    // returns false without a call to the server; row keeps its previous contents.
    if (rc == 100) {
        CloseCursor();
        return false;
    }
    if (Failed(status)) {
        // A cursor whose fetch failed is of no further use.
        EIBError error(StatusText(status), int32_t(Loaded().sqlcode(status)), ErrorCodesOf(status));
        CloseCursor();
        throw error;
    }
    // The caller's vector is reused and is cleared only when a row has arrived. Should a blob fail
    // to read in the loop, the row stays partly filled and the cursor open.
    row.clear();
    row.reserve(size_t(s.out->sqld));
    for (int i = 0; i < s.out->sqld; ++i) row.push_back(s.ReadOutput(i, s.cursorTr));
    return true;
}

void TStatementHandle::CloseCursor() noexcept {
    if (!fimpl || !fimpl->cursorOpen) return;
    ISC_STATUS_ARRAY status = {};
    // DSQL_close ends the cursor alone; the statement stays prepared and can be executed again
    // with new inputs.
    Loaded().dsql_free_statement(status, &fimpl->stmt, DSQL_close);
    fimpl->cursorOpen = false;
    fimpl->cursorTr = 0;
}

void TStatementHandle::ForgetCursor() noexcept {
    if (!fimpl) return;
    // Clears the record without calling the client, for a cursor that ended together with its
    // transaction. The statement stays prepared.
    fimpl->cursorOpen = false;
    fimpl->cursorTr = 0;
}

// Destroying the implementation drops the statement. Afterwards IsPrepared is false, Execute
// raises and the lists come back empty.
void TStatementHandle::Release() noexcept { fimpl.reset(); }

// ---------------------------------------------------------------------------

void SetClientLibraryNameForTests(const AnsiString& name) {
    // The library loaded before stays mapped; the next attachment binds the
    // entry points anew from the named one.
    gtestLibraryName = name.ToStd();
    // Handles from the earlier library should be given back before the next Attach, because from
    // then on Loaded() passes them to the newly bound functions.
    gloaded = false;
}

// Tells whether the next attachment can go without loading: false before the first one, and again
// once a test name has been set.
bool ClientLibraryLoaded() noexcept { return gloaded; }

}  // namespace paysync::ibx
