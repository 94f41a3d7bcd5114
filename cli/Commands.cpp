// The commands init, check and show, the session on the library, the
// command table and the program's run: parse, dispatch, exit code.
#include "cli/Commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <ostream>

#include "cli/Audit.h"
#include "isc/Codes.h"
#include "cli/Cp1251.h"
#include "cli/Failures.h"
#include "cli/PaymentRows.h"
#include "cli/PaymentSchema.h"
#include "cli/Stop.h"
#include "cli/Values.h"
#include "schema/Scripts.h"

namespace paysync::cli {

// Bytes from the database are Windows-1251: they are recoded only when the terminal takes UTF-8
// and go out unchanged otherwise. FromTerminal is the way back, so a text typed and shown again
// keeps its letters.
std::string TContext::ToTerminal(const std::string& bytes) const { return Utf8 ? Cp1251ToUtf8(bytes) : bytes; }

// The option name serves only the error text. A text that Utf8ToCp1251 rejects with
// std::invalid_argument becomes wrong usage (exit code 2) that names the option, so it is reported
// before the text gets near a payment call.
std::string TContext::FromTerminal(const std::string& option, const std::string& text) const {
    if (!Utf8) return text;
    try {
        return Utf8ToCp1251(text);
    } catch (const std::invalid_argument& e) {
        throw EUsageError("--" + option + ": " + e.what());
    }
}

// ---- the session on the library, the second client ----

namespace {

// The library writes its action log to the system log through /dev/log;
// where no socket is there (a container) the lines are dropped.
bool SystemLogListens() {
    // stat follows symbolic links, so a /dev/log that links to a socket counts as listening. A
    // failing stat (no such path, no access) counts as nothing there.
    struct stat info {};
    return stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// Turns an exception of the second client into the record the failure texts are built from. Only
// an EDevError brings a code and an SQLSTATE; a timeout or any other exception gets code 0 and an
// empty state, so callers must not read 0 as a server code.
TServerFailure DevFailure(const std::exception& e) {
    // Tested ahead of EDevError so that a timeout is sure to get the hint naming the variable that
    // sets it, whatever else the exception derives from.
    if (const auto* cut = dynamic_cast<const devdb::EDevTimeout*>(&e))
        return TServerFailure{std::string(cut->what()) + " (PAYSYNC_CALL_TIMEOUT)", 0, {}};
    if (const auto* dev = dynamic_cast<const devdb::EDevError*>(&e))
        return TServerFailure{dev->what(), int64_t(dev->Code()), dev->SqlState()};
    return TServerFailure{e.what(), 0, {}};
}

// The login for the second client, from the same credentials rules that TSession uses for the
// library, so both sides attach as the same user. It does not carry PasswordGiven; a caller that
// words a login failure takes that from the credentials.
devdb::TLogin DevLogin(const TArguments& args) {
    const TCredentials credentials = CredentialsFrom(args);
    devdb::TLogin login;
    login.User = credentials.User;
    login.Password = credentials.Password;
    login.ConnectTimeout = ConnectTimeoutSeconds();
    login.CallTimeout = CallTimeoutSeconds();
    return login;
}

std::unique_ptr<devdb::TDevConnection> OpenReader(const TContext& context, const std::string& db) {
    const TCredentials credentials = CredentialsFrom(context.Args);
    const devdb::TLogin login = DevLogin(context.Args);
    // Taken right before the attach, because AttachFailure compares the time since this point with
    // the connect timeout; work placed in between would count as waiting.
    const auto start = std::chrono::steady_clock::now();
    try {
        return std::make_unique<devdb::TDevConnection>(db, login);
    } catch (const std::exception& e) {
        // Every failure to attach leaves as an EFailure with the default exit code 1.
        // PasswordGiven goes along so that OpenFailure can tell a login without a password from
        // one that had one.
        throw EFailure(OpenFailure(db, AttachFailure(e, login, start), credentials.User, credentials.PasswordGiven));
    }
}

TServerFailure AttachFailure(const std::exception& e, const devdb::TLogin& login,
                             std::chrono::steady_clock::time_point start) {
    // Only the message is extended below; the code and SQLSTATE stay as DevFailure found them.
    // With a timeout of 10 s, a refusal after 0.2 s keeps its plain text, while a failure after 10
    // s or more gets "(no answer within 10 s: ...)". A timeout of 0 adds nothing, nor does a stop
    // by a signal, which can also come late.
    TServerFailure failure = DevFailure(e);
    // The client words a connect timeout as a refusal: an attach that took
    // the whole timeout is named so.
    if (login.ConnectTimeout > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::seconds(login.ConnectTimeout) &&
        dynamic_cast<const devdb::EDevStopped*>(&e) == nullptr)
        failure.Message += " (no answer within " + std::to_string(login.ConnectTimeout) + " s: PAYSYNC_CONNECT_TIMEOUT)";
    return failure;
}

// Loads the library, sets up its log and calls Init, in that order: the sink has to be in place
// before Init for the log lines of Init itself to be shown. If this constructor throws, the
// destructor of TSession does not run, so each failing path has to clean up here.
TSession::TSession(const TContext& context, const std::string& db)
    : flibrary(std::make_unique<TPaysyncLibrary>(LibraryPath(context.Args.Value("library").value_or("")))) {
    if (context.Args.Has("log")) {
        // The sink outlives this constructor, so it holds the stream and a copy of the flag, not
        // the context. The stream must live as long as the library may still log.
        std::ostream& err = context.Err;
        const bool utf8 = context.Utf8;
        flibrary->SetLogSink([&err, utf8](const std::string& line) {
            err << (utf8 ? Cp1251ToUtf8(line) : line) << '\n';
            // Flushed line by line, so that a log line is out before the call that wrote it goes
            // on.
            err.flush();
        });
    } else if (static bool told = false; !told && !SystemLogListens()) {
        // The flag is static: a process that opens several sessions prints the notice once. After
        // that the condition stops at !told and /dev/log is not looked at again.
        told = true;
        context.Err << "paysync: nothing listens at /dev/log, so the library's action log is dropped; "
                       "--log shows it on stderr\n";
    }
    const TCredentials login = CredentialsFrom(context.Args);
    const TCallResult init = flibrary->Init(db, login.User, login.Password);
    if (!init.Ok()) {
        // fopen is still false and the destructor will not run after the throw, so this is the
        // only Free that a failed Init can get. It is made only when Init failed without an error
        // text.
        if (init.ErrorText.empty()) flibrary->Free();
        TServerFailure failure = init.Failure();
        // The library's text is in Windows-1251, so it is recoded before it is built into a
        // message that goes to the terminal.
        failure.Message = context.ToTerminal(failure.Message);
        throw EFailure(OpenFailure(db, failure, login.User, login.PasswordGiven));
    }
    // Set last: from here on the destructor or Close owes the library one Free.
    fopen = true;
}

// Covers the paths that leave by an exception. The result of Free is dropped here, since a
// destructor should not throw; a command that must know whether the release worked calls Close.
TSession::~TSession() {
    if (fopen) flibrary->Free();
}

void TSession::Close() {
    if (!fopen) return;
    // Cleared before the call, so that a Close that throws is not followed by a second Free from
    // the destructor. It also makes a repeated Close do nothing.
    fopen = false;
    const TCallResult result = flibrary->Free();
    if (result.Raised) throw EFailure("FreeSyncDll failed: " + ServerText(result.Failure()));
}

namespace {

// Printed by ProgramHelp only; CommandHelp points there instead of repeating it. The text is not
// tied to CommonOptions(), so an option added there has to be described here by hand.
constexpr const char* kCommon =
    "Common options (before or after the command):\n"
    "  --user NAME           user name (else ISC_USER, else SYSDBA)\n"
    "  --password TEXT       password; other users can see a command line: prefer\n"
    "                        ISC_PASSWORD or --password-file. Never shown or logged\n"
    "  --password-file FILE  the password is the first line of FILE, a file only\n"
    "                        its owner may read (chmod 600); - reads it from\n"
    "                        standard input (else ISC_PASSWORD)\n"
    "  --library PATH        libpaysync.so to load (else PAYSYNC_LIBRARY, else the\n"
    "                        one next to this program, else the one built with it)\n"
    "  --log                 show the library's action log on stderr as it is\n"
    "                        written (init and show read and write with a client of\n"
    "                        their own, not the library: they have no log lines)\n"
    "  -h, --help            this text; paysync help COMMAND for a command\n"
    "  --version             the version of paysync\n";

// Codes 0 to 5 must agree with TExitCode. 130 and 143 are not in that enum: they are 128 plus the
// signal number (SIGINT 2, SIGTERM 15), and RunProgram gets them from StopExitCode.
constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done as asked\n"
    "  1  a failure: the database, the library or a file (one line on stderr);\n"
    "     audit: findings\n"
    "  2  wrong usage: nothing was tried (one line on stderr naming the option);\n"
    "     audit: also an audit that could not run to its end\n"
    "  3  tax, decree: nothing (or not all that was asked) was stored; stdout says\n"
    "     why: no such row, paid already, cancelled already, not a penal decree\n"
    "  4  tax, decree: a row is held by another desk's transaction; try again\n"
    "  5  tax, decree: outcome unknown: the connection was lost during the commit\n"
    "     and the library could not tell whether the payment was stored; stderr\n"
    "     says what the rows hold now: look at them before paying again\n"
    "  130, 143  stopped by SIGINT or SIGTERM (its open transaction rolled back)\n";

// A colon anywhere makes the name a served one: /tmp/dms.fdb is local, host:/tmp/dms.fdb and
// host/3050:/tmp/dms.fdb are not. InitRun uses this to choose between asking the file system and
// asking the server.
bool IsLocalFile(const std::string& db) { return db.find(':') == std::string::npos; }

// Goes through DevFailure, so that ServerText gets the code and SQLSTATE of a client error and not
// just its what().
std::string FirstLine(const std::exception& e) { return ServerText(DevFailure(e)); }

// Takes the names without "--", as TArguments stores them. It works for switches and options with
// values alike, because Has looks only for the name.
void RequireNotBoth(const TArguments& args, const std::string& a, const std::string& b) {
    if (args.Has(a) && args.Has(b)) throw EUsageError("--" + a + " and --" + b + " exclude each other");
}

// ---- init ----

// What in db init would not have written, as the reasons not to drop it:
// a table (or view) besides the three, a procedure, trigger or generator of
// its own, a row whose key the sample does not insert. Empty when db holds
// what an init (with or without the sample) leaves, payments on its rows
// included.
std::vector<std::string> BeyondInit(const std::string& db, const devdb::TLogin& login) {
    devdb::TDevConnection connection(db, login);
    // Read-only, because this runs on a database that may turn out to be somebody else's and must
    // then be left as it was.
    connection.BeginReadOnly();
    std::vector<std::string> found;
    // Runs a query and returns its first column as texts, a NULL as an empty text.
    const auto names = [&connection](const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& row : connection.Query(sql)) out.push_back(row.at(0).value_or(""));
        return out;
    };
    // A NULL system flag is read as 0, which marks an object made by a user. The names are trimmed
    // because the system tables pad them with blanks, and compared in upper case so that a quoted
    // lower-case name of a payment table is matched too.
    for (const auto& name : names("select trim(rdb$relation_name) from rdb$relations "
                                  "where coalesce(rdb$system_flag, 0) = 0 and upper(rdb$relation_name) not in "
                                  "('DOCUMENTS', 'TAXINFO', 'PUNITIVEDECREE') order by 1"))
        found.push_back("the table " + name);
    // The schema that init loads has none of these, so a single one proves that something else
    // worked on the database. One loop serves the three kinds because the queries differ only in
    // the system table and its name column.
    for (const auto& [what, sql] : std::vector<std::pair<std::string, std::string>>{
             {"procedure", "select trim(rdb$procedure_name) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0"},
             {"trigger", "select trim(rdb$trigger_name) from rdb$triggers where coalesce(rdb$system_flag, 0) = 0"},
             {"generator", "select trim(rdb$generator_name) from rdb$generators where coalesce(rdb$system_flag, 0) = 0"}})
        for (const auto& name : names(sql + " order by 1")) found.push_back("the " + what + " " + name);
    // A payment table that is missing is not noticed up to here. Its query below then fails, and
    // DropForInit takes that exception as a reason not to drop.
    if (!found.empty()) return found;  // the tables may not even be the payment tables

    std::map<std::string, std::vector<std::string>> sampleKeys;
    std::map<std::string, std::string> keyColumn;
    // Groups the sample's keys by table. The key column is overwritten by each row, so the sample
    // rows of one table must all name the same column.
    for (const schema::TSampleRow& row : schema::SampleRows()) {
        sampleKeys[row.Table].push_back(row.Key);
        keyColumn[row.Table] = row.KeyColumn;
    }
    for (const auto& [table, column] : keyColumn) {
        long beyond = 0;
        std::string first;
        // The keys are compared as texts, so the sample must spell a key as the query returns it.
        // Only extra rows count: a sample row that is absent is fine, since init without --sample
        // leaves the tables empty.
        for (const auto& key : names("select " + column + " from " + table + " order by 1")) {
            const auto& keys = sampleKeys[table];
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            // The query is sorted, so the first extra key is the lowest one. With the sample taxes
            // 101 to 103 and rows 101 to 105 in the table, first becomes 104 and beyond ends at 2,
            // which gives the wording "2 rows of ...".
            if (beyond++ == 0) first = key;
        }
        if (beyond == 1) found.push_back("a row of " + table + " that init does not write (" + column + " " + first + ")");
        if (beyond > 1)
            found.push_back(std::to_string(beyond) + " rows of " + table + " that init does not write (" + column +
                            " " + first + " and more)");
    }
    connection.Commit();
    return found;
}

// Keeps a refusal short: at most three items are written out and the rest counted, so a, b, c, d,
// e reads "a, b, c and 2 more". An empty list gives an empty text.
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size() && i < 3; ++i) text += (i ? ", " : "") + items[i];
    if (items.size() > 3) text += " and " + std::to_string(items.size() - 3) + " more";
    return text;
}

// Drops db for init --force, only when it holds no more than init writes;
// EFailure saying why not otherwise, with db as it was.
void DropForInit(const std::string& db, const devdb::TLogin& login) {
    // Declared outside the try, so that the refusal further down is thrown outside it and is not
    // caught and worded as a failure to read the database.
    std::vector<std::string> beyond;
    try {
        // The connection is local to BeyondInit and closed when it returns. That matters for the
        // drop below, which the server refuses while the database is in use.
        beyond = BeyondInit(db, login);
    } catch (const std::exception& e) {
        // A database that cannot be examined counts as one that must not be dropped: any exception
        // from the check ends here, before DropDatabase.
        throw EFailure("cannot replace " + db + " (only a database that init made is replaced): " + FirstLine(e) +
                       MendOf(db, DevFailure(e)));
    }
    if (!beyond.empty())
        throw EFailure("will not replace " + db + ": it holds what init does not write: " + Listed(beyond) +
                       "; nothing was dropped (drop it yourself if it is to go)");
    try {
        devdb::DropDatabase(db, login);
    } catch (const std::exception& e) {
        throw EFailure("cannot replace " + db + " (only a database that can be dropped is replaced): " +
                       FirstLine(e));
    }
}

// Whether the served database db exists: it can be attached, or the
// server says it cannot open the file. EFailure for any other failure (a
// server that does not answer, a login refused).
bool ServedDatabaseExists(const std::string& db, const devdb::TLogin& login) {
    // Started before the attach for AttachFailure, as in OpenReader.
    const auto start = std::chrono::steady_clock::now();
    try {
        // The attach itself is the test. The connection ends with this block, so it does not stand
        // in the way of a later drop.
        devdb::TDevConnection connection(db, login);
        return true;
    } catch (const devdb::EDevError& e) {
        // Only this code means that there is no such database. Reading a refused login or a silent
        // server as "absent" would send init on to create the database and hide the real reason.
        if (e.Code() == isc::IOError) return false;
        throw EFailure(OpenFailure(db, AttachFailure(e, login, start), login.User, !login.Password.empty()));
    }
}

// Works in the order check, drop, create, load. The database name is checked first, so wrong usage
// ends the command before anything is touched.
int InitRun(const TContext& c) {
    const std::string db = c.Args.Database("init");
    const devdb::TLogin login = DevLogin(c.Args);
    const bool sample = c.Args.Has("sample");
    const bool force = c.Args.Has("force");
    std::error_code error;
    // With an error_code, exists does not throw: a path that cannot be examined gives false, and
    // CreateDatabase then reports what is wrong with it.
    const bool exists = IsLocalFile(db) ? std::filesystem::exists(db, error) : ServedDatabaseExists(db, login);
    if (exists) {
        if (!force) throw EFailure(db + " exists already; add --force to replace it");
        // Comes before DropForInit, which would try to attach to the folder and fail with a less
        // clear message.
        if (IsLocalFile(db) && std::filesystem::is_directory(db, error)) throw EFailure(db + " is a folder");
        DropForInit(db, login);
    }
    try {
        devdb::CreateDatabase(db, login);
    } catch (const std::exception& e) {
        throw EFailure("cannot create " + db + ": " + FirstLine(e) + MendOf(db, DevFailure(e)));
    }
    try {
        schema::LoadSchema(db, login, sample);
    } catch (const std::exception& e) {
        // The database was created a moment ago by this run, so dropping it loses nothing. Left in
        // place, a half-loaded one would make the next init stop with "exists already".
        try {
            devdb::DropDatabase(db, login);
        } catch (const std::exception&) {
            // The load's failure is the one to report.
        }
        throw EFailure("cannot load the schema into " + db + ": " + FirstLine(e));
    }
    c.Out << "created " << db << ": the tables TaxInfo, Documents and punitivedecree"
          << (sample ? ", with the sample documents" : ", empty") << '\n';
    return kExitOk;
}

// ---- check ----

int CheckRun(const TContext& c) {
    // Looks at the database twice: first its metadata with the second client, then a real open,
    // test and close through the library. Problems in the metadata do not cut the run short, so
    // the final message can say that the library itself got through.
    const std::string db = c.Args.Database("check");
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    {
        // The inner block closes the reader before the library opens the same database; only the
        // two lists outlive it.
        const auto reader = OpenReader(c, db);
        try {
            const TPaymentSchema schema = TPaymentSchema::Read(*reader);
            problems = schema.Problems();
            notes = schema.NewerTypes();
        } catch (const std::exception& e) {
            throw EFailure("cannot read the metadata of " + db + ": " + FirstLine(e));
        }
    }
    TSession session(c, db);
    // The result is kept and the session closed before it is judged. If both go wrong, the failure
    // of FreeSyncDll, thrown by Close, is the one reported.
    const bool ok = session.Library().Test();
    session.Close();
    if (!ok) throw EFailure(db + ": InitSyncDLL opened it, but TestDB could not open and close it again");
    // Notes are printed whether or not there are problems, and they do not change the exit code.
    for (const auto& note : notes) c.Out << db << ": note: " << note << '\n';
    if (!problems.empty()) {
        for (const auto& problem : problems) c.Out << db << ": " << problem << '\n';
        // The problems go to stdout and this summary, thrown with exit code 1, to stderr: a script
        // can collect the list and still see the failure.
        throw EFailure(db + ": a payment cannot work here: " + std::to_string(problems.size()) +
                       (problems.size() == 1 ? " problem" : " problems") +
                       " (listed on stdout); the library itself opened and closed it");
    }
    // Reached only with an empty problem list, a TestDB that returned true and a Close that did
    // not throw; the sentence relies on all three.
    c.Out << db << ": OK: dialect 1, character set WIN1251, the tables TaxInfo, Documents and punitivedecree "
                   "with every column the payment calls use; InitSyncDLL opened it, TestDB opened and closed "
                   "it, FreeSyncDll released it\n";
    return kExitOk;
}

// ---- show ----

enum class TShowFormat { Table, Csv, Json };

// Reads all the rows first and prints afterwards, so a query that fails halfway leaves nothing on
// stdout that could pass for a complete answer.
int ShowRun(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("show");
    RequireNotBoth(a, "toid", "doc");
    RequireNotBoth(a, "csv", "json");
    // With the check above, exactly one of --toid and --doc is given from here on, and byTax tells
    // which.
    if (!a.Has("toid") && !a.Has("doc")) throw EUsageError("show needs --toid N or --doc N");
    const bool byTax = a.Has("toid");
    // No fallback, so a value that is not an integer is wrong usage and not some default row.
    const int32_t id = a.Int(byTax ? "toid" : "doc", std::nullopt);
    const TShowFormat format = a.Has("csv") ? TShowFormat::Csv : a.Has("json") ? TShowFormat::Json : TShowFormat::Table;

    const auto connection = OpenReader(c, db);
    devdb::TDevConnection& conn = *connection;
    // The sets to show, each with its title; a missing related row is a
    // line of its own in the table form and an empty set in the others.
    std::vector<std::pair<TRowSet, std::string>> sets;
    try {
        if (byTax) {
            TRowSet taxes = TaxRows(conn, id);
            if (taxes.Rows.empty()) throw EFailure("no tax row with ti_toid " + std::to_string(id));
            // Read before the next line moves the rows away. A NULL ti_docid gives no value, and
            // then no document set is added at all.
            const auto docId = ValueOf(taxes, 0, "ti_docid");
            sets.emplace_back(std::move(taxes), "ti_toid = " + std::to_string(id));
            if (docId) {
                const int32_t doc = ParseInt32(*docId);
                TRowSet documents = DocumentRows(conn, doc);
                // Added even when it has no rows: a tax row that points to a document that does
                // not exist should show as "no row with doc_id = N".
                sets.emplace_back(std::move(documents), "doc_id = " + std::to_string(doc));
            }
        } else {
            TRowSet documents = DocumentRows(conn, id);
            if (documents.Rows.empty()) throw EFailure("no document with doc_id " + std::to_string(id));
            // Kind 3 is a penal decree. The column arrives as text, and a NULL does not equal "3".
            // This too has to be read before the set is moved.
            const bool penal = ValueOf(documents, 0, "doc_plugid") == std::optional<std::string>("3");
            sets.emplace_back(std::move(documents), "doc_id = " + std::to_string(id));
            TRowSet decree = DecreeRows(conn, id);
            // A penal decree without its row is shown as an empty set, because the gap is worth
            // seeing. For another kind of document the set appears only if a row is there: a
            // letter with no decree row gets no line about it.
            if (penal || !decree.Rows.empty()) sets.emplace_back(std::move(decree), "pdec_id = " + std::to_string(id));
            TRowSet taxes = DocumentTaxRows(conn, id);
            if (!taxes.Rows.empty()) sets.emplace_back(std::move(taxes), "ti_docid = " + std::to_string(id));
        }
    } catch (const EFailure&) {
        // EFailure is a std::exception too; without this the handler below would reword "no tax
        // row with ..." as "cannot read".
        throw;
    } catch (const std::exception& e) {
        throw EFailure("cannot read " + db + ": " + FirstLine(e));
    }

    if (format == TShowFormat::Json) {
        // The sets are gathered for one RenderJson call, since the output is a single object with
        // all the tables in it. The titles are not part of it.
        std::vector<TRowSet> all;
        for (auto& [set, title] : sets) all.push_back(set);
        c.Out << RenderJson(all);
        return kExitOk;
    }
    bool first = true;
    for (const auto& [set, title] : sets) {
        // An empty line between two sets, none before the first. CSV ends its lines with CR LF, so
        // the separator does as well.
        if (!first) c.Out << (format == TShowFormat::Csv ? "\r\n" : "\n");
        first = false;
        if (format == TShowFormat::Csv) {
            c.Out << RenderCsv(set, c.Utf8);
        } else if (set.Rows.empty()) {
            c.Out << set.Table << ": no row with " << title << '\n';
        } else {
            c.Out << set.Table << ", " << title << '\n' << RenderRows(set, c.Utf8);
        }
    }
    return kExitOk;
}

// Each entry holds the name, the option rules, the one-line summary, the help text and the
// function to run. The rules are what the parser goes by, true meaning that the option takes a
// value; the help is plain text, so an option has to be changed in both. ProgramHelp lists the
// commands in this order. The table is built before main, and AuditCommand() is called then, so
// that function must not depend on global objects of other source files being ready.
const std::vector<TCommand> kCommands = {
    {"init",
     {{"sample", false}, {"force", false}},
     "create a development database from the project's schema",
     "Usage: paysync init DB [--sample] [--force]\n"
     "\n"
     "Creates the database DB (a file path: embedded; host:path or host/port:path:\n"
     "on a server) in dialect 1 with the character set WIN1251, and creates the\n"
     "tables TaxInfo, Documents and punitivedecree in it.\n"
     "\n"
     "  --sample   also load the sample documents (a fee document 1001 with taxes\n"
     "             101 to 103, penal decrees 2001 and 2002, a letter 3001)\n"
     "  --force    replace an existing database, but only one that holds no more\n"
     "             than init writes: the three tables (no other table, procedure,\n"
     "             trigger or generator) and no rows but the sample's; any other\n"
     "             is refused and left as it is\n"
     "\n"
     "Example: paysync init /tmp/dms.fdb --sample\n",
     InitRun},
    {"check",
     {},
     "check that a database can take payments",
     "Usage: paysync check DB\n"
     "\n"
     "Reads the metadata of DB with a second client: the SQL dialect (1), the\n"
     "default character set (WIN1251), the tables TaxInfo, Documents and\n"
     "punitivedecree, and each column that the payment calls read or write, with\n"
     "a type that takes what they write. Then calls InitSyncDLL (which opens DB),\n"
     "TestDB and FreeSyncDll. Lists each missing or wrong piece on stdout, one per\n"
     "line, and says OK only when a payment can work. A column of a type only\n"
     "Firebird 4 and later have gets a note: the form the library reads it in,\n"
     "and the server's setting that other clients need for it.\n"
     "\n"
     "Example: paysync check /tmp/dms.fdb\n",
     CheckRun},
    {"tax",
     {{"toid", true},
      {"fnum", true},
      {"pay", false},
      {"no-pay", false},
      {"cancel", false},
      {"no-roll-up", false},
      {"paid-sum", true},
      {"dds", true},
      {"lihvi", true},
      {"fall-sum", true},
      {"date", true},
      {"fid", true},
      {"allow-negative", false}},
     "store a tax payment or its cancellation (SyncTaxInfoProc)",
     "Usage: paysync tax DB --toid N [--fnum TEXT --paid-sum X] [options]\n"
     "\n"
     "Calls SyncTaxInfoProc for the tax row whose ti_toid is N, then reads the\n"
     "rows back with a second client and says what the call stored: the payment,\n"
     "the cancellation, the document's roll-up, each with the columns that\n"
     "changed, or that nothing was stored and why (no such row, paid already with\n"
     "receipt X, cancelled already): exit code 3.\n"
     "\n"
     "The values are checked first, against the columns of the database: amounts\n"
     "with at most two decimals (none is rounded) and within the column's\n"
     "precision, the receipt number within the length of ti_fnum.\n"
     "\n"
     "  --toid N          the tax row (required)\n"
     "  --fnum TEXT       fiscal receipt number (required for a payment)\n"
     "  --paid-sum X      amount paid, such as 12.50 (required for a payment)\n"
     "  --dds X           value-added tax in the payment (default 0)\n"
     "  --lihvi X         interest in the payment (default 0)\n"
     "  --fall-sum X      full amount of the payment (default: the paid sum)\n"
     "  --allow-negative  take negative amounts (refused otherwise)\n"
     "  --date D          when it was paid: 2025-12-19, 2025-12-19T14:03 or\n"
     "                    \"2025-12-19 14:03:05\" (default: now)\n"
     "  --fid N           the integer stored in ti_fid (default 0)\n"
     "  --cancel          mark the tax row cancelled; without --pay, no payment\n"
     "  --pay             store the payment (the default unless --cancel is given)\n"
     "  --no-pay          do not store a payment\n"
     "  --no-roll-up      do not rebuild the document's receipt list and price\n"
     "                    (rebuilt by default)\n"
     "\n"
     "Examples:\n"
     "  paysync tax /tmp/dms.fdb --toid 101 --fnum 0000412 --paid-sum 120.00 \\\n"
     "      --date 2025-12-19T09:15\n"
     "  paysync tax /tmp/dms.fdb --toid 101 --cancel\n",
     RunTax},
    {"decree",
     {{"doc", true}, {"fnum", true}, {"paid-sum", true}, {"date", true}, {"cancel", false}, {"allow-negative", false}},
     "store a penal-decree payment or its cancellation (SinhTakeInfoProcbyDoc)",
     "Usage: paysync decree DB --doc N --fnum TEXT --paid-sum X [--date D] [--cancel]\n"
     "\n"
     "Calls SinhTakeInfoProcbyDoc for the document whose doc_id is N; when it is a\n"
     "penal decree (doc_plugid 3), the payment is appended to its payment\n"
     "information, its paid sum and date, and the document's receipt list. Then\n"
     "reads the rows back with a second client and says what was stored, with the\n"
     "columns that changed, or that nothing was stored and why (no such document,\n"
     "not a penal decree: kind N): exit code 3.\n"
     "\n"
     "  --doc N           the document (required)\n"
     "  --fnum TEXT       fiscal receipt number (required)\n"
     "  --paid-sum X      amount, such as 50.00 (required): at most two decimals,\n"
     "                    within pdec_paysum's precision, the new total too\n"
     "  --allow-negative  take a negative amount (refused otherwise)\n"
     "  --date D          date of the payment: 2025-12-19 or 2025-12-19T14:03\n"
     "                    (default: now)\n"
     "  --cancel          record the cancellation of that payment\n"
     "\n"
     "Example: paysync decree /tmp/dms.fdb --doc 2001 --fnum 0000415 --paid-sum 50.00\n",
     RunDecree},
    {"show",
     {{"toid", true}, {"doc", true}, {"csv", false}, {"json", false}},
     "show the rows that a payment changes",
     "Usage: paysync show DB --toid N | --doc N [--csv | --json]\n"
     "\n"
     "With --toid: the tax row and its document. With --doc: the document, its\n"
     "penal decree and its tax rows. Read with a second client, not the library;\n"
     "texts are shown as UTF-8 on a UTF-8 terminal (the database keeps\n"
     "Windows-1251). In the tables numbers stand on the right and <null> marks a\n"
     "NULL.\n"
     "\n"
     "  --csv    each table as CSV (RFC 4180, CR LF): a header line whose first\n"
     "           field is \"table\", then a line per row; NULL is an empty field,\n"
     "           an empty text \"\"; a blank line between the tables\n"
     "  --json   one JSON object: each table's name maps to an array of rows,\n"
     "           numbers as numbers, NULL as null, dates in ISO 8601\n"
     "           (2025-12-19T14:03:00), texts as UTF-8\n"
     "\n"
     "Example: paysync show /tmp/dms.fdb --doc 2001\n",
     ShowRun},
    AuditCommand(),
    {"demo",
     {{"keep", false}},
     "play a short cash-desk day on a fresh database",
     "Usage: paysync demo [--keep]\n"
     "\n"
     "Creates a fresh embedded database with the sample documents in a temporary\n"
     "folder and plays a cash-desk day through the library: two tax payments, a\n"
     "cancellation, the document roll-up, a penal-decree payment and its\n"
     "cancellation. Each changed row is shown before and after.\n"
     "\n"
     "  --keep    keep the database and print where it is (removed otherwise)\n"
     "\n"
     "Example: paysync demo --log\n",
     RunDemo},
};

}  // namespace

// The functions that do the work are in the unnamed namespace and cannot be called from other
// source files; these three give them names that can.
int RunInit(const TContext& context) { return InitRun(context); }
int RunCheck(const TContext& context) { return CheckRun(context); }
int RunShow(const TContext& context) { return ShowRun(context); }

const std::vector<TCommand>& Commands() { return kCommands; }

// The match is exact, upper and lower case included. The pointer leads into the constant table, so
// the caller does not own it, and nullptr means that there is no such command.
const TCommand* FindCommand(const std::string& name) {
    for (const auto& command : kCommands)
        if (command.Name == name) return &command;
    return nullptr;
}

std::string ProgramHelp() {
    std::string help =
        "Usage: paysync [options] COMMAND [arguments] [options]\n"
        "\n"
        "Tries the payment library libpaysync.so on a database, as a cash desk\n"
        "would call it.\n"
        "\n"
        "Commands:\n";
    for (const auto& command : kCommands) {
        std::string name = "  " + command.Name;
        // Pads the name to the 12 columns the summaries start after. A name of more than 10
        // letters would be cut here, as the two leading blanks count.
        name.resize(12, ' ');
        // Wrapped at 80 columns under the summary's first column.
        std::string summary = command.Summary;
        while (name.size() + summary.size() > 80) {
            // Looks backwards for the last blank that still fits. With 12 columns taken, the
            // search starts at index 68, so the piece before the blank has at most 68 characters
            // and the line at most 80.
            const size_t cut = summary.rfind(' ', 80 - name.size());
            // A first word too long for the line stays whole and overhangs; without this exit the
            // loop would never end.
            if (cut == std::string::npos) break;
            help += name + summary.substr(0, cut) + '\n';
            // The blank goes too, so the next line starts with a word and the summary gets shorter
            // in each round.
            summary.erase(0, cut + 1);
            // Continuation lines have blanks where the name stood.
            name.assign(12, ' ');
        }
        help += name + summary + '\n';
    }
    // help is handled by the parser and has no entry in the table, so its line is written by hand.
    help += "  help        the help of a command: paysync help COMMAND\n\n";
    help += kCommon;
    help += "\n";
    help += kExitCodes;
    return help;
}

std::string CommandHelp(const TCommand& command) {
    return command.Help + "\nThe common options (--user, --password-file, --log, ...) and the exit codes:\n"
                          "paysync --help\n";
}

// Turns every outcome into an exit code: results go to out, failures as one line to err, and
// exceptions thrown by a command end here.
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::map<std::string, std::vector<TOptionRule>> options;
    for (const auto& command : kCommands) options[command.Name] = command.Options;
    // When parsing fails there is no TParsedLine to ask, so the command is looked up in the raw
    // arguments, just to point the user to the right help. The exit code does not depend on it.
    const auto commandOf = [&args]() -> std::string {
        for (const auto& arg : args)
            if (FindCommand(arg)) return arg;
        return "";
    };
    TParsedLine line;
    try {
        line = ParseCommandLine(args, options);
    } catch (const EUsageError& e) {
        const std::string name = commandOf();
        // With a known command this reads "paysync tax: ...; see paysync help tax", without one
        // "paysync: ...; see paysync --help".
        err << "paysync" << (name.empty() ? "" : " " + name) << ": " << OneLine(e.what()) << "; see paysync "
            << (name.empty() ? "--help" : "help " + name) << '\n';
        return kExitUsage;
    }
    if (line.Action == TParsedLine::TAction::Version) {
        out << "paysync " << PAYSYNC_VERSION << '\n';
        return kExitOk;
    }
    // An empty name is legal only for help or version. For TAction::Run the parser has already
    // refused a missing or unknown command, which is why the pointer is used without a test after
    // the help branch.
    const TCommand* command = line.Command.empty() ? nullptr : FindCommand(line.Command);
    if (line.Action == TParsedLine::TAction::Help) {
        out << (command ? CommandHelp(*command) : ProgramHelp());
        return kExitOk;
    }
    const std::string prefix = "paysync " + command->Name + ": ";
    try {
        const TContext context{line.Arguments, out, err, TerminalIsUtf8()};
        const int code = command->Run(context);
        // Flushed before the code is returned, so that the output is handed on by the time the
        // caller acts on it.
        out.flush();
        return code;
    } catch (const EUsageError& e) {
        // This handler must stand before the one for std::exception, from which EUsageError also
        // derives; otherwise wrong usage would exit with 1 instead of 2.
        err << prefix << OneLine(e.what()) << "; see paysync help " << command->Name << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        // A stop makes the calls fail: the stop is what the user is told.
        if (const int signal = StopSignal()) {
            // In this branch neither the text nor the exit code of the caught exception is used:
            // even an EFailure with a code of its own ends as 130 or 143. The flush puts what was
            // already printed ahead of the message when both streams go to one terminal.
            out.flush();
            err << prefix << StopMessage(signal) << '\n';
            return StopExitCode(signal);
        }
        // An EFailure brings its own exit code, such as kExitBusy or kExitUnknown; any other
        // exception counts as a plain failure, 1.
        const auto* failure = dynamic_cast<const EFailure*>(&e);
        out.flush();
        err << prefix << OneLine(e.what()) << '\n';
        return failure ? failure->ExitCode() : kExitFailure;
    } catch (...) {
        // Takes what does not derive from std::exception, which would otherwise leave RunProgram
        // without a message or an exit code.
        err << prefix << "an unknown failure\n";
        return kExitFailure;
    }
}

}  // namespace paysync::cli
