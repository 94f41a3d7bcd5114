// The commands of paysync. Each returns normally on success and throws
// EUsageError (exit code 2) or EFailure (exit code 1) otherwise.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/PaysyncLibrary.h"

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
/// constructor (EFailure with its ErrorText when it fails), FreeSyncDll in
/// Close or, when Close was not reached, in the destructor. With --log the
/// action log goes to Err as it is written.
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

void RunInit(const TContext& context);
void RunCheck(const TContext& context);
void RunTax(const TContext& context);
void RunDecree(const TContext& context);
void RunShow(const TContext& context);
void RunDemo(const TContext& context);

/// A command: its name, the options it takes besides the common ones, a
/// one-line summary, its help text and its work.
struct TCommand {
    std::string Name;
    std::vector<TOptionRule> Options;
    std::string Summary;
    std::string Help;
    void (*Run)(const TContext&);
};

const std::vector<TCommand>& Commands();
const TCommand* FindCommand(const std::string& name);

/// The help of the whole program.
std::string ProgramHelp();

/// Runs paysync with the arguments after the program name and returns its
/// exit code: 0 success, 1 a failure, 2 wrong usage.
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace paysync::cli
