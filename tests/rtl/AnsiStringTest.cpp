// Long strings: the block layout seen from the boundary, reference counts on
// every way out, constants, copy on write, var parameters and allocation
// failures. The test main checks after every test that no block is left.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "rtl/AnsiString.h"
#include "rtl/Exception.h"
#include "tests/support/CountingMemory.h"

namespace paysync {
namespace {

using testsupport::FailNextAllocations;
using testsupport::LiveBlocks;
using testsupport::TotalGets;

// Reads the header the way a host does: raw 32-bit words before the chars.
int32_t CountOf(const char* value) {
    // The count is the 32-bit word 8 bytes before the first character. value must not be null, so
    // the data of an empty string cannot be passed here.
    int32_t count;
    std::memcpy(&count, value - 8, 4);
    return count;
}
int32_t LengthOf(const char* value) {
    int32_t length;
    std::memcpy(&length, value - 4, 4);
    return length;
}

// Forwards to the manager installed before it and remembers the last block
// handed out, to show where the header and characters lie in it.
class TRecordingMemory {
public:
    // sInner is filled before Get is installed, because Get calls through it. Only allocation is
    // intercepted: frees and reallocations go straight to the outer manager, so blocks made before
    // and during the recording can be freed at either time.
    TRecordingMemory() : fouter(GetMemoryManager()) {
        sInner = fouter;
        SetMemoryManager({Get, sInner.FreeMem, sInner.ReallocMem});
    }
    ~TRecordingMemory() { SetMemoryManager(fouter); }
    static inline void* sLastBlock = nullptr;
    static inline int32_t sLastSize = 0;

private:
    // Has no object to work on, so the inner manager and the last block are static. One recorder
    // at a time: a second one would store Get itself in sInner and recurse without end.
    static void* Get(int32_t size) {
        sLastSize = size;
        return sLastBlock = sInner.GetMem(size);
    }
    static inline TMemoryManager sInner{};
    TMemoryManager fouter;
};

TEST(AnsiStringLayout, BlockIsCountLengthCharsAndZeroFromTheMemoryManager) {
    // Declared before the string, so it is destroyed after it and the string's block is freed
    // before the outer manager returns.
    const TRecordingMemory recording;
    const AnsiString s("abc");
    ASSERT_NE(s.Data(), nullptr);
    // The characters start 8 bytes into the block, after the count and the length. For "abc" the
    // size asked for is 8 + 3 + 1 = 12.
    EXPECT_EQ(static_cast<void*>(s.Data() - 8), TRecordingMemory::sLastBlock);
    EXPECT_EQ(TRecordingMemory::sLastSize, 8 + 3 + 1);
    EXPECT_EQ(CountOf(s.Data()), 1);
    EXPECT_EQ(LengthOf(s.Data()), 3);
    EXPECT_EQ(std::memcmp(s.Data(), "abc", 4), 0);  // with the zero byte
}

TEST(AnsiStringLayout, AnyBytesKeptWithTheirLength) {
    const char bytes[] = {'a', '\0', char(0xC0), char(0xFF), 'z'};
    // The length is given explicitly; looking for the zero byte would stop after 'a' and find 1
    // instead of 5.
    const AnsiString s(bytes, sizeof bytes);
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(LengthOf(s.Data()), 5);
    EXPECT_EQ(std::memcmp(s.Data(), bytes, sizeof bytes), 0);
    EXPECT_EQ(s.Data()[5], '\0');
}

TEST(AnsiStringLayout, EmptyIsNullAndTakesNoBlock) {
    const int64_t gets = TotalGets();
    const AnsiString fromNothing, fromEmptyText(""), fromNull(static_cast<const char*>(nullptr)),
        fromStd{std::string()}, fromZeroLength("abc", 0);
    for (const AnsiString* s : {&fromNothing, &fromEmptyText, &fromNull, &fromStd, &fromZeroLength}) {
        EXPECT_EQ(s->Data(), nullptr);
        EXPECT_EQ(s->Length(), 0);
        // c_str() still gives a zero-terminated text where Data() is null, so its result can go to
        // C functions without a null check.
        EXPECT_STREQ(s->c_str(), "");
    }
    EXPECT_EQ(TotalGets(), gets);
}

TEST(AnsiStringCounts, CopiesShareOneBlockAndGiveTheirReferenceBack) {
    const int64_t live = LiveBlocks();
    AnsiString a("text");
    {
        const AnsiString b(a);
        AnsiString c;
        c = b;
        EXPECT_EQ(b.Data(), a.Data());
        EXPECT_EQ(c.Data(), a.Data());
        EXPECT_EQ(CountOf(a.Data()), 3);
        c = c;  // self-assignment keeps the reference
        EXPECT_EQ(CountOf(a.Data()), 3);
    }
    EXPECT_EQ(CountOf(a.Data()), 1);

    AnsiString moved(std::move(a));
    EXPECT_EQ(a.Data(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(CountOf(moved.Data()), 1);
    AnsiString other("other");
    // Two blocks are live before this step, "text" and "other". The move frees the second and
    // takes over the first, hence live + 1.
    other = std::move(moved);  // gives back "other"'s only reference
    EXPECT_EQ(LiveBlocks(), live + 1);
    other = AnsiString();
    EXPECT_EQ(LiveBlocks(), live);
}

// What an entry point does with a by-value string: take a reference on
// entry, give it back on whichever way it leaves.
enum class TExit { Normal, Early, Raise, RaiseOther };
// value stays the host's. FromBoundary adds a reference of its own, so during is 2 for a host
// string with count 1, and the destructor of arg takes it off again, also when an exception
// unwinds the stack.
int32_t UseArgument(char* value, TExit exit) {
    const AnsiString arg = AnsiString::FromBoundary(value);
    const int32_t during = arg.RefCount();
    if (exit == TExit::Early) return during;
    if (exit == TExit::Raise) throw Exception("failed with " + arg);
    if (exit == TExit::RaiseOther) throw std::runtime_error("not an Exception");
    AnsiString copy = arg + "!";
    return during;
}

TEST(AnsiStringCounts, BoundaryArgumentGivenBackOnEveryWayOut) {
    AnsiString host("arg");  // the host's variable, count 1
    char* value = host.Data();
    // The two raising exits return no number to compare; for them the check that matters is the
    // count of 1 after the handler.
    for (const TExit exit : {TExit::Normal, TExit::Early, TExit::Raise, TExit::RaiseOther}) {
        SCOPED_TRACE(int(exit));
        try {
            EXPECT_EQ(UseArgument(value, exit), 2);
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "failed with arg");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(CountOf(value), 1);
    }
}

// A host's threads may share a block with the library; every count change
// must be one indivisible step, or concurrent copies lose some.
TEST(AnsiStringCounts, CopiesOnSeveralThreadsKeepTheCount) {
    // Four threads run 100000 rounds with two references each, so 800000 increments and as many
    // decrements hit this one count. A lost step would leave it off 1 or free the block too early.
    const AnsiString shared("shared by threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 100000; ++i) {
                AnsiString copy = shared;
                AnsiString another = AnsiString::FromBoundary(copy.Data());
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(CountOf(shared.Data()), 1);
    EXPECT_EQ(shared.View(), "shared by threads");
}

TEST(AnsiStringCounts, AdoptAndReleaseMoveAReferenceWithoutCounting) {
    AnsiString owner("abc");
    // After Release the caller owns the reference through a bare pointer. It has to be adopted
    // exactly once: never would leak the block, twice would free it twice.
    char* value = owner.Release();
    EXPECT_EQ(owner.Data(), nullptr);
    EXPECT_EQ(CountOf(value), 1);
    const int64_t live = LiveBlocks();
    {
        const AnsiString adopted = AnsiString::Adopt(value);
        EXPECT_EQ(CountOf(value), 1);
    }
    EXPECT_EQ(LiveBlocks(), live - 1);  // the adopted reference was the last
}

// A constant placed in a read-only page: any write to its count, length or
// characters would crash the test.
class AnsiStringConstant : public ::testing::Test {
protected:
    using TConst = TConstString<4>;
    // The page starts writable so that the constant can be built in it, and is locked afterwards;
    // the other order would crash in the constructor.
    void SetUp() override {
        fpageSize = size_t(sysconf(_SC_PAGESIZE));
        fpage = mmap(nullptr, fpageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(fpage, MAP_FAILED);
        fconstant = new (fpage) TConst("abc");
        ASSERT_EQ(mprotect(fpage, fpageSize, PROT_READ), 0);
    }
    void TearDown() override { munmap(fpage, fpageSize); }
    char* Value() const { return const_cast<char*>(fconstant->chars); }

    void* fpage = nullptr;
    size_t fpageSize = 0;
    const TConst* fconstant = nullptr;
};

TEST_F(AnsiStringConstant, SharedCopiedAndDroppedWithoutBeingTouched) {
    const int64_t gets = TotalGets();
    {
        const AnsiString a(*fconstant);
        EXPECT_EQ(a.Data(), Value());
        // A count of -1 marks a constant: copies pass the pointer on without counting, and the
        // last holder must not free it.
        EXPECT_EQ(a.RefCount(), -1);
        EXPECT_EQ(a.Length(), 3);
        AnsiString b = a, c;
        c = b;
        const AnsiString fromBoundary = AnsiString::FromBoundary(Value());
        EXPECT_EQ(fromBoundary.View(), "abc");
    }
    EXPECT_EQ(TotalGets(), gets);
    EXPECT_EQ(CountOf(Value()), -1);
    EXPECT_EQ(LengthOf(Value()), 3);
}

TEST_F(AnsiStringConstant, WritersCopyItFirst) {
    AnsiString a(*fconstant);
    // UniqueData has to treat -1 like a shared string, although no second holder is counted, and
    // move to its own block with count 1.
    a.UniqueData()[0] = 'X';
    EXPECT_EQ(a.View(), "Xbc");
    EXPECT_EQ(a.RefCount(), 1);

    AnsiString b(*fconstant);
    b.SetLength(5);
    EXPECT_EQ(b.View(), std::string_view("abc\0\0", 5));
    AnsiString c(*fconstant);
    c += "d";
    EXPECT_EQ(c.View(), "abcd");
    AnsiString d(*fconstant);
    d.SetLength(0);
    EXPECT_EQ(d.Data(), nullptr);
    EXPECT_STREQ(fconstant->chars, "abc");
}

TEST_F(AnsiStringConstant, VarHoldingAConstantIsReplacedNotFreed) {
    char* variable = Value();
    // The old value has count -1, so AssignVar must neither decrement it, which would crash on the
    // locked page, nor hand it to the memory manager.
    AssignVar(&variable, "new");
    EXPECT_EQ(CountOf(variable), 1);
    EXPECT_EQ(std::string_view(variable), "new");
    const AnsiString given = AnsiString::Adopt(variable);  // the host gives it back
}

TEST(AnsiStringConstantEmpty, EmptyConstantIsNull) {
    static constexpr TConstString<1> kEmpty("");
    // The array holds just the zero byte. It becomes null as well, so the rule that an empty
    // string has no data pointer also holds for constants.
    const AnsiString s(kEmpty);
    EXPECT_EQ(s.Data(), nullptr);
}

TEST(AnsiStringCopyOnWrite, WritingASharedStringLeavesTheOtherHolders) {
    const AnsiString original("abc");
    struct TCase {
        const char* name;
        void (*write)(AnsiString&);
        std::string_view expected;
    };
    // The last case reads and writes through the same shared block: the source characters must
    // still be there while the new block is filled.
    const TCase cases[] = {
        {"UniqueData", [](AnsiString& s) { s.UniqueData()[1] = 'X'; }, "aXc"},
        {"SetLength longer", [](AnsiString& s) { s.SetLength(4); }, std::string_view("abc\0", 4)},
        {"SetLength shorter", [](AnsiString& s) { s.SetLength(1); }, "a"},
        {"append", [](AnsiString& s) { s += "de"; }, "abcde"},
        {"append char", [](AnsiString& s) { s += 'd'; }, "abcd"},
        {"append itself", [](AnsiString& s) { s += s; }, "abcabc"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Together with original this makes a count of 2, so a write in place would show up in
        // original.
        AnsiString shared = original;
        c.write(shared);
        EXPECT_EQ(shared.View(), c.expected);
        EXPECT_EQ(shared.Data()[shared.Length()], '\0');
        EXPECT_NE(shared.Data(), original.Data());
        EXPECT_EQ(shared.RefCount(), 1);
        EXPECT_EQ(original.View(), "abc");
        EXPECT_EQ(original.RefCount(), 1);
    }
}

TEST(AnsiStringCopyOnWrite, SoleOwnerWritesInPlace) {
    AnsiString s("abc");
    const char* before = s.Data();
    EXPECT_EQ(s.UniqueData(), before);
    const int64_t gets = TotalGets();
    s.SetLength(2000);  // grows through ReallocMem, not a new block
    EXPECT_EQ(TotalGets(), gets);
    EXPECT_EQ(s.Length(), 2000);
    EXPECT_EQ(LengthOf(s.Data()), 2000);
    EXPECT_EQ(s.View().substr(0, 3), "abc");
    // SetLength has to zero the bytes from 3 to 1999 itself, since a reallocated block brings
    // whatever was in memory.
    EXPECT_EQ(s.View().find_first_not_of('\0', 3), std::string_view::npos);
    EXPECT_EQ(s.Data()[2000], '\0');
    // Source and target are one block that may move as it grows, so the characters must be read
    // from its new place. "abc" then turns up again at 2000.
    s += s;
    EXPECT_EQ(s.Length(), 4000);
    EXPECT_EQ(s.View().substr(2000, 3), "abc");
}

TEST(AnsiStringOperations, ConcatenationAndSubString) {
    const AnsiString a("abc"), empty;
    EXPECT_EQ((a + "def").View(), "abcdef");
    EXPECT_EQ((a + empty).Data(), a.Data());  // nothing to add: the block is shared
    EXPECT_EQ((empty + a).Data(), a.Data());
    EXPECT_EQ((empty + empty).Data(), nullptr);
    EXPECT_EQ(a.RefCount(), 1);

    struct TCase {
        int32_t start, count;
        std::string_view expected;
    };
    // start counts from 0 and the range is clipped to the string: -1 with 2 covers positions -1
    // and 0, which leaves "a"; 1 with 99 stops at the end and gives "bc". INT32_MAX with 1 would
    // overflow if the end were computed in 32 bits.
    for (const TCase& c : {TCase{0, 3, "abc"}, TCase{1, 1, "b"}, TCase{1, 99, "bc"}, TCase{-1, 2, "a"},
                           TCase{3, 1, ""}, TCase{0, 0, ""}, TCase{2, -1, ""}, TCase{INT32_MAX, 1, ""}}) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.count);
        EXPECT_EQ(a.SubString(c.start, c.count).View(), c.expected);
    }
}

TEST(AnsiStringOperations, CompareTextIgnoresAsciiAndCyrillicCase) {
    struct TCase {
        const char *a, *b;
        bool same;
    };
    // No single offset joins upper and lower case: \xC0 to \xE0 is 0x20, \xA8 to \xB8 is 0x10 and
    // \xB2 to \xB3 is 1, so letters outside the main range need their own cases.
    const TCase cases[] = {
        {"GetTaxByTOId", "gettaxbytoid", true},
        {"\xC0\xC1\xDF", "\xE0\xE1\xFF", true},   // А Б Я / а б я
        {"\xA8\xB2\x8A", "\xB8\xB3\x9A", true},   // Ё І Љ / ё і љ
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"\xC0", "A", false},  // Cyrillic А is not Latin A
        {"", "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(SameText(c.a, c.b), c.same);
        EXPECT_EQ(CompareText(c.a, c.b) == 0, c.same);
    }
    // With case ignored, c comes before d. A plain byte comparison would say the opposite, as 'a'
    // is 0x61 and 'A' is 0x41.
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_GT(CompareText("abc", "AB"), 0);
}

TEST(AnsiStringVar, AssignGivesBackTheOldReferenceAndStoresAFreshString) {
    const AnsiString library("result");
    struct TCase {
        const char* name;
        const char* previous;  // null: the variable is empty
        bool previousShared;
    };
    for (const TCase& c : {TCase{"empty variable", nullptr, false}, TCase{"own string", "old", false},
                           TCase{"shared string", "old", true}}) {
        SCOPED_TRACE(c.name);
        AnsiString elsewhere;
        char* variable = nullptr;
        if (c.previous) {
            AnsiString previous(c.previous);
            if (c.previousShared) elsewhere = previous;
            // Release leaves the variable with one reference, as a host variable has it; with
            // elsewhere filled the count is 2.
            variable = previous.Release();
        }
        const int64_t live = LiveBlocks();
        AssignVar(&variable, library);
        ASSERT_NE(variable, nullptr);
        EXPECT_NE(variable, library.Data());  // the host's own block, never the library's
        EXPECT_EQ(CountOf(variable), 1);
        EXPECT_EQ(std::string_view(variable, size_t(LengthOf(variable))), "result");
        EXPECT_EQ(library.RefCount(), 1);
        // The old block goes away only when the variable was its sole holder. Own string: live + 1
        // - 1; shared string: live + 1, with elsewhere left at count 1.
        const int64_t freed = c.previous && !c.previousShared ? 1 : 0;
        EXPECT_EQ(LiveBlocks(), live + 1 - freed);
        if (c.previousShared) {
            EXPECT_EQ(elsewhere.RefCount(), 1);
        }

        AssignVar(&variable, AnsiString());  // emptying gives the block back
        EXPECT_EQ(variable, nullptr);
        EXPECT_EQ(LiveBlocks(), live - freed);
    }
}

TEST(AnsiStringAllocationFailure, RaisesAndLosesNothing) {
    AnsiString unique("abc");
    const AnsiString shared("xyz");
    AnsiString sharer = shared;
    char* variable = AnsiString("host").Release();
    const AnsiString more("more"), other("other");  // made before any allocation fails
    const int64_t live = LiveBlocks();

    struct TCase {
        const char* name;
        std::function<void()> action;
    };
    const TCase cases[] = {
        {"make", [] { AnsiString s("new"); }},
        {"concatenate", [&] { AnsiString s = unique + shared; }},
        {"grow own block", [&] { unique.SetLength(100); }},
        {"append", [&] { unique += more; }},
        {"unshare to write", [&] { sharer.UniqueData(); }},
        {"assign var", [&] { AssignVar(&variable, other); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        FailNextAllocations(1);
        EXPECT_THROW(c.action(), std::bad_alloc);
        // Disarmed before the checks, in case the action did not allocate and the failure is still
        // pending.
        FailNextAllocations(0);
        EXPECT_EQ(LiveBlocks(), live);
        // A failed action must leave its target as it was, so a new block has to be in hand before
        // the old reference is given back or the length changed. The cases share these strings,
        // and a change left by one would also disturb the next.
        EXPECT_EQ(unique.View(), "abc");
        EXPECT_EQ(LengthOf(unique.Data()), 3);
        EXPECT_EQ(sharer.Data(), shared.Data());
        EXPECT_EQ(shared.RefCount(), 2);
        EXPECT_STREQ(variable, "host");
        EXPECT_EQ(CountOf(variable), 1);
    }
    AnsiString::Adopt(variable);
}

TEST(AnsiStringAllocationFailure, LengthBeyondTheBlockLimitRaisesBeforeAllocating) {
    AnsiString s("abc");
    const int64_t gets = TotalGets();
    EXPECT_THROW(s.SetLength(INT32_MAX), std::bad_alloc);
    // Header and zero byte add 9, and INT32_MAX - 8 + 9 is one past INT32_MAX. This is the
    // smallest length whose block size no longer fits 32 bits.
    EXPECT_THROW(s.SetLength(INT32_MAX - 8), std::bad_alloc);
    // A shared string needs a new block instead of a grown one, so the limit is checked on that
    // way too.
    AnsiString sharer = s;
    EXPECT_THROW(sharer.SetLength(INT32_MAX), std::bad_alloc);
    EXPECT_EQ(TotalGets(), gets);
    EXPECT_EQ(s.View(), "abc");
    EXPECT_EQ(sharer.Data(), s.Data());
}

TEST(ExceptionFamily, MessageIsWhatAndDescendantsAreExceptions) {
    try {
        throw EConvertError("bad value");
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.View(), "bad value");
        EXPECT_STREQ(e.what(), "bad value");
    }
    // Answers by which handler is chosen: Exception and types derived from it give true, and the
    // second handler swallows the rest so that they do not end the test.
    const auto isException = [](auto raise) {
        try {
            raise();
        } catch (const Exception&) {
            return true;
        } catch (...) {
        }
        return false;
    };
    EXPECT_FALSE(isException([] { throw std::runtime_error("other"); }));
    EXPECT_TRUE(isException([] { throw Exception(""); }));
}

}  // namespace
}  // namespace paysync
