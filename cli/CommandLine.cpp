#include "cli/CommandLine.h"

#include <cstdlib>

#include "cli/Values.h"

namespace paysync::cli {

const std::vector<TOptionRule>& CommonOptions() {
    static const std::vector<TOptionRule> options = {
        {"help", false}, {"log", false}, {"library", true}, {"user", true}, {"password", true},
    };
    return options;
}

namespace {

const TOptionRule* Find(const std::vector<TOptionRule>& options, const std::string& name) {
    for (const auto& rule : options)
        if (rule.Name == name) return &rule;
    for (const auto& rule : CommonOptions())
        if (rule.Name == name) return &rule;
    return nullptr;
}

template <class TParse>
auto Parsed(const std::string& name, const std::string& text, TParse parse) {
    try {
        return parse(text);
    } catch (const std::invalid_argument& e) {
        throw EUsageError("--" + name + ": " + e.what());
    }
}

}  // namespace

TArguments::TArguments(const std::vector<std::string>& args, const std::vector<TOptionRule>& options) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg != "-")
                throw EUsageError("unknown option " + arg + " (options are written --name)");
            fpositionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const TOptionRule* rule = Find(options, name);
        if (rule == nullptr) throw EUsageError("unknown option --" + name);
        if (!rule->TakesValue) {
            if (equals != std::string::npos) throw EUsageError("--" + name + " takes no value");
            fvalues[name] = "";
        } else if (equals != std::string::npos) {
            fvalues[name] = arg.substr(equals + 1);
        } else {
            if (i + 1 >= args.size()) throw EUsageError("--" + name + " needs a value");
            fvalues[name] = args[++i];
        }
    }
}

std::optional<std::string> TArguments::Value(const std::string& name) const {
    const auto it = fvalues.find(name);
    if (it == fvalues.end()) return std::nullopt;
    return it->second;
}

std::string TArguments::Database(const std::string& command) const {
    if (fpositionals.empty()) throw EUsageError(command + " needs a database (a file path, or host:path)");
    if (fpositionals.size() > 1) throw EUsageError("unexpected argument '" + fpositionals[1] + "'");
    if (fpositionals[0].empty()) throw EUsageError("the database name is empty");
    return fpositionals[0];
}

int32_t TArguments::Int(const std::string& name, std::optional<int32_t> fallback) const {
    const auto text = Value(name);
    if (!text) {
        if (!fallback) throw EUsageError("--" + name + " is required");
        return *fallback;
    }
    return Parsed(name, *text, [](const std::string& t) { return ParseInt32(t); });
}

double TArguments::Amount(const std::string& name, double fallback) const {
    const auto text = Value(name);
    return text ? Parsed(name, *text, [](const std::string& t) { return ParseAmount(t); }) : fallback;
}

double TArguments::Date(const std::string& name, double fallback) const {
    const auto text = Value(name);
    return text ? Parsed(name, *text, [](const std::string& t) { return ParseIsoDateTime(t); }) : fallback;
}

TCredentials CredentialsFrom(const TArguments& args) {
    TCredentials login;
    const char* envUser = std::getenv("ISC_USER");
    const char* envPassword = std::getenv("ISC_PASSWORD");
    login.User = args.Value("user").value_or(envUser && *envUser ? envUser : "SYSDBA");
    login.Password = args.Value("password").value_or(envPassword ? envPassword : "");
    return login;
}

}  // namespace paysync::cli
