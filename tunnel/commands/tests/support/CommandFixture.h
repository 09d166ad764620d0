#pragma once
// A command record for in-process tests: a private HOME, the loaded configuration, the output captured as text
// and a runtime whose server lookup knows HOME (and the data folder inside it).
#include <memory>
#include <string>

#include "tests/support/TempHome.h"
#include "tunnel/commands/Command.h"
#include "tunnel/commands/tests/support/FakeInput.h"

namespace ravlin::commands::testing {

struct CommandFixture {
    std::string home = plix::testing::makeTempDir("home");
    std::string written;
    FakeInput input;
    std::unique_ptr<app::Config> config;
    app::Runtime rt;
    Command command;

    explicit CommandFixture(int verbosity = console::VerbosityNormal) {
        config::Environment env;
        env.Set("HOME", home);
        config = std::move(app::LoadConfig(env, "").config);
        auto formatter =
            std::make_shared<console::Formatter>(console::NewFormatter(false, console::ColorMode::Ansi4, false));
        console::Stream stream = [this](std::string_view text) { written += text; };
        command.Out = std::make_shared<console::Output>(stream, verbosity, formatter);
        rt.Config = config.get();
        rt.Server = [home = home](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            if (name == "XDG_DATA_HOME") return home + "/data";
            return std::nullopt;
        };
        rt.Getenv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        rt.Stdout = stream;
        rt.Termwind.Output = command.Out.get();
        command.In = &input;
        command.RT = &rt;
    }
    bool shows(const std::string& text) const { return written.find(text) != std::string::npos; }
};

}  // namespace ravlin::commands::testing
