// The counting string memory manager and the check, run after every test,
// that the test left no string block behind.
#include "tests/support/CountingMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "rtl/AnsiString.h"

namespace paysync::testsupport {
namespace {

struct TState {
    std::mutex lock;
    std::unordered_set<void*> live;
    int64_t foreign = 0;
    int64_t gets = 0;
    int failNext = 0;
};

TState& State() {
    static TState* state = new TState;  // never destroyed: strings may outlive static destructors
    return *state;
}

bool ShouldFail(TState& s) {
    if (s.failNext <= 0) return false;
    --s.failNext;
    return true;
}

void* CountingGet(int32_t size) {
    TState& s = State();
    std::lock_guard guard(s.lock);
    ++s.gets;
    if (size <= 0 || ShouldFail(s)) return nullptr;
    void* block = std::malloc(size_t(size));
    if (block) s.live.insert(block);
    return block;
}

int32_t CountingFree(void* block) {
    TState& s = State();
    std::lock_guard guard(s.lock);
    if (s.live.erase(block) == 0) {
        ++s.foreign;  // not ours: leave it alone rather than corrupt the heap
        return 1;
    }
    std::free(block);
    return 0;
}

void* CountingRealloc(void* block, int32_t size) {
    TState& s = State();
    std::lock_guard guard(s.lock);
    if (s.live.count(block) == 0) {
        ++s.foreign;
        return nullptr;
    }
    if (size <= 0 || ShouldFail(s)) return nullptr;
    void* moved = std::realloc(block, size_t(size));
    if (!moved) return nullptr;
    s.live.erase(block);
    s.live.insert(moved);
    return moved;
}

}  // namespace

void InstallCountingMemory() { SetMemoryManager({CountingGet, CountingFree, CountingRealloc}); }

int64_t LiveBlocks() {
    std::lock_guard guard(State().lock);
    return int64_t(State().live.size());
}

int64_t ForeignFrees() {
    std::lock_guard guard(State().lock);
    return State().foreign;
}

int64_t TotalGets() {
    std::lock_guard guard(State().lock);
    return State().gets;
}

void FailNextAllocations(int count) {
    std::lock_guard guard(State().lock);
    State().failNext = count;
}

}  // namespace paysync::testsupport
