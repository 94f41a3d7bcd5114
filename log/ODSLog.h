// The action log: one time-stamped line per event the library reports about
// itself, to the debugger output channel (the system log on Linux) or to an
// append-only file. Off until InitSyncDLL switches it on.
#pragma once

#include <cstdint>

#include "rtl/AnsiString.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace paysync {

enum TLogAction : int32_t {
    laUnknown = 0,
    laEnterIn = 1,
    laExit = 2,
    laFinishSuccessfully = 3,
    laFinishWithError = 4,
    laCreated = 5,
    laDestroyed = 6,
};

/// Indexed by TLogAction; every text begins with a blank.
extern const char* const ActionTexts[7];

/// While false the four writing operations do nothing.
extern bool LogEnabled;
/// Full path of the log file in file mode; empty until then.
extern AnsiString LogFileName;

/// Chooses the output: the debugger channel (ToFile false) or a file named
/// SYmmdd-hns.log in the user's folder or "c:\" (see ODSLog.cpp).
void InitLog(bool ToFile, bool InUserProfile);

/// Whether a line written now would reach anyone: the log is on, an output
/// is chosen and can take it (on Linux the system log needs its socket), or
/// a test hook is set. The writing operations build no line otherwise; a
/// caller that builds a text only for the log asks first.
bool LogListening() noexcept;

/// The four writing operations: one line each while LogListening() is
/// true. They raise nothing: a line that cannot be built or
/// delivered is dropped.
void LogMsg(const AnsiString& Msg) noexcept;
void LogInfo(const AnsiString& Where, const AnsiString& Info) noexcept;
void LogException(const AnsiString& Where, const Exception& E) noexcept;
void LogAction(const AnsiString& Name, int32_t Action) noexcept;

/// The two outputs; only the log calls them.
void WriteDebugOutput(const AnsiString& Line);
void WriteLogFile(const AnsiString& Line);

/// Internal hooks for tests and development hosts; not exported to the
/// cash desk.
namespace logtesting {
/// Called with every finished line, in addition to the chosen output.
using TLineHook = void (*)(void* context, const AnsiString& line);
void SetLineHook(TLineHook hook, void* context);
/// Replaces Now for time stamps and file names; null restores Now.
void SetClock(TDateTime (*clock)());
/// Forgets the chosen output and switches the log off, as at load.
void Reset();
}  // namespace logtesting

}  // namespace paysync
