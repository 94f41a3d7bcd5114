// Loads the client library at run time and binds its entry points.
#include "dbman/ibx/ClientLibrary.h"

#include <string>
#include <vector>

#include "dbman/ibx/ClientEntryPoints.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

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

namespace internal {

namespace {

// The library serves one calling thread at a time (the host calls the entry
// points one after another), so the table needs no lock.
TClientEntryPoints gapi;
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
const char* const kDefaultNames[] = {"gds32.dll", "fbclient.dll"};
#else
using TLibrary = void*;
TLibrary OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(TLibrary lib, const char* name) { return dlsym(lib, name); }
void CloseLibrary(TLibrary lib) { dlclose(lib); }
AnsiString LoadError() {
    const char* text = dlerror();
    return text ? AnsiString(text) : AnsiString("unknown error");
}
const char* const kDefaultNames[] = {"libfbclient.so.2"};
#endif

template <class F>
bool Bind(TLibrary lib, F& target, const char* name) {
    target = reinterpret_cast<F>(Symbol(lib, name));
    return target != nullptr;
}

// Fills a fresh table from the library; returns the name of the first
// required entry point that is missing, or null.
const char* BindAll(TLibrary lib, TClientEntryPoints& api) {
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
    PAYSYNC_BIND(dsql_exec_immed2, "isc_dsql_exec_immed2")
    PAYSYNC_BIND(open_blob2, "isc_open_blob2")
    PAYSYNC_BIND(create_blob2, "isc_create_blob2")
    PAYSYNC_BIND(get_segment, "isc_get_segment")
    PAYSYNC_BIND(put_segment, "isc_put_segment")
    PAYSYNC_BIND(close_blob, "isc_close_blob")
    PAYSYNC_BIND(cancel_blob, "isc_cancel_blob")
    PAYSYNC_BIND(sqlcode, "isc_sqlcode")
#undef PAYSYNC_BIND
    Bind(lib, api.cancel_operation, "fb_cancel_operation");
    Bind(lib, api.interpret, "fb_interpret");
    Bind(lib, api.interprete, "isc_interprete");
    Bind(lib, api.sqlstate, "fb_sqlstate");
    if (!api.interpret && !api.interprete) return "fb_interpret";
    return nullptr;
}

}  // namespace

const TClientEntryPoints& Api() {
    if (gloaded) return gapi;
    std::vector<AnsiString> names;
    if (!gtestLibraryName.empty())
        names.push_back(gtestLibraryName);
    else
        for (const char* n : kDefaultNames) names.emplace_back(n);

    AnsiString tried;
    for (const AnsiString& name : names) {
        TLibrary lib = OpenLibrary(name.c_str());
        if (!lib) {
            tried += (tried.IsEmpty() ? AnsiString() : AnsiString("; ")) + name + ": " + LoadError();
            continue;
        }
        TClientEntryPoints api;
        if (const char* missing = BindAll(lib, api)) {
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

const TClientEntryPoints& Loaded() noexcept { return gapi; }

}  // namespace internal

void SetClientLibraryNameForTests(const AnsiString& name) {
    // The library loaded before stays mapped; the next attachment binds the
    // entry points anew from the named one.
    internal::gtestLibraryName = name.ToStd();
    internal::gloaded = false;
}

bool ClientLibraryLoaded() noexcept { return internal::gloaded; }

}  // namespace paysync::ibx
