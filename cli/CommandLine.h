// The command line of paysync, parsed with CLI11: common options, a command,
// its positional arguments and its options (--name VALUE, --name=VALUE, or a
// bare --switch), and the values typed into them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Values.h"

namespace paysync::cli {

/// The exit codes of paysync.
enum TExitCode : int {
    kExitOk = 0,         ///< done as asked
    kExitFailure = 1,    ///< a failure: the library, the database, a file
    kExitUsage = 2,      ///< wrong usage: nothing was tried
    kExitNotStored = 3,  ///< the call worked but stored not what was asked, and the output says why
    kExitBusy = 4,       ///< a row is held by another desk's transaction: try again
    kExitUnknown = 5,    ///< the library cannot tell whether the payment was stored: look before paying again
};

/// Wrong usage: the message is one line for the user; exit code 2.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure while doing the work; exit code 1 unless another is given.
class EFailure : public std::runtime_error {
public:
    explicit EFailure(const std::string& message, int exitCode = kExitFailure)
        : std::runtime_error(message), fexitCode(exitCode) {}
    int ExitCode() const { return fexitCode; }

private:
    int fexitCode;
};

/// One option a command accepts.
struct TOptionRule {
    std::string Name;  ///< without the leading "--"
    bool TakesValue;
};

/// The options every command accepts, before or after the command: --help
/// (-h), --version, --log, --library, --user, --password, --password-file.
const std::vector<TOptionRule>& CommonOptions();

/// The arguments of one command as parsed: option values by name and the
/// positional arguments.
class TArguments {
public:
    TArguments() = default;
    TArguments(std::map<std::string, std::string> values, std::vector<std::string> positionals)
        : fvalues(std::move(values)), fpositionals(std::move(positionals)) {}

    bool Has(const std::string& name) const { return fvalues.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    const std::vector<std::string>& Positionals() const { return fpositionals; }

    /// The one positional argument (the database); EUsageError when it is
    /// missing or when there are more.
    std::string Database(const std::string& command) const;

    /// Typed values; EUsageError naming the option when a value does not
    /// parse, or when a required option is missing.
    int32_t Int(const std::string& name, std::optional<int32_t> fallback) const;
    /// The amount typed into the option, nullopt when it was not given.
    std::optional<TAmount> Amount(const std::string& name) const;
    double Date(const std::string& name, double fallback) const;

private:
    std::map<std::string, std::string> fvalues;  // switches map to ""
    std::vector<std::string> fpositionals;
};

/// What the command line asks for.
struct TParsedLine {
    enum class TAction { Run, Help, Version } Action = TAction::Run;
    std::string Command;  ///< empty: none (program help)
    TArguments Arguments;
};

/// Parses args (after the program name) for the commands, each with the
/// options it takes besides the common ones. `help COMMAND` is the help of
/// COMMAND. Throws EUsageError for an unknown command or option (before the
/// command too), a missing value, a value given to a switch, and a missing
/// command. -h/--help anywhere asks for the help of the command it follows.
TParsedLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::map<std::string, std::vector<TOptionRule>>& commands);

/// User name and password: --user, else ISC_USER, else SYSDBA; --password,
/// else the first line of --password-file, else ISC_PASSWORD.
struct TCredentials {
    std::string User;
    std::string Password;
    bool PasswordGiven = false;  ///< from an option, a file or ISC_PASSWORD
};
/// EUsageError when --password and --password-file are both given or the
/// file cannot be read (PasswordFromFile).
TCredentials CredentialsFrom(const TArguments& args);

/// The longest first line a password file may have.
constexpr size_t kMaxPasswordFileLine = 1024;

/// The first line of the password file (its CR LF or LF left out): "-" is
/// standard input. Any other name must be a regular file that only its
/// owner may read or write (as a client's password file on this system
/// must be). EUsageError saying why otherwise: it cannot be opened (the
/// system's reason), is not a regular file (a FIFO, a device), is open to
/// group or others, or its first line is longer than kMaxPasswordFileLine.
std::string PasswordFromFile(const std::string& file);

}  // namespace paysync::cli
