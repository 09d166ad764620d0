// The MCP registration through the real command-line tool in the test's own home folder, with fixture agents:
// global and per-project changes (a folder with a quote and blanks), the texts made of the answers, and a tool
// that prints progress or broken JSON.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/base/Paths.h"
#include "app/studio/ai/McpRegistration.h"
#include "app/studio/host/tests/SidecarFixture.h"

namespace plix {
namespace {

using sidecartest::waitFor;

QString bin() { return Paths::ensuredFolder("bin", Paths::shared().baseDir); }

void write(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

void installTool(const QByteArray& script = {}) {
    QFile::remove(bin() + "plix");
    if (script.isEmpty()) {
        ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_TOOL), bin() + "plix"));
        return;
    }
    write(bin() + "plix", "#!/bin/sh\n" + script);
    QFile::setPermissions(bin() + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(McpRegistrationWithTheTool, GlobalAndProjectChanges) {
    installTool();
    QDir().mkpath(QDir::homePath() + "/.claude");
    QDir().mkpath(QDir::homePath() + "/.cursor");
    McpRegistration& registration = McpRegistration::shared();

    registration.setGlobalRegistration(true);
    EXPECT_TRUE(registration.isUpdatingGlobal());
    ASSERT_TRUE(waitFor([&] { return !registration.isUpdatingGlobal(); }));
    EXPECT_FALSE(registration.globalError());
    EXPECT_EQ(registration.globalAgents(), (QStringList{"Claude Code", "Cursor"}));
    EXPECT_EQ(McpRegistration::agentListText(registration.globalAgents()), "Claude Code and Cursor");
    registration.setGlobalRegistration(false);
    ASSERT_TRUE(waitFor([&] { return !registration.isUpdatingGlobal(); }));
    EXPECT_TRUE(registration.globalAgents().isEmpty());

    const QString project = QDir::homePath() + "/it's a \"project\" dir";
    QDir().mkpath(project + "/.cursor");
    EXPECT_EQ(McpRegistration::projectStatus(project), (McpRegistration::ProjectStatus{{}, {"Cursor"}}));
    EXPECT_EQ(McpRegistration::setProjectRegistration(true, project), std::nullopt);
    EXPECT_EQ(McpRegistration::projectStatus(project), (McpRegistration::ProjectStatus{{"Cursor"}, {"Cursor"}}));
    EXPECT_TRUE(QFile::exists(project + "/.cursor/mcp.json"));
    EXPECT_EQ(McpRegistration::setProjectRegistration(false, project), std::nullopt);
    EXPECT_EQ(McpRegistration::projectStatus(project).agents, QStringList{});

    // A configuration with comments is left to the user.
    write(project + "/.cursor/mcp.json", "// mine\n{\"mcpServers\": {}}\n");
    EXPECT_EQ(McpRegistration::setProjectRegistration(true, project),
              "Cursor: " + project + "/.cursor/mcp.json has comments, so add the \"plix\" entry yourself");
}

TEST(McpRegistrationWithTheTool, WhatIsReadOfTheOutput) {
    installTool(
        "echo 'Registering…'\necho '{\"results\": [{\"name\": \"Cursor\", \"status\": \"failed\", \"error\": \"read-only\"}]}'\necho\n");
    EXPECT_EQ(McpRegistration::setProjectRegistration(true, QDir::homePath()), "Cursor: read-only");
    installTool("echo '{\"results\": []}'\necho '{not json'\n");
    EXPECT_EQ(McpRegistration::setProjectRegistration(true, QDir::homePath()), McpRegistration::noAnswerText);
    installTool("exit 3\n");
    EXPECT_EQ(McpRegistration::setProjectRegistration(false, QDir::homePath()), McpRegistration::noAnswerText);
    EXPECT_EQ(McpRegistration::projectStatus(QDir::homePath()), McpRegistration::ProjectStatus{});

    // Within 5 s a refresh runs nothing unless forced.
    const QString runs = QDir::homePath() + "/runs";
    installTool("echo run >> '" + runs.toUtf8() +
                "'\necho '{\"agents\": {\"c\": \"Cursor\"}, \"global\": {\"installed\": [\"c\", \"x\"]}}'\n");
    McpRegistration& registration = McpRegistration::shared();
    registration.refresh(true);
    const auto began = registration.lastRefresh();
    registration.refresh(false);
    EXPECT_EQ(registration.lastRefresh(), began) << "the second one did not begin";
    ASSERT_TRUE(waitFor([&] { return registration.globalAgents() == QStringList{"Cursor"}; }))
        << "the unknown id is skipped";
    registration.refresh(true);
    ASSERT_TRUE(waitFor([&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) && file.readAll().count('\n') == 2;
    }));
}

}  // namespace
}  // namespace plix
