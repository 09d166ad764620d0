// The tool's thin commands over the application's script commands, against a scripting server of the test's own
// that records what it is asked and answers as the application would.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <mutex>

#include "platform/scripting/ScriptingSocket.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

namespace {

using platform::scripting::Json;
using platform::scripting::ScriptError;

using plix::testing::ToolRun;

// Runs the built tool with a one-minute limit. Its standard output and error are read separately
// below, because the tests check which of the two a message goes to.
ToolRun tool(const QStringList& arguments) {
    return plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments, {.timeoutMs = 60000});
}

// Each test runs the real tool against a server in this process. A request reaches a handler
// registered in SetUp, which records it in asked and returns what answer gives for it. The test
// then compares the tool's output and exit status, and takes the recorded requests with takeAsked.
class ScriptCommandsOfTheTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The socket's place comes from this process's XDG_RUNTIME_DIR, so the tool under test has
        // to work out the same path to find this server.
        auto listening = platform::scripting::ScriptingServer::listen(
            platform::scripting::scriptingSocketPath(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()));
        // A failure here returns before server is set. GoogleTest then skips the test body but
        // still calls TearDown, where resetting the null pointer does nothing.
        ASSERT_TRUE(listening) << listening.error();
        server = std::move(*listening);
        for (const char* name : {"StartServiceCommand", "StopServiceCommand", "RestartServiceCommand",
                                 "SwitchPHPVersionCommand", "InstallPHPVersionCommand", "GetPHPVersionsCommand",
                                 "GetPHPVersionCommand", "GetInstalledPHPVersionCommand", "GetSites"}) {
            // The name is captured as a pointer to a string literal, so it stays valid after the
            // loop ends. Capturing this ties the handlers to the fixture's lifetime.
            server->registerCommand(name, [this, name](const Json& arguments) -> platform::scripting::ScriptReply {
                std::lock_guard lock(mutex);
                // Each entry is an object with one key, the command's name, holding its arguments;
                // the expected values in the tests are built in the same shape.
                asked.push_back(Json{{name, arguments}});
                return answer(name, arguments);
            });
        }
        server->start();
    }
    // The handlers use mutex and asked, which are declared after server and would be destroyed
    // before it. Resetting server here destroys it while both still exist.
    void TearDown() override { server.reset(); }

    static platform::scripting::ScriptReply answer(const std::string& name, const Json& arguments) {
        // Both commands refuse 9.0 because an install first asks whether the version is there: the
        // refusal already comes at that question.
        if ((name == "InstallPHPVersionCommand" || name == "GetInstalledPHPVersionCommand") &&
            arguments.value("", "") == "9.0")
            return std::unexpected(ScriptError{10, "Invalid PHP version provided. Available versions are: 8.6, 8.5"});
        // The flags are the strings "true" and "false", not booleans. 8.3 is reported as not
        // installed here, while GetInstalledPHPVersionCommand says that it is.
        if (name == "GetPHPVersionsCommand")
            return Json{{"versions", Json::array({Json{{"cycle", "8.4"},
                                                       {"key", "84"},
                                                       {"latest", "8.4.12"},
                                                       {"status", "active"},
                                                       {"installed", "true"},
                                                       {"updateAvailable", "false"}},
                                                  Json{{"cycle", "8.3"},
                                                       {"key", "83"},
                                                       {"latest", ""},
                                                       {"status", ""},
                                                       {"installed", "false"},
                                                       {"updateAvailable", "false"}}})}};
        // The global version, which the php:list table marks with a star.
        if (name == "GetPHPVersionCommand") return Json{{"version", "8.4"}};
        // Only php gets a list of versions back. Nginx, all and every restart fall through to the
        // null reply at the end, and the tool then repeats the name it was given.
        if ((name == "StartServiceCommand" || name == "StopServiceCommand") && arguments.value("", "") == "php")
            return Json{{"versions", Json::array({"8.4", "8.2"})}};
        // 8.3 is linked from the distribution: installed, with no recorded build.
        if (name == "GetInstalledPHPVersionCommand")
            return Json{{"status", arguments.value("", "") == "8.6" ? "uninstalled" : "installed"}};
        // The reply is one JSON string holding the array as text, not the array itself, so that
        // the test can compare the --json output with this very text.
        if (name == "GetSites") return Json(sitesAnswer());
        return Json();
    }
    // A parked site, and a linked one whose path is its link in a folder of the test's own.
    static std::string& linkedSitePath() {
        static std::string path;
        return path;
    }
    static std::string sitesAnswer() {
        return R"([{"site":"blog","url":"http://blog.test","path":"/srv/blog/","phpVersion":"8.4","nodeVersion":"20"},)"
               R"({"site":"shop","url":"http://shop.test","path":")" +
               linkedSitePath() + R"(","phpVersion":"8.4","nodeVersion":""}])";
    }
    // Hands over the requests recorded since the last call and leaves the list empty, so that each
    // check sees only its own.
    std::vector<Json> takeAsked() {
        std::lock_guard lock(mutex);
        return std::exchange(asked, {});
    }

    std::unique_ptr<platform::scripting::ScriptingServer> server;
    std::mutex mutex;
    std::vector<Json> asked;
};

}  // namespace

TEST_F(ScriptCommandsOfTheTool, ServiceAndPhpCommandsSendOneScriptCommandEach) {
    struct Case {
        QStringList arguments;
        Json asked;
        QString out;
    };
    const std::vector<Case> table = {
        {{"stop", "Nginx"}, {{"StopServiceCommand", {{"", "Nginx"}}}}, "Stopping Nginx.\n"},
        {{"start"}, {{"StartServiceCommand", {{"", "all"}}}}, "Starting all.\n"},
        // The versions Plix acted on, as it names them.
        {{"start", "php"}, {{"StartServiceCommand", {{"", "php"}}}}, "Starting PHP 8.4, 8.2.\n"},
        {{"stop", "php"}, {{"StopServiceCommand", {{"", "php"}}}}, "Stopping PHP 8.4, 8.2.\n"},
        {{"restart", "FPM-8.4"}, {{"RestartServiceCommand", {{"", "FPM-8.4"}}}}, "Restarting FPM-8.4.\n"},
        {{"php:use", "8.3"}, {{"SwitchPHPVersionCommand", {{"", "8.3"}}}}, "PHP 8.3 is now the global version.\n"},
    };
    // Comparing with a list of one entry also fails when the tool sends a second command.
    for (const Case& c : table) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments.join(' ').toStdString() << run.err.toStdString();
        EXPECT_EQ(run.out, c.out) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(takeAsked(), std::vector<Json>{c.asked}) << c.arguments.join(' ').toStdString();
    }
    // An install asks first whether the version is there, so that only a real download is announced.
    const ToolRun installing = tool({"php:install", "8.6"});
    EXPECT_EQ(installing.status, 0) << installing.err.toStdString();
    EXPECT_EQ(installing.out, "Installing PHP 8.6…\nPHP 8.6 is installed.\n");
    // The order counts: the question comes before the install. The extra parentheses keep the
    // macro from splitting its argument at the commas inside the braces.
    EXPECT_EQ(takeAsked(), (std::vector<Json>{Json{{"GetInstalledPHPVersionCommand", {{"", "8.6"}}}},
                                              Json{{"InstallPHPVersionCommand", {{"", "8.6"}}}}}));
    // Plix's refusal is the tool's error line, with nothing said to be under way before it.
    const ToolRun refused = tool({"php:install", "9.0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Invalid PHP version provided. Available versions are: 8.6, 8.5\n");
    // A command line the tool does not understand asks nothing.
    takeAsked();
    // Status 2 is for a command line that is wrong in itself, here a missing and a surplus
    // argument; a refusal by the application gives 1.
    EXPECT_EQ(tool({"restart"}).status, 2);
    EXPECT_EQ(tool({"php:use", "8.3", "8.4"}).status, 2);
    EXPECT_TRUE(takeAsked().empty());
}

TEST_F(ScriptCommandsOfTheTool, ListsAsTablesOrAsPlixSentThem) {
    const ToolRun versions = tool({"php:list"});
    ASSERT_EQ(versions.status, 0) << versions.err.toStdString();
    const QStringList lines = versions.out.split('\n', Qt::SkipEmptyParts);
    // A heading and the two versions. It is an ASSERT because the lines are indexed next.
    ASSERT_EQ(lines.size(), 3) << versions.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("*  8.4")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("8.4.12") && lines[1].contains("active"));
    // The "yes" cannot come from the list, which has 8.3 as not installed; it needs the answer of
    // GetInstalledPHPVersionCommand.
    EXPECT_TRUE(lines[2].contains("8.3") && lines[2].contains("yes")) << lines[2].toStdString();
    const ToolRun json = tool({"php:list", "--json"});
    EXPECT_EQ(Json::parse(json.out.toStdString())["versions"][0]["latest"], "8.4.12");

    // The table names the folder a linked site serves, not its link; the JSON is Plix's answer as it came.
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("linked"));
    QDir().mkpath(folder + "/shop-project");
    QDir().mkpath(folder + "/Sites");
    ASSERT_TRUE(QFile::link(folder + "/shop-project", folder + "/Sites/shop"));
    // Set before the tool runs, as sitesAnswer reads it at each request. The closing slash is
    // expected to survive: Sites/shop/ is shown as shop-project/.
    linkedSitePath() = (folder + "/Sites/shop/").toStdString();
    const ToolRun sites = tool({"sites"});
    ASSERT_EQ(sites.status, 0);
    const QStringList rows = sites.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << sites.out.toStdString();
    EXPECT_TRUE(rows[1].contains("blog") && rows[1].contains("http://blog.test") && rows[1].contains("/srv/blog/"))
        << sites.out.toStdString();
    EXPECT_TRUE(rows[2].contains("http://shop.test") && rows[2].endsWith(folder + "/shop-project/") &&
                !rows[2].contains("/Sites/"))
        << sites.out.toStdString();
    EXPECT_EQ(tool({"sites", "--json"}).out.trimmed().toStdString(), sitesAnswer());

    // With the server gone the tool has nothing to connect to. TearDown resets the pointer again,
    // which is harmless.
    server.reset();
    const ToolRun away = tool({"stop", "Nginx"});
    EXPECT_EQ(away.status, 1);
    EXPECT_EQ(away.err, "Plix is not running.\n");
}
