// Private to the connection layer: the client library's entry points and
// its own types. The only header that includes the client's ibase.h; the
// sources of dbman/ibx include this one instead, and no public header of
// the layer includes it, so the client's declarations stay out of the rest
// of the library.
#pragma once

#include <ibase.h>

#include <cstdint>

namespace paysync::ibx::internal {

// The pointer types are taken from the header's own declarations, so that
// the calling convention (stdcall on Windows) comes out as the client library
// was built. Transactions start through isc_start_multiple, which is not a
// varargs call.
struct TClientEntryPoints {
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
    decltype(&isc_dsql_exec_immed2) dsql_exec_immed2 = nullptr;
    decltype(&isc_open_blob2) open_blob2 = nullptr;
    decltype(&isc_create_blob2) create_blob2 = nullptr;
    decltype(&isc_get_segment) get_segment = nullptr;
    decltype(&isc_put_segment) put_segment = nullptr;
    decltype(&isc_close_blob) close_blob = nullptr;
    decltype(&isc_cancel_blob) cancel_blob = nullptr;
    decltype(&isc_sqlcode) sqlcode = nullptr;
    // Optional: a client without it cannot have a call cut (CallBound.h).
    decltype(&fb_cancel_operation) cancel_operation = nullptr;
    // One of the two is enough: fb_interpret where the client has it,
    // isc_interprete (the older clients' only one) otherwise.
    decltype(&fb_interpret) interpret = nullptr;
    // Spelled out: the header marks the older call deprecated.
    ISC_LONG(ISC_EXPORT* interprete)(ISC_SCHAR*, ISC_STATUS**) = nullptr;
    // The SQLSTATE of a status; older clients lack it, and their failures
    // then carry none.
    decltype(&fb_sqlstate) sqlstate = nullptr;
};

/// The entry points, loading the library on first use. A failure raises an
/// Exception and leaves nothing loaded, so a later call tries again.
const TClientEntryPoints& Api();
/// The entry points for calls made only after a handle exists: the library
/// is loaded then.
const TClientEntryPoints& Loaded() noexcept;

/// Our owners keep handles as uintptr_t; the client wants its own type.
inline FB_API_HANDLE ToHandle(uintptr_t raw) noexcept {
#if defined(_LP64) || defined(__LP64__) || defined(__arch64__) || defined(_WIN64)
    return FB_API_HANDLE(raw);
#else
    return reinterpret_cast<FB_API_HANDLE>(raw);
#endif
}

inline uintptr_t FromHandle(FB_API_HANDLE handle) noexcept {
#if defined(_LP64) || defined(__LP64__) || defined(__arch64__) || defined(_WIN64)
    return uintptr_t(handle);
#else
    return reinterpret_cast<uintptr_t>(handle);
#endif
}

/// The little-endian integer of length bytes in a client information buffer.
inline int32_t InfoInteger(const unsigned char* p, int length) noexcept {
    uint32_t v = 0;
    for (int i = length - 1; i >= 0; --i) v = (v << 8) | p[i];
    if (length == 2) return int16_t(v);
    return int32_t(v);
}

}  // namespace paysync::ibx::internal
