// The manager's stored procedures: inputs and outputs, kept procedures,
// missing ones, names that could add SQL, and the metadata of parameters.
#include <gtest/gtest.h>

#include <string>

#include "dbman/ibx/IBError.h"
#include "dbman/IBXMan.h"
#include "tests/dbman/ManagerFixture.h"

namespace paysync {
namespace {

using dbmantest::IBXManTest;
using dbmantest::Lines;
using dbmantest::TMode;
using testsupport::TLogCapture;

// ---------------------------------------------------------------------------
// Stored procedures

TEST_P(IBXManTest, ExecProcReturnsInputsAndOutputs) {
    auto m = NewManager();
    TParams params;
    params.Add("A").SetInteger(2);
    params.Add("b").SetInteger(40);
    // The procedure has no such parameter; the value is dropped instead of failing the call.
    params.Add("extra").SetInteger(1);
    log.Clear();
    EXPECT_TRUE(m->ExecProc("add_up", params));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "IBXMan - ExecProc -> add_up"}));
    // The list serves as input and output: on return it holds the procedure's own parameters, two
    // inputs and two outputs, and TOTAL is 2 + 40 = 42.
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params.ParamByName("TOTAL").AsInteger(), 42);
    EXPECT_EQ(params.ParamByName("MISSING").AsInteger(), 0);
    EXPECT_EQ(params.ParamByName("A").AsInteger(), 2);
    EXPECT_EQ(params.FindParam("extra"), nullptr);
    // Without fkeepProcs the procedure object is gone after the call.
    EXPECT_EQ(m->fprocs->Count(), 0);
}

TEST_P(IBXManTest, ExecProcWithEmptyParamsSendsNulls) {
    auto m = NewManager();
    TParams params;
    EXPECT_TRUE(m->ExecProc("ADD_UP", params));
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params.ParamByName("total").AsInteger(), 0);
    // Inputs that the caller does not give are sent as null: MISSING comes back as 2, one for
    // each, and the total as 0.
    EXPECT_EQ(params.ParamByName("missing").AsInteger(), 2);
    EXPECT_TRUE(params.ParamByName("a").IsNull());
}

TEST_P(IBXManTest, ExecProcKeepsProceduresWhenAsked) {
    auto m = NewManager();
    m->fkeepProcs = true;
    TParams params;
    params.Add("a").SetInteger(1);
    EXPECT_TRUE(m->ExecProc("add_up", params));
    TDataSet* kept = m->fprocs->Find("ADD_UP");
    ASSERT_NE(kept, nullptr);
    TParams again;
    // Only "b" is given this time, so the total 6 is the old 1 plus 5. With kept procedures a
    // caller must set every input to avoid values from an earlier call.
    again.Add("b").SetInteger(5);
    EXPECT_TRUE(m->ExecProc("Add_Up", again));
    EXPECT_EQ(m->fprocs->Count(), 1);
    EXPECT_EQ(m->fprocs->Find("add_up"), kept);
    // The kept procedure keeps the value of "a" from the first call.
    EXPECT_EQ(again.ParamByName("total").AsInteger(), 6);
}

TEST_P(IBXManTest, ExecProcOfAMissingProcedureRaisesEitherWay) {
    auto m = NewManager();
    TParams params;
    for (bool raise : {false, true}) {
        m->fraiseOnError = raise;
        // A procedure that does not exist raises whatever fraiseOnError says and leaves flastError
        // empty, unlike one that fails while it runs.
        EXPECT_THROW(m->ExecProc("no_such_proc", params), ibx::EIBError);
    }
    EXPECT_TRUE(m->flastError.IsEmpty());
}

TEST_P(IBXManTest, ProcedureNamesNeverAddSQL) {
    auto m = NewManager();
    TParams params;
    // Only plain names pass: arguments, further SQL, an empty name and even a quoted one are
    // refused before anything is sent.
    for (const char* name : {"add_up(1, 2)", "add_up returning_values :x", "x; delete from items", "", "\"add_up\""}) {
        try {
            m->ExecProc(name, params);
            // The order of the handlers below matters: an EIBError would mean that the server had
            // been asked, while the manager's own refusal arrives as a plain EDatabaseError.
            ADD_FAILURE() << name << " was executed";
        } catch (const ibx::EIBError& e) {
            ADD_FAILURE() << name << " reached the server: " << e.Message.ToStd();
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message.ToStd(), std::string("Procedure name is not valid: ") + name);
        }
    }
    EXPECT_EQ(Names(), "one,two,three");
    // A plain name the database does not know gets the server's own words.
    try {
        m->ExecProc("no_such_proc", params);
        FAIL();
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find("NO_SUCH_PROC"), std::string::npos) << e.Message.ToStd();
    }
}

TEST_P(IBXManTest, FailedExecProcNamesTheProcedure) {
    // The exception has to exist before the procedure that raises it.
    dbmantest::Run(db, {"CREATE EXCEPTION boom 'it went boom'", "CREATE PROCEDURE fails AS BEGIN EXCEPTION boom; END"});
    auto m = NewManager();
    TParams params;
    EXPECT_FALSE(m->ExecProc("fails", params));
    const AnsiString handled = m->flastError;
    m->fraiseOnError = true;
    try {
        m->ExecProc("fails", params);
        FAIL() << "no exception";
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find("it went boom"), std::string::npos) << e.Message.ToStd();
        // The stored text is the server's message with "in fails" directly behind it; the raised
        // exception carries the message alone.
        EXPECT_EQ(handled.ToStd(), e.Message.ToStd() + "in fails");
        EXPECT_EQ(m->flastError, handled);
    }
}

TEST_P(IBXManTest, ProcParamsComeFromTheMetadata) {
    auto m = NewManager();
    auto params = m->GetProcParams("add_up");
    ASSERT_EQ(params->Count(), 4);
    // Inputs come before outputs, so index 0 is the first input and index 3 the last output.
    EXPECT_EQ(params->Items(0).Name.ToStd(), "A");
    EXPECT_EQ(params->Items(3).Name.ToStd(), "MISSING");
    EXPECT_EQ(params->Items(3).ParamType, TParam::TParamType::Output);
    // Asking for the parameters of an unknown procedure gives an empty list, never null here, with
    // the reason in flastError; ExecProc would raise.
    auto none = m->GetProcParams("no_such_proc");
    EXPECT_EQ(none->Count(), 0);
    EXPECT_FALSE(m->flastError.IsEmpty());
}

}  // namespace
}  // namespace paysync
