#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/base/Paths.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/PHPCompatibility.h"
#include "tests/support/TempHome.h"

namespace plix {

// Googletest finds this printer by argument-dependent lookup, which does not look through the
// using-directive of an unnamed namespace, so it has to stay outside the one below.
void PrintTo(const CloneSetupPlan::Manifest& m, std::ostream* os) {
    // The quotes tell an empty string, printed as '', from an absent value, printed as none.
    auto opt = [](const std::optional<QString>& v) { return v ? "'" + v->toStdString() + "'" : std::string("none"); };
    *os << "{name " << opt(m.name) << ", php " << opt(m.php) << ", secured " << m.secured << ", aliases ["
        << m.aliases.join(",").toStdString() << "], services [";
    for (const auto& s : m.services) *os << s.type.toStdString() << " " << opt(s.version) << " " << opt(s.port) << "; ";
    *os << "]}";
}

namespace {

using Manifest = CloneSetupPlan::Manifest;
using Service = Manifest::Service;

// Leaves name and secured as a new Manifest has them, so rows built with it also check that these
// two were not set.
Manifest manifest(std::optional<QString> php, QList<Service> services = {}, QStringList aliases = {}) {
    Manifest m;
    m.php = std::move(php);
    m.services = std::move(services);
    m.aliases = std::move(aliases);
    return m;
}

// Two results look alike but differ: std::nullopt means the text as a whole gives no manifest,
// manifest(std::nullopt) that it is a mapping of which no field was usable.
TEST(ProjectManifest, Typing) {
    Manifest shop;
    shop.name = "Shop";
    shop.php = "8.4";
    shop.secured = true;
    shop.aliases = {"shop-admin", "api"};
    // Expected in order of service name, although the text of the first row lists redis first. The
    // version "latest" comes out as no version.
    shop.services = {{"meilisearch", std::nullopt, std::nullopt},
                     {"mysql", "8.0", "${DB_PORT}"},
                     {"redis", std::nullopt, std::nullopt}};
    // The YAML type decides, not just the text: php 8 is an integer and is dropped, while '8' and
    // 8.0 are kept. Ports go the other way: the integer 0x10 becomes "16" and the float 3306.0 is
    // dropped. A name is trimmed, a PHP version is not. An alias loses one ending .test, so
    // shop.test.test gives shop.test, and .test is left empty and dropped.
    const std::vector<std::pair<const char*, std::optional<Manifest>>> table{
        {"name: '  Shop '\nphp: 8.4\nsecured: true\naliases: [shop-admin.test, api]\nservices:\n  redis: {}\n"
         "  mysql:\n    version: 8.0\n    port: ${DB_PORT}\n  meilisearch:\n    version: latest\n",
         shop},
        {"php: 8\n", manifest(std::nullopt)},
        {"php: '8'\n", manifest("8")},
        {"php: 8.0\n", manifest("8.0")},
        {"php: [8.2]\n", manifest(std::nullopt)},
        {"php: ~\n", manifest(std::nullopt)},
        {"php: \" 8.3 \"\n", manifest(" 8.3 ")},
        {"php: !!str 8.3\n", manifest("8.3")},
        {"services:\n  mysql: {version: latest}\n  pgsql: {version: ''}\n  redis: {version: 8}\n",
         manifest(std::nullopt, {{"mysql", {}, {}}, {"pgsql", {}, {}}, {"redis", {}, {}}})},
        {"services:\n  a: {port: 3306}\n  b: {port: '3306'}\n  c: {port: 3306.0}\n  d: {port: 0x10}\n",
         manifest(std::nullopt, {{"a", {}, "3306"}, {"b", {}, "3306"}, {"c", {}, {}}, {"d", {}, "16"}})},
        {"services:\n  redis:\n  mysql: 8.0\n", manifest(std::nullopt, {{"mysql", {}, {}}, {"redis", {}, {}}})},
        {"services: [redis, mysql]\n", manifest(std::nullopt)},
        {"services:\n  '': {version: 8}\n  redis: {}\n", manifest(std::nullopt, {{"redis", {}, {}}})},
        {"aliases: shop.test\n", manifest(std::nullopt)},
        {"aliases: [shop.test, '', 7, .test, shop.test.test]\n", manifest(std::nullopt, {}, {"shop", "shop.test"})},
        {"secured: 'true'\n", manifest(std::nullopt)},
        {"name: '   '\nunknown: {deep: [1, 2]}\n", manifest(std::nullopt)},
        {"", std::nullopt},
        {"# only a comment\n", std::nullopt},
        {"- a\n- b\n", std::nullopt},
        {"php: [unclosed\n", std::nullopt},
        {"1: one\n", std::nullopt},
    };
    for (const auto& [text, expected] : table) EXPECT_EQ(parseManifest(text), expected) << text;
}

TEST(ProjectManifest, BoundsAndFile) {
    // Nine levels of ten aliases each would expand to a thousand million nodes.
    QByteArray bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        QByteArray line = "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " [";
        // For i = 1 this gives a1: &a1 [*a0, *a0, ...], ten references to the line before.
        for (int j = 0; j < 10; ++j) line += (j ? ", *a" : "*a") + QByteArray::number(i - 1);
        bomb += line + "]\n";
    }
    // A usable field after the lists: the missing result shows that the whole text is refused, not
    // only the oversized part.
    bomb += "php: '8.4'\n";
    EXPECT_EQ(parseManifest(bomb), std::nullopt);
    EXPECT_EQ(parseManifest(QByteArray(100, '[') + QByteArray(100, ']')), std::nullopt);
    // Aliases within bounds are followed.
    EXPECT_EQ(parseManifest("v: &v '8.3'\nphp: *v\n"), manifest("8.3"));

    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    EXPECT_EQ(readManifest(site), std::nullopt);
    QFile file(site + "/plix.yml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The comment line adds 2 << 20 = 2097152 bytes. The php line by itself is accepted further
    // down, so the length alone makes this file unreadable as a manifest.
    file.write("php: 8.3\n# " + QByteArray(2 << 20, 'x') + "\n");
    file.close();
    EXPECT_EQ(readManifest(site), std::nullopt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("php: 8.3\n");
    file.close();
    EXPECT_EQ(readManifest(site), manifest("8.3"));
}

TEST(ProjectManifest, Ports) {
    const QMap<QString, QString> env{{"DB_PORT", "3306"}, {"URL", "tcp://localhost:6379/"}};
    const std::vector<std::tuple<const char*, bool, std::optional<std::uint16_t>>> table{
        {"3306", false, 3306},
        {"  3306 \t", false, 3306},
        {"+3306", false, 3306},
        {"${DB_PORT}", true, 3306},
        {"${DB_PORT}", false, {}},
        {"${MISSING}", true, {}},
        {"${URL}", true, 6379},
        {"http://localhost:3306/", false, 3306},
        {"localhost:3306", false, {}},
        {"65536", false, {}},
        {"0", false, 0},
        {"", false, {}},
        {"-1", false, {}},
        {"33a", false, {}},
    };
    for (const auto& [text, withEnv, port] : table)
        EXPECT_EQ(parseManifestPort(text, withEnv ? std::optional(env) : std::nullopt), port) << text;
    EXPECT_EQ(unsupportedServiceTypes({"redis", "mssql", "mongodb", "kafka"}), (QStringList{"mssql", "kafka"}));
}

// The distribution's PHP 8.2 stands in for every installed version: what is judged is the constraints.
class Compatibility : public ::testing::Test {
protected:
    // A fatal failure here keeps googletest from running the test body, so a machine without the
    // packages reports this message alone.
    void SetUp() override {
        if (!QFileInfo::exists("/usr/bin/php8.2") || !QFileInfo::exists(PHPCompatibility::semverAutoloader))
            GTEST_FAIL() << "php8.2-cli and php-composer-semver are needed (scripts/install-deps.sh)";
        // File names are appended to bin without a separator, so it must end in a slash; project
        // gets its slash where it is used.
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        project = QString::fromStdString(plix::testing::makeTempDir("project"));
    }
    // "8.4" becomes the links php84 and php84-fpm, both leading to the 8.2 program.
    void install(const QStringList& versions) {
        for (const QString& version : versions) {
            const QString digits = QString(version).remove('.');
            QFile::link("/usr/bin/php8.2", bin + "php" + digits);
            QFile::link("/usr/bin/php8.2", bin + "php" + digits + "-fpm");
        }
    }
    void write(const QString& name, const QByteArray& json) {
        QFile file(project + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    QString bin;
    QString project;
};

TEST_F(Compatibility, NothingInstalledRunsNothing) {
    // There is a constraint to judge, so the empty result comes from having no version to judge it
    // for.
    write("composer.json", R"({"require": {"php": "^8.2"}})");
    EXPECT_EQ(PHPCompatibility::check(project), std::nullopt);
}

TEST_F(Compatibility, Table) {
    install({"8.5", "8.4", "8.2", "7.4"});
    using Blockers = QMap<QString, PHPCompatibility::Blocker>;
    // An empty lock means that the project has no composer.lock. The blockers map a version to the
    // source and the constraint that exclude it.
    struct Row {
        const char* name;
        QByteArray json;
        QByteArray lock;
        bool hasConstraints;
        Blockers blockers;
    };
    // One blocker is expected per version. In "blocking package" 7.4 fails both >=8.1 and >=8.4,
    // and composer.json is the one named. A constraint that cannot be parsed still counts as a
    // constraint but blocks nothing.
    const std::vector<Row> table{
        {"none", R"({"require": {"acme/x": "^1"}})", "", false, {}},
        {"caret",
         R"({"require": {"php": "^8.2"}})",
         "",
         true,
         {{"7.4", {"composer.json", "^8.2"}}, {"8.1", {"composer.json", "^8.2"}}}},
        {"range",
         R"({"require": {"php": ">=7.4 <8.4"}})",
         "",
         true,
         {{"8.5", {"composer.json", ">=7.4 <8.4"}}, {"8.4", {"composer.json", ">=7.4 <8.4"}}}},
        {"locked platform",
         R"({"require": {"php": ">=7.4"}})",
         R"({"platform": {"php": "~8.2.0"}, "packages": []})",
         true,
         {{"8.5", {"composer.lock", "~8.2.0"}},
          {"8.4", {"composer.lock", "~8.2.0"}},
          {"7.4", {"composer.lock", "~8.2.0"}},
          {"8.1", {"composer.lock", "~8.2.0"}}}},
        {"blocking package",
         R"({"require": {"php": ">=8.1"}})",
         R"({"packages": [{"name": "acme/old", "require": {"php": ">=5.6"}}], "packages-dev": [{"name": "acme/new", "require": {"php": ">=8.4"}}]})",
         true,
         {{"8.2", {"acme/new", ">=8.4"}}, {"8.1", {"acme/new", ">=8.4"}}, {"7.4", {"composer.json", ">=8.1"}}}},
        {"broken constraint", R"({"require": {"php": "not >> a constraint"}})", "", true, {}},
    };
    for (const Row& row : table) {
        // The lock of the row before would otherwise be judged along with this row's
        // composer.json.
        QFile::remove(project + "/composer.lock");
        write("composer.json", row.json);
        if (!row.lock.isEmpty()) write("composer.lock", row.lock);
        // 8.1 is not installed but is judged on request, without joining the versions of the
        // result. 9.9 never shows among the blockers, even under ^8.2, which excludes it.
        const auto result = PHPCompatibility::check(project, {"8.1", "8.4", "9.9"});
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(result->versions, (QStringList{"8.5", "8.4", "8.2", "7.4"})) << row.name;
        EXPECT_EQ(result->hasConstraints, row.hasConstraints) << row.name;
        EXPECT_EQ(result->blockers, row.blockers) << row.name;
    }
    // The caret row once more for the preferred versions.
    QFile::remove(project + "/composer.lock");
    write("composer.json", R"({"require": {"php": "^8.2"}})");
    const auto caret = PHPCompatibility::check(project);
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->compatibleVersions(), (QStringList{"8.5", "8.4", "8.2"}));
    // 7.4 is blocked by ^8.2 and gives way to the first compatible version; 8.4 is compatible and
    // stays.
    EXPECT_EQ(caret->preferredVersion("7.4"), QString("8.5"));
    EXPECT_EQ(caret->preferredVersion("8.4"), QString("8.4"));
    EXPECT_EQ(
        QFileInfo(Paths::shared().baseDir + "/tmp").permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
        0);
}

// The blockers must be a JSON object, even when there are none, and a value in it must be null or
// an object. Null means not blocked, so 8.4 is missing from the keys and is preferred over the
// blocked 7.4.
TEST(CompatibilityAnswer, Decoding) {
    EXPECT_EQ(PHPCompatibility::decode("[]", {}), std::nullopt);
    EXPECT_EQ(PHPCompatibility::decode(R"({"hasConstraints": true, "blockers": []})", {}), std::nullopt);
    EXPECT_EQ(PHPCompatibility::decode(R"({"hasConstraints": true, "blockers": {"8.4": 3}})", {}), std::nullopt);
    const auto decoded = PHPCompatibility::decode(
        R"({"hasConstraints": true, "blockers": {"8.4": null, "7.4": {"source": "a", "constraint": "b"}}})",
        {"8.4", "7.4"});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->blockers.keys(), QStringList{"7.4"});
    EXPECT_EQ(decoded->preferredVersion("7.4"), QString("8.4"));
}

}  // namespace
}  // namespace plix
