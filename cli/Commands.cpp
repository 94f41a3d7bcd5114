#include "cli/Commands.h"

#include <exception>
#include <filesystem>
#include <ostream>

#include "cli/Cp1251.h"
#include "cli/PaymentRows.h"
#include "cli/Values.h"
#include "schema/DevDatabase.h"

namespace paysync::cli {

std::string TContext::ToTerminal(const std::string& bytes) const { return Utf8 ? Cp1251ToUtf8(bytes) : bytes; }

std::string TContext::FromTerminal(const std::string& option, const std::string& text) const {
    if (!Utf8) return text;
    try {
        return Utf8ToCp1251(text);
    } catch (const std::invalid_argument& e) {
        throw EUsageError("--" + option + ": " + e.what());
    }
}

// ---- the session on the library ----

TSession::TSession(const TContext& context, const std::string& db)
    : flibrary(std::make_unique<TPaysyncLibrary>(LibraryPath(context.Args.Value("library").value_or("")))) {
    if (context.Args.Has("log")) {
        std::ostream& err = context.Err;
        const bool utf8 = context.Utf8;
        flibrary->SetLogSink([&err, utf8](const std::string& line) {
            err << (utf8 ? Cp1251ToUtf8(line) : line) << '\n';
            err.flush();
        });
    }
    const TCredentials login = CredentialsFrom(context.Args);
    const TCallResult init = flibrary->Init(db, login.User, login.Password);
    if (!init.Ok()) {
        if (init.ErrorText.empty()) flibrary->Free();
        throw EFailure("cannot open " + db + ": " + context.ToTerminal(init.Describe()));
    }
    fopen = true;
}

TSession::~TSession() {
    if (fopen) flibrary->Free();
}

void TSession::Close() {
    if (!fopen) return;
    fopen = false;
    const TCallResult result = flibrary->Free();
    if (result.Raised) throw EFailure("FreeSyncDll: " + OneLine(result.Raise));
}

namespace {

constexpr const char* kCommon =
    "Common options:\n"
    "  --user NAME        user name (else ISC_USER, else SYSDBA)\n"
    "  --password TEXT    password (else ISC_PASSWORD); never shown or logged\n"
    "  --library PATH     libpaysync.so to load (else PAYSYNC_LIBRARY, else the one\n"
    "                     next to this program, else the one built with it)\n"
    "  --log              show the library's action log on stderr as it is written\n"
    "                     (init and show read and write with a client of their\n"
    "                     own, not the library: they have no log lines)\n"
    "  --help             this text\n";

bool IsLocalFile(const std::string& db) { return db.find(':') == std::string::npos; }

devdb::TLogin DevLogin(const TArguments& args) {
    const TCredentials credentials = CredentialsFrom(args);
    devdb::TLogin login;
    login.User = credentials.User;
    login.Password = credentials.Password;
    return login;
}

std::string FirstLine(const std::exception& e) { return OneLine(e.what()); }

void RequireNotBoth(const TArguments& args, const std::string& a, const std::string& b) {
    if (args.Has(a) && args.Has(b)) throw EUsageError("--" + a + " and --" + b + " exclude each other");
}

// ---- init ----

void InitRun(const TContext& c) {
    const std::string db = c.Args.Database("init");
    const devdb::TLogin login = DevLogin(c.Args);
    const bool sample = c.Args.Has("sample");
    const bool force = c.Args.Has("force");
    std::error_code error;
    if (IsLocalFile(db) && std::filesystem::exists(db, error)) {
        if (!force) throw EFailure(db + " exists already; add --force to replace it");
        if (std::filesystem::is_directory(db, error)) throw EFailure(db + " is a folder");
        try {
            devdb::DropDatabase(db, login);
        } catch (const std::exception& e) {
            throw EFailure("cannot replace " + db + " (only a database that can be dropped is replaced): " +
                           FirstLine(e));
        }
    } else if (force && !IsLocalFile(db)) {
        try {
            devdb::DropDatabase(db, login);
        } catch (const std::exception&) {
            // Nothing there to replace; creation reports any real problem.
        }
    }
    try {
        devdb::CreateDatabase(db, login);
    } catch (const std::exception& e) {
        throw EFailure("cannot create " + db + ": " + FirstLine(e));
    }
    try {
        devdb::LoadSchema(db, login, sample);
    } catch (const std::exception& e) {
        try {
            devdb::DropDatabase(db, login);
        } catch (const std::exception&) {
            // The load's failure is the one to report.
        }
        throw EFailure("cannot load the schema into " + db + ": " + FirstLine(e));
    }
    c.Out << "created " << db << ": the tables TaxInfo, Documents and punitivedecree"
          << (sample ? ", with the sample documents" : ", empty") << '\n';
}

// ---- check ----

void CheckRun(const TContext& c) {
    const std::string db = c.Args.Database("check");
    TSession session(c, db);
    const bool ok = session.Library().Test();
    session.Close();
    if (!ok) throw EFailure(db + ": InitSyncDLL opened it, but TestDB could not open and close it again");
    c.Out << db << ": OK (InitSyncDLL opened it, TestDB opened and closed it, FreeSyncDll released it)\n";
}

// ---- tax ----

void TaxRun(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("tax");
    RequireNotBoth(a, "pay", "no-pay");
    host::TaxPayment p;
    p.toId = a.Int("toid", std::nullopt);
    p.markCancelled = a.Has("cancel");
    p.writePayment = a.Has("pay") || (!p.markCancelled && !a.Has("no-pay"));
    p.updateDocument = !a.Has("no-roll-up");
    if (p.writePayment) {
        const auto fnum = a.Value("fnum");
        if (!fnum) throw EUsageError("--fnum is required for a payment (the receipt number)");
        if (!a.Has("paid-sum")) throw EUsageError("--paid-sum is required for a payment");
        p.fnum = c.FromTerminal("fnum", *fnum);
        p.paidSum = a.Amount("paid-sum", 0);
        p.dds = a.Amount("dds", 0);
        p.lihvi = a.Amount("lihvi", 0);
        p.fallSum = a.Amount("fall-sum", p.paidSum);
        p.fdate = a.Date("date", CurrentMinute());
        p.fid = a.Int("fid", 0);
    }
    if (!p.writePayment && !p.markCancelled && !p.updateDocument)
        throw EUsageError("nothing to do: --no-pay without --cancel and with --no-roll-up");

    TSession session(c, db);
    const TCallResult result = session.Library().SyncTax(p);
    session.Close();
    if (!result.Ok()) throw EFailure("SyncTaxInfoProc: " + c.ToTerminal(result.Describe()));
    std::string steps;
    auto add = [&steps](const char* step) { steps += (steps.empty() ? "" : ", ") + std::string(step); };
    if (p.writePayment) add("payment");
    if (p.markCancelled) add("cancellation");
    if (p.updateDocument) add("document roll-up");
    c.Out << "tax row " << p.toId << ": SyncTaxInfoProc done (" << steps << "); see the rows with: paysync show "
          << db << " --toid " << p.toId << '\n';
}

// ---- decree ----

void DecreeRun(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("decree");
    const int32_t doc = a.Int("doc", std::nullopt);
    const auto fnum = a.Value("fnum");
    if (!fnum) throw EUsageError("--fnum is required (the receipt number)");
    if (!a.Has("paid-sum")) throw EUsageError("--paid-sum is required");
    const std::string number = c.FromTerminal("fnum", *fnum);
    const double paid = a.Amount("paid-sum", 0);
    const double date = a.Date("date", CurrentMinute());
    const bool cancel = a.Has("cancel");

    TSession session(c, db);
    const TCallResult result = session.Library().SyncDecree(doc, number, cancel, paid, date);
    session.Close();
    if (!result.Ok()) throw EFailure("SinhTakeInfoProcbyDoc: " + c.ToTerminal(result.Describe()));
    c.Out << "document " << doc << ": SinhTakeInfoProcbyDoc done (" << (cancel ? "cancellation" : "payment")
          << "); see the rows with: paysync show " << db << " --doc " << doc << '\n';
}

// ---- show ----

void ShowSet(const TContext& c, const TRowSet& set, const std::string& title) {
    c.Out << set.Table << ", " << title << '\n' << RenderRows(set, c.Utf8);
}

void ShowRun(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("show");
    RequireNotBoth(a, "toid", "doc");
    if (!a.Has("toid") && !a.Has("doc")) throw EUsageError("show needs --toid N or --doc N");
    const bool byTax = a.Has("toid");
    const int32_t id = a.Int(byTax ? "toid" : "doc", std::nullopt);

    std::unique_ptr<devdb::TDevConnection> connection;
    try {
        connection = std::make_unique<devdb::TDevConnection>(db, DevLogin(a));
    } catch (const std::exception& e) {
        throw EFailure("cannot open " + db + ": " + FirstLine(e));
    }
    devdb::TDevConnection& conn = *connection;
    try {
        if (byTax) {
            const TRowSet taxes = TaxRows(conn, id);
            if (taxes.Rows.empty()) throw EFailure("no tax row with ti_toid " + std::to_string(id));
            ShowSet(c, taxes, "ti_toid = " + std::to_string(id));
            const auto& docId = taxes.Rows.front()[1];
            if (!docId) return;
            int32_t doc = 0;
            try {
                doc = ParseInt32(*docId);
            } catch (const std::invalid_argument&) {
                return;
            }
            const TRowSet documents = DocumentRows(conn, doc);
            c.Out << '\n';
            if (documents.Rows.empty())
                c.Out << "Documents: no row with doc_id " << doc << '\n';
            else
                ShowSet(c, documents, "doc_id = " + std::to_string(doc));
            return;
        }
        const TRowSet documents = DocumentRows(conn, id);
        if (documents.Rows.empty()) throw EFailure("no document with doc_id " + std::to_string(id));
        ShowSet(c, documents, "doc_id = " + std::to_string(id));
        const TRowSet decree = DecreeRows(conn, id);
        const bool penal = documents.Rows.front()[2] == std::optional<std::string>("3");
        if (penal || !decree.Rows.empty()) {
            c.Out << '\n';
            if (decree.Rows.empty())
                c.Out << "punitivedecree: no row with pdec_id " << id << '\n';
            else
                ShowSet(c, decree, "pdec_id = " + std::to_string(id));
        }
        const TRowSet taxes = DocumentTaxRows(conn, id);
        if (!taxes.Rows.empty()) {
            c.Out << '\n';
            ShowSet(c, taxes, "ti_docid = " + std::to_string(id));
        }
    } catch (const EFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw EFailure("cannot read " + db + ": " + FirstLine(e));
    }
}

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
     "  --force    replace an existing database file (it is dropped first)\n"
     "\n"
     "Example: paysync init /tmp/dms.fdb --sample\n",
     InitRun},
    {"check",
     {},
     "open and close a database through the library",
     "Usage: paysync check DB\n"
     "\n"
     "Calls InitSyncDLL (which opens DB), TestDB and FreeSyncDll, and says whether\n"
     "the library can work with the database.\n"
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
      {"fid", true}},
     "store a tax payment or its cancellation (SyncTaxInfoProc)",
     "Usage: paysync tax DB --toid N [--fnum TEXT --paid-sum X] [options]\n"
     "\n"
     "Calls SyncTaxInfoProc for the tax row whose ti_toid is N. The library\n"
     "changes nothing and reports nothing for an N without a row, and stores\n"
     "no second payment over a row that has a receipt: paysync show tells.\n"
     "\n"
     "  --toid N         the tax row (required)\n"
     "  --fnum TEXT      fiscal receipt number (required for a payment)\n"
     "  --paid-sum X     amount paid, such as 12.50 (required for a payment)\n"
     "  --dds X          value-added tax in the payment (default 0)\n"
     "  --lihvi X        interest in the payment (default 0)\n"
     "  --fall-sum X     full amount of the payment (default: the paid sum)\n"
     "  --date D         when it was paid: 2025-12-19 or 2025-12-19T14:03\n"
     "                   (default: now)\n"
     "  --fid N          the integer stored in ti_fid (default 0)\n"
     "  --cancel         mark the tax row cancelled; without --pay, no payment\n"
     "  --pay            store the payment (the default unless --cancel is given)\n"
     "  --no-pay         do not store a payment\n"
     "  --no-roll-up     do not rebuild the document's receipt list and price\n"
     "                   (rebuilt by default)\n"
     "\n"
     "Examples:\n"
     "  paysync tax /tmp/dms.fdb --toid 101 --fnum 0000412 --paid-sum 120.00 --date 2025-12-19T09:15\n"
     "  paysync tax /tmp/dms.fdb --toid 101 --cancel\n",
     TaxRun},
    {"decree",
     {{"doc", true}, {"fnum", true}, {"paid-sum", true}, {"date", true}, {"cancel", false}},
     "store a penal-decree payment or its cancellation (SinhTakeInfoProcbyDoc)",
     "Usage: paysync decree DB --doc N --fnum TEXT --paid-sum X [--date D] [--cancel]\n"
     "\n"
     "Calls SinhTakeInfoProcbyDoc for the document whose doc_id is N; when it is a\n"
     "penal decree (doc_plugid 3), the payment is appended to its payment\n"
     "information, its paid sum and date, and the document's receipt list.\n"
     "A document that does not exist, or of another kind, is left as it is.\n"
     "\n"
     "  --doc N          the document (required)\n"
     "  --fnum TEXT      fiscal receipt number (required)\n"
     "  --paid-sum X     amount, such as 50.00 (required)\n"
     "  --date D         date of the payment: 2025-12-19 or 2025-12-19T14:03\n"
     "                   (default: now)\n"
     "  --cancel         record the cancellation of that payment\n"
     "\n"
     "Example: paysync decree /tmp/dms.fdb --doc 2001 --fnum 0000415 --paid-sum 50.00\n",
     DecreeRun},
    {"show",
     {{"toid", true}, {"doc", true}},
     "show the rows that a payment changes",
     "Usage: paysync show DB --toid N | --doc N\n"
     "\n"
     "With --toid: the tax row and its document. With --doc: the document, its\n"
     "penal decree and its tax rows. Read with a second client, not the library;\n"
     "texts are shown as UTF-8 on a UTF-8 terminal (the database keeps\n"
     "Windows-1251). <null> marks a NULL.\n"
     "\n"
     "Example: paysync show /tmp/dms.fdb --doc 2001\n",
     ShowRun},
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

void RunInit(const TContext& context) { InitRun(context); }
void RunCheck(const TContext& context) { CheckRun(context); }
void RunTax(const TContext& context) { TaxRun(context); }
void RunDecree(const TContext& context) { DecreeRun(context); }
void RunShow(const TContext& context) { ShowRun(context); }

const std::vector<TCommand>& Commands() { return kCommands; }

const TCommand* FindCommand(const std::string& name) {
    for (const auto& command : kCommands)
        if (command.Name == name) return &command;
    return nullptr;
}

std::string ProgramHelp() {
    std::string help =
        "Usage: paysync COMMAND [arguments] [options]\n"
        "\n"
        "Tries the payment library libpaysync.so on a database, as a cash desk\n"
        "would call it.\n"
        "\n"
        "Commands:\n";
    for (const auto& command : kCommands) {
        std::string name = "  " + command.Name;
        name.resize(12, ' ');
        help += name + command.Summary + '\n';
    }
    help += "\n";
    help += kCommon;
    help +=
        "\n"
        "\"paysync COMMAND --help\" describes each command. Exit codes: 0 success,\n"
        "1 a failure (the library's error text is printed), 2 wrong usage.\n";
    return help;
}

int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args[0] == "--version") {
        out << "paysync " << PAYSYNC_VERSION << '\n';
        return 0;
    }
    // Common options may come before the command.
    size_t at = 0;
    while (at < args.size() && args[at].size() > 2 && args[at].compare(0, 2, "--") == 0) {
        const std::string name = args[at].substr(2, args[at].find('=') - 2);
        bool takesValue = false;
        for (const auto& rule : CommonOptions())
            if (rule.Name == name) takesValue = rule.TakesValue;
        at += (takesValue && args[at].find('=') == std::string::npos) ? 2 : 1;
    }
    std::vector<std::string> rest(args.begin(), args.begin() + std::ptrdiff_t(std::min(at, args.size())));
    const bool helpFirst = std::find(rest.begin(), rest.end(), "--help") != rest.end();
    if (at >= args.size()) {
        if (helpFirst) {
            out << ProgramHelp();
            return 0;
        }
        err << "paysync: no command given (paysync --help lists them)\n";
        return 2;
    }
    const std::string name = args[at];
    if (name == "help") {
        const TCommand* command = at + 1 < args.size() ? FindCommand(args[at + 1]) : nullptr;
        out << (command ? command->Help + "\n" + kCommon : ProgramHelp());
        return 0;
    }
    const TCommand* command = FindCommand(name);
    if (command == nullptr) {
        err << "paysync: unknown command '" << name << "' (paysync --help lists them)\n";
        return 2;
    }
    rest.insert(rest.end(), args.begin() + std::ptrdiff_t(at + 1), args.end());
    for (const auto& arg : rest) {
        if (arg == "--") break;
        if (arg == "--help") {
            out << command->Help << '\n' << kCommon;
            return 0;
        }
    }
    const std::string prefix = "paysync " + name + ": ";
    try {
        const TArguments arguments(rest, command->Options);
        const TContext context{arguments, out, err, TerminalIsUtf8()};
        command->Run(context);
        out.flush();
        return 0;
    } catch (const EUsageError& e) {
        err << prefix << OneLine(e.what()) << "; see paysync " << name << " --help\n";
        return 2;
    } catch (const EFailure& e) {
        err << prefix << OneLine(e.what()) << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << prefix << OneLine(e.what()) << '\n';
        return 1;
    } catch (...) {
        err << prefix << "an unknown failure\n";
        return 1;
    }
}

}  // namespace paysync::cli
