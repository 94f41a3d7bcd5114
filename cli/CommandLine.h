// The command line of paysync: a command, its positional arguments and its
// options (--name VALUE, --name=VALUE, or a bare --switch).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace paysync::cli {

/// Wrong usage: the message is one line for the user; exit code 2.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure while doing the work (the library, the database, a file);
/// exit code 1.
class EFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One option a command accepts.
struct TOptionRule {
    std::string Name;  ///< without the leading "--"
    bool TakesValue;
};

/// The options every command accepts: --help, --log, --library, --user,
/// --password.
const std::vector<TOptionRule>& CommonOptions();

/// The arguments after the command name, checked against the options of
/// that command (and the common ones).
class TArguments {
public:
    /// Throws EUsageError for an unknown option, a missing value, or a
    /// value given to a switch. An option given twice keeps its last value.
    TArguments(const std::vector<std::string>& args, const std::vector<TOptionRule>& options);

    bool Has(const std::string& name) const { return fvalues.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    const std::vector<std::string>& Positionals() const { return fpositionals; }

    /// The one positional argument (the database); EUsageError when it is
    /// missing or when there are more.
    std::string Database(const std::string& command) const;

    /// Typed values; EUsageError naming the option when a value does not
    /// parse, or when a required option is missing.
    int32_t Int(const std::string& name, std::optional<int32_t> fallback) const;
    double Amount(const std::string& name, double fallback) const;
    double Date(const std::string& name, double fallback) const;

private:
    std::map<std::string, std::string> fvalues;  // switches map to ""
    std::vector<std::string> fpositionals;
};

/// User name and password: the options first, then ISC_USER and
/// ISC_PASSWORD; the user defaults to SYSDBA.
struct TCredentials {
    std::string User;
    std::string Password;
};
TCredentials CredentialsFrom(const TArguments& args);

}  // namespace paysync::cli
