// The query component's text: as set, and with CR LF line ends as the
// manager logs and returns it.
#include <gtest/gtest.h>

#include <string>

#include "dbman/ibx/IBQuery.h"

namespace paysync::ibx {
namespace {

TEST(QueryText, SQLTextEndsEveryLineWithCRLF) {
    struct TCase {
        std::string sql, text;
    };
    const TCase cases[] = {
        {"", ""},
        {"select 1 from rdb$database", "select 1 from rdb$database\r\n"},
        {"select 1\nfrom t\r\n", "select 1\r\nfrom t\r\n"},
        {"a\r\rb", "a\r\n\r\nb\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sql));
        TIBQuery query;
        query.SetSQL(AnsiString(c.sql));
        EXPECT_EQ(query.SQL().ToStd(), c.sql);
        EXPECT_EQ(query.SQLText().ToStd(), c.text);
    }
}

}  // namespace
}  // namespace paysync::ibx
