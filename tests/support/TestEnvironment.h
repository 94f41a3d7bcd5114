// What each test process gets before any test runs: a temporary folder of
// its own and a Firebird lock folder inside it, removed when the process ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace paysync::testsupport {

/// Makes the process's temporary folder (mode 0711, so a server running as
/// another user can reach folders made open inside it), points TMPDIR at it
/// and FIREBIRD_LOCK at its "lock" folder. Call before the client library
/// is first used; a second call does nothing.
void SetUpProcessEnvironment();

/// Stops the shared server and removes the temporary folder.
void TearDownProcessEnvironment();

/// The process's temporary folder (set up on first use).
const std::filesystem::path& TempFolder();

/// A name no other call in this process returns: stem (the running test's
/// name when empty), made safe for a file name, and a sequence number.
std::string UniqueName(std::string_view stem = {});

}  // namespace paysync::testsupport
