// The command line through CLI11: one subcommand per command, the common
// options on the program and reachable from every command (fallthrough),
// every value kept as typed and converted by Values.cpp, whose messages
// say what is wrong. CLI11's own help and error texts are not used: paysync
// words its messages itself, one line each.
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace paysync::cli {

// The flag beside each name says whether the option takes a value. "help" is listed although
// AddOptions passes over it, because each CLI11 app gets its own help flag.
const std::vector<TOptionRule>& CommonOptions() {
    static const std::vector<TOptionRule> options = {
        {"help", false},     {"version", false},      {"log", false}, {"library", true},
        {"user", true},      {"password", true},      {"password-file", true},
    };
    return options;
}

namespace {

// Puts the option's name before the converter's message. Only std::invalid_argument is turned into
// a usage error; any other exception passes through unchanged.
template <class TParse>
auto Parsed(const std::string& name, const std::string& text, TParse parse) {
    try {
        return parse(text);
    } catch (const std::invalid_argument& e) {
        throw EUsageError("--" + name + ": " + e.what());
    }
}

/// The options of one CLI11 app, by name.
using TOptionMap = std::map<std::string, std::pair<CLI::Option*, bool>>;

// The option pointers stored in the map belong to the app, so the map must not be used once the
// app is gone.
void AddOptions(CLI::App& app, const std::vector<TOptionRule>& rules, TOptionMap& into) {
    for (const auto& rule : rules) {
        if (rule.Name == "help") continue;  // CLI11's help flag, set below
        CLI::Option* option = nullptr;
        if (rule.TakesValue) {
            // Takes one value per use, so that an argument after it is not swallowed as a second
            // value; of a repeated option the last one counts.
            option = app.add_option("--" + rule.Name)->type_size(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } else {
            // Makes CLI11 reject a flag written with a value, as in --cancel=no, instead of
            // interpreting it; Refuse words the message.
            option = app.add_flag("--" + rule.Name)->disable_flag_override()->multi_option_policy(
                CLI::MultiOptionPolicy::TakeLast);
        }
        into[rule.Name] = {option, rule.TakesValue};
    }
}

// An option that was not given gets no entry, and a given flag gets an empty text, so presence in
// the map is what tells a flag was set. An existing entry is overwritten.
void Collect(const TOptionMap& options, std::map<std::string, std::string>& values) {
    for (const auto& [name, entry] : options) {
        const auto& [option, takesValue] = entry;
        if (option->count() == 0) continue;
        values[name] = takesValue ? option->results().back() : std::string();
    }
}

// The option CLI11 names at the start of its message ("--toid: 1 required
// TEXT missing", "cancel was given a disallowed flag override").
std::string NamedOption(const std::string& message) {
    // Cuts at the first colon or blank and adds the dashes where CLI11 left them out: "cancel was
    // given..." gives "--cancel".
    std::string name = message.substr(0, message.find_first_of(": "));
    if (name.rfind("--", 0) != 0) name = "--" + name;
    return name;
}

// Recognises the errors by words in CLI11's messages. If a CLI11 release words them differently,
// the error is still refused, but with CLI11's own text.
[[noreturn]] void Refuse(const CLI::ParseError& e) {
    const std::string message = e.what();
    if (message.find("disallowed flag override") != std::string::npos)
        throw EUsageError(NamedOption(message) + " takes no value");
    if (message.find("required") != std::string::npos && message.find("missing") != std::string::npos)
        throw EUsageError(NamedOption(message) + " needs a value");
    throw EUsageError(message);
}

// A lone "-" is no option and stays an ordinary argument. A negative number such as -5 does look
// like one and has to follow "--".
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Closes the descriptor it holds on every path.
class TFileDescriptor {
public:
    // Takes over the descriptor. A negative one from a failed open is allowed; the caller checks
    // Get() and nothing is closed.
    explicit TFileDescriptor(int fd) : ffd(fd) {}
    ~TFileDescriptor() {
        if (ffd >= 0) ::close(ffd);
    }
    // A copy would close the same descriptor twice, the second time perhaps one opened since under
    // the same number.
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return ffd; }

private:
    int ffd;
};

// The first line of what fd gives, without its CR LF or LF; at most
// kMaxPasswordFileLine bytes are read.
std::string FirstLineOf(int fd, const std::string& name) {
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before it gave any data, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EUsageError("--password-file: cannot read " + name + ": " + std::strerror(errno));
        // The end of input also ends the line: a file without a line feed gives all its text, an
        // empty file an empty password.
        if (n == 0) break;
        text.append(buffer, size_t(n));
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            // Drops the line feed and whatever the same read brought after it.
            text.resize(end);
            break;
        }
        // Checked on each round, so that endless input without a line feed is not collected in
        // memory.
        if (text.size() > kMaxPasswordFileLine)
            throw EUsageError("--password-file: the first line of " + name + " is longer than " +
                              std::to_string(kMaxPasswordFileLine) + " bytes: not a password file");
    }
    // Needed again because a line feed leaves the loop before the check there, even when the line
    // before it is too long. A closing CR still counts towards the length.
    if (text.size() > kMaxPasswordFileLine)
        throw EUsageError("--password-file: the first line of " + name + " is longer than " +
                          std::to_string(kMaxPasswordFileLine) + " bytes: not a password file");
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace

// Returns nullopt for an option that was not given, which differs from one given with an empty
// value.
std::optional<std::string> TArguments::Value(const std::string& name) const {
    const auto it = fvalues.find(name);
    if (it == fvalues.end()) return std::nullopt;
    return it->second;
}

// Exactly one positional argument is accepted. The command's name serves the message alone.
std::string TArguments::Database(const std::string& command) const {
    if (fpositionals.empty()) throw EUsageError(command + " needs a database (a file path, or host:path)");
    if (fpositionals.size() > 1) throw EUsageError("unexpected argument '" + fpositionals[1] + "'");
    if (fpositionals[0].empty()) throw EUsageError("the database name is empty");
    return fpositionals[0];
}

// Without a fallback the option is required. The fallback is returned as it is, without passing
// through the conversion.
int32_t TArguments::Int(const std::string& name, std::optional<int32_t> fallback) const {
    const auto text = Value(name);
    if (!text) {
        if (!fallback) throw EUsageError("--" + name + " is required");
        return *fallback;
    }
    return Parsed(name, *text, [](const std::string& t) { return ParseInt32(t); });
}

std::optional<TAmount> TArguments::Amount(const std::string& name) const {
    const auto text = Value(name);
    if (!text) return std::nullopt;
    return Parsed(name, *text, [](const std::string& t) { return ParseAmount(t); });
}

// The fallback is already a date value and is used unparsed; text that does not convert is an
// error and does not fall back to it.
double TArguments::Date(const std::string& name, double fallback) const {
    const auto text = Value(name);
    return text ? Parsed(name, *text, [](const std::string& t) { return ParseIsoDateTime(t); }) : fallback;
}

// Splits off what follows "--", lets CLI11 parse the rest, then decides in a fixed order: help,
// version, command. Usage errors are thrown as EUsageError.
TParsedLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::map<std::string, std::vector<TOptionRule>>& commands) {
    // After "--" every argument is a positional one of the command.
    const auto dashes = std::find(args.begin(), args.end(), "--");
    std::vector<std::string> parsed(args.begin(), dashes);
    // Skips the "--" itself, but must not step past the end when there is none. "a -- --b" leaves
    // "a" to CLI11 and keeps "--b" as a plain argument.
    const std::vector<std::string> afterDashes(dashes == args.end() ? dashes : dashes + 1, args.end());

    CLI::App app("paysync", "paysync");
    app.set_help_flag("-h,--help");
    app.allow_extras();
    TOptionMap common;
    AddOptions(app, CommonOptions(), common);

    std::map<std::string, std::pair<CLI::App*, TOptionMap>> subcommands;
    // CLI11 keeps a reference to this vector and fills it during the parse, so it has to outlive
    // that call. The subcommands share it.
    std::vector<std::string> positionals;
    for (const auto& [name, rules] : commands) {
        CLI::App* sub = app.add_subcommand(name);
        sub->set_help_flag("-h,--help");
        sub->fallthrough();
        // Leftover arguments are accepted here and collected below, so that paysync words the
        // refusal itself.
        sub->allow_extras();
        sub->add_option("arguments", positionals);
        AddOptions(*sub, rules, subcommands[name].second);
        subcommands[name].first = sub;
    }
    CLI::App* help = app.add_subcommand("help");
    help->allow_extras();
    std::vector<std::string> helpTopics;
    help->add_option("command", helpTopics);

    std::reverse(parsed.begin(), parsed.end());  // CLI11 takes them last first
    TParsedLine line;
    try {
        app.parse(parsed);
    } catch (const CLI::CallForHelp&) {
        line.Action = TParsedLine::TAction::Help;
        for (const auto& [name, entry] : subcommands)
            if (entry.first->parsed()) line.Command = name;
        return line;
    } catch (const CLI::ParseError& e) {
        Refuse(e);
    }

    const CLI::App* chosen = nullptr;
    std::vector<std::string> chosenNames;
    for (const auto& [name, entry] : subcommands)
        if (entry.first->parsed()) {
            line.Command = name;
            chosen = entry.first;
            chosenNames.push_back(name);
        }
    // Also collects what the subcommands left over. The check comes before help and version, so an
    // unknown option is refused even beside --version. Arguments after "--" never get here and may
    // start with a dash.
    const std::vector<std::string> extras = app.remaining(true);
    for (const auto& extra : extras)
        if (LooksLikeOption(extra)) throw EUsageError("unknown option " + extra);

    std::map<std::string, std::string> values;
    Collect(common, values);
    if (help->parsed()) {
        // CLI11 takes a command's name after "help" for that command.
        std::vector<std::string> topics = helpTopics;
        // In "help NAME" CLI11 may have parsed NAME as a subcommand, which leaves helpTopics
        // empty; the parsed name then serves as the topic.
        if (topics.empty()) topics = chosenNames;
        topics.insert(topics.end(), extras.begin(), extras.end());
        if (topics.size() > 1) throw EUsageError("help takes one command, not '" + topics[1] + "'");
        if (!topics.empty() && commands.count(topics[0]) == 0)
            throw EUsageError("unknown command '" + topics[0] + "'");
        line.Action = TParsedLine::TAction::Help;
        line.Command = topics.empty() ? "" : topics[0];
        return line;
    }
    // Tested before a command is demanded, so --version works alone and also wins over a command
    // given with it.
    if (values.count("version")) {
        line.Action = TParsedLine::TAction::Version;
        return line;
    }
    if (chosen == nullptr) {
        if (!extras.empty()) throw EUsageError("unknown command '" + extras.front() + "'");
        throw EUsageError("no command given");
    }
    // Collected after the common options, so a command's own option wins over a common one of the
    // same name.
    Collect(subcommands[line.Command].second, values);
    // Leftovers join the positional arguments instead of being dropped, so that a surplus one is
    // noticed, as TArguments::Database does.
    positionals.insert(positionals.end(), extras.begin(), extras.end());
    positionals.insert(positionals.end(), afterDashes.begin(), afterDashes.end());
    line.Arguments = TArguments(std::move(values), std::move(positionals));
    return line;
}

std::string PasswordFromFile(const std::string& file) {
    // If reading fails, the static line stays unset and the next call tries again. A file really
    // named "-" can be given as "./-".
    if (file == "-") {
        // Read once: every client of the run takes the same line.
        static const std::string line = FirstLineOf(STDIN_FILENO, "standard input");
        return line;
    }
    const std::string name = "'" + file + "'";
    // Opened without waiting (a FIFO with no writer) and without following
    // a terminal's control; what it is is asked of the open file itself.
    TFileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) throw EUsageError("--password-file: cannot read " + name + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        throw EUsageError("--password-file: cannot read " + name + ": " + std::strerror(errno));
    // Opening a directory for reading succeeds, so it is turned away here, as are FIFOs and
    // devices.
    if (!S_ISREG(info.st_mode))
        throw EUsageError("--password-file: " + name + " is not a regular file (use - for standard input)");
    // A single permission bit for group or others is enough to refuse: 0640 fails, 0600 and 0400
    // pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        throw EUsageError("--password-file: " + name + " can be read or written by group or others (mode " +
                          mode + "); make it the owner's alone: chmod 600 " + file);
    }
    return FirstLineOf(fd.Get(), name);
}

// The command line goes before the environment. An empty ISC_USER counts as not set and gives
// SYSDBA, whereas an empty ISC_PASSWORD counts as a password given.
TCredentials CredentialsFrom(const TArguments& args) {
    TCredentials login;
    const char* envUser = std::getenv("ISC_USER");
    const char* envPassword = std::getenv("ISC_PASSWORD");
    login.User = args.Value("user").value_or(envUser && *envUser ? envUser : "SYSDBA");
    // Refused before the file is opened or standard input is read.
    if (args.Has("password") && args.Has("password-file"))
        throw EUsageError("--password and --password-file exclude each other");
    if (const auto password = args.Value("password")) {
        login.Password = *password;
        // Tells an empty password that was given from none at all, which Password alone cannot
        // show.
        login.PasswordGiven = true;
    } else if (const auto file = args.Value("password-file")) {
        login.Password = PasswordFromFile(*file);
        login.PasswordGiven = true;
    } else if (envPassword != nullptr) {
        login.Password = envPassword;
        login.PasswordGiven = true;
    }
    return login;
}

}  // namespace paysync::cli
