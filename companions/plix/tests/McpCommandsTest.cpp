// The MCP commands on fixture projects: which agents a project uses, adding and removing the "plix" entry with
// every other key kept, a file with comments left byte for byte, a broken file reported, folders with quotes and
// blanks, the global scope in the home folder, and refused command lines.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

#include "app/base/TessikConfig.h"
#include "tests/support/TempHome.h"

namespace {

using Json = nlohmann::ordered_json;

// Runs the built tool as a child process on throwaway folders, then compares its JSON answer and
// the settings files it leaves behind. A test writes agent files such as .mcp.json, calls the tool
// through one helper that sets HOME, and reads the files back from disk. The status is the exit
// code, or -1 for a process that did not end normally; the raw text holds both output streams and
// serves mainly as the failure message.
struct Reply {
    int status = -1;
    Json json;
    QString raw;
};

// Blocks until the tool ends or a minute has passed. HOME is set for the child only, so a test can
// give one call a home of its own without touching the environment of this process.
Reply tool(const QStringList& arguments, const QString& home = QString::fromStdString(plix::testing::tempHome()),
           const QString& workingFolder = {}) {
    QProcess process;
    // With no folder given the child inherits the working folder of the test program.
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PLIX_TOOL), arguments);
    process.waitForFinished(60000);
    Reply reply{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, Json(),
                QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
    const QStringList lines = reply.raw.split('\n', Qt::SkipEmptyParts);
    // Only the last non-empty line is parsed, so notes printed before the answer do no harm. The
    // false turns off exceptions: text that is not JSON gives a discarded value, for which
    // is_object() and contains() are false. Without output the value stays null.
    if (!lines.isEmpty()) reply.json = Json::parse(lines.last().toStdString(), nullptr, false);
    return reply;
}

// Makes a new temporary parent at each call, so the same name used twice still gives two separate
// folders, and the last part of the path is exactly the name asked for.
QString folder(const QString& name) {
    const QString path = QString::fromStdString(plix::testing::makeTempDir("mcp")) + "/" + name;
    QDir().mkpath(path);
    return path;
}

// Creates missing parent folders first, so writing ".cursor/rules" also makes the ".cursor"
// folder.
void write(const QString& path, const std::string& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    plix::testing::writeFile(path.toStdString(), text);
}

std::string read(const QString& path) { return plix::testing::readFile(path.toStdString()); }

Json status(const QString& project) { return tool({"mcp:status", "--path=" + project, "--json"}).json; }

}  // namespace

TEST(McpCommands, StatusNamesTheAgentsAndWhatAProjectUses) {
    const QString project = folder("it's a project");  // a quote and a blank in one argument
    // The file is empty: the presence of .cursor is enough for Cursor to be detected, but without
    // a "plix" entry it does not count as installed.
    write(project + "/.cursor/rules", "");
    write(project + "/.mcp.json", R"({"mcpServers": {"plix": {"command": "x"}}})");
    const Json answer = status(project);
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["agents"]["claude"], "Claude Code");
    EXPECT_EQ(answer["agents"]["cursor"], "Cursor");
    // Claude Code is in both lists because .mcp.json exists and has the entry; Cursor is in the
    // second only.
    EXPECT_EQ(answer["project"]["installed"], Json::array({"claude"}));
    EXPECT_EQ(answer["project"]["detected"], Json::array({"claude", "cursor"}));
    EXPECT_TRUE(answer["global"]["installed"].is_array());
    // Without a path there is no project part.
    EXPECT_FALSE(tool({"mcp:status", "--json"}).json.contains("project"));
}

TEST(McpCommands, StatusInASiteFolderHasItsProjectPart) {
    const QString parked = folder("parked");
    const QString shop = parked + "/shop";
    write(shop + "/.mcp.json", R"({"mcpServers": {"plix": {"command": "x"}}})");
    const QString elsewhere = folder("elsewhere");
    // The test replaces config.json, so the settings are loaded first and written back at the end.
    const plix::TessikConfig before = plix::TessikConfig::load();
    struct Restore {
        plix::TessikConfig config;
        // A destructor does this because a failed ASSERT returns from the test at once, and code
        // at its end would then be skipped.
        ~Restore() {
            plix::testing::writeFile((plix::TessikConfig::folder() + "config.json").toStdString(),
                                     config.encode().toStdString());
        }
    } restore{before};
    plix::TessikConfig config = plix::TessikConfig::defaults();
    // Subfolders of a parked path are sites, so parked/shop is one without any link.
    config.paths = {parked + "/"};
    write(plix::TessikConfig::folder() + "config.json", config.encode().toStdString());

    const Reply inSite = tool({"mcp:status", "--json"}, QString::fromStdString(plix::testing::tempHome()), shop);
    ASSERT_TRUE(inSite.json.contains("project")) << inSite.raw.toStdString();
    // The canonical form is expected, so a temporary folder reached through a symbolic link still
    // compares equal.
    EXPECT_EQ(inSite.json["project"]["path"], QFileInfo(shop).canonicalFilePath().toStdString());
    EXPECT_EQ(inSite.json["project"]["installed"], Json::array({"claude"}));
    // The parked folder itself and a folder no site lives in are no project.
    for (const QString& other : {parked, elsewhere})
        EXPECT_FALSE(tool({"mcp:status", "--json"}, QString::fromStdString(plix::testing::tempHome()), other)
                         .json.contains("project"))
            << other.toStdString();
}

TEST(McpCommands, InstallAndUninstallKeepEveryOtherKey) {
    const QString project = folder("shop");
    // The "db" server and the "theme" key are the bystanders: one sits beside the new entry, the
    // other beside the object that holds it.
    write(project + "/.mcp.json", R"({"mcpServers": {"db": {"command": "db-server"}}, "theme": "dark"})");
    write(project + "/.cursor/mcp.json", "");  // empty counts as no servers yet
    const Reply added = tool({"mcp:install", "--project", "--path=" + project, "--json"});
    ASSERT_EQ(added.status, 0) << added.raw.toStdString();
    ASSERT_EQ(added.json["results"].size(), 2u) << added.raw.toStdString();
    for (const auto& result : added.json["results"]) EXPECT_EQ(result["status"], "installed") << result.dump();

    const Json claude = Json::parse(read(project + "/.mcp.json"));
    EXPECT_EQ(claude["theme"], "dark");
    EXPECT_EQ(claude["mcpServers"]["db"]["command"], "db-server");
    // Only the end of the command is compared, because the folder before /bin depends on where the
    // tool is.
    EXPECT_TRUE(claude["mcpServers"]["plix"]["command"].get<std::string>().ends_with("/bin/plix-mcp"));
    EXPECT_TRUE(Json::parse(read(project + "/.cursor/mcp.json"))["mcpServers"].contains("plix"));
    EXPECT_EQ(status(project)["project"]["installed"], Json::array({"claude", "cursor"}));

    const Reply removed = tool({"mcp:uninstall", "--project", "--path=" + project, "--json"});
    ASSERT_EQ(removed.status, 0) << removed.raw.toStdString();
    // This parse throws on invalid text, so it also shows that the rewritten file is still JSON.
    const Json after = Json::parse(read(project + "/.mcp.json"));
    EXPECT_FALSE(after["mcpServers"].contains("plix"));
    EXPECT_EQ(after["mcpServers"]["db"]["command"], "db-server");
    EXPECT_EQ(after["theme"], "dark");
    EXPECT_EQ(status(project)["project"]["installed"], Json::array());
    // Nothing left to remove is no failure.
    const Reply again = tool({"mcp:uninstall", "--project", "--path=" + project, "--json"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.json["results"], Json::array());
}

// With no agent detected, the install falls back to Claude Code's .mcp.json and makes no folder
// for the other agents.
TEST(McpCommands, AProjectWithoutAgentsGetsTheSharedProjectFile) {
    const QString project = folder("plain");
    const Reply added = tool({"mcp:install", "--project", "--path=" + project, "--json"});
    ASSERT_EQ(added.status, 0) << added.raw.toStdString();
    ASSERT_EQ(added.json["results"].size(), 1u);
    EXPECT_EQ(added.json["results"][0]["name"], "Claude Code");
    EXPECT_TRUE(QFileInfo::exists(project + "/.mcp.json"));
    EXPECT_FALSE(QFileInfo::exists(project + "/.cursor"));
}

TEST(McpCommands, CommentedAndBrokenFilesAreLeftAsTheyAre) {
    const QString project = folder("notes");
    // Comments are not part of JSON, so writing the file back from parsed data would lose them.
    // The second text is an array that is never closed.
    const std::string commented = "{\n  // our servers\n  \"mcpServers\": {}\n}\n";
    const std::string broken = "{\"mcp\": [";
    write(project + "/.mcp.json", commented);
    write(project + "/opencode.json", broken);
    const Reply added = tool({"mcp:install", "--project", "--path=" + project, "--json"});
    // One target that could not be written is enough for status 1, but both still get a result of
    // their own: "manual" for the file the user must edit, "failed" for the one that cannot be
    // read.
    EXPECT_EQ(added.status, 1);
    ASSERT_EQ(added.json["results"].size(), 2u) << added.raw.toStdString();
    EXPECT_EQ(added.json["results"][0]["status"], "manual");
    EXPECT_EQ(added.json["results"][0]["path"], (project + "/.mcp.json").toStdString());
    EXPECT_EQ(added.json["results"][1]["status"], "failed");
    EXPECT_NE(added.json["results"][1]["error"].get<std::string>().find("not valid JSON"), std::string::npos);
    // Compared as text, not as parsed JSON, so a change in blanks or line breaks would show as
    // well.
    EXPECT_EQ(read(project + "/.mcp.json"), commented);
    EXPECT_EQ(read(project + "/opencode.json"), broken);
    // An entry added by hand to a commented file counts, and removing it is again left to the user.
    const std::string withEntry = "{\n  // ours\n  \"mcpServers\": {\"plix\": {}}\n}\n";
    write(project + "/.mcp.json", withEntry);
    // Looking for the entry tolerates comments; only changing such a file is refused.
    EXPECT_EQ(status(project)["project"]["installed"], Json::array({"claude"}));
    EXPECT_EQ(tool({"mcp:uninstall", "--project", "--path=" + project, "--json"}).json["results"][0]["status"],
              "manual");
    EXPECT_EQ(read(project + "/.mcp.json"), withEntry);
}

TEST(McpCommands, GlobalScopeIsTheHomeFolder) {
    // A home of its own, with OpenCode's settings as the only agent file, so the list of global
    // agents can be compared exactly.
    const QString home = folder("home");
    write(home + "/.config/opencode/opencode.json", R"({"theme": "x"})");
    const Reply added = tool({"mcp:install", "--global", "--json"}, home);
    ASSERT_EQ(added.status, 0) << added.raw.toStdString();
    const Json opencode = Json::parse(read(home + "/.config/opencode/opencode.json"));
    EXPECT_EQ(opencode["theme"], "x");
    // OpenCode keeps its servers under "mcp", not "mcpServers", and takes the command as an array,
    // so the entry has to be shaped for the agent it is written for.
    EXPECT_EQ(opencode["mcp"]["plix"]["type"], "local");
    EXPECT_TRUE(opencode["mcp"]["plix"]["command"].is_array());
    EXPECT_EQ(tool({"mcp:status", "--json"}, home).json["global"]["installed"], Json::array({"opencode"}));
    EXPECT_EQ(tool({"mcp:uninstall", "--global", "--json"}, home).status, 0);
    EXPECT_EQ(tool({"mcp:status", "--json"}, home).json["global"]["installed"], Json::array());
}

TEST(McpCommands, RefusedCommandLinesAnswerAnError) {
    const QString project = folder("refused");
    struct Case {
        QStringList arguments;
        std::string message;
    };
    // Naming neither scope and naming both get the same message. The other two cases show that
    // installing and asking for the status check the folder alike.
    const std::vector<Case> cases{
        {{"mcp:install", "--json", "--path=" + project}, "Choose one of --project and --global."},
        {{"mcp:install", "--project", "--global", "--json"}, "Choose one of --project and --global."},
        {{"mcp:install", "--project", "--path=" + project + "/missing", "--json"},
         (project + "/missing is not a folder.").toStdString()},
        {{"mcp:status", "--path=" + project + "/missing", "--json"},
         (project + "/missing is not a folder.").toStdString()},
    };
    for (const Case& one : cases) {
        const Reply reply = tool(one.arguments);
        EXPECT_EQ(reply.status, 1) << one.arguments.join(' ').toStdString();
        EXPECT_EQ(reply.json["error"], one.message) << reply.raw.toStdString();
    }
    // Nothing was written for the refused commands, and the "missing" folder was not created on
    // the way either.
    EXPECT_TRUE(QDir(project).isEmpty());
}
