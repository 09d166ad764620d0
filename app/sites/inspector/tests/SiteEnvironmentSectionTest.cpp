// The Environment section and its MCP row with the real product tool in the bin folder: the rows a site gets, the
// Node order, versions refused before any process starts, HTTPS switched for real and read back, and the MCP row
// on fixture projects (set up, commented config, removal, a tool that does not answer, a global registration).
#include <gtest/gtest.h>

#include "platform/ui/Switch.h"
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <atomic>

#include <nlohmann/json.hpp>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/SiteEnvironmentSection.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/inspector/SiteMcpRow.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/studio/ai/McpRegistration.h"

namespace plix {
namespace {

using plix::testing::waitUntil;
// In milliseconds, as waitForFinished takes it: a minute at most for each wait on a real process.
// A wait ends as soon as its condition holds, so a long limit costs time only on failure.
constexpr int patience = 60000;

// Callers append the file name directly, so they count on the path ending in a separator.
QString bin() { return Paths::ensuredFolder("bin", Paths::shared().baseDir); }

// The real tool where the application runs it from.
void installRealTool() {
    // QFile::link does not replace an existing file, so a tool left by an earlier test has to go
    // first.
    QFile::remove(bin() + "plix");
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_TOOL), bin() + "plix"));
}

// A tool that only records its argument vectors, one line each, and prints what it is given.
QString installRecordingTool(const QByteArray& output = {}) {
    const QString log = sitetest::tempDir("tool") + "/runs";
    // Without this, writing the script could follow the link to the real tool and overwrite that.
    QFile::remove(bin() + "plix");
    // "$*" joins the arguments with spaces, so one run gives one line such as "isolate 8.2
    // --site=blog". The output stands in single quotes and must not contain one itself; the '%s'
    // format keeps percent signs and backslashes in it as they are.
    sitetest::write(bin() + "plix", "#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() + "'\nprintf '%s' '" + output + "'\n");
    QFile::setPermissions(bin() + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return log;
}

nlohmann::json readJson(const QString& path) {
    // The last argument turns exceptions off: text that is not JSON gives a discarded value here.
    return nlohmann::json::parse(sitetest::read(path).toStdString(), nullptr, false);
}

// Two agents are named in full, and from the third on only a count follows, with its own singular:
// three names end in "1 other coding agent", four in "2 other coding agents".
TEST(McpRegistrationTexts, AgentListsAndChangeErrors) {
    const std::pair<QStringList, QString> lists[] = {
        {{}, ""},
        {{"Cursor"}, "Cursor"},
        {{"Claude Code", "Cursor"}, "Claude Code and Cursor"},
        {{"Claude Code", "Cursor", "OpenCode"}, "Claude Code, Cursor and 1 other coding agent"},
        {{"A", "B", "C", "D"}, "A, B and 2 other coding agents"},
    };
    for (const auto& [names, text] : lists)
        EXPECT_EQ(McpRegistration::agentListText(names), text) << names.join(',').toStdString();

    auto object = [](const char* json) { return QJsonDocument::fromJson(json).object(); };
    // An error text is passed on as it is, and an answer without a results array counts as no
    // answer. An empty array is a success. Otherwise each failed or manual result gives one line
    // and installed ones give none, so failures of A and C around a working B come out as two
    // lines.
    const std::pair<const char*, std::optional<QString>> changes[] = {
        {R"({"error": "Nope."})", "Nope."},
        {"{}", McpRegistration::noAnswerText},
        {R"({"results": 3})", McpRegistration::noAnswerText},
        {R"({"results": []})", std::nullopt},
        {R"({"results": [{"name": "Cursor", "status": "installed"}]})", std::nullopt},
        {R"({"results": [{"name": "Cursor", "status": "manual", "path": "/p/.cursor/mcp.json"}]})",
         "Cursor: /p/.cursor/mcp.json has comments, so add the \"plix\" entry yourself"},
        {R"({"results": [{"name": "A", "status": "failed", "error": "disk full"}, {"name": "B", "status": "installed"},
                         {"name": "C", "status": "failed", "error": "read-only"}]})",
         "A: disk full\nC: read-only"},
    };
    for (const auto& [json, text] : changes) EXPECT_EQ(McpRegistration::changeErrorText(object(json)), text) << json;
    // Ids the answer does not name are skipped.
    EXPECT_EQ(McpRegistration::agentNames(object(R"({"agents": {"a": "A"}, "global": {"installed": ["x", "a"]}})"),
                                          "global", "installed"),
              QStringList{"A"});
}

// Compared as text, "9.11.2" would stand before "22.1.0", so the parts have to be compared as
// numbers. The short form drops a leading v and keeps the major number, but for 0.x it keeps the
// minor too, as "0.12".
TEST(NodeVersions, NewestFirstByNumberAndShownByMajor) {
    EXPECT_EQ(nodeVersionsNewestFirst({"9.11.2", "22.1.0", "10.0.0"}), QStringList({"22.1.0", "10.0.0", "9.11.2"}));
    EXPECT_EQ(nodeShortVersion("v22.1.0"), "22");
    EXPECT_EQ(nodeShortVersion("0.12.18"), "0.12");
}

// Gives each test a parked folder with a PHP site and a Go application, the real tool in the bin
// folder, and a model whose Node versions are fixed, so that no version manager has to be on the
// machine. Sections built by show() refer to the model, so a test that replaces the model does so
// before it shows one.
class EnvironmentSection : public ::testing::Test {
protected:
    void SetUp() override {
        parked = sitetest::tempDir("parked");
        sitetest::write(parked + "/blog/public/index.php", "<?php");
        // The framework named in go.mod makes this a site with its own server; the row test
        // expects "Dev server" for it in place of "PHP".
        sitetest::write(parked + "/goapp/go.mod", "module example.com/goapp\n\nrequire quandor.dev/framework v0.1.0\n");
        sitetest::writeConfig({parked});
        installRealTool();
        SitesViewModel::Environment environment = SitesViewModel::Environment::standard();
        environment.isNvmInstalled = [] { return true; };
        // Deliberately out of order, so that a sorted picker shows that sorting took place.
        environment.installedNodeVersions = [] { return QStringList{"9.11.2", "22.1.0", "10.0.0"}; };
        model = std::make_unique<SitesViewModel>(environment);
        blog = std::make_shared<TessikSite>(nullptr, "blog", QString(), "http://blog.test", parked + "/blog",
                                            QString("8.2"));
        // The handlers are shared by the whole process and this one captures the fixture, so
        // TearDown has to replace it before the fixture is destroyed.
        SiteInspectorGeneralView::handlers().track = [this](const QString& event,
                                                            const QMap<QString, QString>& properties) {
            // One text for each event, such as "site_toolbar_click Secure"; an event without a
            // button property ends in a space.
            events << event + " " + properties.value("button");
        };
    }
    void TearDown() override {
        SiteInspectorGeneralView::handlers().track = [](const QString&, const QMap<QString, QString>&) {};
    }

    std::unique_ptr<SiteEnvironmentSection> show(const std::shared_ptr<TessikSite>& site) {
        auto section = std::make_unique<SiteEnvironmentSection>(site, *model, McpRegistration::shared());
        section->resize(420, 300);
        section->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(section.get()));
        return section;
    }

    QString parked;
    std::unique_ptr<SitesViewModel> model;
    std::shared_ptr<TessikSite> blog;
    QStringList events;
};

TEST_F(EnvironmentSection, TheRowsFollowTheSiteAndTheNodeVersionManager) {
    // The version manager answers at once the first time, and a reload's listing waits until the test lets it go.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The listing waits on this flag while the test goes on, so it runs on another thread: the
    // flag and the counter are atomic, and shared ownership keeps them alive for as long as the
    // listing needs them.
    auto release = std::make_shared<std::atomic<bool>>(false);
    SitesViewModel::Environment environment = SitesViewModel::Environment::standard();
    environment.isNvmInstalled = [] { return true; };
    environment.installedNodeVersions = [calls, release] {
        // The first call belongs to the new model and ends at once with no versions; later calls
        // wait for the release.
        if ((*calls)++ == 0) return QStringList();
        while (!*release) QThread::msleep(10);
        return QStringList{"9.11.2", "22.1.0", "10.0.0"};
    };
    model = std::make_unique<SitesViewModel>(environment);
    // The first listing must be over before the reload, or the reload's listing might not be the
    // one that waits.
    ASSERT_TRUE(waitUntil([&] { return model->isNvmInstalled() && !model->loadingNodeVersions(); }, patience));
    model->reloadSites(true, false);
    ASSERT_TRUE(waitUntil([&] { return model->loadingNodeVersions(); }, patience));
    auto section = show(blog);
    // The Node row is already there while its versions load; only its picker is missing.
    EXPECT_EQ(section->rowTitles(), QStringList({"PHP", "Node", "HTTPS", "Plix MCP"}));
    EXPECT_EQ(section->nodePicker(), nullptr) << "a spinner while the versions load";
    EXPECT_NE(section->findChild<QWidget*>("NodeVersionsSpinner"), nullptr);
    *release = true;
    ASSERT_TRUE(waitUntil([&] { return section->nodePicker() != nullptr; }, patience));
    QStringList shown;
    for (int i = 0; i < section->nodePicker()->count(); ++i) shown << section->nodePicker()->itemText(i);
    // The items show major numbers, newest first: 22.1.0, 10.0.0 and 9.11.2 become 22, 10 and 9.
    EXPECT_EQ(shown, QStringList({"22", "10", "9"}));

    // A site served by a compiled application: its server's row, and Node only with a package.json.
    auto go = std::make_shared<TessikSite>(nullptr, "goapp", QString(), "http://goapp.test", parked + "/goapp",
                                           QString("8.2"));
    auto app = show(go);
    EXPECT_EQ(app->rowTitles(), QStringList({"Dev server", "HTTPS", "Plix MCP"}));
    sitetest::write(parked + "/goapp/package.json", "{}");
    // A new section is built because the package.json was written after the first one had looked
    // at the folder.
    EXPECT_EQ(show(go)->rowTitles(), QStringList({"Dev server", "Node", "HTTPS", "Plix MCP"}));

    // Without the version manager there is no Node row.
    SitesViewModel::Environment without = SitesViewModel::Environment::standard();
    without.isNvmInstalled = [] { return false; };
    // Declared before the section that refers to it, so that it is destroyed after it.
    SitesViewModel noNvm(without);
    SiteEnvironmentSection plainSection(blog, noNvm, McpRegistration::shared());
    auto* plain = &plainSection;
    // Waits, since the model's answer about the version manager may come after the section is
    // built.
    ASSERT_TRUE(waitUntil([&] { return !plain->rowTitles().contains("Node"); }, patience));
    EXPECT_EQ(plain->rowTitles(), QStringList({"PHP", "HTTPS", "Plix MCP"}));
}

TEST_F(EnvironmentSection, OnlyInstalledVersionsRunTheToolAndHostileTextsNever) {
    // 8.2 installed in the bin folder, nothing else.
    for (const char* file : {"php82", "php82-fpm"}) {
        // The pair of files for 8.2 is all the picker needs to offer that version; the scripts
        // themselves do nothing.
        sitetest::write(bin() + file, "#!/bin/sh\n");
        QFile::setPermissions(bin() + file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString runs = installRecordingTool();
    // The MCP row asks the tool too; only the site's own commands count here.
    auto siteRuns = [&] {
        // Read anew from the log at each call, so it covers all runs up to that moment.
        QStringList lines;
        for (const QString& line : QString::fromUtf8(sitetest::read(runs)).split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith("mcp:")) lines << line;
        return lines;
    };
    auto section = show(blog);
    // Set up after the section is shown, so that loading done while it was built is not counted.
    QSignalSpy loading(model.get(), &SitesViewModel::loadingChanged);
    QStringList offered;
    for (int i = 0; i < section->phpPicker()->count(); ++i) offered << section->phpPicker()->itemText(i);
    EXPECT_EQ(offered, QStringList{"8.2"});
    EXPECT_EQ(section->phpPicker()->currentText(), "8.2");

    // 8.3 is well formed but not installed; the others carry a shell command, an option and no
    // text at all.
    for (const QString& hostile : {QString("8.3"), QString("8.2; touch /tmp/x"), QString("--help"), QString()})
        section->setPhpVersion(hostile);
    // A line break with an option behind it, a command substitution, a bare option and an alias:
    // none of them is a plain version number.
    for (const QString& hostile : {QString("22\n--help"), QString("$(id)"), QString("-v"), QString("lts/*")})
        section->setNodeVersion(hostile);
    // There is no signal to wait for when nothing should happen, so this gives a wrongly started
    // process time to write its line.
    QTest::qWait(200);
    EXPECT_EQ(siteRuns(), QStringList());
    EXPECT_EQ(loading.count(), 0) << "nothing started";

    QSignalSpy finished(section.get(), &SiteEnvironmentSection::changeFinished);
    // Waits for the count: a change may end before a wait on the signal would begin.
    auto changes = [&](int count) { return waitUntil([&] { return finished.count() >= count; }, patience); };
    // Choosing the version the site already shows still runs the tool.
    section->setPhpVersion("8.2");
    ASSERT_TRUE(changes(1));
    // This version is not among those the fixture lists, yet it is accepted and passed on with its
    // v: for Node the form of the text counts, not the list.
    section->setNodeVersion("v20.11");
    ASSERT_TRUE(changes(2));
    // The first change is awaited before the second begins, which fixes the order of the lines.
    // Only the PHP command names the site in its arguments.
    EXPECT_EQ(siteRuns(), QStringList({"isolate 8.2 --site=blog", "isolate-node v20.11"}));
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(events.isEmpty()) << "versions send no usage event";
}

TEST_F(EnvironmentSection, HttpsIsSwitchedByTheToolAndShownAsTheSiteReadsBack) {
    auto section = show(blog);
    QSignalSpy finished(section.get(), &SiteEnvironmentSection::changeFinished);
    // Waits for the count: a change may end before a wait on the signal would begin.
    auto changes = [&](int count) { return waitUntil([&] { return finished.count() >= count; }, patience); };
    // Looked up at each use, so that a row rebuilt after a change leaves no dangling pointer in
    // the test.
    auto https = [&] { return section->findChild<InspectorToggleRow*>()->findChild<platform::ui::Switch*>(); };
    https()->click();
    ASSERT_TRUE(changes(1));
    // The site's marker for HTTPS is "X", and an empty text when it is off.
    EXPECT_EQ(blog->secured(), "X");
    EXPECT_TRUE(https()->isChecked());
    EXPECT_TRUE(QFile::exists(sitetest::siteTool() + "Certificates/blog.test.crt"));
    // QPixmap::save does not create folders. The picture is for looking at; no check depends on
    // it.
    QDir().mkpath(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots");
    QCoreApplication::processEvents();
    section->grab().save(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots/environment-secured.png");
    https()->click();
    ASSERT_TRUE(changes(2));
    EXPECT_TRUE(blog->secured().isEmpty());
    EXPECT_FALSE(https()->isChecked());
    // Compared before the third click below, so exactly one event for each direction is expected.
    EXPECT_EQ(events, QStringList({"site_toolbar_click Secure", "site_toolbar_click Unsecure"}));

    // A failed change leaves the switch on the site's real value.
    installRecordingTool();
    // The recording tool ends without an error but creates no certificate, so the click's "on" can
    // only be undone by reading the site back, not by an exit status.
    https()->click();
    ASSERT_TRUE(changes(3));
    EXPECT_FALSE(https()->isChecked());
}

// Each test gets its own project in which only Cursor can be detected, and drives the row through
// its switch. A click or a new site makes the row busy at once, so settle() right afterwards waits
// for the new answer and not for the old state.
class McpRow : public ::testing::Test {
protected:
    void SetUp() override {
        installRealTool();
        project = sitetest::tempDir("projects") + "/shop";
        // An empty .cursor folder is enough for the tool to detect Cursor.
        sitetest::mkdir(project + "/.cursor");
        site = std::make_shared<TessikSite>(nullptr, "shop", QString(), "http://shop.test", project, QString("8.2"));
    }

    std::unique_ptr<SiteMcpRow> show() {
        auto row = std::make_unique<SiteMcpRow>(site);
        row->resize(400, 80);
        row->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row.get()));
        return row;
    }
    bool settle(SiteMcpRow& row) {
        return waitUntil([&] { return !row.isBusy(); }, patience);
    }
    // A hidden caption counts as empty, whatever text it still holds, so the tests compare what a
    // user would see.
    QString caption(SiteMcpRow& row) { return row.caption()->isVisibleTo(&row) ? row.caption()->text() : QString(); }
    // Looks at the colour alone, which a hidden caption may keep.
    bool red(SiteMcpRow& row) {
        return row.caption()->palette().color(QPalette::WindowText) == QColor(0xd7, 0x26, 0x1e);
    }

    QString project;
    std::shared_ptr<TessikSite> site;
};

TEST_F(McpRow, OnSetsUpTheDetectedAgentAndOffTakesItOut) {
    auto row = show();
    // Building the row already starts a status query.
    EXPECT_TRUE(row->isBusy());
    EXPECT_FALSE(row->toggle()->isVisibleTo(row.get())) << "a spinner first";
    ASSERT_TRUE(settle(*row));
    EXPECT_TRUE(row->toggle()->isVisibleTo(row.get()));
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(caption(*row), "");
    EXPECT_EQ(
        row->helpText(),
        "Adds Plix's MCP server to this project's agent config for Cursor. Settings → AI turns it on for every project.");

    row->toggle()->click();
    EXPECT_TRUE(row->isBusy());
    ASSERT_TRUE(settle(*row));
    EXPECT_TRUE(row->toggle()->isChecked());
    EXPECT_EQ(caption(*row), "Set up for Cursor. Commit the config to share it.");
    EXPECT_TRUE(readJson(project + "/.cursor/mcp.json")["mcpServers"].contains("plix"));

    row->toggle()->click();
    ASSERT_TRUE(settle(*row));
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(caption(*row), "");
    // Holds whether the whole key is gone or only its plix entry: indexing a missing key gives
    // null, and null contains nothing.
    EXPECT_FALSE(readJson(project + "/.cursor/mcp.json")["mcpServers"].contains("plix"));
}

TEST_F(McpRow, ACommentedConfigAndASilentToolShowTheirTextInRed) {
    const QByteArray commented = "{\n  // keep\n  \"mcpServers\": {}\n}\n";
    // The file's presence makes Claude Code the second detected agent, and its comment means that
    // it is not strict JSON.
    sitetest::write(project + "/.mcp.json", commented);
    auto row = show();
    ASSERT_TRUE(settle(*row));
    EXPECT_EQ(
        row->helpText(),
        "Adds Plix's MCP server to this project's agent config for Claude Code and Cursor. Settings → AI turns it on for every project.");
    row->toggle()->click();
    ASSERT_TRUE(settle(*row));
    // Cursor is set up; Claude Code's file is left to the user.
    EXPECT_TRUE(row->toggle()->isChecked());
    // The error takes the place of the "Set up for Cursor" caption, although that part of the
    // change worked.
    EXPECT_EQ(caption(*row), "Claude Code: " + project + "/.mcp.json has comments, so add the \"plix\" entry yourself");
    EXPECT_TRUE(red(*row));
    // The file must be unchanged byte for byte, the comment included.
    EXPECT_EQ(sitetest::read(project + "/.mcp.json"), commented);

    // The output is no JSON, so both the change and the status query after it get no usable
    // answer.
    installRecordingTool("progress only\n");
    row->toggle()->click();
    ASSERT_TRUE(settle(*row));
    // The switch shows what the status says, not the files: Cursor's entry is still there, as the
    // query with the real tool below finds.
    EXPECT_FALSE(row->toggle()->isChecked()) << "a status without an answer gives empty lists";
    EXPECT_EQ(caption(*row), McpRegistration::noAnswerText);
    EXPECT_TRUE(red(*row));
    // A new query clears the error.
    installRealTool();
    row->loadStatus();
    ASSERT_TRUE(settle(*row));
    // Only a visible red caption would be an error; the colour alone may stay.
    EXPECT_FALSE(red(*row) && !caption(*row).isEmpty());
    EXPECT_EQ(caption(*row), "Set up for Cursor. Commit the config to share it.");
}

TEST_F(McpRow, AnotherFolderIsQueriedAgainAndAGlobalRegistrationHidesTheRow) {
    // An empty plix entry is enough for the switch to be on.
    sitetest::write(project + "/.cursor/mcp.json", R"({"mcpServers": {"plix": {}}})");
    auto row = show();
    ASSERT_TRUE(settle(*row));
    EXPECT_TRUE(row->toggle()->isChecked());
    const QString other = sitetest::tempDir("projects") + "/blank";
    sitetest::mkdir(other);
    // The new folder has no agent files, so the switch goes off and the help text names no agent.
    row->setSite(std::make_shared<TessikSite>(nullptr, "blank", QString(), "http://blank.test", other, QString("8.2")));
    EXPECT_TRUE(row->isBusy());
    ASSERT_TRUE(settle(*row));
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(row->helpText(),
              "Adds Plix's MCP server to this project's agent config. Settings → AI turns it on for every project.");

    // Registered for every project: the section leaves the row out until that is undone.
    SitesViewModel model(SitesViewModel::Environment::standard());
    SiteEnvironmentSection section(site, model, McpRegistration::shared());
    section.show();
    // Asserted first, since the row's absence later means nothing unless it was there before.
    ASSERT_TRUE(section.rowTitles().contains("Plix MCP"));
    QProcess tool;
    // Run past the application, which therefore learns of the change only through the refresh
    // below.
    tool.start(QStringLiteral(PLIX_TOOL), {"mcp:install", "--global", "--json"});
    ASSERT_TRUE(tool.waitForFinished(patience));
    McpRegistration::shared().refresh(true);
    // The refresh answers later, so the list is awaited before the rows are compared.
    ASSERT_TRUE(waitUntil([&] { return !McpRegistration::shared().globalAgents().isEmpty(); }, patience));
    EXPECT_EQ(McpRegistration::shared().globalAgents(), QStringList{"Claude Code"});
    // The section built earlier drops the row by itself, without a new site or a rebuild by the
    // test.
    EXPECT_FALSE(section.rowTitles().contains("Plix MCP"));
    // Also takes the registration out again for later tests, which share the same McpRegistration
    // object.
    tool.start(QStringLiteral(PLIX_TOOL), {"mcp:uninstall", "--global", "--json"});
    ASSERT_TRUE(tool.waitForFinished(patience));
    McpRegistration::shared().refresh(true);
    ASSERT_TRUE(waitUntil([&] { return McpRegistration::shared().globalAgents().isEmpty(); }, patience));
    EXPECT_EQ(section.rowTitles().last(), "Plix MCP");
}

}  // namespace
}  // namespace plix
