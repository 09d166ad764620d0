// Launch preparation on a real base folder: the companions' own archives as the build packs them, seeding against
// a newer installed version, the old flat layout moved in (and the mail service still starting its companion), a
// version staged in the last run switched in, and a failed re-seed that leaves the working version alone.
#include <gtest/gtest.h>

#include <QProcess>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/Mailservice.h"
#include "app/studio/updates/tests/ToolFixture.h"
#include "tests/support/LoopbackPort.h"
#include "app/process/tests/ShellTestSupport.h"

namespace plix::updates {
namespace {

using testing::script;
using testing::ToolBench;

// The build's share/plix, where the companions' archives lie.
const QString buildShare = QStringLiteral(PLIX_BUILD_SHARE);

QString runVersion(const QString& program) {
    QProcess process;
    process.start(program, {"--version"});
    if (!process.waitForFinished(10000)) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST(ToolLaunch, TheBuildsSignedArchivesSeedEveryToolAndASecondLaunchLeavesThemAlone) {
    // The real table and the key built into the application: what the build packed is what a launch installs.
    ToolBench bench;
    BundledToolUpdater::Options options;
    options.base = bench.base;
    options.resources = buildShare;
    options.defaults = &bench.defaults;
    options.clock = bench.clock;
    options.observeWake = false;
    BundledToolUpdater updater(std::move(options));
    updater.prepareAllAtLaunch();
    for (const BundledTool& tool : BundledTool::all()) {
        SCOPED_TRACE(tool.executableName.toStdString());
        if (!QFileInfo::exists(buildShare + "/" + tool.resourceName + ".zip")) {
            // The coding agent's archive is packed by its own companion where that is part of the build.
            EXPECT_FALSE(QFileInfo::exists(bench.tools_() + "/" + tool.executableName));
            continue;
        }
        EXPECT_EQ(bench.linkContent(tool.executableName),
                  QString("versions/%1/%2/%1").arg(tool.executableName, tool.bundledVersion));
        const BundledToolState state = updater.readState(tool);
        EXPECT_EQ(state.active, tool.bundledVersion);
        EXPECT_EQ(state.remoteInternalVersion, 0);
        EXPECT_EQ(bench.defaults.integer("installed_resource_internal_" + tool.executableName),
                  tool.bundledInternalVersion);
        EXPECT_FALSE(runVersion(bench.tools_() + "/" + tool.executableName).isEmpty()) << "the installed program runs";
    }
    // The next launch finds the recorded archive installed: nothing is unpacked again.
    const QString helper = bench.tools_() + "/versions/plix-devtools-helper/0.28.5/plix-devtools-helper";
    const QDateTime installed = QFileInfo(helper).lastModified();
    updater.prepareAllAtLaunch();
    EXPECT_EQ(QFileInfo(helper).lastModified(), installed);
}

TEST(ToolLaunch, SeedingKeepsANewerInstalledVersionButNeverAnIncomparableOne) {
    ToolBench bench;
    bench.packAll(script("echo bundled"));
    auto updater = bench.make();
    // An earlier update left 2.10.0 of the coding agent, newer than the 2.4.3 of the archive; the mail server's
    // recorded archive differs from the one carried now.
    const BundledTool opencode = bench.tool("opencode");
    bench.installDirectly("opencode", "2.10.0", script("echo updated"));
    BundledToolState state;
    ASSERT_TRUE(updater->switchActiveVersion(opencode, "2.10.0", state));
    state.remoteInternalVersion = 40;
    updater->persistState(opencode, state);
    const BundledTool mail = bench.tool("mailserver");
    bench.installDirectly("mailserver", "bundled-0", script("echo old mail"));
    BundledToolState mailState;
    ASSERT_TRUE(updater->switchActiveVersion(mail, "bundled-0", mailState));
    bench.defaults.set("installed_resource_internal_mailserver", 0);

    updater->prepareAllAtLaunch();
    EXPECT_EQ(updater->readState(opencode).active, "2.10.0");
    EXPECT_EQ(updater->readState(opencode).remoteInternalVersion, 40);
    EXPECT_EQ(bench.defaults.integer("installed_resource_internal_opencode"), 20)
        << "the same archive is not weighed again";
    EXPECT_EQ(bench.versionFolders("opencode"), QStringList{"2.10.0"});
    // "bundled-1" does not compare: the mail server is seeded again.
    EXPECT_EQ(updater->readState(mail).active, "bundled-1");
    EXPECT_EQ(bench.versionFolders("mailserver"), QStringList{"bundled-1"});
    EXPECT_EQ(bench.defaults.integer("installed_resource_internal_mailserver"), 1);
}

// A build that changed a tool without moving its numbers: the bytes decide, so the upgraded user runs this build's
// file; a version the update check brought later is the user's and stays.
TEST(ToolLaunch, AnInstalledToolWithOtherBytesUnderTheSameRecordedVersionIsSeededAgain) {
    ToolBench bench;
    bench.packAll(script("echo this build"));
    auto updater = bench.make();
    updater->prepareAllAtLaunch();
    for (const BundledTool& tool : bench.tools) {
        SCOPED_TRACE(tool.executableName.toStdString());
        ASSERT_EQ(runVersion(bench.tools_() + "/" + tool.executableName), "this build");
        // The previous build's file, under the version, state and default this build records as well.
        bench.installDirectly(tool.executableName, tool.bundledVersion, script("echo previous build"));
        ASSERT_EQ(runVersion(bench.tools_() + "/" + tool.executableName), "previous build");
    }
    // The helper's later download, active under the same recorded archive, is kept.
    const BundledTool helper = bench.tool("plix-devtools-helper");
    bench.installDirectly("plix-devtools-helper", "0.29.0", script("echo downloaded"));
    BundledToolState state = updater->readState(helper);
    ASSERT_TRUE(updater->switchActiveVersion(helper, "0.29.0", state));

    const std::string log = plix::testing::printed([&] { updater->prepareAllAtLaunch(); });
    for (const BundledTool& tool : bench.tools) {
        SCOPED_TRACE(tool.executableName.toStdString());
        const bool downloaded = tool.executableName == helper.executableName;
        EXPECT_EQ(runVersion(bench.tools_() + "/" + tool.executableName), downloaded ? "downloaded" : "this build");
        EXPECT_EQ(updater->readState(tool).active, downloaded ? "0.29.0" : tool.bundledVersion);
        EXPECT_EQ(bench.defaults.integer("installed_resource_internal_" + tool.executableName),
                  tool.bundledInternalVersion);
        EXPECT_EQ(log.find(("Installed " + tool.executableName + " ").toStdString()) != std::string::npos, !downloaded)
            << log;
    }
    // Once the bytes agree, a launch installs nothing.
    const QString mail = bench.tools_() + "/versions/mailserver/bundled-1/mailserver";
    const QDateTime installed = QFileInfo(mail).lastModified();
    EXPECT_EQ(plix::testing::printed([&] { updater->prepareAllAtLaunch(); }).find("Installed "), std::string::npos);
    EXPECT_EQ(QFileInfo(mail).lastModified(), installed);
}

TEST(ToolLaunch, AStagedVersionIsSwitchedInAtLaunchAndOldPreviousesAndStagingGo) {
    ToolBench bench;
    bench.packAll(script("echo bundled"));
    auto updater = bench.make();
    updater->prepareAllAtLaunch();
    // The last run staged 2.5.0 of the agent and 0.29.0 of the helper; an older build kept a "previous" for the
    // agent, and the staging folder holds a download.
    for (const auto& [name, version] :
         {std::pair<QString, QString>{"opencode", "2.5.0"}, {"plix-devtools-helper", "0.29.0"}}) {
        bench.installDirectly(name, version);
        BundledToolState state = updater->readState(bench.tool(name));
        state.pending = version;
        state.pendingSince = bench.clock->now();
        if (name == "opencode") state.previous = "2.0.0";
        updater->persistState(bench.tool(name), state);
    }
    bench.installDirectly("opencode", "2.0.0");
    testing::writeBytes(bench.tools_() + "/.staging/opencode-2.6.0.zip", "partial");

    updater->prepareAllAtLaunch();
    const BundledToolState agent = updater->readState(bench.tool("opencode"));
    EXPECT_EQ(agent.active, "2.5.0");
    EXPECT_FALSE(agent.pending);
    EXPECT_FALSE(agent.previous);
    EXPECT_EQ(bench.versionFolders("opencode"), QStringList{"2.5.0"});
    const BundledToolState helper = updater->readState(bench.tool("plix-devtools-helper"));
    EXPECT_EQ(helper.active, "0.29.0");
    EXPECT_EQ(helper.previous, "0.28.5");
    EXPECT_EQ(bench.versionFolders("plix-devtools-helper"), QStringList({"0.28.5", "0.29.0"}));
    EXPECT_FALSE(QFileInfo::exists(bench.tools_() + "/.staging"));
}

TEST(ToolLaunch, AFailedReseedRemovesOnlyWhatItMadeAndTheLinkKeepsItsVersion) {
    ToolBench bench;
    const BundledTool helper = bench.tool("plix-devtools-helper");
    const QString archive = bench.resources + "/plix-devtools-helper.zip";
    testing::writeToolArchive(archive, "plix-devtools-helper", script("echo first"), bench.key);
    auto updater = bench.make();
    updater->seedFromResources(helper);
    ASSERT_EQ(updater->readState(helper).active, "0.28.5");
    // The next build's archive of the same version is signed by a stranger; the installed copy is damaged, so it
    // is seeded again.
    testing::SigningKey stranger;
    testing::writeToolArchive(archive, "plix-devtools-helper", script("echo second"), stranger);
    bench.defaults.set("installed_resource_internal_plix-devtools-helper", 34);
    updater->seedFromResources(helper);
    EXPECT_EQ(bench.linkContent("plix-devtools-helper"), "versions/plix-devtools-helper/0.28.5/plix-devtools-helper");
    EXPECT_EQ(testing::readAll(bench.tools_() + "/plix-devtools-helper"), script("echo first"));
    EXPECT_EQ(bench.defaults.integer("installed_resource_internal_plix-devtools-helper"), 34)
        << "tried again next launch";
    EXPECT_FALSE(QFileInfo::exists(bench.tools_() + "/.plix-devtools-helper-0.28.5.tmp"));

    // A missing archive leaves what is installed in place.
    QFile::remove(archive);
    updater->seedFromResources(helper);
    EXPECT_EQ(testing::readAll(bench.tools_() + "/plix-devtools-helper"), script("echo first"));
}

// The application's own base folder: the mail service starts its companion from <base>/bin/tools/mailserver.
TEST(ToolLaunch, AFlatMailServerIsMovedIntoItsVersionAndTheMailServiceStillStartsIt) {
    const QString base = Paths::shared().baseDir;
    QDir(base + "/bin/tools").removeRecursively();
    ToolBench bench(base);
    // An older build copied the companion flat into bin/tools and recorded the archive it came from.
    ASSERT_TRUE(QDir().mkpath(base + "/bin/tools"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MAILSERVER), base + "/bin/tools/mailserver"));
    bench.defaults.set("installed_resource_internal_mailserver", 1);
    auto updater = bench.make();
    updater->seedFromResources(bench.tool("mailserver"));
    const QString versioned = base + "/bin/tools/versions/mailserver/bundled-1/mailserver";
    EXPECT_EQ(bench.linkContent("mailserver"), "versions/mailserver/bundled-1/mailserver");
    EXPECT_EQ(testing::readAll(versioned), testing::readAll(QStringLiteral(MAILSERVER))) << "moved, not reinstalled";
    EXPECT_EQ(updater->readState(bench.tool("mailserver")).active, "bundled-1");

    PlixConfig::update([](PlixConfig& config) {
        config.smtpPort = plix::testing::freeLoopbackPort();
        config.apiPort = plix::testing::freeLoopbackPort();
    });
    Mailservice mail([] { return QString(); });
    mail.start();
    EXPECT_TRUE(plix::testing::waitUntil([&] {
        return !ownProcessesRunning([&](const QString& executable) { return executable == versioned; }).isEmpty();
    }));
    bool stopped = false;
    mail.process->terminate([&] { stopped = true; });
    EXPECT_TRUE(plix::testing::waitUntil([&] { return stopped; }));
}

}  // namespace
}  // namespace plix::updates
