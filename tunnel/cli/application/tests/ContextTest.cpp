// The command context: typed input access, nested calls with carried options, captured runs, and where the
// renderer's output goes.
#include <gtest/gtest.h>

#include "tunnel/cli/application/Application.h"
#include "tunnel/console/tests/TestLookup.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

struct Harness {
    std::unique_ptr<Application> app = New("Ravlin", "4.6.0");
    console::testing::Env env;
    std::string out;
    std::vector<Exception> reported;

    Harness() {
        app->Add(Commands());
        app->IsTerminal = [](const RawWriter&) { return false; };
        app->Stty = [] { return std::pair<long, long>{80, 24}; };
        app->ReportException = [this](const Exception& e) { reported.push_back(e); };
    }
    int run(std::vector<std::string> args) {
        RawWriter w{[this](std::string_view t) { out.append(t); }, -1};
        return app->RunEnv(args, nullptr, w, w, console::testing::lookup(env));
    }
};

}  // namespace

TEST(Context, CallCarriesGlobalOptionsAndRunsAbbreviations) {
    Harness h;
    std::vector<std::string> seen;
    bool interactive = true;
    h.app->Handle("plugins:manage", [&](Context& c) {
        for (const auto& p : c.input.parameters()) seen.push_back(p.Key + "=" + phpToString(p.Value));
        interactive = c.input.IsInteractive();
        return 4;
    });
    int nested = -1;
    h.app->Handle("info", [&](Context& c) {
        nested = c.Call("plugins:manage", {{"--add", Value("Acme\\Plugin")}});
        return 0;
    });
    EXPECT_EQ(h.run({"info", "-n"}), 0);
    EXPECT_EQ(nested, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"--no-interaction=1", "--add=Acme\\Plugin", "command=plugins:manage"}));
    EXPECT_FALSE(interactive);

    // An abbreviation that names one command runs it; an unknown name ends the caller with the failure.
    seen.clear();
    h.app->Handle("info", [&](Context& c) { return c.Call("plugins:ma", {}); });
    EXPECT_EQ(h.run({"info"}), 4);
    h.app->Handle("info", [&](Context& c) { return c.Call("nothing-like-it", {}); });
    EXPECT_EQ(h.run({"info"}), 1);
    ASSERT_EQ(h.reported.size(), 1u);
    EXPECT_EQ(h.reported[0].Class, "Symfony\\Component\\Console\\Exception\\CommandNotFoundException");
}

TEST(Context, TolvaneCallCapturesOutput) {
    Harness h;
    h.app->Handle("token:get", [](Context& c) {
        (void)c.output->Writeln("<info>secret-token</info>", 0);
        return 0;
    });
    Context::callResult plain, ansi, abbreviated, empty;
    h.app->Handle("info", [&](Context& c) {
        plain = c.TolvaneCall("token:get");
        ansi = c.TolvaneCall("token:get --ansi");
        abbreviated = c.TolvaneCall("token:g");
        empty = c.TolvaneCall("");
        return 0;
    });
    EXPECT_EQ(h.run({"info"}), 0);
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.output, "secret-token\n");
    EXPECT_FALSE(plain.failure);
    EXPECT_EQ(ansi.output, "\x1b[32msecret-token\x1b[39m\n");
    ASSERT_TRUE(abbreviated.failure);
    EXPECT_EQ(abbreviated.failure->Message, "The command \"token:g\" does not exist.");
    ASSERT_TRUE(empty.failure);
    EXPECT_EQ(empty.failure->Message, "The command \"\" does not exist.");
    EXPECT_EQ(h.out, "");  // nothing of the nested runs reached the screen
}

TEST(Context, TypedInputAccess) {
    Harness h;
    std::string seen;
    h.app->Handle("info", [&](Context& c) {
        seen += phpToString(c.Option("json")) + "|";
        c.SetOption("json", Value(false));
        seen += phpToString(c.Option("json")) + "|";
        seen += c.HasParameterOption({"--servers"}) ? "servers|" : "no-servers|";
        seen += std::to_string(c.Verbosity()) + "|";
        seen += c.Getenv("COLUMNS").value_or("?");
        try {
            (void)c.Argument("nope");
        } catch (const thrownException& e) {
            seen += "|" + e.exception().Message;
        }
        return 0;
    });
    EXPECT_EQ(h.run({"info", "--json", "-v"}), 0);
    EXPECT_EQ(seen, "1||no-servers|64|80|The \"nope\" argument does not exist.");
}

TEST(Context, TermwindGoesThroughTheStyleOnceAComponentPrinted) {
    Harness h;
    h.app->Handle("info", [&](Context& c) {
        auto termwind = c.Termwind();
        (void)termwind.Render("<div>before</div>", 0);
        (void)c.Components().Line("info", "Hello");
        (void)termwind.Render("<div>after</div>", 0);
        // The style saw the renderer's line, so the next badge line keeps one blank line above it.
        (void)c.Components().Line("warn", "Again");
        return 0;
    });
    EXPECT_EQ(h.run({"info"}), 0);
    EXPECT_EQ(h.out, "before\n\n   INFO  Hello.  \n\nafter\n\n   WARN  Again.  \n\n");
}
