#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "app/foundation/Paths.h"
#include "app/foundation/tests/ShellTestSupport.h"
#include "app/newsite/WizardViewModel.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

// The output as shown, its lines joined with line feeds.
QString shownOutput(const WizardViewModel& wizard) {
    QStringList lines;
    for (const auto& line : wizard.installerOutput().lines()) {
        QString text;
        for (const auto& run : line) text += run.text;
        lines << text;
    }
    return lines.join('\n');
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        sites = QString::fromStdString(::plix::testing::makeTempDir("sites"));
        platform::UserDefaults::standard().set("plix_sites_path", sites);
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    }
    // A tool that records its folder and arguments, one a line, and ends with the status.
    void fakeTool(const QString& name, const QByteArray& body) {
        QFile::remove(bin + "args");
        QFile file(bin + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"" + QFile::encodeName(bin) + "args\"\n" + body);
        file.close();
        QFile::setPermissions(bin + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QStringList recordedArguments() {
        QFile file(bin + "args");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void runToEnd(WizardViewModel& wizard, void (WizardViewModel::*job)()) {
        (wizard.*job)();
        ASSERT_TRUE(wizard.isBusy());
        ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy(); }, 30000));
    }
    QString canonical(const QString& path) { return QDir(path).canonicalPath(); }
    QString sites;
    QString bin;
};

TEST(SiteSlug, Table) {
    const QList<std::pair<QString, QString>> table{
        {"My Shop", "my-shop"}, {"  Blög!! ", "blog"}, {"!!!", ""}, {"a--b", "a-b"}, {"Ünïcödé 2", "unicode-2"},
        {"Shop - v2.0", "shop-v2.0"}, {"a - . - b", "a.b"}, {"a..b", "a.b"}, {"..x-.", "x"}, {"Ｆｕｌｌ Ｗｉｄｔｈ", "full-width"},
        {"Straße", "stra-e"}, {"-.-", ""}};
    for (const auto& [name, slug] : table) EXPECT_EQ(makeSiteSlug(name), slug) << name.toStdString();
}

TEST_F(Wizard, CreateRunsTheProjectToolInTheSitesFolder) {
    fakeTool("quandor", "echo 'Creating the app'\n");
    WizardViewModel wizard;
    wizard.useCustomStarterKit("acme/starter", QString("My Blog"));
    EXPECT_EQ(wizard.siteHost(), "my-blog");
    QSignalSpy busy(&wizard, &WizardViewModel::isBusyChanged);
    runToEnd(wizard, &WizardViewModel::createProject);
    EXPECT_TRUE(wizard.isFinished());
    EXPECT_FALSE(wizard.hasError());
    EXPECT_EQ(wizard.createdHost(), "my-blog");
    EXPECT_EQ(busy.size(), 2);
    EXPECT_TRUE(waitUntil([&] { return shownOutput(wizard).contains("Creating the app"); }, 10000));
    const QStringList args = recordedArguments();
    ASSERT_FALSE(args.isEmpty());
    EXPECT_EQ(canonical(args[0]), canonical(sites));
    EXPECT_EQ(args.mid(1), (QStringList{"new", "my-blog", "--php", "--database=sqlite", "--npm", "--pest",
                                        "--using=acme/starter"}));
}

TEST_F(Wizard, AFailingToolIsReportedWithItsStatus) {
    fakeTool("quandor", "echo 'composer install failed' >&2\nexit 4\n");
    WizardViewModel wizard;
    wizard.setName("shop");
    runToEnd(wizard, &WizardViewModel::createProject);
    EXPECT_TRUE(wizard.hasError());
    EXPECT_FALSE(wizard.isFinished());
    EXPECT_TRUE(waitUntil([&] { return shownOutput(wizard).contains("composer install failed"); }, 10000));
    EXPECT_TRUE(shownOutput(wizard).contains("Project creation failed (exit code 4)."));
}

TEST_F(Wizard, NamesAreCheckedBeforeAnythingRuns) {
    fakeTool("quandor", "");
    WizardViewModel wizard;
    wizard.setName("!!!");
    wizard.createProject();
    EXPECT_FALSE(wizard.isBusy());
    EXPECT_TRUE(wizard.hasError());
    EXPECT_EQ(shownOutput(wizard), "Please choose a valid project name.");

    ASSERT_TRUE(QDir().mkpath(sites + "/taken"));
    wizard.setName("Taken");
    wizard.createProject();
    EXPECT_EQ(shownOutput(wizard), "A project named “taken” already exists.");
    EXPECT_TRUE(recordedArguments().isEmpty());

    // No name: the first free "app" folder.
    ASSERT_TRUE(QDir().mkpath(sites + "/app"));
    ASSERT_TRUE(QDir().mkpath(sites + "/app-2"));
    wizard.setName("");
    runToEnd(wizard, &WizardViewModel::createProject);
    EXPECT_EQ(recordedArguments().value(2), "app-3");
    EXPECT_EQ(wizard.createdHost(), "app-3");

    wizard.reset();
    EXPECT_FALSE(wizard.isFinished());
    EXPECT_FALSE(wizard.hasError());
    EXPECT_TRUE(wizard.createdHost().isEmpty());
    EXPECT_TRUE(shownOutput(wizard).isEmpty());
}

TEST_F(Wizard, LinkRunsTheCommandLineToolInTheFolder) {
    fakeTool("plix", "");
    const QString folder = sites + "/Legacy Site";
    ASSERT_TRUE(QDir().mkpath(folder));
    WizardViewModel wizard;
    wizard.setLinkProject(true);
    wizard.setLinkedPath(folder);
    runToEnd(wizard, &WizardViewModel::linkExistingProject);
    EXPECT_TRUE(wizard.isFinished());
    EXPECT_EQ(wizard.createdHost(), "legacy-site");
    const QStringList args = recordedArguments();
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(canonical(args[0]), canonical(folder));
    EXPECT_EQ(args.mid(1), (QStringList{"link", "--", "legacy-site"}));
}

TEST_F(Wizard, CloneStopsAtItsSetUpStepAndStartsOver) {
    const QString origin = QString::fromStdString(::plix::testing::makeTempDir("origin")) + "/repo";
    ASSERT_EQ(std::system(("git init -q '" + origin + "' && git -C '" + origin +
                           "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m first")
                              .toLocal8Bit()
                              .constData()),
              0);
    WizardViewModel wizard;
    wizard.setCloneRepository(origin);
    runToEnd(wizard, &WizardViewModel::startClone);
    EXPECT_FALSE(wizard.hasError()) << shownOutput(wizard).toStdString();
    EXPECT_TRUE(wizard.cloneProject());
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::setup);
    EXPECT_FALSE(wizard.isFinished());
    EXPECT_TRUE(QFileInfo(sites + "/repo/.git").isDir());

    QFile marker(sites + "/repo/stale");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    runToEnd(wizard, &WizardViewModel::startCloneOver);
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::setup);
    EXPECT_FALSE(QFileInfo::exists(sites + "/repo/stale"));

    // A repository text git could read as an option is refused.
    wizard.reset();
    wizard.setCloneRepository("--upload-pack=touch /tmp/x");
    wizard.startClone();
    EXPECT_FALSE(wizard.isBusy());
    EXPECT_TRUE(wizard.hasError());
}

}  // namespace
}  // namespace plix
