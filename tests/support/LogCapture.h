// Capturing the action log in tests: a fixed clock and every finished line.
#pragma once

#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace paysync::testsupport {

/// 19.12.2025 14:03:07.045, the time of the log's examples.
TDateTime ExampleTime();

/// While alive, the log reads its time from SetTime (ExampleTime at first)
/// and every line it finishes is kept. With switchOn the log is set up on
/// the debugger channel and switched on, as InitSyncDLL does; without, it
/// stays as at load. The destructor puts the log back as at load.
class TLogCapture {
public:
    explicit TLogCapture(bool switchOn = true);
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    void SetTime(TDateTime time);
    const std::vector<std::string>& Lines() const { return flines; }
    /// The lines without their time stamp and the " - : " after it: what
    /// the callers passed, in the layout of each operation.
    std::vector<std::string> Texts() const;
    void Clear() { flines.clear(); }

private:
    std::vector<std::string> flines;
};

}  // namespace paysync::testsupport
