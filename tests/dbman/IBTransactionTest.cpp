// The transaction component's parameter lines as the manager sets them
// from a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbman/ibx/IBTransaction.h"
#include "dbman/ibx/ParamBlocks.h"

namespace paysync::ibx {
namespace {

// The transaction keeps its parameter text as lines: blank ones and blanks
// around names stay (the block skips and trims them), and ParamsText ends
// every line with CR LF.
TEST(TransactionParams, TextSplitsIntoTheLinesAsTheyStand) {
    struct TCase {
        std::string text;
        std::vector<std::string> lines;
        std::string asText;
    };
    const TCase cases[] = {
        {"", {}, ""},
        {"read_committed\r\nrec_version\r\nnowait", {"read_committed", "rec_version", "nowait"},
         "read_committed\r\nrec_version\r\nnowait\r\n"},
        {"write\n\n nowait \r", {"write", "", " nowait "}, "write\r\n\r\n nowait \r\n"},
        {"wait\rread\n\r", {"wait", "read", ""}, "wait\r\nread\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        TIBTransaction transaction;
        transaction.Params = {"left over"};
        transaction.SetParamsText(AnsiString(c.text));
        std::vector<std::string> lines;
        for (const AnsiString& line : transaction.Params) lines.push_back(line.ToStd());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(transaction.ParamsText().ToStd(), c.asText);
        EXPECT_NO_THROW(BuildTPB(SplitParamText(transaction.ParamsText())));
    }
}

}  // namespace
}  // namespace paysync::ibx
