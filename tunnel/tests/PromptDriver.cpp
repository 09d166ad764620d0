// A console application with one command that asks one prompt through the command layer, for the terminal tests:
//   prompt-driver ask KIND [--default=…] [-n]      KIND: confirm, text, select, multiselect, required-text
//   prompt-driver ask spin                           a spinner until standard input closes
// After the prompt it prints "RESULT=<answer>" or "ERROR=<class>|<message>", and "MODE=same" when the terminal's
// mode is as it was before the prompt ("MODE=changed" otherwise).
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Prompts.h"
#include "tunnel/console/Output.h"

namespace prompts = ravlin::console::prompts;
using namespace ravlin::cli;

namespace {

// The comma depends on whether anything has been written so far: apple and cherry give
// "apple,cherry", and an empty first item gets no comma after it.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
}

// Cancellation is a single shared error value, so it is recognised by comparison before the class
// is tried. Errors that are no Exception are reported as "error|" and their text.
std::string describe(const prompts::ErrorPtr& err) {
    if (err == prompts::ErrCancelled) return "cancelled";
    if (auto e = prompts::errorAs<prompts::Exception>(err)) {
        (void)e->Release();
        return e->Class + "|" + e->Message;
    }
    return "error|" + err->text();
}

// Runs one prompt and reports its answer and the terminal's state. Its return value is 1 on an
// error and 0 otherwise. A kind that matches no branch asks nothing and reports an empty result.
int askOnePrompt(Context& context) {
    std::string kind = phpToString(context.Argument("kind"));
    Value given = context.Option("default");
    // Kept optional so that a missing default differs from an empty one: Select receives it as it
    // is, while Text falls back to an empty string.
    std::optional<std::string> def;
    if (!given.isNull()) def = phpToString(given);
    termios before{}, after{};
    // Fails when standard input is a pipe, and then no MODE line is printed.
    bool terminal = tcgetattr(STDIN_FILENO, &before) == 0;
    prompts::Env env = PromptEnv(context);
    // The first string of each pair is the answer, the second the label shown on screen.
    const std::vector<prompts::Option> fruit = {{"apple", "Apple"}, {"banana", "Banana"},    {"cherry", "Cherry"},
                                                {"date", "Date"},   {"elder", "Elderberry"}, {"fig", "Fig"},
                                                {"grape", "Grape"}};
    std::string result;
    prompts::ErrorPtr err;
    if (kind == "confirm") {
        // A missing default compares unequal to "yes", so the prompt then starts on No.
        auto [yes, e] = prompts::Confirm("Share this site?", def == "yes", "Yes", "No", {}, "", env);
        result = yes ? "yes" : "no";
        err = e;
    } else if (kind == "text" || kind == "required-text") {
        prompts::Required required = kind == "required-text" ? prompts::Required(true) : prompts::Required();
        std::tie(result, err) = prompts::Text("Subdomain", "e.g. my-site", def.value_or(""), required, "", env);
    } else if (kind == "select") {
        std::tie(result, err) = prompts::Select("Which server?", fruit, def, 5, "", {}, env);
    } else if (kind == "multiselect") {
        std::vector<std::string> defaults;
        if (def) defaults.push_back(*def);
        auto [picked, e] =
            prompts::MultiSelect("Which plugins?", fruit, defaults, 5, {}, "Use the space bar to select options.", env);
        result = joined(picked);
        err = e;
    } else if (kind == "spin") {
        result = Spin(env, "Connecting", [] {
            char c;
            // Discards input until read returns 0 or an error, so the spinner runs for as long as
            // standard input stays open.
            while (::read(STDIN_FILENO, &c, 1) > 0) {}
            return std::string("done");
        });
    }
    // The leading newline puts the report on a line of its own after whatever the prompt drew
    // last.
    std::string report = err ? "\nERROR=" + describe(err) + "\n" : "\nRESULT=" + result + "\n";
    if (terminal) {
        tcgetattr(STDIN_FILENO, &after);
        // Compares the local flags, the input flags and the control characters; the output and
        // control flags are left out.
        bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                    std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
        report += same ? "MODE=same\n" : "MODE=changed\n";
    }
    (void)::write(STDOUT_FILENO, report.data(), report.size());
    return err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto app = New("Driver", "1.0");
    auto command = std::make_shared<Command>();
    command->Signature = "ask {kind} {--default=}";
    command->Description = "Ask one prompt";
    app->Add(command);
    app->Handle("ask", askOnePrompt);
    // The program's own name is dropped, so the first argument is the command's name.
    std::vector<std::string> args(argv + 1, argv + argc);
    return app->RunEnv(args, &std::cin, {ravlin::console::fdStream(STDOUT_FILENO), STDOUT_FILENO},
                       {ravlin::console::fdStream(STDERR_FILENO), STDERR_FILENO},
                       ravlin::console::processEnvironment());
}
