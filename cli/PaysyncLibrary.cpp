/*
 * Locates the payment library, loads it and wraps its entry points so that callers get a
 * TCallResult instead of raw pointers and out parameters. The path from LibraryPath goes to the
 * constructor, which resolves the symbols before any call can be made. Except for Test, each call
 * method invokes its entry point and then goes straight to Finish, which gathers the error text,
 * raised message, codes and outcome the library reports for it.
 */
#include "cli/PaysyncLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cli/CommandLine.h"

namespace paysync::cli {

// Only the candidates beside the executable and in the installation are checked for existence. A
// wrong option or environment value is returned as it stands and fails in the TPaysyncLibrary
// constructor, with no fall-through to the next candidate.
std::string LibraryPath(const std::string& option) {
    if (!option.empty()) return option;
    if (const char* env = std::getenv("PAYSYNC_LIBRARY"); env && *env) return env;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, both paths stay empty and the folder-based candidates are
    // skipped.
    const std::filesystem::path beside = error ? std::filesystem::path() : self.parent_path() / "libpaysync.so";
    if (!beside.empty() && std::filesystem::exists(beside, error)) return beside.string();
#ifdef PAYSYNC_INSTALLED_LIBRARY
    // An installed paysync: the library of the same installation.
    if (!self.empty()) {
        const std::filesystem::path installed = self.parent_path() / PAYSYNC_INSTALLED_LIBRARY;
        if (std::filesystem::exists(installed, error)) return installed.lexically_normal().string();
    }
#endif
#ifdef PAYSYNC_BUILT_LIBRARY
    return PAYSYNC_BUILT_LIBRARY;
#else
    // With no executable folder known, the constructor turns this bare name into
    // "./libpaysync.so", in the current folder.
    return beside.empty() ? "libpaysync.so" : beside.string();
#endif
}

// A break is held back until more text follows, so leading and trailing breaks add no separator:
// "a  \r\n\tb\n" becomes "a; b".
std::string OneLine(const std::string& text) {
    std::string out;
    bool pendingBreak = false;
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be blanked by the
        // control-character test below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n' || c == '\r') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            pendingBreak = !out.empty();
            continue;
        }
        if (pendingBreak) {
            if (c == ' ' || c == '\t') continue;
            out += "; ";
            pendingBreak = false;
        }
        out += (c < 0x20 || c == 0x7F) ? ' ' : char(c);
    }
    return out;
}

TServerFailure TCallResult::Failure() const {
    return TServerFailure{ErrorText.empty() ? Raise : ErrorText, IscCode, SqlState};
}

TPaysyncLibrary::TPaysyncLibrary(const std::string& path) : fpath(path) {
    // A bare name would make dlopen search the system folders; a path
    // names a file.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a payment call.
    fhandle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fhandle == nullptr) {
        const char* why = dlerror();
        throw EFailure("cannot load the library " + path + ": " + (why ? why : "unknown reason") +
                       " (name it with --library or PAYSYNC_LIBRARY)");
    }
    // The destructor does not run when a constructor throws, so a missing symbol has to close the
    // handle here.
    auto lookUp = [this](auto& target, const char* symbol) {
        target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(dlsym(fhandle, symbol));
        if (target == nullptr) {
            dlclose(fhandle);
            fhandle = nullptr;
            throw EFailure("the library " + fpath + " has no entry point " + symbol);
        }
    };
    lookUp(fInitSyncDLL, "InitSyncDLL");
    lookUp(fTestDB, "TestDB");
    lookUp(fFreeSyncDll, "FreeSyncDll");
    lookUp(fSyncTaxInfoProc, "SyncTaxInfoProc");
    lookUp(fSinhTakeInfoProcbyDoc, "SinhTakeInfoProcbyDoc");
    lookUp(fSyncLastRaised, "SyncLastRaised");
    // These three are optional: a null pointer is kept and tested before use.
    fSetLogHook = reinterpret_cast<TSetLogHook>(dlsym(fhandle, "paysync_set_log_hook"));
    fLastFailureCodes = reinterpret_cast<TLastFailureCodes>(dlsym(fhandle, "paysync_last_failure_codes"));
    fLastOutcome = reinterpret_cast<TLastOutcome>(dlsym(fhandle, "paysync_last_outcome"));
}

TPaysyncLibrary::~TPaysyncLibrary() {
    if (fhandle == nullptr) return;
    // The library holds this object's address as the hook context, so the hook is withdrawn before
    // the object and its sink go.
    if (fSetLogHook && fsink) fSetLogHook(nullptr, nullptr);
    dlclose(fhandle);
}

void TPaysyncLibrary::SetLogSink(std::function<void(const std::string&)> sink) {
    if (fSetLogHook == nullptr)
        throw EFailure("--log: the library " + fpath + " has no log hook (paysync_set_log_hook)");
    // Stored before the hook is registered, so a line logged at once already finds its sink.
    fsink = std::move(sink);
    fSetLogHook(
        [](void* context, const char* line, size_t length) {
            auto* self = static_cast<TPaysyncLibrary*>(context);
            if (self->fsink) self->fsink(std::string(line, length));
        },
        this);
}

TCallResult TPaysyncLibrary::Finish(host::LongString& errorText) const {
    TCallResult result;
    result.ErrorText = errorText.str();
    host::LongString message;
    result.Raised = fSyncLastRaised(message.var()) != 0;
    result.Raise = message.str();
    if (fLastFailureCodes) {
        // Five SQLSTATE characters and a terminator; zeroed, so it reads as empty if nothing is
        // written.
        char state[6] = {};
        fLastFailureCodes(&result.IscCode, state);
        result.SqlState = state;
    }
    if (fLastOutcome) {
        char step[64] = {};
        char state[6] = {};
        result.Outcome = fLastOutcome(nullptr, state, step, sizeof step);
        result.Step = step;
        // A failure's SQLSTATE as the outcome says it (08007 for an unknown
        // commit, where the client says only that the connection was lost).
        if (!host::IsSuccess(host::Outcome(result.Outcome)) && state[0]) result.SqlState = state;
    }
    return result;
}

TCallResult TPaysyncLibrary::Init(const std::string& db, const std::string& user, const std::string& password) {
    host::LongString name(db), userName(user), pass(password), errorText;
    fInitSyncDLL(name.get(), userName.get(), pass.get(), 0, errorText.var());
    return Finish(errorText);
}

bool TPaysyncLibrary::Test() { return fTestDB() != 0; }

TCallResult TPaysyncLibrary::Free() {
    // FreeSyncDll has no error parameter, so Ok() depends on Raised alone here.
    host::LongString none;
    fFreeSyncDll();
    return Finish(none);
}

TCallResult TPaysyncLibrary::SyncTax(const host::TaxPayment& p) {
    host::LongString fnum(p.fnum), errorText;
    fSyncTaxInfoProc(p.toId, fnum.get(), p.writePayment, p.markCancelled, p.paidSum, p.dds, p.lihvi, p.fallSum,
                     p.fdate, p.fid, p.updateDocument, errorText.var());
    return Finish(errorText);
}

TCallResult TPaysyncLibrary::SyncDecree(int32_t documentId, const std::string& fnum, bool markCancelled,
                                        double paidSum, double fdate) {
    host::LongString number(fnum), errorText;
    // The zero arguments are fixed: callers of SyncDecree cannot supply those values.
    fSinhTakeInfoProcbyDoc(documentId, number.get(), markCancelled, paidSum, 0, 0, 0, fdate, 0, errorText.var());
    return Finish(errorText);
}

}  // namespace paysync::cli
