// Loading the client library: a missing library and one without the
// client's entry points are clear exceptions, and the default is found
// again afterwards.
#include <gtest/gtest.h>

#include <string>

#include "dbman/IBXMan.h"
#include "dbman/ibx/ClientLibrary.h"
#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBError.h"
#include "rtl/Exception.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"

namespace paysync::ibx {
namespace {

using dbmantest::TDb;

// The library name is state outside the objects here, so each way out of the try block puts the
// default back before an assertion can leave the test. Otherwise the tests that follow would look
// for the missing library too.
TEST(Errors, MissingClientLibraryIsAClearException) {
    TDb db;
    testsupport::TLogCapture log;
    SetClientLibraryNameForTests("libpaysync-no-such-client.so.2");
    try {
        TIBXMan m(AnsiString(db.Name()), db.User(), db.Password(), "", "");
        SetClientLibraryNameForTests("");
        FAIL() << "created without a client library";
    } catch (const EIBError&) {
        SetClientLibraryNameForTests("");
        FAIL() << "the server was reached";
    } catch (const Exception& e) {
        SetClientLibraryNameForTests("");
        // rfind with position 0 matches only at the start, so this is a prefix test: what follows
        // the colon is the loader's own wording, which varies between systems.
        EXPECT_EQ(e.Message.ToStd().rfind("The database client library cannot be loaded (libpaysync-no-such-client.so.2: ", 0),
                  0u)
            << e.Message.ToStd();
        ASSERT_FALSE(log.Texts().empty());
        EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : " + e.Message.ToStd());
    }
    EXPECT_FALSE(ClientLibraryLoaded());
    // The default library is found again afterwards.
    TIBXMan m(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    EXPECT_TRUE(ClientLibraryLoaded());
}

TEST(Errors, LibraryWithoutTheClientEntryPointsIsRefused) {
    TDb db;
    // The C maths library exists and loads, but exports no isc_ functions, so the failure comes
    // from the entry point lookup and not from the load. The message must name the first function
    // that was missed.
    SetClientLibraryNameForTests("libm.so.6");
    try {
        TIBDatabase database;
        database.DatabaseName = AnsiString(db.Name());
        database.Open();
        SetClientLibraryNameForTests("");
        FAIL();
    } catch (const Exception& e) {
        SetClientLibraryNameForTests("");
        EXPECT_NE(e.Message.ToStd().find("libm.so.6: no entry point isc_attach_database"), std::string::npos)
            << e.Message.ToStd();
    }
}

}  // namespace
}  // namespace paysync::ibx
