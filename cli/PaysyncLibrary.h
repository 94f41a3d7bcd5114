// libpaysync.so loaded at run time, as a cash desk loads the library: the
// entry points looked up by name, called through the long-string helpers
// of include/paysync.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/Failures.h"
#include "include/paysync.h"

namespace paysync::cli {

/// Where the library is looked for: the --library path, else
/// PAYSYNC_LIBRARY, else libpaysync.so in the folder of the executable,
/// else the library of the same installation (lib/ beside bin/), else (a
/// build tree) the library built with it.
std::string LibraryPath(const std::string& option);

/// What a call of one of the payment procedures left behind.
struct TCallResult {
    std::string ErrorText;  ///< the call's ErrorText
    bool Raised = false;    ///< the call raised a failure to the host
    std::string Raise;      ///< its message
    int32_t IscCode = 0;    ///< of the client failure behind it, 0 when none
    std::string SqlState;   ///< of the client failure behind it, empty when none
    /// The call's outcome (a PAYSYNC_OUTCOME_* number); -1 from a library
    /// that does not tell it.
    int32_t Outcome = -1;
    std::string Step;  ///< the step a failure came from, when the library tells it
    bool Ok() const { return ErrorText.empty() && !Raised; }
    /// The failure for the user: ErrorText, else the raised message, with
    /// the codes.
    TServerFailure Failure() const;
};

/// The loaded library; unloaded by the destructor. Move-only.
class TPaysyncLibrary {
public:
    /// Throws EFailure when the file cannot be loaded or lacks one of the
    /// six entry points.
    explicit TPaysyncLibrary(const std::string& path);
    ~TPaysyncLibrary();
    TPaysyncLibrary(const TPaysyncLibrary&) = delete;
    TPaysyncLibrary& operator=(const TPaysyncLibrary&) = delete;

    /// Each finished log line, with its time stamp, goes to `sink` (bytes
    /// as the library wrote them). Throws EFailure when this library has no
    /// log hook.
    void SetLogSink(std::function<void(const std::string&)> sink);

    /// InitSyncDLL; returns ErrorText (empty on success) and sets raised.
    TCallResult Init(const std::string& db, const std::string& user, const std::string& password);
    bool Test();
    TCallResult Free();
    TCallResult SyncTax(const host::TaxPayment& payment);
    TCallResult SyncDecree(int32_t documentId, const std::string& fnum, bool markCancelled, double paidSum,
                           double fdate);

    const std::string& Path() const { return fpath; }

private:
    TCallResult Finish(host::LongString& errorText) const;

    std::string fpath;
    void* fhandle = nullptr;
    decltype(&::InitSyncDLL) fInitSyncDLL = nullptr;
    decltype(&::TestDB) fTestDB = nullptr;
    decltype(&::FreeSyncDll) fFreeSyncDll = nullptr;
    decltype(&::SyncTaxInfoProc) fSyncTaxInfoProc = nullptr;
    decltype(&::SinhTakeInfoProcbyDoc) fSinhTakeInfoProcbyDoc = nullptr;
    decltype(&::SyncLastRaised) fSyncLastRaised = nullptr;
    using TLastFailureCodes = uint8_t (*)(int32_t*, char*);
    TLastFailureCodes fLastFailureCodes = nullptr;  // older libraries lack it
    using TLastOutcome = int32_t (*)(int32_t*, char*, char*, size_t);
    TLastOutcome fLastOutcome = nullptr;  // older libraries lack it
    using TSetLogHook = void (*)(void (*)(void*, const char*, size_t), void*);
    TSetLogHook fSetLogHook = nullptr;
    std::function<void(const std::string&)> fsink;
};

/// A text as one line: line breaks (and the blanks around them) become
/// "; ", other control characters a blank.
std::string OneLine(const std::string& text);

}  // namespace paysync::cli
