#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/scripting/WindowCommands.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "platform/defaults/UserDefaults.h"
#include "app/insights/tests/TestInsightsPipeline.h"

using namespace plix;
using namespace plix::scripttest;
using plix::testing::printed;

namespace {

class WindowCommands : public ScriptServerTest {
protected:
    // The delegate has to exist before the server starts, because registration hands its bare
    // pointer to the commands.
    void SetUp() override {
        delegate = std::make_unique<AppDelegate>(platform::UserDefaults::standard(), QStringList{},
                                                 plix::testing::standInWindowContents(), collaborators.collaborators());
        startServer(
            [this](platform::scripting::ScriptingServer& s) { registerWindowCommands(s, delegate.get(), api); });
    }
    // The reverse of SetUp: the delegate goes after the base class has finished, since the
    // registered commands still point to it.
    void TearDown() override {
        ScriptServerTest::TearDown();
        delegate.reset();
    }
    // The queued effects of a command have run.
    static void settle() {
        // Several passes, because an effect run in one pass may queue another for the next.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    Json value(const std::string& command, const Json& arguments = Json::object()) {
        Json answer = expectValue(command, arguments);
        settle();
        return answer;
    }

    // Declared before the collaborators, which keep its address, and before the delegate built
    // from them. Members are destroyed in reverse order, so the server outlives both.
    InternalAPIServer api{plix::testing::unreadInsightsPipeline(), nullptr};
    plix::testing::StandInCollaborators collaborators{.internalApi = &api};
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(WindowCommands, ConfigurationAndStateValuesAnswerTextsOrTheirErrors) {
    struct Case {
        std::string command;
        Json key;
        std::optional<std::string> answer;  // none: error 11 with the message, or no value when message is empty
        std::string message;
    };
    // Names are matched with their case, and an unknown one ends differently per command: the
    // configuration command answers no value, the state command an "Optional<Any>" error. The
    // lastSite row expects that no site is stored yet; the same key gives an answer further down,
    // once one is set.
    const std::vector<Case> cases = {
        {"GetConfigurationValueCommand", "apiPort", "2304", ""},
        {"GetConfigurationValueCommand", "dumps", "false", ""},
        {"GetConfigurationValueCommand", "watchDumps", "true", ""},
        {"GetConfigurationValueCommand", "minimumQueryDuration", "0.0", ""},
        {"GetConfigurationValueCommand", "dumpsColor", "", ""},
        {"GetConfigurationValueCommand", "insights", std::nullopt, "Unsupported return type: InsightsConfig"},
        {"GetConfigurationValueCommand", "aiAssistant", std::nullopt, "Unsupported return type: AiAssistantConfig"},
        {"GetConfigurationValueCommand", "lastSite", std::nullopt, "Unsupported return type: Optional<String>"},
        {"GetConfigurationValueCommand", "ApiPort", std::nullopt, ""},
        {"GetAppStateValueCommand", "keepDumpsOnTop", "false", ""},
        {"GetAppStateValueCommand", "keepdumpsontop", std::nullopt, "Unsupported return type: Optional<Any>"},
        {"GetAppStateValueCommand", "apiPort", std::nullopt, "Unsupported return type: Optional<Any>"},
    };
    for (const Case& c : cases) {
        const Json arguments{{"", c.key}};
        if (c.answer) {
            // The expected value is always a JSON string, so a port answers as the text "2304" and
            // not as a number.
            EXPECT_EQ(value(c.command, arguments), Json(*c.answer)) << c.command << " " << c.key;
        } else if (c.message.empty()) {
            EXPECT_TRUE(value(c.command, arguments).is_null()) << c.command << " " << c.key;
        } else {
            // The message must appear twice, in the error reply and in the printed output.
            std::string out =
                printed([&] { expectError(c.command, arguments, kScriptNothingToReturnError, c.message); });
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
    }
    // A missing or non-text name is an argument error, a different code from the one for a value
    // that cannot be returned.
    for (const char* command : {"GetConfigurationValueCommand", "GetAppStateValueCommand"}) {
        expectError(command, Json::object(), kScriptArgumentError, "Invalid parameter. Expected a string.");
        expectError(command, Json{{"", 5}}, kScriptArgumentError, "Invalid parameter. Expected a string.");
    }

    PlixConfig::update([](PlixConfig& config) {
        config.lastSite = "/home/me/Sites/blog";
        config.minimumQueryDuration = 2.5;
        config.smtpPort = 2626;
    });
    std::string out = printed([&] {
        EXPECT_EQ(value("GetConfigurationValueCommand", {{"", "lastSite"}}), Json("/home/me/Sites/blog"));
    });
    // The log shows the value wrapped in Optional(...), while the reply checked above is the bare
    // path.
    EXPECT_NE(
        out.find("Returning config value for lastSite: Optional(\"/home/me/Sites/blog\") (Type: Optional<String>)"),
        std::string::npos)
        << out;
    EXPECT_EQ(value("GetConfigurationValueCommand", {{"", "minimumQueryDuration"}}), Json("2.5"));
    EXPECT_EQ(value("GetConfigurationValueCommand", {{"", "smtpPort"}}), Json("2626"));
}

TEST_F(WindowCommands, TogglesFlipTheirSwitchesAndTheConfigurationWhereTheyOwnIt) {
    AppState& state = AppState::shared();
    // AppState outlives a single test, so the switches are put into a known position before they
    // are flipped.
    state.setKeepDumpsOnTop(false);
    state.setInterceptDumps(false);
    state.setWatchViaCLI(false);

    EXPECT_TRUE(value("ToggleDumpsPinCommand").is_null());
    EXPECT_TRUE(state.keepDumpsOnTop());
    EXPECT_EQ(value("GetAppStateValueCommand", {{"", "keepDumpsOnTop"}}), Json("true"));
    value("ToggleDumpsPinWindowCommand");
    EXPECT_FALSE(state.keepDumpsOnTop()) << "both names flip the same switch";

    // Capture flips before the reply and is written to "dumps".
    value("ToggleDumpsInterceptCommand");
    EXPECT_TRUE(state.interceptDumps());
    // Loaded afresh to show that the switch was stored, not just changed in memory.
    EXPECT_TRUE(PlixConfig::load().dumps);
    value("ToggleDumpsInterceptCommand");
    EXPECT_FALSE(PlixConfig::load().dumps);

    value("ToggleDumpsWatchCLICommand");
    EXPECT_TRUE(state.watchViaCLI());
    EXPECT_TRUE(PlixConfig::load().watchViaCLI);
    value("ToggleDumpsWatchCLICommand");
    EXPECT_FALSE(PlixConfig::load().watchViaCLI);
}

TEST_F(WindowCommands, ACaptureSessionAnswersItsNewestPayloadsAndRestoresOnlyWhatItSwitchedOn) {
    AppState& state = AppState::shared();
    EXPECT_EQ(value("StopDumpSessionCommand"), Json("[]")) << "no session";

    // Both switches off before: the session turns them on and off again.
    state.setInterceptDumps(false);
    state.setWatchViaCLI(false);
    value("StartDumpSessionCommand");
    ASSERT_TRUE(api.payloads().debugSession);
    EXPECT_TRUE(state.interceptDumps());
    EXPECT_TRUE(state.watchViaCLI());
    EXPECT_TRUE(PlixConfig::load().dumps);
    EXPECT_TRUE(PlixConfig::load().watchViaCLI);
    api.payloads().debugSession->append({R"({"before":"second start"})"});
    // A second start keeps what was remembered first and drops what was collected.
    value("StartDumpSessionCommand");
    // Set after the second start, which begins with a new collection. Four payloads follow; with
    // room for three, the oldest, n = 1, is dropped and the other three keep their order, even
    // though they arrive in two batches.
    api.payloads().debugSession->maxPayloads = 3;
    api.payloads().debugSession->append({R"({"n":1})", R"({"n":2})"});
    api.payloads().debugSession->append({R"({"path":"a/b"})", R"({"n":4})"});
    const Json answer = value("StopDumpSessionCommand");
    ASSERT_TRUE(answer.is_string());
    // Each payload is a string inside the array, so its quotes are escaped. The text is indented
    // by two spaces and writes "/" as "\/"; parsing it gives back the payloads unchanged.
    EXPECT_EQ(answer.get<std::string>(),
              "[\n  \"{\\\"n\\\":2}\",\n  \"{\\\"path\\\":\\\"a\\/b\\\"}\",\n  \"{\\\"n\\\":4}\"\n]");
    EXPECT_EQ(Json::parse(answer.get<std::string>()), Json({R"({"n":2})", R"({"path":"a/b"})", R"({"n":4})"}));
    EXPECT_FALSE(api.payloads().debugSession);
    EXPECT_FALSE(state.interceptDumps());
    EXPECT_FALSE(state.watchViaCLI());
    EXPECT_FALSE(PlixConfig::load().dumps);
    EXPECT_FALSE(PlixConfig::load().watchViaCLI);

    // Already on: they stay on.
    state.setInterceptDumps(true);
    state.setWatchViaCLI(true);
    value("StartDumpSessionCommand");
    // A session that collected nothing answers an indented empty array, unlike the "[]" for no
    // session at all.
    EXPECT_EQ(value("StopDumpSessionCommand"), Json("[\n\n]"));
    EXPECT_TRUE(state.interceptDumps());
    EXPECT_TRUE(state.watchViaCLI());
    EXPECT_TRUE(PlixConfig::load().dumps);
}

TEST_F(WindowCommands, WindowsSettingsPanesAndTheLogsWindowOpenAfterTheReply) {
    expectError("LogsCommand", Json::object(), kScriptArgumentError,
                "Parameter missing. You have to specify which path to show logs for");
    // The refused command must not have created a window. These accessors give null until a window
    // is first opened, which the checks below rely on.
    EXPECT_EQ(delegate->logWindow(), nullptr);
    EXPECT_TRUE(value("LogsCommand", {{"", "/no/such/site"}}).is_null());
    ASSERT_NE(delegate->logWindow(), nullptr) << "a path that is no site still opens the Logs window";
    EXPECT_TRUE(delegate->logWindow()->isVisible());

    value("OpenMailsCommand");
    ASSERT_NE(delegate->mailWindow(), nullptr);
    EXPECT_TRUE(delegate->mailWindow()->isVisible());
    value("OpenDumpsCommand");
    ASSERT_NE(delegate->dumpWindow(), nullptr);
    EXPECT_TRUE(delegate->dumpWindow()->isVisible());

    expectError("OpenSettingsCommand", Json::object(), kScriptArgumentError, "Parameter missing");
    // An unknown pane is not an error for the caller: the command replies normally, prints a line
    // and opens nothing.
    std::string out = printed([&] { value("OpenSettingsCommand", {{"", "Services"}}); });
    EXPECT_NE(out.find("Unknown tab: Services"), std::string::npos) << out;
    EXPECT_EQ(delegate->settingsWindow(), nullptr) << "names are compared exactly";
    for (const char* pane : {"services", "php", "about"}) {
        value("OpenSettingsCommand", {{"", pane}});
        ASSERT_NE(delegate->settingsWindow(), nullptr) << pane;
        EXPECT_TRUE(delegate->settingsWindow()->isVisible()) << pane;
        // "php" is a second name for the "runtimes" pane; the other two are reported under the
        // name they were asked for.
        EXPECT_EQ(delegate->currentSettingsPane(), pane == std::string("php") ? "runtimes" : pane);
    }

    // Without an updater the check does nothing; the commands never fail.
    EXPECT_TRUE(value("CheckForUpdatesCommand").is_null());
    EXPECT_TRUE(value("ClearDumpsCommand").is_null());
}

}  // namespace
