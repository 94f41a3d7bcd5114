// Fuzz target for the text helpers that build SQL literals and the string
// functions under them: EscapeQuotes, AnsiQuotedStr, CommaToPoint, the
// amount text, Trim, StringReplace, CompareText and SameText.
//
// The property that matters most: any text, put between double quotes
// after EscapeQuotes, reads back as exactly one string constant holding
// that text, so no byte of a fiscal number or a comment can end the
// constant early.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "text/CommaToPoint.h"
#include "text/strAndcode.h"

using namespace paysync;
using paysync::fuzz::Fail;
using paysync::fuzz::TFuzzInput;

namespace {

// Reads the string constant that starts at sql[0] (a quote) as the server
// does: a doubled quote stands for one. Returns its text and sets `end` to
// the index after the closing quote (npos when it is not closed).
std::string ReadConstant(const std::string& sql, size_t& end) {
    const char quote = sql[0];
    std::string text;
    size_t i = 1;
    while (i < sql.size()) {
        if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                text += quote;
                i += 2;
                continue;
            }
            end = i + 1;
            return text;
        }
        text += sql[i++];
    }
    end = std::string::npos;
    return text;
}

void CheckConstant(const std::string& text, const std::string& literal, const char* what) {
    size_t end = 0;
    const std::string back = ReadConstant(literal, end);
    if (end != literal.size()) Fail(std::string(what) + ": the constant ends early or not at all", text);
    if (back != text) Fail(std::string(what) + ": the constant reads back as another text", text);
}

void Quoting(TFuzzInput& in) {
    const std::string text = in.Text(200);
    CheckConstant(text, "\"" + EscapeQuotes(AnsiString(text)).ToStd() + "\"", "EscapeQuotes");
    CheckConstant(text, AnsiQuotedStr(AnsiString(text), '"').ToStd(), "AnsiQuotedStr with \"");
    CheckConstant(text, AnsiQuotedStr(AnsiString(text), '\'').ToStd(), "AnsiQuotedStr with '");
}

void Commas(TFuzzInput& in) {
    const std::string text = in.Text(100);
    const std::string out = CommaToPoint(AnsiString(text)).ToStd();
    if (out.size() != text.size()) Fail("CommaToPoint changed the length", text);
    for (size_t i = 0; i < text.size(); ++i)
        if (out[i] != (text[i] == ',' ? '.' : text[i])) Fail("CommaToPoint changed another byte", text);
}

void Amounts(TFuzzInput& in) {
    DecimalSeparator = in.Bool() ? ',' : '.';
    double value;
    switch (in.Pick(4)) {
        case 0: value = in.RawDouble(); break;
        case 1: value = double(in.I32()) / 100.0; break;
        case 2: value = double(in.I32()) / 1000.0; break;
        default: value = double(int64_t(in.U64())); break;
    }
    const std::string out = AmountText(value).ToStd();
    DecimalSeparator = '.';
    if (out.size() < 7) Fail("amount text shorter than 7", out);
    if (out.find(',') != std::string::npos) Fail("amount text with a comma", out);
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos || out.find(' ', first) != std::string::npos)
        Fail("amount text not right-aligned", out);
    if (!std::isfinite(value)) return;  // written as NAN or INF, which the database refuses
    const std::string digits = out.substr(first);
    const size_t dot = digits.find('.');
    if (dot == std::string::npos || dot + 3 != digits.size() || digits.find('.', dot + 1) != std::string::npos)
        Fail("amount text without exactly two decimals", out);
    for (size_t i = 0; i < digits.size(); ++i)
        if (i != dot && !(digits[i] >= '0' && digits[i] <= '9') && !(i == 0 && digits[i] == '-'))
            Fail("amount text with a byte that is not part of a number", out);
    const double back = std::strtod(digits.c_str(), nullptr);
    if (std::fabs(back - value) > 0.005 + std::fabs(value) * 1e-15) Fail("amount text is another amount", out);
}

void Trimming(TFuzzInput& in) {
    std::string text = in.Text(40);
    // Mostly blanks and control characters at both ends.
    for (char& c : text)
        if (in.Bool()) c = char(in.Pick(34));
    size_t first = 0, end = text.size();
    while (first < end && (unsigned char)text[first] <= ' ') ++first;
    while (end > first && (unsigned char)text[end - 1] <= ' ') --end;
    if (Trim(AnsiString(text)).ToStd() != text.substr(first, end - first))
        Fail("Trim kept a blank or cut another character", text);
}

bool Ascii(const std::string& s) {
    for (const unsigned char c : s)
        if (c >= 128) return false;
    return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Leftmost, non-overlapping replacement written with std::string; letter
// case folded for ASCII texts when asked.
std::string Replaced(const std::string& s, const std::string& from, const std::string& to, bool all, bool fold) {
    auto norm = [&](std::string t) {
        if (fold)
            for (char& c : t) c = AsciiLower(c);
        return t;
    };
    const std::string hay = norm(s), needle = norm(from);
    std::string out;
    size_t i = 0;
    while (true) {
        const size_t at = hay.find(needle, i);
        if (at == std::string::npos) break;
        out.append(s, i, at - i);
        out += to;
        i = at + needle.size();
        if (!all) break;
    }
    out.append(s, i, std::string::npos);
    return out;
}

void Replacing(TFuzzInput& in) {
    // A small alphabet, so that patterns occur.
    auto draw = [&](size_t max) {
        std::string t = in.Text(max);
        for (char& c : t) c = "aAbB,.\xE0\xC0"[(unsigned char)c % 8];
        return t;
    };
    const std::string s = draw(40), from = draw(4), to = in.Text(4);
    const unsigned flags = in.Pick(4);
    const std::string got = StringReplace(AnsiString(s), AnsiString(from), AnsiString(to), flags).ToStd();
    if (from.empty()) {
        if (got != s) Fail("StringReplace with an empty pattern changed the text", s);
        return;
    }
    const bool fold = flags & rfIgnoreCase;
    if (fold && !(Ascii(s) && Ascii(from))) return;  // Cyrillic folding is covered by the unit tests
    if (got != Replaced(s, from, to, flags & rfReplaceAll, fold)) Fail("StringReplace differs", s + " / " + from);
}

void Comparing(TFuzzInput& in) {
    const std::string a = in.Text(20), b = in.Text(20);
    const AnsiString sa(a), sb(b);
    const int ab = CompareText(sa, sb), ba = CompareText(sb, sa);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) Fail("CompareText is not antisymmetric", a + " / " + b);
    if (CompareText(sa, sa) != 0 || !SameText(sa, sa)) Fail("CompareText of a text with itself", a);
    if (SameText(sa, sb) != (ab == 0)) Fail("SameText and CompareText disagree", a + " / " + b);
    std::string flipped = a;
    for (char& c : flipped)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = char(c ^ 0x20);
    if (!SameText(sa, AnsiString(flipped))) Fail("SameText sees ASCII letter case", a);
    if (a != b && Ascii(a) && Ascii(b) && !SameText(sa, sb)) {
        std::string la = a, lb = b;
        for (char& c : la) c = AsciiLower(c);
        for (char& c : lb) c = AsciiLower(c);
        if (la == lb) Fail("SameText differs on ASCII texts that fold to one", a + " / " + b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    switch (in.Pick(6)) {
        case 0: Quoting(in); break;
        case 1: Commas(in); break;
        case 2: Amounts(in); break;
        case 3: Trimming(in); break;
        case 4: Replacing(in); break;
        default: Comparing(in); break;
    }
    return 0;
}
