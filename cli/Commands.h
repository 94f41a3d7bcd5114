// The commands of paysync. Each returns its exit code (CommandLine.h) and
// throws EUsageError (exit code 2) or EFailure (its exit code) otherwise.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/PaysyncLibrary.h"
#include "devdb/DevDatabase.h"

namespace paysync::cli {

/// What every command works with.
struct TContext {
    const TArguments& Args;
    std::ostream& Out;
    std::ostream& Err;
    bool Utf8;  ///< the terminal takes UTF-8: database texts are converted

    /// Database bytes (Windows-1251) as the terminal shows them.
    std::string ToTerminal(const std::string& bytes) const;
    /// A text the user typed, as database bytes; EUsageError naming the
    /// option when the code page cannot hold it.
    std::string FromTerminal(const std::string& option, const std::string& text) const;
};

/// The library loaded and initialised on one database: InitSyncDLL in the
/// constructor (EFailure with its reason when it fails), FreeSyncDll in
/// Close or, when Close was not reached, in the destructor. With --log the
/// action log goes to Err as it is written; without it, when nothing listens
/// at /dev/log, Err is told once that the log has nowhere to go.
class TSession {
public:
    TSession(const TContext& context, const std::string& db);
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    TPaysyncLibrary& Library() { return *flibrary; }
    /// FreeSyncDll; EFailure when it raised.
    void Close();

private:
    std::unique_ptr<TPaysyncLibrary> flibrary;
    bool fopen = false;
};

/// A connection of the development client (a second client, not the
/// library's) to db with the command's login; EFailure "cannot open DB:
/// ..." when it cannot be opened.
std::unique_ptr<devdb::TDevConnection> OpenReader(const TContext& context, const std::string& db);

/// The failure of the development client as the messages show it.
TServerFailure DevFailure(const std::exception& e);

/// The failure of an attach begun at start with login: DevFailure, naming
/// PAYSYNC_CONNECT_TIMEOUT when the attach took the whole connect timeout.
TServerFailure AttachFailure(const std::exception& e, const devdb::TLogin& login,
                             std::chrono::steady_clock::time_point start);

int RunInit(const TContext& context);
int RunCheck(const TContext& context);
int RunTax(const TContext& context);
int RunDecree(const TContext& context);
int RunShow(const TContext& context);
int RunDemo(const TContext& context);

/// A command: its name, the options it takes besides the common ones, a
/// one-line summary, its help text and its work. One more command is one
/// more entry of Commands().
struct TCommand {
    std::string Name;
    std::vector<TOptionRule> Options;
    std::string Summary;
    std::string Help;
    int (*Run)(const TContext&);
};

const std::vector<TCommand>& Commands();
const TCommand* FindCommand(const std::string& name);

/// The help of the whole program, and of one command.
std::string ProgramHelp();
std::string CommandHelp(const TCommand& command);

/// Runs paysync with the arguments after the program name and returns its
/// exit code (TExitCode).
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace paysync::cli
