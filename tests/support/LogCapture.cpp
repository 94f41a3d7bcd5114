// The log capture's hook and clock.
#include "tests/support/LogCapture.h"

#include "log/ODSLog.h"

namespace paysync::testsupport {
namespace {

// Kept outside the class because the clock hook is a plain function without a context; all
// captures share it.
TDateTime gTime = 0;

TDateTime FixedClock() { return gTime; }

void KeepLine(void* context, const AnsiString& line) {
    static_cast<std::vector<std::string>*>(context)->push_back(line.ToStd());
}

}  // namespace

TDateTime ExampleTime() { return EncodeDateTime(2025, 12, 19, 14, 3, 7, 45); }

// The clock and the hook are in place before the log is switched on. The hook keeps the address of
// flines, so the object must stay where it is.
TLogCapture::TLogCapture(bool switchOn) {
    logtesting::Reset();
    gTime = ExampleTime();
    logtesting::SetClock(FixedClock);
    logtesting::SetLineHook(KeepLine, &flines);
    if (switchOn) {
        InitLog(false, false);
        LogEnabled = true;
    }
}

TLogCapture::~TLogCapture() {
    logtesting::SetLineHook(nullptr, nullptr);
    logtesting::SetClock(nullptr);
    logtesting::Reset();
}

void TLogCapture::SetTime(TDateTime time) { gTime = time; }

std::vector<std::string> TLogCapture::Texts() const {
    std::vector<std::string> texts;
    constexpr size_t kStamp = 24;
    const std::string separator = " - : ";
    for (const std::string& line : flines) {
        // The separator is 5 characters long, so text starts at 24 + 5 = 29. A line that is
        // shorter or lacks the separator there is returned whole.
        const bool laidOut =
            line.size() >= kStamp + separator.size() && line.compare(kStamp, separator.size(), separator) == 0;
        texts.push_back(laidOut ? line.substr(kStamp + separator.size()) : line);
    }
    return texts;
}

}  // namespace paysync::testsupport
