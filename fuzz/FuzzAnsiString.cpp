// Fuzz target for the long strings: random sequences of the operations the
// library uses (copies, moves, appends, resizing, sub-strings, writing into
// a shared block, the boundary hand-overs, a host's `var` variable) on a few
// strings at once, each checked against a std::string after every step.
// After every step each block's reference count equals the number of
// strings holding it, and once the strings are gone no block is left.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/FuzzInput.h"
#include "rtl/AnsiString.h"

using namespace paysync;
using paysync::fuzz::Fail;
using paysync::fuzz::TFuzzInput;

namespace {

// Blocks handed out and not yet given back. Comparing it before and after an input shows a leak as
// well as a block freed twice.
int64_t gLive = 0;

void* CountingGet(int32_t size) {
    void* block = std::malloc(size_t(size));
    if (block) ++gLive;
    return block;
}
int32_t CountingFree(void* block) {
    --gLive;
    std::free(block);
    return 0;
}
// The count stays as it is, because a resized block is still one block, even if it moves.
void* CountingRealloc(void* block, int32_t size) { return std::realloc(block, size_t(size)); }

// A string in static storage, marked by a reference count of -1. Slots may share it freely, but
// its count must never be changed and it must not be freed.
constexpr TConstString kConstant("constant \"text\"");
constexpr int kSlots = 4;

// Each slot is paired with the std::string it should equal, and hostVar with hostModel. An
// operation changes both sides and then calls Check, which also covers the slots that should not
// have changed.
struct TState {
    AnsiString slot[kSlots];
    std::string model[kSlots];
    char* hostVar = nullptr;  // a host's string variable, given to AssignVar
    std::string hostModel;

    void Check(const char* step) const {
        // Counts the holders of each block by the address of its characters: if slots 0 and 2
        // share a block, its entry is 2 and its reference count must be 2. Empty strings have no
        // block and are left out.
        std::map<const char*, int> holders;
        for (int i = 0; i < kSlots; ++i) {
            if (slot[i].View() != model[i]) Fail(std::string(step) + ": text differs from its model", model[i]);
            if (slot[i].IsEmpty() != model[i].empty()) Fail(std::string(step) + ": empty string with a block");
            if (slot[i].c_str()[slot[i].Length()] != '\0') Fail(std::string(step) + ": no zero byte after the text");
            if (!slot[i].IsEmpty()) ++holders[slot[i].Data()];
        }
        if (hostVar) ++holders[hostVar];
        for (const auto& [data, count] : holders) {
            // The header lies directly before the characters, so index -1 from the text pointer
            // reaches it.
            const int32_t refs = reinterpret_cast<const TStrRec*>(data)[-1].refCount;
            if (data == kConstant.chars) {
                if (refs != -1) Fail(std::string(step) + ": the constant's count changed");
            } else if (refs != count) {
                Fail(std::string(step) + ": reference count " + std::to_string(refs) + " for " +
                     std::to_string(count) + " holders");
            }
        }
        // A null variable is the empty string. Otherwise the length comes from the header and not
        // from a search for the end, so zero bytes inside the text are compared too.
        const std::string host(hostVar ? hostVar : "", size_t(hostVar ? reinterpret_cast<TStrRec*>(hostVar)[-1].length : 0));
        if (host != hostModel) Fail(std::string(step) + ": the host variable differs from its model");
    }
};

void Run(TFuzzInput& in) {
    TState s;
    while (in.Remaining() > 0) {
        uint32_t op = in.Pick(12);
        const int i = int(in.Pick(kSlots)), j = int(in.Pick(kSlots)), k = int(in.Pick(kSlots));
        // Appending a string to itself doubles it: keep the texts small.
        if ((op == 3 || op == 8) && s.model[i].size() + s.model[j].size() + s.model[k].size() > 4096) op = 5;
        switch (op) {
            case 0: {
                const std::string text = in.Text(24);
                s.slot[i] = AnsiString(text);
                s.model[i] = text;
                s.Check("construct");
                break;
            }
            case 1:
                s.slot[i] = s.slot[j];
                s.model[i] = s.model[j];
                s.Check("copy");
                break;
            case 2:
                s.slot[i] = std::move(s.slot[j]);
                // A string moved onto itself must keep its text, so the model changes only for two
                // different slots; the source is then expected to be empty.
                if (i != j) {
                    s.model[i] = s.model[j];
                    s.model[j].clear();
                }
                s.Check("move");
                break;
            case 3:
                s.slot[i] += s.slot[j];
                s.model[i] += std::string(s.model[j]);
                s.Check("append");
                break;
            case 4: {
                const char c = char(in.Byte());
                s.slot[i] += c;
                s.model[i] += c;
                s.Check("append a character");
                break;
            }
            case 5: {
                // Lengths run from -2 to 61. Zero and below must give an empty string, and the
                // bytes added by growing must be zero, as the model's are.
                const int32_t n = int32_t(in.Pick(64)) - 2;
                s.slot[i].SetLength(n);
                if (n <= 0)
                    s.model[i].clear();
                else
                    s.model[i].resize(size_t(n), '\0');
                s.Check("SetLength");
                break;
            }
            case 6: {
                const int32_t start = int32_t(in.Pick(70)) - 5, count = int32_t(in.Pick(70)) - 5;
                s.slot[i] = s.slot[j].SubString(start, count);
                const std::string& m = s.model[j];
                // Positions count from 0, and a negative start uses up part of the count: start -3
                // with count 10 leaves the first 7 characters. The sum is kept in 64 bits, and a
                // start at or past the end gives an empty text.
                int64_t from = start, n = count;
                if (from < 0) {
                    n += from;
                    from = 0;
                }
                s.model[i] = (from >= int64_t(m.size()) || n <= 0) ? std::string() : m.substr(size_t(from), size_t(n));
                s.Check("SubString");
                break;
            }
            case 7: {
                // The block must belong to this slot alone before it is written to. If it were
                // still shared, the new byte would show up in another slot, whose model has not
                // changed, and Check would fail.
                char* p = s.slot[i].UniqueData();
                if (!p != s.model[i].empty()) Fail("UniqueData of an empty string gave characters, or the reverse");
                if (p) {
                    const size_t at = in.Byte() % s.model[i].size();
                    p[at] = char(in.Byte());
                    s.model[i][at] = p[at];
                }
                s.Check("write into UniqueData");
                break;
            }
            case 8:
                s.slot[i] = s.slot[j] + s.slot[k];
                s.model[i] = s.model[j] + s.model[k];
                s.Check("concatenate");
                break;
            case 9: {
                // A value handed over the boundary: shared, then given away
                // and taken over by another string.
                s.slot[i] = AnsiString::FromBoundary(s.slot[j].Data());
                s.model[i] = s.model[j];
                s.Check("FromBoundary");
                // Release gives up the pointer without lowering the count, and Adopt takes it
                // without raising it, so the reference moves from slot i to slot k. The model's
                // text is saved first because k may be the same slot as i.
                char* value = s.slot[i].Release();
                const std::string moved = s.model[i];
                s.model[i].clear();
                s.slot[k] = AnsiString::Adopt(value);
                s.model[k] = moved;
                s.Check("Release and Adopt");
                break;
            }
            case 10: {
                AssignVar(&s.hostVar, s.slot[j]);
                s.hostModel = s.model[j];
                // The host must get a block of its own with a count of 1, even when the source
                // slot is shared or holds the constant.
                if (s.hostVar && s.hostVar == s.slot[j].Data()) Fail("AssignVar shared the library's block");
                if (s.hostVar && reinterpret_cast<TStrRec*>(s.hostVar)[-1].refCount != 1)
                    Fail("AssignVar stored a string whose count is not 1");
                s.Check("AssignVar");
                break;
            }
            default:
                s.slot[i] = AnsiString(kConstant);
                s.model[i] = "constant \"text\"";
                s.Check("constant");
                break;
        }
    }
    // hostVar is a plain pointer that no destructor frees. The temporary string takes over its
    // reference and gives it back at the end of the statement; without this the block would count
    // as leaked.
    AnsiString::Adopt(s.hostVar);
    s.hostVar = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Installed before the first input, so that the blocks of a run are both obtained and freed
    // through the counting functions.
    SetMemoryManager({CountingGet, CountingFree, CountingRealloc});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The inner scope ends the run's objects before the counter is read again, so strings still in
    // use are not mistaken for leaks.
    const int64_t before = gLive;
    {
        TFuzzInput in(data, size);
        Run(in);
    }
    if (gLive != before) Fail("string blocks left alive: " + std::to_string(gLive - before));
    return 0;
}
