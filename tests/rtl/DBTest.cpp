// Parameter values and their conversions, parameter lists and the name
// registry of the manager.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "rtl/DB.h"
#include "rtl/SysUtils.h"

namespace paysync {
namespace {

// Checks parameter values, parameter lists and the name registry in memory, without a database.
// Each row of the value table holds one TParam with the text, whole number and float it must
// convert to, and a single parameterized test checks all three. The list tests look names up in
// another letter case and copy between lists with AssignValues and Assign. The registry test hands
// datasets over to a list and follows their destruction through a shared counter.
struct TParamCase {
    const char* label;
    TParam param;
    const char* asString;
    std::optional<int64_t> asInteger;  // nullopt: EConvertError
    std::optional<double> asFloat;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TParamCase; failures then show the label instead of raw bytes.
void PrintTo(const TParamCase& c, std::ostream* os) { *os << c.label; }

// Lets a table row build a filled parameter in one expression. The argument is a plain function
// pointer, so the lambdas passed in cannot capture anything.
TParam Make(void (*set)(TParam&)) {
    TParam p;
    set(p);
    return p;
}

class ParamValues : public ::testing::TestWithParam<TParamCase> {};

TEST_P(ParamValues, ConvertAsTheirKindAllows) {
    const TParamCase& c = GetParam();
    EXPECT_EQ(c.param.AsString().ToStd(), c.asString);
    // Tests whether a value is present, not whether it is nonzero: the null row expects 0 here,
    // not an exception.
    if (c.asInteger)
        EXPECT_EQ(c.param.AsInteger(), *c.asInteger);
    else
        EXPECT_THROW(c.param.AsInteger(), EConvertError);
    if (c.asFloat)
        EXPECT_DOUBLE_EQ(c.param.AsFloat(), *c.asFloat);
    else
        EXPECT_THROW(c.param.AsFloat(), EConvertError);
}

// Halves round away from zero: 2.5 gives 3 and -0.5 gives -1. The timestamp follows the same
// rounding, since 14:03:07 is about 0.59 of a day and so yields the next day's number. 1E20
// exceeds the 64-bit range and must throw. Text is stricter than a float: "4.25" has no integer
// form, though blanks around " 42 " do no harm.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ParamValues,
    ::testing::Values(
        TParamCase{"null", TParam(), "", 0, 0.0},
        TParamCase{"integer", Make([](TParam& p) { p.SetInteger(-9000000000); }), "-9000000000", -9000000000, -9e9},
        TParamCase{"float", Make([](TParam& p) { p.SetFloat(2.5); }), "2.5", 3, 2.5},
        TParamCase{"negative half", Make([](TParam& p) { p.SetFloat(-0.5); }), "-0.5", -1, -0.5},
        TParamCase{"tiny", Make([](TParam& p) { p.SetFloat(0.1); }), "0.1", 0, 0.1},
        TParamCase{"huge", Make([](TParam& p) { p.SetFloat(1e20); }), "1E20", std::nullopt, 1e20},
        TParamCase{"text number", Make([](TParam& p) { p.SetString(" 42 "); }), " 42 ", 42, 42.0},
        TParamCase{"text fraction", Make([](TParam& p) { p.SetString("4.25"); }), "4.25", std::nullopt, 4.25},
        TParamCase{"text", Make([](TParam& p) { p.SetString("abc"); }), "abc", std::nullopt, std::nullopt},
        TParamCase{"date", Make([](TParam& p) { p.SetDateTime(EncodeDateTime(2025, 12, 19)); }), "19.12.2025",
                   int64_t(EncodeDateTime(2025, 12, 19)), EncodeDateTime(2025, 12, 19)},
        TParamCase{"timestamp", Make([](TParam& p) { p.SetDateTime(EncodeDateTime(2025, 12, 19, 14, 3, 7)); }),
                   "19.12.2025 14:03:07", int64_t(EncodeDateTime(2025, 12, 19)) + 1,
                   EncodeDateTime(2025, 12, 19, 14, 3, 7)}),
    [](const auto& row) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "text number"
        // becomes "text_number". Labels must stay unique after the replacement.
        std::string name = row.param.label;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST(Param, ClearKeepsTheBoundMarkAndSettingBinds) {
    TParam p;
    EXPECT_FALSE(p.Bound);
    p.SetString("x");
    EXPECT_TRUE(p.Bound);
    // Clear drops the value but not the mark, so a bound parameter may well be null.
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_TRUE(p.Bound);
}

TEST(Params, NamesIgnoreLetterCaseOfTheCodePage) {
    TParams params;
    params.Add("\xC8\xE4").SetInteger(1);  // Cyrillic "Id"
    params.Add("Sum").SetFloat(1.5);
    // The same two letters with their cases swapped, which a fold limited to ASCII would miss.
    // Comparing addresses proves that the list's own item is returned, not a copy.
    EXPECT_EQ(params.FindParam("\xE8\xC4"), &params.Items(0));
    EXPECT_EQ(params.ParamByName("SUM").AsFloat(), 1.5);
    try {
        params.ParamByName("none");
        // Reached only if nothing was thrown; it returns from the test and is not itself caught
        // below.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message.ToStd(), "Parameter 'none' not found");
    }
}

TEST(Params, AssignCopiesAllAndAssignValuesOnlyTheNamedOnes) {
    TParams source;
    source.Add("a").SetInteger(1);
    source.Add("b").SetString("two");
    TParams target;
    target.Add("B");
    target.Add("c").SetInteger(3);
    // "B" takes "two" from "b", "c" has no partner and keeps 3, and the source's "a" is not added,
    // so the count stays 2.
    target.AssignValues(source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Items(0).Name.ToStd(), "B") << "the target keeps its own names";
    EXPECT_EQ(target.Items(0).AsString().ToStd(), "two");
    EXPECT_EQ(target.Items(1).AsInteger(), 3);
    target.Assign(source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Items(0).Name.ToStd(), "a");
    // A copy that emptied the target before reading the source would leave nothing here.
    target.Assign(target);
    EXPECT_EQ(target.Count(), 2);
}

// A dataset that only counts its destruction, for the registry.
class TCountedDataSet : public TDataSet {
public:
    explicit TCountedDataSet(int& destroyed) : fdestroyed(destroyed) {}
    ~TCountedDataSet() override { ++fdestroyed; }
    bool Active() const override { return false; }
    void SetActive(bool) override {}
    bool IsEmpty() const override { return true; }
    bool Eof() const override { return true; }
    void Next() override {}
    void First() override {}
    int32_t MoveBy(int32_t) override { return 0; }
    int32_t RecNo() const override { return 0; }
    int32_t FieldCount() const override { return 0; }
    TField& Fields(int32_t) override { throw EDatabaseError("none"); }
    TField& FieldByName(const AnsiString&) override { throw EDatabaseError("none"); }
    TField* FindField(const AnsiString&) override { return nullptr; }

private:
    // Refers to the test's counter, which must therefore outlive the dataset.
    int& fdestroyed;
};

TEST(NamedObjects, FindsWithoutCaseKeepsOrderAndOwnsItsObjects) {
    int destroyed = 0;
    {
        // The inner block ends the list's life before the last check, while the counter is still
        // there to be read.
        TNamedObjects<TDataSet> list;
        TDataSet* a = list.Add("Dinfo", std::make_unique<TCountedDataSet>(destroyed));
        TDataSet* b = list.Add("\xC4\xEE\xEA", std::make_unique<TCountedDataSet>(destroyed));
        list.Add("third", std::make_unique<TCountedDataSet>(destroyed));
        EXPECT_EQ(list.Find("dINFO"), a);
        EXPECT_EQ(list.Find("\xE4\xCE\xCA"), b);
        EXPECT_EQ(list.Find("nothing"), nullptr);
        EXPECT_EQ(list.IndexOfObject(b), 1);
        // Deleting destroys the object at once and moves the later entries down, so the second
        // name is now at index 0. The remaining two objects go with the list, which makes 3.
        list.Delete(list.IndexOf("DINFO"));
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(list.Name(0).ToStd(), "\xC4\xEE\xEA");
        EXPECT_EQ(list.Count(), 2);
    }
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace paysync
