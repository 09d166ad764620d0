#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/foundation/Paths.h"
#include "app/foundation/TessikConfig.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using ::plix::testing::writeFile;

QString tempDir(const char* prefix) { return QString::fromStdString(::plix::testing::makeTempDir(prefix)); }

class ProjectsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        saved = platform::UserDefaults::standard().object("plix_sites_path");
        configBefore = TessikConfig::load();
    }
    void TearDown() override {
        platform::UserDefaults::standard().set("plix_sites_path", saved);
        writeConfig(configBefore.paths);
    }
    void writeConfig(const QStringList& paths) {
        TessikConfig config = TessikConfig::defaults();
        config.paths = paths;
        writeFile(TessikConfig::folder() + "config.json", config.encode());
    }
    QVariant saved;
    TessikConfig configBefore;
};

TEST_F(ProjectsFolder, PrefersTheParkedSitesPathThenAnExistingParkedFolderThenCreatesTheSitesPath) {
    const QString root = tempDir("projects");
    const QString sites = root + "/sites";
    const QString other = root + "/other";
    QDir().mkpath(other);
    platform::UserDefaults::standard().set("plix_sites_path", sites);
    const QString ownSites = TessikConfig::folder() + "Sites";
    QDir().mkpath(ownSites);

    // The sites path is parked: it wins even before it exists.
    writeConfig({ownSites, other, sites + "/"});
    EXPECT_EQ(defaultProjectsFolder(), sites + "/");
    // Not parked: the site tool's own folder and missing folders are passed over.
    writeConfig({ownSites, root + "/missing", other});
    EXPECT_EQ(defaultProjectsFolder(), other + "/");
    // Nothing usable: the sites path, made on the way.
    writeConfig({ownSites, root + "/missing"});
    EXPECT_FALSE(QFileInfo::exists(sites));
    EXPECT_EQ(defaultProjectsFolder(), sites + "/");
    EXPECT_TRUE(QFileInfo(sites).isDir());
}

TEST(FreeFolderName, CountsFromTwoPastEverythingTaken) {
    const QString parent = tempDir("free");
    EXPECT_EQ(nextFreeFolderName("shop", parent), "shop");
    QDir(parent).mkdir("shop");
    EXPECT_EQ(nextFreeFolderName("shop", parent + "/"), "shop-2");
    writeFile(parent + "/shop-2", "a file takes the name too");
    QFile::link(parent + "/nowhere", parent + "/shop-3");  // so does a dangling link
    EXPECT_EQ(nextFreeFolderName("shop", parent), "shop-4");
}

TEST(PromptHistory, NewestFirstWithoutDuplicatesAndAtMostTen) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.remove(promptHistoryDefaultsKey);
    recordPromptHistory("", defaults);
    EXPECT_FALSE(defaults.contains(promptHistoryDefaultsKey));
    for (int i = 1; i <= 11; ++i) recordPromptHistory(QString("prompt %1").arg(i), defaults);
    QStringList history = *defaults.stringList(promptHistoryDefaultsKey);
    ASSERT_EQ(history.size(), 10);
    EXPECT_EQ(history.first(), "prompt 11");
    EXPECT_EQ(history.last(), "prompt 2");
    recordPromptHistory("prompt 5", defaults);
    history = *defaults.stringList(promptHistoryDefaultsKey);
    EXPECT_EQ(history.size(), 10);
    EXPECT_EQ(history.first(), "prompt 5");
    EXPECT_EQ(history.count("prompt 5"), 1);
    recordPromptHistory("", defaults);
    EXPECT_EQ(*defaults.stringList(promptHistoryDefaultsKey), history);
    defaults.remove(promptHistoryDefaultsKey);
}

TEST(RepositoryURLText, OnlyFullAddressesCount) {
    const QList<std::pair<QString, bool>> table{
        {"https://example.org/acme/shop.git", true},
        {"  git@example.org:acme/shop.git\n", true},
        {"ssh://git@example.org/acme/shop", true},
        {"acme/shop", false},
        {"shop", false},
        {"", false},
        {"git@", false},
        {"://", false},
    };
    for (const auto& [text, expected] : table) EXPECT_EQ(looksLikeRepositoryURL(text), expected) << text.toStdString();
}

TEST(DatabaseKind, OfServiceTypes) {
    EXPECT_EQ(databaseKind("mysql"), "mysql");
    EXPECT_EQ(databaseKind("mariadb"), "mariadb");
    EXPECT_EQ(databaseKind("postgresql"), "pgsql");
    EXPECT_EQ(databaseKind("redis"), std::nullopt);
    EXPECT_EQ(databaseKind("pgsql"), std::nullopt);
}

TEST(ModelDefaults, PaidModelsArePreferred) {
    const QList<ModelPickerEntry> entries{
        {"free-a", "Free A", "acme", "Acme", true},
        {"paid-b", "Paid B", "other", "Other", false},
        {"paid-a", "Paid A", "acme", "Acme", false},
        {"free-c", "Free C", "other", "Other", true},
    };
    EXPECT_EQ(preferredDefaultModel(entries, std::nullopt, "acme"), "paid-a");
    EXPECT_EQ(preferredDefaultModel(entries, QString("free-a"), "acme"), "paid-a");
    EXPECT_EQ(preferredDefaultModel(entries, QString("paid-b"), "acme"), std::nullopt);
    EXPECT_EQ(preferredDefaultModel(entries, std::nullopt, "nobody"), std::nullopt);
    EXPECT_EQ(preferredDefaultModel({entries[0]}, std::nullopt, "acme"), std::nullopt);

    EXPECT_EQ(preferredBuildModelId(entries), "paid-b");
    EXPECT_EQ(preferredBuildModelId({entries[3], entries[0]}), "free-c");
    EXPECT_EQ(preferredBuildModelId({}), "");
}

TEST(ProviderRequestGate, OneRequestAtATimeForSeventyFiveSeconds) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    OpenCodeProviderRequestGate gate;
    EXPECT_FALSE(gate.finish(std::nullopt));

    const auto first = gate.begin(start);
    ASSERT_TRUE(first);
    static const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(upperUuid.match(*first).hasMatch()) << first->toStdString();
    EXPECT_EQ(gate.begin(start.addSecs(74)), std::nullopt);
    EXPECT_EQ(gate.requestId, first);

    // Another request's answer does not free the gate; this one's does.
    EXPECT_FALSE(gate.finish(QString("OTHER")));
    EXPECT_TRUE(gate.finish(first));
    EXPECT_EQ(gate.requestId, std::nullopt);
    EXPECT_EQ(gate.requestedAt, std::nullopt);

    // An answer never given stops blocking after 75 s; a start time after now, or none, never blocks.
    const auto second = gate.begin(start);
    const auto third = gate.begin(start.addSecs(75));
    ASSERT_TRUE(third);
    EXPECT_NE(third, second);
    EXPECT_TRUE(gate.begin(start.addSecs(10)));  // the clock went back
    gate.requestedAt.reset();
    EXPECT_TRUE(gate.begin(start));
    EXPECT_TRUE(gate.finish(std::nullopt));
}

}  // namespace
}  // namespace plix
