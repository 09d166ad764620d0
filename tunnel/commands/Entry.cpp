/*
 * Starts the program and connects its commands to their handlers. run() loads the environment,
 * builds the console application, attaches a handler to each name in commandNames(), takes the
 * --lan and hub options off the arguments and lets the application run the rest. Handlers wrapped
 * by bind() load the configuration on first use, print its warnings or error, build a Runtime and
 * a Command, and turn the outcome into an exit code or a raised error. They share one
 * processState, whose environment run() must fill before a bound handler runs.
 */
#include "tunnel/commands/Entry.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/commands/Bridge.h"
#include "tunnel/console/Output.h"
#include "tunnel/requestlog/plugins/Files.h"

namespace ravlin::commands {

// Has no value until --lan is seen; a bare "--lan" makes it an empty string, so "not given" and
// "given without a value" stay distinct.
std::optional<std::string> lanOption;
console::Lookup serverLookup = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

// ---- Options taken off the command line ----

std::vector<std::string> ExtractLANOption(std::vector<std::string> arguments) {
    std::vector<std::string> kept;
    for (auto& argument : arguments) {
        if (argument == "--lan" || argument.starts_with("--lan=")) {
            // "--lan" has five characters, so what is left is empty or starts with "=":
            // "--lan=eth0" leaves "=eth0" and then "eth0". If the option is repeated, the last one
            // wins.
            std::string value = argument.substr(5);
            if (!value.empty() && value[0] == '=') value.erase(0, 1);
            lanOption = value;
            continue;
        }
        kept.push_back(std::move(argument));
    }
    return kept;
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    static const std::pair<std::string_view, double> units[] = {{"ns", 1},          {"us", 1e3},  {"\xc2\xb5s", 1e3},
                                                                {"\xce\xbcs", 1e3}, {"ms", 1e6},  {"s", 1e9},
                                                                {"m", 60e9},        {"h", 3600e9}};
    // Adds up pairs of number and unit: "1h30m" is 3600e9 + 30 * 60e9 = 5.4e12 ns, and "1.5s" is
    // 1.5e9 ns. A sign may stand only at the front and applies to the whole sum. Only "0" may go
    // without a unit.
    std::string_view rest = text;
    double sign = 1;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        if (rest[0] == '-') sign = -1;
        rest.remove_prefix(1);
    }
    if (rest == "0") return std::chrono::nanoseconds(0);
    if (rest.empty()) return std::nullopt;
    double total = 0;
    while (!rest.empty()) {
        std::size_t i = 0;
        double number = 0;
        bool digits = false;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            number = number * 10 + (rest[i++] - '0'), digits = true;
        if (i < rest.size() && rest[i] == '.') {
            ++i;
            double scale = 0.1;
            while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
                number += (rest[i++] - '0') * scale;
                scale /= 10;
                digits = true;
            }
        }
        if (!digits) return std::nullopt;
        rest.remove_prefix(i);
        // Takes everything up to the next digit or point as the unit, so "ms" is looked up whole
        // and not read as "m". An empty unit matches no name, so "15" is refused.
        std::size_t u = 0;
        while (u < rest.size() && !(rest[u] >= '0' && rest[u] <= '9') && rest[u] != '.') ++u;
        std::string_view unit = rest.substr(0, u);
        double factor = 0;
        for (const auto& [name, value] : units)
            if (unit == name) factor = value;
        if (factor == 0) return std::nullopt;
        total += number * factor;
        rest.remove_prefix(u);
    }
    // Just below the 64-bit limit of about 9.223e18, so the conversion cannot overflow. The sign
    // is not applied yet, so one test covers both directions.
    if (total > 9.2e18) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(sign * total)));
}

std::expected<std::vector<std::string>, Exception> ExtractHubOptions(std::vector<std::string> arguments,
                                                                     const console::Lookup& getenv) {
    auto invalid = [](std::string message) {
        return std::unexpected(Exception{"InvalidArgumentException", std::move(message)});
    };
    // The environment is read first so that options on the command line can overwrite it. An empty
    // variable counts as unset, and the limit of 128 is counted in bytes.
    std::string member = getenv("RAVLIN_HUB_MEMBER").value_or("");
    if (!member.empty()) {
        if (member.size() > 128) return invalid("RAVLIN_HUB_MEMBER takes an ID of up to 128 characters.");
        client::hubOptions.Member = member;
    }
    std::string wake = getenv("RAVLIN_HUB_WAKE_URL_FILE").value_or("");
    if (!wake.empty()) client::hubOptions.WakeURLFile = wake;

    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        if (name != "--hub-member" && name != "--hub-replay" && name != "--hub-wake-url-file") {
            kept.push_back(argument);
            continue;
        }
        // The value follows "=" or is the next argument, which ++i then uses up. An argument that
        // starts with "-" is not taken: in "--hub-member --json" the member has no value, and the
        // call fails.
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && !(!arguments[i + 1].empty() && arguments[i + 1][0] == '-')) {
            value = arguments[++i];
        }
        if (name == "--hub-member") {
            if (value.empty() || value.size() > 128)
                return invalid("The --hub-member option takes an ID of up to 128 characters.");
            client::hubOptions.Member = value;
        } else if (name == "--hub-replay") {
            auto duration = parseDuration(value);
            // Zero and negative durations are refused here because parseDuration() accepts them.
            // "15m" is stored as 900000 ms.
            if (!duration || duration->count() <= 0)
                return invalid("The --hub-replay option takes a duration, like --hub-replay=15m.");
            client::hubOptions.Replay = std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
        } else {
            client::hubOptions.WakeURLFile = value;
        }
    }
    return kept;
}

// ---- The configuration, loaded once per process ----

namespace {

// What run() and the bound handlers share. run() fills the first two fields, loadOnce() the rest;
// pending keeps the warnings until a handler prints them. When the environment failed to load,
// config stays null, so error must be tested before config is used.
struct processState {
    config::Environment environment;
    std::optional<std::string> environmentError;
    std::once_flag once;
    std::unique_ptr<app::Config> config;
    std::vector<std::string> pending;
    std::optional<std::string> error;
};

processState& state() {
    static processState s;
    return s;
}

void loadOnce() {
    auto& s = state();
    std::call_once(s.once, [&] {
        if (s.environmentError) {
            s.error = s.environmentError;
            return;
        }
        // Runs once per process, so later handlers work on the same Config object and get the same
        // error.
        auto loaded = app::LoadConfig(s.environment, app::Cwd());
        s.config = std::move(loaded.config);
        s.pending = std::move(loaded.warnings);
        if (loaded.error) s.error = loaded.error->text();
    });
}

}  // namespace

// ---- Handlers ----

app::Runtime newRuntime(cli::Context& c, app::Config& config) {
    app::Runtime rt;
    // The callbacks keep plain pointers to the context and the configuration, so the Runtime must
    // not outlive either. bind() builds it for the length of one call, on a configuration that
    // stays in the static state.
    cli::Context* context = &c;
    rt.Config = &config;
    rt.Getenv = [context](std::string_view name) { return context->Getenv(name); };
    rt.Server = [context](std::string_view name) { return context->Server(name); };
    rt.Stdout = console::fdStream(STDOUT_FILENO);
    rt.IsTerminal = console::IsTerminal(STDOUT_FILENO);
    rt.Termwind = c.Termwind();
    auto [width, height] = console::TerminalSize(rt.Getenv, console::TerminalDimensions());
    rt.Width = int(width);
    rt.Height = int(height);
    app::Config* store = &config;
    std::string home = plugins::HomeDirectory([context](std::string_view name) { return context->Server(name); });
    // Reads the plugin setting when the callback is called, not now, with an empty list as the
    // default.
    rt.Plugins = std::make_shared<app::Plugins>([store] { return store->Get("ravlin.request_plugins", php::List{}); },
                                                std::move(home));
    return rt;
}

void raise(cli::Context& c, const Error& error) { c.ThrowException(consoleException(error)); }

cli::Handler bind(CodeHandler handler) {
    return [handler = std::move(handler)](cli::Context& c) -> int {
        loadOnce();
        auto& s = state();
        // Comes before the error test, so warnings are shown even when loading failed. Raw output
        // keeps their text from being read as styles, and clear() stops a second command in the
        // same process from repeating them.
        if (!s.pending.empty()) {
            auto err = c.ErrorOutput();
            for (const auto& warning : s.pending)
                (void)err->Writeln(warning, console::OutputRaw | console::VerbosityNormal);
            s.pending.clear();
        }
        if (s.error) {
            (void)c.Components().Error(*s.error);
            return 1;
        }
        app::Runtime rt = newRuntime(c, *s.config);
        contextInput input(c);
        Command command{&input, c.Output(), &rt, std::make_shared<tolvane>(c), std::make_shared<prompter>(c, rt)};
        std::pair<int, Result> outcome;
        try {
            outcome = handler(command);
        } catch (const raisedError& raised) {
            raise(c, raised.error);
        }
        // An error takes precedence over the code: {1, error} is raised, while {1, nullopt} from a
        // reported failure just returns 1. Nothing is returned after raise(), so this counts on
        // raise() never coming back.
        if (!outcome.second) return outcome.first;
        raise(c, *outcome.second);
    };
}

cli::Handler bind(ErrorHandler handler) {
    // The code of 0 is used only on success; when the handler returns an error, the other overload
    // raises it instead of returning the code.
    return bind(CodeHandler([handler = std::move(handler)](Command& command) -> std::pair<int, Result> {
        return {0, handler(command)};
    }));
}

const std::vector<std::string>& commandNames() {
    // run() attaches handlers by walking this list, so a command described in ownCommands() must
    // be named here too, or it gets none.
    static const std::vector<std::string> names = {"share",          "share-cwd",
                                                   "catch-all",      "share-port",
                                                   "login",          "token",
                                                   "token:get",      "token:rollback",
                                                   "default-server", "default-server:clear",
                                                   "default-domain", "default-domain:clear",
                                                   "servers",        "info",
                                                   "publish",        "plugins",
                                                   "plugins:manage", "make:plugin",
                                                   "self-update",    "requests:clear",
                                                   "domains",        "domains:add",
                                                   "domains:verify", "subdomains:reserve",
                                                   "subdomains:hub"};
    return names;
}

namespace {

std::vector<cli::CommandPtr> ownCommands() {
    // The handlers look up arguments and options by the spelling used here: "{--hub-response=
    // ...}" is what ReserveSubdomain() reads as "hub-response". A "=" marks an option that takes a
    // value, and without it the option is a flag. A rename has to be made in both places.
    const std::pair<const char*, const char*> table[] = {
        {"self-update {--check : Only check whether a new version is available}",
         "Update Ravlin to the latest version"},
        {"domains {--json : Print the platform's answer as JSON}",
         "List your team's reserved subdomains and custom domains"},
        {"subdomains:reserve {subdomain : The subdomain, such as myapp} {--server= : The Pro server, such as eu-1 "
         "(default: the default server, or the closest Pro server)} {--hub : Make it a webhook hub that every team "
         "member can share at once} {--hub-response= : What the hub answers the webhook provider: ack or first_2xx} "
         "{--json : Print the platform's answer as JSON}",
         "Reserve a subdomain for your team"},
        {"subdomains:hub {subdomain} {--off : Make it an ordinary subdomain again} {--response= : What the hub answers "
         "the webhook provider: ack or first_2xx} {--timeout= : How long first_2xx waits for a member, in "
         "milliseconds} {--server= : The server, when the subdomain is reserved on several} {--json : Print the "
         "platform's answer as JSON}",
         "Make a reserved subdomain a webhook hub, or not"},
        {"domains:add {domain : The domain tunnels are subdomains of, such as share.example.com} {--server= : The Pro "
         "server, such as eu-1 (default: the default server, or the closest Pro server)} {--json : Print the "
         "platform's answer as JSON}",
         "Add a custom domain and show the DNS record that verifies it"},
        {"domains:verify {domain} {--json : Print the platform's answer as JSON}",
         "Check a custom domain's DNS record"},
        {"requests:clear {--tunnel= : The public host or URL of the site} {--all : Every site}",
         "Delete the requests Ravlin keeps on this machine"},
    };
    std::vector<cli::CommandPtr> commands;
    for (const auto& [signature, description] : table) {
        auto command = std::make_shared<cli::Command>();
        command->Signature = signature;
        command->Description = description;
        commands.push_back(std::move(command));
    }
    return commands;
}

// A command whose handler is not part of this build.
ErrorHandler notBuilt(const std::string& name) {
    return [name](Command&) -> Result {
        return Exception{"Corvantine\\Console\\ManuallyFailedException",
                         "The command \"" + name + "\" is not part of this build yet."};
    };
}

}  // namespace

int run(int argc, char** argv, const Handlers& handlers) {
    auto& s = state();
    auto environment = app::LoadEnvironment();
    s.environment = std::move(environment.environment);
    // Only kept here: loadOnce() passes it on, and bind() reports it once a command runs.
    if (environment.error) s.environmentError = environment.error->text();
    client::Version = "4.6.0";

    auto application = cli::New("Ravlin", "4.6.0");
    application->Add(cli::Commands());
    application->Add(ownCommands());
    // Points into the static state, so the lookups made from it stay valid after run() returns.
    config::Environment* env = &s.environment;
    console::Lookup server = [env](std::string_view name) { return env->Server(std::string(name)); };
    application->Server = server;
    serverLookup = server;
    std::string program = argc > 0 ? argv[0] : "ravlin";
    application->ScriptPath = cli::ScriptPath(program);
    application->ScriptRealPath = cli::RealPath(application->ScriptPath);
    application->ProgramName = php::Basename(program);
    for (const auto& name : commandNames()) {
        // A name without an entry in handlers still gets one, which fails with a message when the
        // command is run and not at start-up.
        auto built = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.first == name; });
        application->Handle(name, built != handlers.end() ? built->second : bind(notBuilt(name)));
    }

    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Both extractions must come before RunEnv(), which is given only the arguments they kept.
    arguments = ExtractLANOption(std::move(arguments));
    auto remaining = ExtractHubOptions(std::move(arguments), console::processEnvironment());
    if (!remaining) {
        // Written straight to the descriptor because the application is not running yet. The "!"
        // is there for compilers that warn about an unused result even under a cast to void.
        std::string line = remaining.error().Message + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        return 1;
    }
    return application->RunEnv(*remaining, &std::cin, {console::fdStream(STDOUT_FILENO), STDOUT_FILENO},
                               {console::fdStream(STDERR_FILENO), STDERR_FILENO}, console::processEnvironment());
}

}  // namespace ravlin::commands
