// Long-string blocks: allocation through the current memory manager,
// reference counting, copy on write.
#include "rtl/AnsiString.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace paysync {
namespace {

// Keeps string values as a pointer to the first character, with the reference count and length in
// a header just before it and null for the empty string. The constructors that copy text and the
// operations that need a block of their own get it from NewBlock; copies share a block through
// AddRef, and DropRef hands it back when the last reference goes. Writers first make sure that
// they hold the sole reference. Blocks come from and return to gManager, the state shared by all
// strings. CompareText and SameText work on the bytes through an upper-case table.
void* CGetMem(int32_t size) { return std::malloc(size_t(size)); }
int32_t CFreeMem(void* block) {
    std::free(block);
    return 0;
}
void* CReallocMem(void* block, int32_t size) { return std::realloc(block, size_t(size)); }

// Initialised with constants, so strings built by other files' global constructors already find a
// working manager.
TMemoryManager gManager{CGetMem, CFreeMem, CReallocMem};

constexpr int32_t kHeader = int32_t(sizeof(TStrRec));
// Keeps kHeader + length + 1 within int32: with an 8-byte header the limit is 2147483638, and 8 +
// 2147483638 + 1 is exactly 2147483647.
constexpr int32_t kMaxLength = 0x7FFFFFFF - kHeader - 1;

// The value must not be null; callers test for that first.
TStrRec* RecOf(char* value) { return reinterpret_cast<TStrRec*>(value) - 1; }

// The count of a block the host may share with threads of its own: its
// run-time library changes counts with locked instructions, so ours are
// atomic too.
std::atomic_ref<int32_t> CountOf(TStrRec* rec) { return std::atomic_ref<int32_t>(rec->refCount); }

// Capital letter of each Windows-1251 code: ASCII, the Russian alphabet and
// the other Cyrillic letters of the code page (Serbian, Macedonian,
// Ukrainian, Belarusian).
constexpr std::array<unsigned char, 256> MakeUpperTable() {
    std::array<unsigned char, 256> upper{};
    for (int c = 0; c < 256; ++c) upper[size_t(c)] = (unsigned char)c;
    for (int c = 'a'; c <= 'z'; ++c) upper[size_t(c)] = (unsigned char)(c - 32);
    for (int c = 0xE0; c <= 0xFF; ++c) upper[size_t(c)] = (unsigned char)(c - 32);
    // Lower-case code first, capital second. None of these lies 32 above its capital, so the loops
    // above cannot cover them.
    constexpr unsigned char pairs[][2] = {
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
        {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5}, {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2},
        {0xBE, 0xBD},
    };
    for (const auto& pair : pairs) upper[pair[0]] = pair[1];
    return upper;
}
constexpr std::array<unsigned char, 256> kUpper = MakeUpperTable();

unsigned char FoldCase(unsigned char c) { return kUpper[c]; }

}  // namespace

// Blocks are released through the manager in place at that moment, not the one that made them.
void SetMemoryManager(const TMemoryManager& manager) noexcept { gManager = manager; }
const TMemoryManager& GetMemoryManager() noexcept { return gManager; }

// Returns a block with count 1 and the final zero set; the characters before it are uninitialised
// and the caller must fill them.
char* AnsiString::NewBlock(int32_t length) {
    if (length < 0 || length > kMaxLength) throw std::bad_alloc();
    void* block = gManager.GetMem(kHeader + length + 1);
    if (!block) throw std::bad_alloc();
    auto* rec = static_cast<TStrRec*>(block);
    rec->refCount = 1;
    rec->length = length;
    char* chars = reinterpret_cast<char*>(rec + 1);
    chars[length] = '\0';
    return chars;
}

void AnsiString::AddRef(char* value) noexcept {
    if (!value) return;
    const auto count = CountOf(RecOf(value));
    // Relaxed order is enough because the caller's own reference keeps the block alive. Constants
    // have count -1 and are skipped.
    if (count.load(std::memory_order_relaxed) > 0) count.fetch_add(1, std::memory_order_relaxed);
}

void AnsiString::DropRef(char* value) noexcept {
    if (!value) return;
    TStrRec* rec = RecOf(value);
    const auto count = CountOf(rec);
    // fetch_sub returns the count before the change, so 1 means this was the last reference. The
    // acquire-release order makes other threads' earlier use of the block finish before it is
    // freed.
    if (count.load(std::memory_order_relaxed) > 0 && count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        gManager.FreeMem(rec);
}

AnsiString::AnsiString(const char* zeroTerminated)
    : AnsiString(zeroTerminated, zeroTerminated ? std::strlen(zeroTerminated) : 0) {}

AnsiString::AnsiString(const char* chars, size_t length) {
    // Tested before chars is touched, so a null pointer with length 0 gives the empty string.
    if (length == 0) return;
    // Must come before the narrowing cast: with a 64-bit size_t, 4294967301 would turn into 5.
    if (length > size_t(kMaxLength)) throw std::bad_alloc();
    fdata = NewBlock(int32_t(length));
    std::memcpy(fdata, chars, length);
}

AnsiString::AnsiString(const AnsiString& other) noexcept : fdata(other.fdata) { AddRef(fdata); }

AnsiString& AnsiString::operator=(const AnsiString& other) noexcept {
    // Adding before dropping keeps self-assignment correct: a count of 1 goes to 2 and back, where
    // the other order would free the block first.
    AddRef(other.fdata);
    DropRef(fdata);
    fdata = other.fdata;
    return *this;
}

AnsiString& AnsiString::operator=(AnsiString&& other) noexcept {
    if (this != &other) {
        DropRef(fdata);
        fdata = other.fdata;
        other.fdata = nullptr;
    }
    return *this;
}

AnsiString::~AnsiString() { DropRef(fdata); }

AnsiString AnsiString::FromBoundary(char* value) noexcept {
    AnsiString s;
    AddRef(value);
    s.fdata = value;
    return s;
}

AnsiString AnsiString::Adopt(char* value) noexcept {
    AnsiString s;
    s.fdata = value;
    return s;
}

// Clearing fdata stops the destructor from dropping the reference that the caller now holds.
char* AnsiString::Release() noexcept {
    char* value = fdata;
    fdata = nullptr;
    return value;
}

char* AnsiString::UniqueData() {
    if (!fdata) return nullptr;
    // Any count but 1 leads to a copy, constants at -1 included.
    if (CountOf(Rec()).load(std::memory_order_acquire) != 1) {
        const int32_t length = Rec()->length;
        char* copy = NewBlock(length);
        std::memcpy(copy, fdata, size_t(length));
        DropRef(fdata);
        fdata = copy;
    }
    return fdata;
}

void AnsiString::SetLength(int32_t length) {
    if (length <= 0) {
        DropRef(fdata);
        fdata = nullptr;
        return;
    }
    const int32_t old = Length();
    if (fdata && CountOf(Rec()).load(std::memory_order_acquire) == 1) {
        if (length > kMaxLength) throw std::bad_alloc();
        // The block may move, so character pointers taken earlier become invalid. The C realloc
        // leaves the old block intact on failure, and fdata then still points to it.
        void* block = gManager.ReallocMem(Rec(), kHeader + length + 1);
        if (!block) throw std::bad_alloc();
        fdata = reinterpret_cast<char*>(static_cast<TStrRec*>(block) + 1);
        Rec()->length = length;
    } else {
        char* copy = NewBlock(length);
        std::memcpy(copy, c_str(), size_t(old < length ? old : length));
        DropRef(fdata);
        fdata = copy;
    }
    if (length > old) std::memset(fdata + old, 0, size_t(length - old));
    fdata[length] = '\0';
}

AnsiString AnsiString::SubString(int32_t start, int32_t count) const {
    const int32_t length = Length();
    // A negative start uses up part of count: start -2 with count 5 becomes start 0 with count 3.
    if (start < 0) {
        count += start;
        start = 0;
    }
    if (start >= length || count <= 0) return {};
    // Comparing with length - start avoids the overflow that start + count could cause for a huge
    // count.
    if (count > length - start) count = length - start;
    if (start == 0 && count == length) return *this;
    return AnsiString(fdata + start, size_t(count));
}

AnsiString& AnsiString::operator+=(const AnsiString& tail) {
    const int32_t add = tail.Length();
    if (add == 0) return *this;
    if (!fdata) return *this = tail;
    const int32_t old = Length();
    if (add > kMaxLength - old) throw std::bad_alloc();
    // With tail the same string, this extra reference makes the count at least 2, so SetLength
    // copies instead of reallocating and the old characters stay readable.
    const AnsiString keep(tail);  // tail may be this very string
    SetLength(old + add);
    std::memcpy(fdata + old, keep.c_str(), size_t(add));
    return *this;
}

AnsiString& AnsiString::operator+=(char c) { return *this += AnsiString(&c, 1); }

AnsiString operator+(const AnsiString& a, const AnsiString& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    if (b.Length() > kMaxLength - a.Length()) throw std::bad_alloc();
    AnsiString result;
    result.fdata = AnsiString::NewBlock(a.Length() + b.Length());
    std::memcpy(result.fdata, a.c_str(), size_t(a.Length()));
    std::memcpy(result.fdata + a.Length(), b.c_str(), size_t(b.Length()));
    return result;
}

// The copy is complete before the old reference is dropped, so value may share the variable's
// block, and a failed allocation leaves the variable unchanged.
void AssignVar(char** variable, const AnsiString& value) {
    // A new block of count 1 for the host; never the library's shared one.
    AnsiString fresh(value.c_str(), size_t(value.Length()));
    const AnsiString previous = AnsiString::Adopt(*variable);  // given back on return
    *variable = fresh.Release();
}

int CompareText(const AnsiString& a, const AnsiString& b) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(a.c_str());
    const auto* q = reinterpret_cast<const unsigned char*>(b.c_str());
    const int32_t n = a.Length() < b.Length() ? a.Length() : b.Length();
    for (int32_t i = 0; i < n; ++i) {
        const int d = int(FoldCase(p[i])) - int(FoldCase(q[i]));
        if (d != 0) return d;
    }
    // With equal beginnings the shorter text comes first: "ab" against "ABC" gives 2 - 3 = -1.
    return a.Length() - b.Length();
}

bool SameText(const AnsiString& a, const AnsiString& b) noexcept {
    return a.Length() == b.Length() && CompareText(a, b) == 0;
}

}  // namespace paysync
