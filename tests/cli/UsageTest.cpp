// Wrong usage and --help: exit code 2 with one clear line, or the help on
// stdout with exit code 0. No database is opened by any of these runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "tests/cli/RunCommand.h"

namespace paysync::clitest {
namespace {

// Runs paysync as a child process with a table row's arguments and judges it by exit code, stdout
// and stderr. Wrong usage must leave stdout empty and one line on stderr that holds the row's
// fragment; a request for help must leave stderr empty and begin stdout with the row's usage line.
// The plain tests then hold the help text against the option and command tables of cli/Commands.h,
// which this test links in, and against texts spelled out here. The tests share no state, so their
// order does not matter.
struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Expected;  // a part of the one line on stderr
};

// "DB" names no file: each run must stop at its arguments.
const TUsageCase kUsageCases[] = {
    {"NoCommand", {}, "no command given"},
    {"UnknownOptionBeforeCommand", {"--bogus", "check", "DB"}, "unknown option --bogus"},
    {"UnknownOptionAlone", {"--bogus"}, "unknown option --bogus"},
    {"HelpOfUnknownCommand", {"help", "bogus"}, "unknown command 'bogus'"},
    {"HelpOfTwoCommands", {"help", "tax", "decree"}, "help takes one command"},
    {"OptionGivenToVersion", {"--version=1"}, "--version takes no value"},
    {"PasswordTwice", {"check", "DB", "--password", "a", "--password-file", "f"}, "exclude each other"},
    {"UnknownCommand", {"pay", "DB"}, "unknown command 'pay'"},
    {"UnknownOption", {"check", "DB", "--verbose"}, "unknown option --verbose"},
    {"SingleDashOption", {"check", "DB", "-v"}, "unknown option -v"},
    {"OptionOfAnotherCommand", {"check", "DB", "--toid", "101"}, "unknown option --toid"},
    {"MissingDatabase", {"check"}, "check needs a database"},
    {"EmptyDatabaseName", {"check", ""}, "the database name is empty"},
    {"TwoDatabases", {"check", "DB", "DB2"}, "unexpected argument 'DB2'"},
    {"MissingValue", {"tax", "DB", "--fnum", "1", "--paid-sum", "1", "--toid"}, "--toid needs a value"},
    {"ValueOnSwitch", {"tax", "DB", "--toid", "101", "--cancel=yes"}, "--cancel takes no value"},
    {"MissingToid", {"tax", "DB", "--fnum", "1", "--paid-sum", "1"}, "--toid is required"},
    {"ToidNotANumber", {"tax", "DB", "--toid", "10x", "--cancel"}, "'10x' is not a whole number"},
    {"ToidWithPlus", {"tax", "DB", "--toid", "+5", "--cancel"}, "'+5' is not a whole number"},
    {"ToidOutOfRange", {"tax", "DB", "--toid", "2147483648", "--cancel"}, "out of range"},
    {"FidNotANumber", {"tax", "DB", "--toid", "1", "--fnum", "1", "--paid-sum", "1", "--fid", "1.5"},
     "'1.5' is not a whole number"},
    {"AmountWithComma", {"tax", "DB", "--toid", "1", "--fnum", "1", "--paid-sum", "12,50"},
     "'12,50' is not an amount"},
    {"AmountWithExponent", {"tax", "DB", "--toid", "1", "--fnum", "1", "--paid-sum", "1e3"},
     "'1e3' is not an amount"},
    {"AmountNotFinite", {"decree", "DB", "--doc", "1", "--fnum", "1", "--paid-sum", "inf"}, "'inf' is not an amount"},
    {"DateDayFirst", {"tax", "DB", "--toid", "1", "--fnum", "1", "--paid-sum", "1", "--date", "19.12.2025"},
     "'19.12.2025' is not a date"},
    {"DateNoSuchDay", {"decree", "DB", "--doc", "1", "--fnum", "1", "--paid-sum", "1", "--date", "2025-02-29"},
     "'2025-02-29': day 29 is not a day of February 2025 (01 to 28)"},
    {"DateBadMonth", {"decree", "DB", "--doc", "1", "--fnum", "1", "--paid-sum", "1", "--date", "2025-13-01"},
     "month 13 is not a month (01 to 12)"},
    {"DateBadTime", {"decree", "DB", "--doc", "1", "--fnum", "1", "--paid-sum", "1", "--date", "2025-12-19T25:00"},
     "'2025-12-19T25:00': hour 25 is not an hour (00 to 23)"},
    {"DateTrailingText", {"decree", "DB", "--doc", "1", "--fnum", "1", "--paid-sum", "1", "--date", "2025-12-19T14:03Z"},
     "is not a date"},
    {"PaymentWithoutReceipt", {"tax", "DB", "--toid", "101", "--paid-sum", "1"}, "--fnum is required"},
    {"PaymentWithoutSum", {"tax", "DB", "--toid", "101", "--fnum", "7"}, "--paid-sum is required"},
    {"PayAndNoPay", {"tax", "DB", "--toid", "101", "--pay", "--no-pay"}, "exclude each other"},
    {"NothingToDo", {"tax", "DB", "--toid", "101", "--no-pay", "--no-roll-up"}, "nothing to do"},
    {"ReceiptNotInCodePage", {"decree", "DB", "--doc", "1", "--fnum", "\xE2\x82\xAC\xE4\xB8\xAD", "--paid-sum", "1"},
     "Windows-1251 cannot hold"},
    {"ReceiptNotUtf8", {"decree", "DB", "--doc", "1", "--fnum", "\xC0\xED", "--paid-sum", "1"}, "not valid UTF-8"},
    {"DecreeWithoutDoc", {"decree", "DB", "--fnum", "7", "--paid-sum", "1"}, "--doc is required"},
    {"ShowWithoutKey", {"show", "DB"}, "show needs --toid N or --doc N"},
    {"ShowWithBothKeys", {"show", "DB", "--toid", "1", "--doc", "2"}, "exclude each other"},
    {"DemoTakesNoDatabase", {"demo", "DB"}, "unexpected argument 'DB'"},
};

// The fixture adds nothing to gtest's; it is the type that TEST_P needs to hand each row out
// through GetParam.
class UsageErrors : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(UsageErrors, ExitTwoWithOneLine) {
    const TUsageCase& c = GetParam();
    const TRun run = RunPaysync(c.Args);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, "");
    // ErrLines drops the notice about the missing log daemon, so the count of one below holds on
    // machines with and without a listener at /dev/log.
    const auto lines = run.ErrLines();
    // This has to be an ASSERT: with no line at all the test must end here, because lines[0] below
    // would read past the end of an empty vector.
    ASSERT_EQ(lines.size(), 1u) << run.Err;
    // Only a fragment is compared, so the wording around it may change freely. Where the fragment
    // quotes the argument, as '10x' does, the message must also name the value that was wrong.
    EXPECT_NE(lines[0].find(c.Expected), std::string::npos) << lines[0];
    // rfind with position 0 can match only at the start, which makes it a prefix test. Both
    // "paysync: ..." and "paysync tax: ..." pass.
    EXPECT_EQ(lines[0].rfind("paysync", 0), 0u) << lines[0];
}

// The row's Name becomes the last part of the test's name, as in
// Cases/UsageErrors.ExitTwoWithOneLine/NoCommand. gtest therefore needs it unique in the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const auto& param) { return std::string(param.param.Name); });

struct THelpCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Usage;  // the first line of the help
};

// The rows differ in where the request stands. {"--help", "decree"} expects the usage of decree,
// not of the program, so a command named after the option still selects the help.
const THelpCase kHelpCases[] = {
    {"Program", {"--help"}, "Usage: paysync [options] COMMAND"},
    {"ProgramShort", {"-h"}, "Usage: paysync [options] COMMAND"},
    {"HelpCommand", {"help"}, "Usage: paysync [options] COMMAND"},
    {"HelpOfCommand", {"help", "tax"}, "Usage: paysync tax DB"},
    {"Init", {"init", "--help"}, "Usage: paysync init DB"},
    {"Check", {"check", "--help"}, "Usage: paysync check DB"},
    {"Tax", {"tax", "--help"}, "Usage: paysync tax DB"},
    {"Decree", {"decree", "--help"}, "Usage: paysync decree DB"},
    {"Show", {"show", "--help"}, "Usage: paysync show DB"},
    {"Demo", {"demo", "--help"}, "Usage: paysync demo"},
    // --help wins over arguments that would be wrong, and runs nothing.
    {"WithBadArguments", {"tax", "DB", "--toid", "x", "--help"}, "Usage: paysync tax DB"},
    {"BeforeCommand", {"--help", "decree"}, "Usage: paysync decree DB"},
    {"ShortAfterCommand", {"show", "DB", "-h"}, "Usage: paysync show DB"},
    {"ShortBetweenOptions", {"tax", "DB", "--toid", "1", "-h", "--bogus"}, "Usage: paysync tax DB"},
};

// Serves the TEST_P below only. The plain TEST(Help, ...) cases use gtest's own base class, and
// the prefix Cases keeps the two apart as the suites Cases/Help and Help; gtest refuses two
// fixture classes in one suite.
class Help : public ::testing::TestWithParam<THelpCase> {};

TEST_P(Help, PrintedOnStdoutWithExitZero) {
    const THelpCase& c = GetParam();
    const TRun run = RunPaysync(c.Args);
    EXPECT_EQ(run.ExitCode, 0);
    // Err is compared raw, unlike in the usage errors: even the log notice that ErrLines would
    // drop fails a help run.
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out.rfind(c.Usage, 0), 0u) << run.Out;
}

// Columns of a UTF-8 line (each character one).
size_t Columns(const std::string& line) {
    size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them
    // and they are skipped. The two bytes C3 A9 of one letter count as 1: C3 masks to C0 and is
    // counted, A9 masks to 80 and is not.
    for (const char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    return columns;
}

// The program's help has the common options and the exit codes; a
// command's help has its own options only, and points there. Every line
// fits 80 columns.
TEST(Help, EachCommandWithItsOwnOptionsWithin80Columns) {
    const TRun program = RunPaysync({"--help"});
    // The options come from the command's own table, so one added there is checked here without a
    // change to this test.
    for (const auto& option : cli::CommonOptions())
        EXPECT_NE(program.Out.find("--" + option.Name), std::string::npos) << option.Name;
    // The program's help goes in first, so that the width check at the end covers it along with
    // the commands' helps.
    std::vector<std::pair<std::string, std::string>> helps = {{"program", program.Out}};
    for (const auto& command : cli::Commands()) {
        SCOPED_TRACE(command.Name);
        const TRun run = RunPaysync({"help", command.Name});
        EXPECT_EQ(run.ExitCode, 0);
        for (const auto& option : command.Options)
            EXPECT_NE(run.Out.find("--" + option.Name), std::string::npos) << option.Name;
        // A miss is the pass here, so these texts have to follow the program's help when its
        // wording changes. The value names FILE and PATH are part of the match: a command's help
        // may still mention the bare option.
        for (const char* common : {"--password-file FILE", "--library PATH", "  0  done as asked"})
            EXPECT_EQ(run.Out.find(common), std::string::npos) << common;
        EXPECT_NE(run.Out.find("paysync --help"), std::string::npos);
        helps.emplace_back(command.Name, run.Out);
    }
    // The width is checked after all helps are collected, and each failure names its help and
    // prints the line. getline removes the line end, so a line of exactly 80 characters passes and
    // one of 81 fails.
    for (const auto& [name, text] : helps) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(Columns(line), 80u) << name << ": " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Help, ::testing::ValuesIn(kHelpCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// --version wherever it stands, before or after the command.
TEST(Help, VersionAnywhere) {
    // Only the first element spells out its type. The list's element type is deduced from it, and
    // the bare braces after it are converted to the same vector.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--log", "--version"}, {"check", "DB", "--version"}}) {
        const TRun run = RunPaysync(args);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Err, "");
        // The macro must be a string literal, since it is joined to its neighbours at compile
        // time. The comparison is exact, so one extra line on stdout fails it.
        EXPECT_EQ(run.Out, "paysync " PAYSYNC_PROJECT_VERSION "\n");
    }
}

// Every exit code is in every help.
TEST(Help, NamesTheExitCodes) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"help"}}) {
        const TRun run = RunPaysync(args);
        // The indent and the digit belong to the match, so a meaning that moves to another code
        // fails even when its words are still in the help.
        for (const char* code : {"  0  done", "  1  a failure", "  2  wrong usage", "  3  tax, decree: nothing",
                                 "  4  tax, decree: a row is held by another desk",
                                 "  5  tax, decree: outcome unknown"})
            EXPECT_NE(run.Out.find(code), std::string::npos) << code << "\n" << run.Out;
    }
}

TEST(Help, ProgramHelpListsEveryCommand) {
    const TRun run = RunPaysync({"--help"});
    // The line break, two spaces and the trailing space tie the name to the start of a list entry;
    // "tax" inside "  3  tax, decree: nothing" does not count. The names are written out rather
    // than taken from cli::Commands(), so a new command has to be added here by hand.
    for (const char* command : {"init", "check", "tax", "decree", "show", "demo"})
        EXPECT_NE(run.Out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
}

// The version of the build, alone on stdout; nothing on stderr.
TEST(Version, PrintedOnStdoutWithExitZero) {
    // No command is given here, which by itself is a usage error (the NoCommand row); --version
    // has to be honoured before that check.
    const TRun run = RunPaysync({"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, "paysync " PAYSYNC_PROJECT_VERSION "\n");
    EXPECT_EQ(run.Err, "");
}

}  // namespace
}  // namespace paysync::clitest
