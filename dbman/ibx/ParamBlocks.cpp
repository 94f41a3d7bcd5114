// Parameter texts and the blocks built from them.
#include "dbman/ibx/ParamBlocks.h"

#include "rtl/DB.h"
#include "dbman/ibx/ClientEntryPoints.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

namespace {

// Firebird 4's item for the forms the server sends its types in; the
// headers of older clients lack it, and their servers ignore it.
constexpr char kDpbSetBind = 93;

// The item of a parameter line: its name in lower case with the prefix
// taken off, looked up in the block's table.
template <class TItem, size_t N>
const TItem* FindItem(const TItem (&items)[N], const TParamLine& line, std::string_view prefix) {
    // The view taken from this string points into its characters, so it has to live until the
    // table search is over. With the prefix "isc_dpb_", the name "ISC_DPB_User_Name" is looked up
    // as "user_name".
    const AnsiString lower = LowerCase(line.Name);
    std::string_view name = lower.View();
    if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    for (const TItem& candidate : items)
        if (name == candidate.name) return &candidate;
    // Null means the name is in no table row. Both builders turn that into an exception, so an
    // unknown line never drops out silently.
    return nullptr;
}

// A count of seconds after a timeout's name, as the four bytes of a
// little-endian integer with their length in front, which is how both
// blocks carry a number.
std::string SecondsItem(const TParamLine& line) {
    const AnsiString value = Trim(line.Value);
    int32_t seconds = 0;
    // Five digits at most keep the sum far below the 32-bit limit (99999 at worst), so the range
    // check below sees the true number. Leading zeros count: "00010" passes as 10, "000010" is
    // refused.
    bool digits = !value.IsEmpty() && value.Length() <= 5;
    for (int32_t i = 0; digits && i < value.Length(); ++i) {
        digits = value[i] >= '0' && value[i] <= '9';
        seconds = seconds * 10 + (value[i] - '0');
    }
    if (!digits || seconds < 1 || seconds > 32767)
        throw EDatabaseError(AnsiString("Parameter needs a number of seconds from 1 to 32767: ") + line.Name);
    // For 300 (hex 012C) the item is the bytes 04 2C 01 00 00: the length, then the value with its
    // lowest byte first.
    std::string item(1, char(4));
    for (int shift = 0; shift < 32; shift += 8) item += char((seconds >> shift) & 0xFF);
    return item;
}

}  // namespace

std::vector<TParamLine> SplitParamText(const AnsiString& text) {
    // The text may hold a password: the pieces are cut from it directly,
    // and the lines split from it are wiped before they are let go.
    const auto trimmed = [](std::string_view piece) {
        size_t first = 0, last = piece.size();
        while (first < last && static_cast<unsigned char>(piece[first]) <= ' ') ++first;
        while (last > first && static_cast<unsigned char>(piece[last - 1]) <= ' ') --last;
        return piece.substr(first, last - first);
    };
    std::vector<TParamLine> lines;
    std::vector<AnsiString> all = SplitLines(text);
    for (const AnsiString& line : all) {
        const std::string_view view = line.View();
        // Only blank lines are skipped. A line such as "=x" is kept with an empty name, which the
        // builders then refuse because it matches no table row.
        if (trimmed(view).empty()) continue;
        // The value is everything after the first "=", blanks included: a
        // password may begin or end with one.
        const size_t eq = view.find('=');
        TParamLine item;
        if (eq == std::string_view::npos) {
            // A bare name keeps an empty value, which suits options such as nowait; a lock_read
            // without its table is caught in BuildTPB.
            item.Name = AnsiString(trimmed(view));
        } else {
            // "password = a=b" gives the name "password" and the value " a=b": later equals signs
            // belong to the value.
            item.Name = AnsiString(trimmed(view.substr(0, eq)));
            item.Value = AnsiString(view.substr(eq + 1));
        }
        lines.push_back(std::move(item));
    }
    // This comes after the loop because the views used there point into these strings.
    for (AnsiString& line : all) Wipe(line);
    return lines;
}

const char* const kLegacyTypeBind = "int128 to legacy; decfloat to legacy; time zone to legacy";

std::string BuildDPB(const std::vector<TParamLine>& lines) {
    struct TItem {
        const char* name;
        char code;
    };
    static const TItem kItems[] = {
        {"user_name", char(isc_dpb_user_name)},
        {"user", char(isc_dpb_user_name)},
        {"password", char(isc_dpb_password)},
        {"sql_role_name", char(isc_dpb_sql_role_name)},
        {"role", char(isc_dpb_sql_role_name)},
        {"lc_ctype", char(isc_dpb_lc_ctype)},
        {"connect_timeout", char(isc_dpb_connect_timeout)},
        {"set_bind", kDpbSetBind},
    };
    std::string dpb(1, char(isc_dpb_version1));
    for (size_t i = 0; i < lines.size(); ++i) {
        const TParamLine& line = lines[i];
        const TItem* item = FindItem(kItems, line, "isc_dpb_");
        if (!item) {
            Wipe(dpb);
            throw EDatabaseError(Format("Unknown database parameter (parameter %d)", {int32_t(i + 1)}));
        }
        if (line.Value.Length() > 255) {
            Wipe(dpb);
            throw EDatabaseError(Format("Database parameter %d (%s) is longer than 255 bytes",
                                        {int32_t(i + 1), AnsiString(item->name)}));
        }
        dpb += item->code;
        if (item->code == char(isc_dpb_connect_timeout)) {
            try {
                dpb += SecondsItem(line);
            } catch (...) {
                Wipe(dpb);
                throw;
            }
            continue;
        }
        dpb += char(line.Value.Length());
        dpb.append(line.Value.View());
    }
    return dpb;
}

void Wipe(AnsiString& text) noexcept {
    // Clearing the characters of a shared string would change it under its other holders.
    if (text.RefCount() == 1) {
        // volatile, so the stores are not dropped as dead before the free.
        volatile char* chars = text.Data();
        for (int32_t i = 0; i < text.Length(); ++i) chars[i] = 0;
    }
    text = AnsiString();
}

void Wipe(std::string& bytes) noexcept {
    volatile char* chars = bytes.data();
    // The zeros must be written before clear(), which resets the length without promising to
    // overwrite the characters.
    for (size_t i = 0; i < bytes.size(); ++i) chars[i] = 0;
    bytes.clear();
}

std::string BuildTPB(const std::vector<TParamLine>& lines) {
    struct TItem {
        const char* name;
        char code;
        // Set for the items whose code is followed by a table name; apart from lock_timeout, the
        // others are the code byte alone.
        bool takesTable;
    };
    static const TItem kItems[] = {
        {"consistency", char(isc_tpb_consistency), false},
        {"concurrency", char(isc_tpb_concurrency), false},
        {"shared", char(isc_tpb_shared), false},
        {"protected", char(isc_tpb_protected), false},
        {"exclusive", char(isc_tpb_exclusive), false},
        {"wait", char(isc_tpb_wait), false},
        {"nowait", char(isc_tpb_nowait), false},
        {"read", char(isc_tpb_read), false},
        {"write", char(isc_tpb_write), false},
        {"read_committed", char(isc_tpb_read_committed), false},
        {"rec_version", char(isc_tpb_rec_version), false},
        {"no_rec_version", char(isc_tpb_no_rec_version), false},
        {"no_auto_undo", char(isc_tpb_no_auto_undo), false},
        {"ignore_limbo", char(isc_tpb_ignore_limbo), false},
        {"autocommit", char(isc_tpb_autocommit), false},
        {"lock_read", char(isc_tpb_lock_read), true},
        {"lock_write", char(isc_tpb_lock_write), true},
        {"lock_timeout", char(isc_tpb_lock_timeout), false},
    };
    // A transaction without parameter lines gets a block of this one byte. "read_committed" and
    // "nowait" add one byte each, in the order of the lines.
    std::string tpb(1, char(isc_tpb_version3));
    for (const TParamLine& line : lines) {
        const TItem* item = FindItem(kItems, line, "isc_tpb_");
        if (!item) throw EDatabaseError(AnsiString("Unknown transaction parameter: ") + line.Name);
        tpb += item->code;
        if (item->code == char(isc_tpb_lock_timeout)) {
            tpb += SecondsItem(line);
            continue;
        }
        if (item->takesTable) {
            // Blanks around the name are dropped, so "lock_read= ORDERS" adds the code, 6 and
            // "ORDERS". The letter case stays as written.
            const AnsiString table = Trim(line.Value);
            if (table.IsEmpty() || table.Length() > 255)
                throw EDatabaseError(AnsiString("Transaction parameter needs a table name: ") + line.Name);
            tpb += char(table.Length());
            tpb.append(table.View());
        }
    }
    return tpb;
}

}  // namespace paysync::ibx
