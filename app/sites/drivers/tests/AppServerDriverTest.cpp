/*
 * Checks what the Rust, Go and configured drivers report around a launch: the problem that
 * prevents it, the command, environment and search folders it uses, and the phases read from its
 * output. The drivers take the home folder, environment and toolchain folders from public fields,
 * which the tests set so that results do not depend on the machine. The Configured fixture writes
 * a plix.yml and makes a site over drivers that can find no toolchain. The last test goes through
 * AppServerSite::lookup and counts how often the command search path is asked for.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/sites/drivers/AppServerSite.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

QString folder(const char* name) { return QString::fromStdString(testing::makeTempDir(name)); }

// Creates missing parent folders and replaces a file that exists, which lets a test rewrite
// package.json in place. A failed ASSERT leaves only this helper; the calling test goes on.
void write(const QString& path, const QByteArray& text, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // Files are created without execute permission, so the flag alone decides whether one can pass
    // for a toolchain.
    if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

using Env = QMap<QString, QString>;

TEST(AppServerDriver, ToolchainProblemsFollowTheSearchFolders) {
    const QString home = folder("home");
    const QString bin = folder("bin");
    const QString cargoHome = folder("cargohome");
    write(bin + "/go", "", false);  // not executable: not a toolchain
    write(cargoHome + "/bin/cargo", "#!/bin/sh\n", true);

    RustAppServerDriver rust;
    rust.userHome = home;
    // An empty environment keeps a CARGO_HOME set on the machine from leading the driver to a real
    // cargo.
    rust.environment = {};
    rust.systemBinDirectories = {bin};
    EXPECT_EQ(rust.problem(), "Rust is not installed. Install it in Plix's settings under Runtimes, then try again.");
    // The cargo under CARGO_HOME is enough by itself, as the home folder has none yet.
    rust.environment = {{"CARGO_HOME", cargoHome}};
    EXPECT_EQ(rust.problem(), std::nullopt);
    // An empty CARGO_HOME counts as unset, so the search falls back to .cargo/bin in userHome,
    // where the next line puts a cargo.
    rust.environment = {{"CARGO_HOME", ""}};
    write(home + "/.cargo/bin/cargo", "#!/bin/sh\n", true);
    EXPECT_EQ(rust.problem(), std::nullopt);

    GoAppServerDriver go;
    go.systemBinDirectories = {bin};
    EXPECT_EQ(go.problem(), "Go is not installed. Install it in Plix's settings under Runtimes, then try again.");
    write(bin + "/more/go", "#!/bin/sh\n", true);
    // The file without execute permission in the first folder is passed over and does not end the
    // search.
    go.systemBinDirectories = {bin, bin + "/more"};
    EXPECT_EQ(go.problem(), std::nullopt);

    // Debian's toolchains are found by the defaults.
    EXPECT_TRUE(RustAppServerDriver().systemBinDirectories.contains("/usr/bin"));
    // Only the lists of folders are checked, not whether the folders exist, so this holds on
    // machines without either toolchain.
    for (const char* debian : {"/usr/lib/go/bin", "/usr/bin"})
        EXPECT_TRUE(GoAppServerDriver().systemBinDirectories.contains(debian)) << debian;
    EXPECT_TRUE(GoAppServerDriver().systemBinDirectories.contains(QDir::homePath() + "/go/bin"));
}

// The dev script is used when package.json names one and node_modules exists. At first only the
// script is there, so both drivers run their build tool.
TEST(AppServerDriver, LaunchesRunTheDevScriptOnlyWithNodeModules) {
    const QString app = folder("app");
    write(app + "/package.json", R"({"scripts": {"dev": "vite"}})");
    const QStringList userPath{"/home/u/.local/bin", "/usr/bin"};

    RustAppServerDriver rust;
    rust.userHome = "/home/u";
    rust.environment = {};
    rust.systemBinDirectories = {"/opt/x/bin"};
    rust.commandSearchPaths = [&] { return userPath; };
    const AppServerLaunch plain = rust.launch(app, 8123);
    EXPECT_EQ(plain.command, "cargo run");
    // The whole map is compared, so an added variable fails the test too. The port is passed under
    // two names, and the CARGO_ variables appear for Rust only.
    EXPECT_EQ(plain.environment, (Env{{"HOST", "127.0.0.1"},
                                      {"PORT", "8123"},
                                      {"SERVER_PORT", "8123"},
                                      {"CARGO_TERM_PROGRESS_WHEN", "never"},
                                      {"CARGO_TERM_COLOR", "never"},
                                      {"NO_COLOR", "1"},
                                      {"FORCE_COLOR", "0"}}));
    // The user's own search path is missing here, because the build tool is run from the toolchain
    // folders alone.
    EXPECT_EQ(plain.searchPaths, (QStringList{"/home/u/.cargo/bin", "/opt/x/bin"}));
    rust.environment = {{"CARGO_HOME", "/srv/cargo"}};
    // CARGO_HOME takes the place of .cargo in the home folder, and its bin folder stays first.
    EXPECT_EQ(rust.launch(app, 1).searchPaths.first(), "/srv/cargo/bin");

    GoAppServerDriver go;
    go.systemBinDirectories = {"/opt/go/bin"};
    go.commandSearchPaths = [&] { return userPath; };
    const AppServerLaunch goPlain = go.launch(app, 9000);
    EXPECT_EQ(goPlain.command, "go run .");
    EXPECT_EQ(goPlain.environment, (Env{{"HOST", "127.0.0.1"},
                                        {"PORT", "9000"},
                                        {"SERVER_PORT", "9000"},
                                        {"NO_COLOR", "1"},
                                        {"FORCE_COLOR", "0"}}));
    EXPECT_EQ(goPlain.searchPaths, QStringList{"/opt/go/bin"});

    // An empty folder suffices; what is installed in it is not looked at.
    QDir().mkpath(app + "/node_modules");
    const AppServerLaunch dev = rust.launch(app, 8123);
    EXPECT_EQ(dev.command, "quandor dev");
    // The toolchain folders come before the user's, so a cargo found there wins over one in
    // /usr/bin. CARGO_HOME is still set from above.
    EXPECT_EQ(dev.searchPaths, (QStringList{"/srv/cargo/bin", "/opt/x/bin", "/home/u/.local/bin", "/usr/bin"}));
    const AppServerLaunch goDev = go.launch(app, 9000);
    EXPECT_EQ(goDev.command, "quandor dev");
    EXPECT_EQ(goDev.searchPaths, (QStringList{"/opt/go/bin", "/home/u/.local/bin", "/usr/bin"}));

    // A package file that is no object, or has no dev script, runs the build tool itself.
    for (const QByteArray& package : {QByteArray("[1]"), QByteArray(R"({"scripts": {"build": "x"}})"),
                                      QByteArray(R"({"scripts": "dev"})"), QByteArray("{broken")}) {
        // node_modules stays in place, so the text of package.json alone decides. A file that
        // cannot be parsed counts as one without a dev script.
        write(app + "/package.json", package);
        EXPECT_FALSE(projectHasDevScript(app)) << package.toStdString();
        EXPECT_EQ(go.launch(app, 1).command, "go run .");
    }
}

TEST(AppServerDriver, GoOutputPhasesAndAppStart) {
    GoAppServerDriver go;
    EXPECT_EQ(go.phase("go: downloading github.com/x/y v1.2.3"), "Downloading dependencies");
    // Colour codes, the label and the blanks after it are removed before the line is matched.
    EXPECT_EQ(go.phase("\x1b[2m[server]\x1b[0m   go: downloading x v1"), "Downloading dependencies");
    EXPECT_EQ(go.phase("go: finding module"), std::nullopt);
    EXPECT_TRUE(go.signalsAppStart("[server] Server running at http://127.0.0.1:8123"));
    // This line has no [server] label and starts in lower case, and it does not count as the app's
    // start.
    EXPECT_FALSE(go.signalsAppStart("server running at x"));
    EXPECT_FALSE(go.hint().isEmpty());
}

// A configured driver over a folder: the section's text, optional files in the app folder.
struct Configured {
    // Each Configured object gets a folder of its own, so files of one case cannot act as markers
    // in another.
    QString site = folder("site");
    AppServerSite make(const QByteArray& yaml, const QStringList& files = {},
                       std::function<QStringList()> searchPaths = {}) {
        write(site + "/plix.yml", yaml);
        // This Cargo.toml does not name the framework. With a section in plix.yml the marker's
        // presence is enough to choose the base.
        for (const auto& f : files) write(site + "/" + f, f.endsWith("Cargo.toml") ? "[package]\nname = \"x\"\n" : "");
        RustAppServerDriver rust;
        // These folders do not exist, so a Rust or Go toolchain on the machine is never found and
        // the missing toolchain shows up as a problem.
        rust.userHome = site + "/nohome";
        rust.environment = {};
        rust.systemBinDirectories = {};
        GoAppServerDriver go;
        go.systemBinDirectories = {site + "/nogo"};
        auto made =
            AppServerSite::make(site, AppServerConfig::read(site), searchPaths,
                                {std::make_shared<RustAppServerDriver>(rust), std::make_shared<GoAppServerDriver>(go)});
        EXPECT_TRUE(made);
        return *made;
    }
};

TEST(AppServerDriver, ConfiguredProblemsComeInOrder) {
    struct Case {
        QByteArray yaml;
        QStringList files;
        std::optional<QString> problem;
    };
    // The cases follow the order of the checks: a section that is wrong in itself, a folder that
    // does not exist, a missing toolchain, and last a site with nothing to start. The last
    // sentence names the folder when path is set and speaks of the site's folder otherwise. The
    // command ./run gives no problem although no such file exists.
    const QList<Case> cases{
        {"app_server:\n  path: ../x\n",
         {},
         "plix.yml: app_server.path has to be a folder inside the site, such as `backend`."},
        {"app_server:\n  path: api\n  command: ./run\n",
         {},
         "plix.yml: app_server.path is `api`, and the site has no such folder."},
        // A command of its own does not get past a missing toolchain of the marker's kind.
        {"app_server:\n  command: ./run\n",
         {"Cargo.toml"},
         "Rust is not installed. Install it in Plix's settings under Runtimes, then try again."},
        {"app_server: true\n",
         {},
         "plix.yml: app_server names no command, and Plix found nothing it knows how to start "
         "in the site's folder. Add one, such as `command: cargo run`."},
        {"app_server:\n  path: web\n",
         {"web/readme"},
         "plix.yml: app_server names no command, and Plix found nothing it "
         "knows how to start in `web`. Add one, such as `command: cargo run`."},
        {"app_server:\n  command: ./run\n", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Made anew in each pass. With a shared folder the Cargo.toml of the third case would give
        // the fourth a Rust base, and its problem would be a different one.
        Configured fixture;
        EXPECT_EQ(fixture.make(c.yaml, c.files).driver->problem(), c.problem) << c.yaml.toStdString();
    }
}

TEST(AppServerDriver, ConfiguredLaunchReplacesThePortPlaceholder) {
    Configured fixture;
    // Blanks and tabs inside the braces are allowed; the \t reaches YAML as an escape in a quoted
    // string and becomes a tab there. The name is matched by case, so {{PORT}} stays as it is.
    const AppServerSite site = fixture.make(
        "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} -t {{ port }}/{{PORT}}\n"
        "  env:\n    APP_URL: \"http://127.0.0.1:{{\\tport }}\"\n    PORT: \"x{{port}}\"\n    KEEP: \"{{PORT}}\"\n",
        {}, [] { return QStringList{"/u/bin"}; });
    const AppServerLaunch launch = site.driver->launch(site.directory, 8123);
    EXPECT_EQ(launch.command, "php8.2 -S 127.0.0.1:8123 -t 8123/{{PORT}}");
    // Without a base only HOST and PORT are preset, and the configured PORT replaces the preset
    // one: "x{{port}}" becomes "x8123".
    EXPECT_EQ(
        launch.environment,
        (Env{{"HOST", "127.0.0.1"}, {"PORT", "x8123"}, {"APP_URL", "http://127.0.0.1:8123"}, {"KEEP", "{{PORT}}"}}));
    EXPECT_EQ(launch.searchPaths, QStringList{"/u/bin"});
    EXPECT_EQ(site.driver->name(), "custom");
    // A custom command has no known output, so lines that cargo would print mean nothing here.
    EXPECT_EQ(site.driver->phase("   Compiling x v1"), std::nullopt);
    EXPECT_FALSE(site.driver->signalsAppStart("     Running `x`"));
    EXPECT_EQ(site.driver->hint(), "");

    // With a base and no command, the base's launch stays, its PORT replaced by a configured one; the displayed
    // command is the launch for port 0.
    Configured based;
    const AppServerSite rust = based.make("app_server:\n  env:\n    SERVER_PORT: \"{{port}}1\"\n", {"Cargo.toml"},
                                          [] { return QStringList{"/u/bin"}; });
    // With port 80 the configured "{{port}}1" becomes "801" and replaces the base's SERVER_PORT,
    // while PORT keeps the base's "80".
    const AppServerLaunch baseLaunch = rust.driver->launch(rust.directory, 80);
    EXPECT_EQ(baseLaunch.command, "cargo run");
    EXPECT_EQ(baseLaunch.environment.value("PORT"), "80");
    EXPECT_EQ(baseLaunch.environment.value("HOST"), "127.0.0.1");
    EXPECT_EQ(baseLaunch.environment.value("SERVER_PORT"), "801");
    EXPECT_EQ(baseLaunch.environment.value("CARGO_TERM_COLOR"), "never");
    // The user's search path is left out because the base runs cargo here and not the dev script.
    EXPECT_FALSE(baseLaunch.searchPaths.contains("/u/bin"));
    EXPECT_EQ(rust.driver->launch(rust.directory, 0).command, "cargo run");
    // Phases, the start signal and the hint are answered by the Rust base.
    EXPECT_EQ(rust.driver->phase("   Compiling x v1"), "Compiling x");
    EXPECT_TRUE(rust.driver->signalsAppStart("     Running `x`"));
    EXPECT_EQ(rust.driver->hint(), RustAppServerDriver().hint());
}

TEST(AppServerDriver, LookupHandsTheCommandSearchPathToTheDrivers) {
    const QString parked = folder("parked");
    // There is no plix.yml here, so the driver is found by the framework's module in go.mod.
    write(parked + "/shop/go.mod", "module shop\nrequire quandor.dev/framework v1.0.0\n");
    write(parked + "/shop/package.json", R"({"scripts": {"dev": "x"}})");
    QDir().mkpath(parked + "/shop/node_modules");
    int asked = 0;
    // The callback counts its calls through a reference, so asked has to outlive the site that
    // keeps the callback.
    auto site = AppServerSite::lookup("shop", {parked}, [&] {
        ++asked;
        return QStringList{"/login/bin"};
    });
    ASSERT_TRUE(site);
    EXPECT_EQ(asked, 0);  // asked only when a launch needs it
    const AppServerLaunch launch = site->driver->launch(site->directory, 1);
    EXPECT_EQ(launch.command, "quandor dev");
    // The user's folders come last, after the toolchain folders.
    EXPECT_EQ(launch.searchPaths.last(), "/login/bin");
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace plix
