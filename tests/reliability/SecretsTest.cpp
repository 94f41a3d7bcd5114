// The password and the connection-parameter text never leave the library:
// with a distinctive password, every log line, ErrorText and raised
// message of a run that succeeds, fails to log in, loses its server and
// meets refused values is searched for them. And passwords made of the
// characters a parameter text uses itself log in as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/reliability/ReliabilityFixture.h"
#include "tests/support/PrivateServer.h"

namespace paysync::reliability {
namespace {

using testsupport::TPrivateServer;
using testsupport::TTestDatabase;

constexpr const char* kSecret = "Zq7-Secr3t-walrus-ORBIT";

bool Contains(const std::string& text, const std::string& what) {
    std::string a = text, b = what;
    for (char& c : a) c = char(std::tolower((unsigned char)c));
    for (char& c : b) c = char(std::tolower((unsigned char)c));
    return a.find(b) != std::string::npos;
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fserver.Start();
        fdb = std::make_unique<TTestDatabase>(fserver);
        fdb->WithSchema(true);
    }
    void TearDown() override {
        FreeSyncDll();
        if (!fserver.Running()) fserver.Start();
        fdb.reset();
        fserver.Kill();  // its database is dropped: nothing to wait for
    }

    /// A login of its own with the given password, allowed to pay.
    void AddCashier(const std::string& user, const std::string& password) {
        fdb->Execute("create user " + user + " password " + devdb::Literal(password));
        for (const char* table : {"TaxInfo", "Documents", "punitivedecree"})
            fdb->Execute(std::string("grant all on ") + table + " to " + user);
    }

    TPrivateServer fserver;
    std::unique_ptr<TTestDatabase> fdb;
};

TEST_F(SecretsTest, PasswordAppearsInNoLogLineErrorTextOrMessage) {
    AddCashier("CASHIER", kSecret);
    const std::string wrong = std::string(kSecret) + "-typo";
    std::vector<TCall> calls;
    std::vector<std::string> lines;
    {
        TLogLines log;
        // Refused logins and an unknown database.
        calls.push_back(CallInit(fdb->Name(), "CASHIER", wrong));
        calls.push_back(CallInit(fdb->Name() + ".missing", "CASHIER", kSecret));
        calls.push_back(CallInit(fdb->Name(), "NOBODY", kSecret));
        // Line breaks in a wrong password: the part after one once came
        // back as an unknown parameter.
        calls.push_back(CallInit(fdb->Name(), "CASHIER", std::string("typo\r\n") + kSecret));
        calls.push_back(CallInit(fdb->Name(), "CASHIER", std::string("typo\n") + kSecret + "\rrole=" + kSecret));
        for (const TCall& c : calls) EXPECT_EQ(c.errorText.rfind("Error: ", 0), 0u) << c.errorText;

        // A working run with refused values and a lost server.
        const TCall init = CallInit(fdb->Name(), "CASHIER", kSecret);
        ASSERT_EQ(init.errorText, "");
        calls.push_back(init);
        calls.push_back(CallTax(DeskTax(101, "501")));
        EXPECT_TRUE(calls.back().Succeeded()) << calls.back().errorText;
        host::TaxPayment notANumber = DeskTax(102, "502");
        notANumber.paidSum = NAN;
        calls.push_back(CallTax(notANumber));
        EXPECT_TRUE(calls.back().FailedAsReported()) << calls.back().errorText;
        calls.push_back(CallDecree(2001, "503", false, 10, 46010));
        EXPECT_TRUE(calls.back().Succeeded()) << calls.back().errorText;
        fserver.Kill();
        calls.push_back(CallDecree(2001, "504", false, 10, 46010));
        EXPECT_TRUE(calls.back().FailedAsReported()) << calls.back().errorText;
        std::chrono::duration<double> took{};
        EXPECT_FALSE(CallTestDB(took));
        fserver.Start();
        calls.push_back(CallTax(DeskTax(102, "505")));
        EXPECT_TRUE(calls.back().Succeeded()) << calls.back().errorText;
        FreeSyncDll();
        lines = log.Lines();
    }
    ASSERT_FALSE(lines.empty()) << "the log was not captured";
    for (const std::string& secret : {std::string(kSecret), wrong, std::string("PASSWORD="), std::string("typo")}) {
        for (const std::string& line : lines) EXPECT_FALSE(Contains(line, secret)) << "log line: " << line;
        for (const TCall& c : calls) {
            EXPECT_FALSE(Contains(c.errorText, secret)) << "ErrorText: " << c.errorText;
            EXPECT_FALSE(Contains(c.raisedMessage, secret)) << "raised: " << c.raisedMessage;
        }
    }
}

// Passwords holding what a parameter text is made of: "=", ";", blanks at
// either end, line breaks followed by parameters. Each must reach the
// server as it is and add no parameter: a payment's Windows-1251 bytes are
// stored as they are (a character set taken from the password would
// change them).
class PasswordCharacters : public SecretsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PasswordCharacters, LogInAsTheyAreAndAddNoParameter) {
    AddCashier("CASHIER", GetParam());
    const TCall init = CallInit(fdb->Name(), "CASHIER", GetParam());
    EXPECT_EQ(init.errorText, "") << "password \"" << GetParam() << "\"";
    std::chrono::duration<double> took{};
    EXPECT_TRUE(CallTestDB(took));
    const TCall pay = CallTax(DeskTax(101, "\xC0\xE1\xE2-1"));
    EXPECT_TRUE(pay.Succeeded()) << pay.errorText;
    EXPECT_EQ(fdb->Query("select ti_fnum from TaxInfo where ti_toid = 101"), (devdb::TRows{{"\xC0\xE1\xE2-1"}}));
    // And a slightly different one is refused: the server saw this one.
    FreeSyncDll();
    EXPECT_NE(CallInit(fdb->Name(), "CASHIER", std::string(GetParam()) + "x").errorText, "");
}

INSTANTIATE_TEST_SUITE_P(Secrets, PasswordCharacters,
                         ::testing::Values("key=value", "a;b=c;", "trailing ", " leading", "User_Name=x",
                                           "pw\r\nlc_ctype=UTF8", "pw\nrole=CASHIER", "pw\rsql_role_name=X"));

// A user name holding a control character is refused before anything is
// sent: a line break in it once added connection parameters.
class UserNameControlCharacters : public SecretsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UserNameControlCharacters, AreRefusedBeforeConnecting) {
    AddCashier("CASHIER", kSecret);
    const TCall init = CallInit(fdb->Name(), GetParam(), kSecret);
    EXPECT_EQ(init.errorText.rfind("Error: Invalid user name: it holds the control character", 0), 0u)
        << init.errorText;
    std::chrono::duration<double> took{};
    EXPECT_FALSE(CallTestDB(took)) << "no manager may have been made";
}

INSTANTIATE_TEST_SUITE_P(Secrets, UserNameControlCharacters,
                         ::testing::Values("CASHIER\r\nlc_ctype=UTF8", "CASHIER\nrole=X", "\tCASHIER",
                                           std::string("CASH\0IER", 8)));

}  // namespace
}  // namespace paysync::reliability
