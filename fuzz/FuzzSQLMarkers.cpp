// Fuzz target for the ":name" parameter scanner of the connection layer.
//
// SQL texts are put together from pieces whose meaning is known (plain SQL,
// '...' and "..." constants holding any bytes, -- and /* */ comments,
// markers), so the markers the scanner must find and the text it must give
// back are known too. The payment statements carry every value as a
// double-quoted constant: whatever bytes a fiscal number or a comment holds,
// such a statement has no marker and goes to the server unchanged. Any text
// at all scans without a fault, and scanning the result again finds nothing.
#include <string>
#include <vector>

#include "dbman/ibx/SQLMarkers.h"
#include "fuzz/FuzzInput.h"
#include "text/strAndcode.h"

using namespace paysync;
using paysync::fuzz::Fail;
using paysync::fuzz::TFuzzInput;

namespace {

const char kNameChars[] = "abcXYZ019_$\xC0\xE0\xFF";
// Plain SQL bytes: none starts a constant, a comment or a marker.
const char kPlainChars[] = "SELECTfromwhere019 ,=()<>+.;\t\r\n";

std::string Quoted(const std::string& text, char quote) {
    std::string out(1, quote);
    for (const char c : text) {
        if (c == quote) out += quote;
        out += c;
    }
    return out + quote;
}

void Structured(TFuzzInput& in) {
    std::string sql, expected;
    std::vector<std::string> markers;
    bool afterMarker = false;
    const uint32_t pieces = in.Below(12);
    for (uint32_t p = 0; p < pieces; ++p) {
        std::string piece;
        const uint32_t kind = in.Pick(7);
        if (afterMarker) {
            // A name ends at the first byte that cannot continue it.
            sql += ' ';
            expected += ' ';
        }
        afterMarker = false;
        switch (kind) {
            case 0: {
                std::string plain = in.Text(12);
                for (char& c : plain) c = kPlainChars[(unsigned char)c % (sizeof kPlainChars - 1)];
                if (in.Pick(4) == 0) plain += in.Bool() ? ": " : "::";  // a colon without a name after it
                piece = plain;
                if (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "::") == 0) {
                    // "::" then a name would make the second colon a marker.
                    piece += ' ';
                }
                sql += piece;
                expected += piece;
                break;
            }
            case 1: piece = Quoted(in.Text(30), '\''); sql += piece; expected += piece; break;
            case 2: piece = Quoted(in.Text(30), '"'); sql += piece; expected += piece; break;
            case 3: {
                std::string body = in.Text(20);
                for (char& c : body)
                    if (c == '\r' || c == '\n') c = ':';
                piece = "--" + body + "\n";
                sql += piece;
                expected += piece;
                break;
            }
            case 4: {
                std::string body = in.Text(20);
                for (size_t at; (at = body.find("*/")) != std::string::npos;) body[at] = ':';
                piece = "/*" + body + "*/";
                sql += piece;
                expected += piece;
                break;
            }
            default: {
                std::string name = in.Text(8);
                if (name.empty()) name = "p";
                for (char& c : name) c = kNameChars[(unsigned char)c % (sizeof kNameChars - 1)];
                sql += ":" + name;
                expected += '?';
                markers.push_back(name);
                afterMarker = true;
                break;
            }
        }
    }
    const ibx::TMarkedSQL got = ibx::FindMarkers(AnsiString(sql));
    if (got.Text.ToStd() != expected) Fail("scanner gave back another text", sql);
    if (got.Markers.size() != markers.size()) Fail("scanner found another number of markers", sql);
    for (size_t i = 0; i < markers.size(); ++i)
        if (got.Markers[i].ToStd() != markers[i]) Fail("scanner read another marker name", sql);
}

// A statement of the form the payment procedures write.
void PaymentStatement(TFuzzInput& in) {
    const std::string fnum = in.Text(60), comment = in.Text(60);
    const std::string sql = "Update TaxInfo set ti_fnum=\"" + EscapeQuotes(AnsiString(fnum)).ToStd() +
                            "\", ti_coment=\"" + EscapeQuotes(AnsiString(comment)).ToStd() +
                            "\" where ti_toid = " + std::to_string(in.I32());
    const ibx::TMarkedSQL got = ibx::FindMarkers(AnsiString(sql));
    if (!got.Markers.empty()) Fail("a quoted value was taken for a marker", sql);
    if (got.Text.ToStd() != sql) Fail("a statement without markers was changed", sql);
}

void Anything(TFuzzInput& in) {
    const AnsiString sql(in.Rest());
    const ibx::TMarkedSQL once = ibx::FindMarkers(sql);
    const ibx::TMarkedSQL twice = ibx::FindMarkers(once.Text);
    if (!twice.Markers.empty() || !(twice.Text == once.Text)) Fail("scanning a scanned text changed it", sql.ToStd());
    size_t names = 0;
    for (const AnsiString& m : once.Markers) {
        if (m.IsEmpty()) Fail("a marker without a name", sql.ToStd());
        names += size_t(m.Length());
    }
    if (size_t(once.Text.Length()) + names != size_t(sql.Length()))
        Fail("the text lost or gained bytes besides the marker names", sql.ToStd());
    const std::vector<AnsiString> distinct = ibx::DistinctMarkers(sql);
    for (size_t a = 0; a < distinct.size(); ++a)
        for (size_t b = a + 1; b < distinct.size(); ++b)
            if (SameText(distinct[a], distinct[b])) Fail("a name listed twice as distinct", sql.ToStd());
    for (const AnsiString& m : once.Markers) {
        bool listed = false;
        for (const AnsiString& d : distinct) listed = listed || SameText(d, m);
        if (!listed) Fail("a marker missing from the distinct names", sql.ToStd());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    switch (in.Pick(3)) {
        case 0: Structured(in); break;
        case 1: PaymentStatement(in); break;
        default: Anything(in); break;
    }
    return 0;
}
