// The host's long string: a reference-counted single-byte string whose block
// layout is the one that crosses the library boundary.
//
//   block:  int32 refCount | int32 length | length characters | zero byte
//   value:  pointer to the first character, or null for the empty string
//
// A reference count of -1 marks a constant: it is never changed or freed.
// Blocks come from a replaceable memory manager (the C allocator unless a
// boundary plugs the host's in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace paysync {

/// The three operations every string block comes from. GetMem returns null
/// when out of memory; FreeMem returns 0 on success.
struct TMemoryManager {
    void* (*GetMem)(int32_t size);
    int32_t (*FreeMem)(void* block);
    void* (*ReallocMem)(void* block, int32_t size);
};

/// Replaces the memory manager. Call it before any string is made: blocks
/// made by one manager must be freed by the same one.
void SetMemoryManager(const TMemoryManager& manager) noexcept;
const TMemoryManager& GetMemoryManager() noexcept;

/// Header that precedes the characters of every block.
struct TStrRec {
    int32_t refCount;
    int32_t length;
};

/// A compile-time constant in the boundary layout (count -1), for texts that
/// are handed out without ever being copied or freed.
template <size_t N>
struct TConstString {
    TStrRec rec;
    char chars[N];
    constexpr TConstString(const char (&text)[N]) : rec{-1, int32_t(N - 1)}, chars{} {
        for (size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
};

/// Owns one reference on a block (or nothing, when empty). Copies share the
/// block; writers copy it first when it is shared (copy on write).
class AnsiString {
public:
    AnsiString() noexcept = default;
    AnsiString(const char* zeroTerminated);
    AnsiString(const char* chars, size_t length);
    AnsiString(std::string_view text) : AnsiString(text.data(), text.size()) {}
    AnsiString(const std::string& text) : AnsiString(text.data(), text.size()) {}
    template <size_t N>
    AnsiString(const TConstString<N>& constant) noexcept : fdata(const_cast<char*>(constant.chars)) {
        if (constant.rec.length == 0) fdata = nullptr;
    }
    /// A constant must outlive every string made from it.
    template <size_t N>
    AnsiString(const TConstString<N>&&) = delete;
    AnsiString(const AnsiString& other) noexcept;
    AnsiString(AnsiString&& other) noexcept : fdata(other.fdata) { other.fdata = nullptr; }
    AnsiString& operator=(const AnsiString& other) noexcept;
    AnsiString& operator=(AnsiString&& other) noexcept;
    ~AnsiString();

    /// Takes one reference on a boundary value (a positive count goes up by
    /// one, a constant stays as it is) and shares its block.
    static AnsiString FromBoundary(char* value) noexcept;
    /// Takes over a reference that the caller holds on a boundary value,
    /// without adding one.
    static AnsiString Adopt(char* value) noexcept;
    /// Gives the held reference away as a boundary value (null when empty);
    /// this object becomes empty.
    char* Release() noexcept;
    /// The boundary value, still owned by this object.
    char* Data() const noexcept { return fdata; }

    const char* c_str() const noexcept { return fdata ? fdata : ""; }
    int32_t Length() const noexcept { return fdata ? Rec()->length : 0; }
    bool IsEmpty() const noexcept { return fdata == nullptr; }
    std::string_view View() const noexcept { return {c_str(), size_t(Length())}; }
    std::string ToStd() const { return std::string(View()); }
    /// 0-based, unchecked beyond the terminating zero.
    char operator[](int32_t index) const noexcept { return c_str()[index]; }

    /// Makes the block this object's own (copying it when shared or constant)
    /// and returns its characters for writing.
    char* UniqueData();
    /// Resizes; new characters are zero bytes. SetLength(0) empties.
    void SetLength(int32_t length);
    /// 0-based start; clipped to the string.
    AnsiString SubString(int32_t start, int32_t count) const;

    AnsiString& operator+=(const AnsiString& tail);
    AnsiString& operator+=(char c);
    friend AnsiString operator+(const AnsiString& a, const AnsiString& b);
    friend bool operator==(const AnsiString& a, const AnsiString& b) noexcept { return a.View() == b.View(); }

    /// The block's reference count; 0 for the empty string.
    int32_t RefCount() const noexcept { return fdata ? Rec()->refCount : 0; }

private:
    TStrRec* Rec() const noexcept { return reinterpret_cast<TStrRec*>(fdata) - 1; }
    static char* NewBlock(int32_t length);
    static void AddRef(char* value) noexcept;
    static void DropRef(char* value) noexcept;

    char* fdata = nullptr;
};

/// Stores Value in a host's `var` string: gives back the reference the
/// variable held and stores a new string of count 1 that the host owns.
void AssignVar(char** variable, const AnsiString& value);

/// Letter case ignored (ASCII and the Cyrillic letters of Windows-1251).
int CompareText(const AnsiString& a, const AnsiString& b) noexcept;
bool SameText(const AnsiString& a, const AnsiString& b) noexcept;

}  // namespace paysync
