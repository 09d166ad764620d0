/*
 * Writes a plix.yml into a fresh temporary folder, reads it back through AppServerConfig::read and
 * checks which of three results comes out: no value, a config without a problem, or a config whose
 * problem is a sentence for the user. The site helper builds the folder for each read. The middle
 * tests press on the bounds for aliases, file size and nesting. The last test hands the config on
 * to AppServerSite::make and checks which driver and folder follow from it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/sites/drivers/AppServerSite.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// Returns the path of a new folder on each call. A null projectFile, as in site({}), leaves
// plix.yml out altogether, which is how a site without a project file is made.
QString site(const QByteArray& projectFile, const QStringList& files = {}) {
    const QString folder = QString::fromStdString(testing::makeTempDir("site"));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(folder + "/" + name).absolutePath());
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    if (!projectFile.isNull()) write("plix.yml", projectFile);
    // Only a Cargo.toml gets text, a dependency that names the framework's package. Other files
    // stay empty, so an empty go.mod can count only by being there.
    for (const auto& f : files) write(f, f.endsWith("Cargo.toml") ? "[dependencies]\nquandor-rust = \"1\"\n" : "");
    return folder;
}

// The table compares these sentences whole, so a change of wording in the reader has to be made
// here as well.
const char* pathProblem = "plix.yml: app_server.path has to be a folder inside the site, such as `backend`.";
const char* commandProblem = "plix.yml: app_server.command has to be a command, such as `cargo run`.";
const char* envProblem = "plix.yml: app_server.env has to map variable names to values.";
const char* shapeProblem = "plix.yml: app_server has to hold path, command or env.";

TEST(AppServerConfig, SectionsAreValidatedInOrder) {
    struct Case {
        QByteArray yaml;
        // Filled by position as path, command, env and problem. A problem does not clear what was
        // read before it: a good path followed by a blank command keeps "api" beside
        // commandProblem.
        AppServerConfig expected;
    };
    using Env = QMap<QString, QString>;
    // An empty value and `~` differ below the section: `path:` leaves the path unset, while `path:
    // ~` is a problem, and env behaves the same. For app_server itself both give an empty config.
    // The path " ./backend//api/ " loses its blanks, the `.` and the empty parts and becomes
    // "backend/api", but a `..` is refused even where a/../b would stay inside. Of two app_server
    // keys the last wins. Env values become text, so 80 reads as "80", and the port placeholder is
    // kept as written until launch.
    const QList<Case> cases{
        {"app_server: true\n", {}},
        {"app_server:\n", {}},
        {"app_server: ~\n", {}},
        {"app_server: false\n", {{}, {}, {}, shapeProblem}},
        {"app_server:\n  - cargo run\n", {{}, {}, {}, shapeProblem}},
        {"app_server:\n  other: 1\n", {}},
        {"app_server:\n  path: \" ./backend//api/ \"\n", {"backend/api", {}, {}, {}}},
        {"app_server:\n  path: .\n", {}},
        {"app_server:\n  path:\n", {}},
        {"app_server:\n  path: ~\n", {{}, {}, {}, pathProblem}},
        {"app_server:\n  path: /srv\n", {{}, {}, {}, pathProblem}},
        {"app_server:\n  path: a/../b\n", {{}, {}, {}, pathProblem}},
        {"app_server:\n  path: [a]\n", {{}, {}, {}, pathProblem}},
        {"app_server:\n  path: api\n  command: \"   \"\n", {"api", {}, {}, commandProblem}},
        {"app_server:\n  command: \" cargo run --release \"\n", {{}, "cargo run --release", {}, {}}},
        {"app_server:\n  command: go run .\n  env:\n    PORT: 80\n    MODE: \"{{ port }}\"\n",
         {{}, "go run .", Env{{"PORT", "80"}, {"MODE", "{{ port }}"}}, {}}},
        {"app_server:\n  env:\n", {}},
        {"app_server:\n  env: ~\n", {{}, {}, {}, envProblem}},
        {"app_server:\n  env: null\n", {{}, {}, {}, envProblem}},
        {"app_server:\n  command: x\n  env: [1, 2]\n", {{}, "x", {}, envProblem}},
        {"app_server:\n  env:\n    \"A=B\": c\n", {{}, {}, {}, envProblem}},
        {"app_server:\n  env:\n    A:\n      nested: 1\n", {{}, {}, {}, envProblem}},
        {"app_server:\n  command: a\napp_server:\n  command: b\n", {{}, "b", {}, {}}},
    };
    for (const auto& c : cases) {
        auto config = AppServerConfig::read(site(c.yaml));
        // Stops here when nothing was read, because the next line dereferences the config.
        ASSERT_TRUE(config) << c.yaml.toStdString();
        EXPECT_EQ(*config, c.expected) << c.yaml.toStdString()
                                       << " problem: " << config->problem.value_or("").toStdString();
    }
}

// No value means that there is no section to speak of, so the folder is treated as if it had no
// configuration. A problem means that the user wrote a section which cannot be used.
TEST(AppServerConfig, FilesWithoutAUsableSection) {
    EXPECT_FALSE(AppServerConfig::read(site({})));
    EXPECT_FALSE(AppServerConfig::read(site("name: shop\n")));
    EXPECT_FALSE(AppServerConfig::read(site("- app_server\n")));
    EXPECT_FALSE(AppServerConfig::read(site("name: [unclosed\n")));
    // The byte 0xff never occurs in UTF-8, and such a file gives no value even though it has an
    // app_server line.
    EXPECT_FALSE(AppServerConfig::read(site("app_server: \xff\n")));
    // YAML forbids tabs as indentation, so parsing fails. The section's line can still be seen in
    // the text, and the result is a problem instead of no value.
    auto invalid = AppServerConfig::read(site("app_server:\n\tpath: api\n"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->problem, "plix.yml is not valid YAML, so Plix cannot read its app_server section.");
    // Aliases that would expand without bound count as unreadable.
    QByteArray bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each list from b to j names the one before it four times, so j stands for 4^9 = 262144
    // copies of a, or 2621440 scalars. The section lists j four times, which makes over ten
    // million from a file of less than 300 bytes. Only a count taken after aliases are expanded
    // notices this.
    for (char c = 'b'; c <= 'j'; ++c)
        bomb += QByteArray(1, c) + ": &" + QByteArray(1, c) + " [*" + QByteArray(1, c - 1) + ", *" +
                QByteArray(1, c - 1) + ", *" + QByteArray(1, c - 1) + ", *" + QByteArray(1, c - 1) + "]\n";
    bomb += "app_server: [*j, *j, *j, *j]\n";
    auto exploded = AppServerConfig::read(site(bomb));
    ASSERT_TRUE(exploded);
    EXPECT_EQ(exploded->problem, "plix.yml is not valid YAML, so Plix cannot read its app_server section.");
}

TEST(AppServerConfig, OversizedAndDeeplyNestedFilesReadAsInvalid) {
    const QString invalid = "plix.yml is not valid YAML, so Plix cannot read its app_server section.";
    // Valid YAML, but over 1 MiB: the section is visible, so its sentence is given; a file of the same size
    // without a visible section has none.
    const QByteArray padding = "# " + QByteArray(1 << 20, 'x') + "\n";
    // The padding is one long YAML comment, so it changes the size and nothing else.
    auto large = AppServerConfig::read(site("app_server:\n  command: ./server\n" + padding));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->problem, invalid);
    EXPECT_FALSE(AppServerConfig::read(site("name: shop\n" + padding)));
    // Just under the limit still parses.
    const QByteArray head = "app_server:\n  command: ./server\n# ";
    // The filler makes up for the head and the final newline, so the file has exactly 1 << 20
    // bytes and the limit itself is accepted. The head ends in "# ", which keeps the filler inside
    // a comment.
    auto fits = AppServerConfig::read(site(head + QByteArray((1 << 20) - head.size() - 1, 'x') + "\n"));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->command, "./server");

    auto nested = [](int depth) {
        return "app_server:\n  env: " + QByteArray(depth, '[') + QByteArray(depth, ']') + "\n";
    };
    // The brackets take 400000 bytes, well below the size limit, so the nesting is what gets this
    // file refused.
    auto deep = AppServerConfig::read(site(nested(200000)));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->problem, invalid);
    // The root mapping, the section's mapping and 63 lists make 65 levels, one more than is read.
    deep = AppServerConfig::read(site(nested(63)));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->problem, invalid);
    // 64 levels in all (the root mapping and env's own list among them) are still read.
    auto shallow = AppServerConfig::read(site(nested(62)));
    ASSERT_TRUE(shallow);
    // The complaint is now about env being a list, which shows that the file got through parsing
    // and reached the section's own checks.
    EXPECT_EQ(shallow->problem, "plix.yml: app_server.env has to map variable names to values.");
}

TEST(AppServerConfig, ASectionMakesAnAppServerSiteWithTheMarkersDriverAsBase) {
    // A PHP folder with the framework's Rust package is not matched, but its section makes it a site.
    const QString php = site({}, {"tolvane", "Cargo.toml"});
    // Without plix.yml the read gives no value, so make has only the folder's files to go by, and
    // the tolvane file marks it as PHP.
    EXPECT_FALSE(AppServerSite::make(php, AppServerConfig::read(php)));
    const QString configured = site("app_server: true\n", {"tolvane", "Cargo.toml"});
    auto rust = AppServerSite::make(configured, AppServerConfig::read(configured));
    ASSERT_TRUE(rust);
    EXPECT_EQ(rust->driver->name(), "Rust");
    EXPECT_EQ(rust->directory, configured);
    ASSERT_TRUE(rust->config);

    // The marker is looked for in the folder that path names, and that folder becomes the site's
    // directory.
    const QString nested = site("app_server:\n  path: backend\n", {"backend/go.mod"});
    auto go = AppServerSite::make(nested, AppServerConfig::read(nested));
    ASSERT_TRUE(go);
    EXPECT_EQ(go->directory, nested + "/backend");
    EXPECT_EQ(go->driver->name(), "Go");
    // The driver carries the name of its Go base but is a ConfiguredAppServerDriver, which has no
    // markers of its own.
    auto configuredDriver = std::dynamic_pointer_cast<const ConfiguredAppServerDriver>(go->driver);
    ASSERT_TRUE(configuredDriver);
    EXPECT_TRUE(configuredDriver->markers().isEmpty());

    const QString custom = site("app_server:\n  command: ./server\n");
    auto other = AppServerSite::make(custom, AppServerConfig::read(custom));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->driver->name(), "custom");
    // The two sites are made separately and hold different driver objects, so the comparison has
    // to go by content and not by pointer.
    EXPECT_TRUE(other->hasSameSetup(*AppServerSite::make(custom, AppServerConfig::read(custom))));
    EXPECT_FALSE(other->hasSameSetup(*go));

    // The lookup reads the section too.
    auto looked = AppServerSite::lookup(QFileInfo(custom).fileName(), {QFileInfo(custom).path()});
    ASSERT_TRUE(looked);
    EXPECT_EQ(looked->driver->name(), "custom");
    EXPECT_EQ(AppServerSite::allMarkers(), (QStringList{"Cargo.toml", "go.mod"}));
}

}  // namespace
}  // namespace plix
