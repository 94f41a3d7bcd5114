// A string memory manager for tests: every block the long strings get goes
// through it, so a test can see how many are live, catch a block freed twice
// or by the wrong manager, and make the next allocation fail.
#pragma once

#include <cstdint>

namespace paysync::testsupport {

/// Installs the counting manager (it forwards to the C allocator). The test
/// main does this before any string is made.
void InstallCountingMemory();

/// Blocks handed out and not yet freed.
int64_t LiveBlocks();
/// FreeMem or ReallocMem calls with a pointer this manager never handed out
/// (or had already freed).
int64_t ForeignFrees();
/// GetMem calls so far (ReallocMem counts as neither).
int64_t TotalGets();

/// The next `count` GetMem/ReallocMem calls fail as when out of memory.
void FailNextAllocations(int count);

}  // namespace paysync::testsupport
