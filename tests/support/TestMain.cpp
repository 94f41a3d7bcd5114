// The main of every test program: gives the process its own temporary and
// Firebird lock folders (removed at the end) before anything opens a
// database, installs the counting string memory manager before anything
// makes a string, and after each test (fixture torn down) fails it if it
// left a string block alive or freed a foreign one.
#include <gtest/gtest.h>

#include "tests/support/CountingMemory.h"
#include "tests/support/TestEnvironment.h"

namespace {

class TStringBlockCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        paysync::testsupport::FailNextAllocations(0);
        fliveAtStart = paysync::testsupport::LiveBlocks();
        fforeignAtStart = paysync::testsupport::ForeignFrees();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        paysync::testsupport::FailNextAllocations(0);
        const int64_t leaked = paysync::testsupport::LiveBlocks() - fliveAtStart;
        const int64_t foreign = paysync::testsupport::ForeignFrees() - fforeignAtStart;
        EXPECT_EQ(leaked, 0) << "string blocks still alive after the test";
        EXPECT_EQ(foreign, 0) << "string blocks freed that the memory manager never handed out";
    }

private:
    int64_t fliveAtStart = 0;
    int64_t fforeignAtStart = 0;
};

}  // namespace

// LeakSanitizer's scan of thread-local storage can crash on the engine's
// dynamically loaded modules at exit; nothing of ours keeps blocks reachable
// only from thread-local storage.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

int main(int argc, char** argv) {
    paysync::testsupport::SetUpProcessEnvironment();
    paysync::testsupport::InstallCountingMemory();
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the result printer, so it runs before the printer
    // reports the test's end and its failures belong to the test.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TStringBlockCheck);
    const int result = RUN_ALL_TESTS();
    paysync::testsupport::TearDownProcessEnvironment();
    return result;
}
