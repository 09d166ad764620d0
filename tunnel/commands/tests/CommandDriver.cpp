// A console application whose commands run through the program's handler wrapper, for the tests of the prompt
// bridge, nested commands and the share wiring:
//   driver ask KIND [--default=…]        KIND: confirm, select, multiselect, text, required-text, two-texts
//   driver nested LINE                  runs LINE through the bridge and prints what it captured
//   driver inner [--flag] | boom | fail [MESSAGE]
//   driver share SERVER-PORT SITE-URL [--lan]
//   driver autoupdate [--as=VERSION] [--wait]   the automatic update as a share starts it; --as stands for the
//                                               running version, --wait waits for the notice the update leaves
// The share prints "PORT=<ravlin.dashboard_port>" once the tunnel is up and then waits for a signal.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <iostream>

#include "tunnel/commands/Entry.h"
#include "tunnel/commands/SelfUpdate.h"
#include "tunnel/config/phpconfig/Migration.h"

using namespace ravlin;
using namespace ravlin::commands;

namespace {

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
}

void say(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

Result ask(Command& c) {
    std::string kind = php::ToString(c.In->Argument("kind"));
    auto [def, given] = c.option("default");
    termios before{}, after{};
    bool terminal = tcgetattr(STDIN_FILENO, &before) == 0;
    const std::vector<Option> fruit = {{"apple", "Apple"}, {"banana", "Banana"}, {"cherry", "Cherry"}};
    std::string result;
    Result err;
    if (kind == "confirm") {
        auto [yes, e] = c.confirm("Share this site?", def == "yes");
        result = yes ? "yes" : "no";
        err = e;
    } else if (kind == "select") {
        std::tie(result, err) = c.selectOption("Which server?", fruit, given ? std::optional(def) : std::nullopt);
    } else if (kind == "multiselect") {
        auto [picked, e] =
            c.multiselect("Which plugins?", fruit, given ? std::vector{def} : std::vector<std::string>{});
        result = joined(picked);
        err = e;
    } else if (kind == "text" || kind == "required-text") {
        std::tie(result, err) = c.text("Subdomain", "e.g. my-site", kind == "required-text");
    } else if (kind == "two-texts") {
        auto [first, e] = c.text("First name", "", false);
        std::string second;
        if (!e) std::tie(second, e) = c.text("Second name", "", false);
        result = first + "," + second;
        err = e;
    }
    std::string report = "\nRESULT=" + result + "\n";
    if (terminal) {
        tcgetattr(STDIN_FILENO, &after);
        bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                    std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
        report += same ? "MODE=same\n" : "MODE=changed\n";
    }
    say(report);
    return err;
}

Result nested(Command& c) {
    auto [output, err] = c.tolvane(php::ToString(c.In->Argument("line")));
    say("CAPTURED=" + output + "|\n");
    return err;
}

Result share(Command& c) {
    c.RT->dashboardFirstPort = 0;
    app::ShareSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = int(php::ToInt(c.In->Argument("server-port")));
    settings.Auth = "secret";
    settings.LAN = truthy(c.In->Option("lan"));
    auto tunnel = c.RT->CreateClient(settings);
    if (!tunnel) return tunnel.error();
    std::string site = php::ToString(c.In->Argument("site"));
    (*tunnel)->Run([&] { (*tunnel)->Client->Share(site, {"demo"}, std::nullopt); });
    say("PORT=" + php::ToString(c.config("ravlin.dashboard_port")) + "\nSECRET=" + (*tunnel)->Dashboard->Secret() +
        "\n");
    for (;;) ::pause();
}

Result autoupdate(Command& c) {
    if (auto [version, given] = c.option("as"); given) c.RT->Config->Set("app.version", php::Value(version));
    AutoUpdate(c);
    // A driver run ends only after its background update, so it never exits in the middle of one.
    AwaitAutoUpdate();
    if (!truthy(c.In->Option("wait"))) return std::nullopt;
    std::string notice = updateNoticePath(c);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(notice.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > until) return Error("no notice within 60 seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    auto app = cli::New("Driver", "1.0");
    const std::pair<const char*, ErrorHandler> commands[] = {
        {"ask {kind} {--default=}", ask},
        {"nested {line}", nested},
        {"inner {--flag=}",
         [](Command& c) -> Result {
             c.line("inner ran with " + c.option("flag").first, "info");
             return std::nullopt;
         }},
        {"boom",
         [](Command&) -> Result {
             return Exception{"RuntimeException", "inner failed", "Boom.php", 7};
         }},
        {"fail {message?}",
         [](Command& c) -> Result {
             c.Tolvane->Fail(php::ToString(c.In->Argument("message")));
             return std::nullopt;
         }},
        {"share {server-port} {site} {--lan}", share},
        {"autoupdate {--as=} {--wait}", autoupdate},
    };
    for (const auto& [signature, handler] : commands) {
        auto command = std::make_shared<cli::Command>();
        command->Signature = signature;
        app->Add(command);
        app->Handle(command->Name(), bind(handler));
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return app->RunEnv(args, &std::cin, {console::fdStream(STDOUT_FILENO), STDOUT_FILENO},
                       {console::fdStream(STDERR_FILENO), STDERR_FILENO}, console::processEnvironment());
}
