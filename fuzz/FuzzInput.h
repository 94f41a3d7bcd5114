// Turns a fuzzer's byte buffer into the values a target needs. Every read
// is defined for every input: a buffer that runs out gives zeros and empty
// texts, so each input maps to exactly one case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace paysync::fuzz {

class TFuzzInput {
public:
    TFuzzInput(const uint8_t* data, size_t size) : fdata(data), fsize(size) {}

    size_t Remaining() const { return fsize - fpos; }

    uint8_t Byte() { return fpos < fsize ? fdata[fpos++] : 0; }
    bool Bool() { return Byte() & 1; }

    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    uint64_t U64() { return uint64_t(U32()) << 32 | U32(); }

    /// 0..max inclusive.
    uint32_t Below(uint32_t max) { return max == 0 ? 0 : uint32_t(U32() % (uint64_t(max) + 1)); }

    /// One of the n choices 0..n-1, from a single byte (n at most 256).
    uint32_t Pick(uint32_t n) { return n <= 1 ? 0 : Byte() % n; }

    /// Any bit pattern: NaNs, infinities, subnormals, huge values.
    double RawDouble() {
        const uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    /// A text of up to maxLength bytes, any byte values.
    std::string Text(size_t maxLength) {
        size_t n = Below(uint32_t(maxLength));
        if (n > Remaining()) n = Remaining();
        std::string s(reinterpret_cast<const char*>(fdata + fpos), n);
        fpos += n;
        return s;
    }

    /// What is left of the buffer, as a text.
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(fdata + fpos), fsize - fpos);
        fpos = fsize;
        return s;
    }

private:
    const uint8_t* fdata;
    size_t fsize;
    size_t fpos = 0;
};

/// Stops the run with a message: the fuzzer reports it as a crash together
/// with the input that caused it.
[[noreturn]] void Fail(const std::string& what, const std::string& detail = {});

}  // namespace paysync::fuzz
