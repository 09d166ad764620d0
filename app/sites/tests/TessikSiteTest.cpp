/*
 * Checks what a single site does once it is loaded: running the command-line tool, reading its
 * answers, reloading from disk and describing itself to the interface. A fixture installs a shell
 * script at the tool's path; the script records each run in a file, and the tests read that record
 * back to see the exact working folder and arguments. Answers travel the other way through
 * environment variables, which must be set before the site starts the tool. The remaining tests
 * need no tool and cover identity, change signals, Node versions, icons and editor links.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QUrl>

#include "app/foundation/AppState.h"
#include "app/sites/IDEHelper.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using namespace sitetest;

// A stand-in for the product's command-line tool: it records its working folder and every argument, each
// ended by a NUL byte, one run after another, and answers "which" and "site-information" from the environment.
class ToolStandIn : public ::testing::Test {
protected:
    // The variable holding the record's path is exported before any site runs the tool, because
    // the script learns only from its environment where to write.
    void SetUp() override {
        record = tempDir("record") + "/runs";
        qputenv("PLIX_TOOL_RECORD", QFile::encodeName(record));
        // Every word ends in a NUL byte, which no argument can contain, so spaces and quotes
        // inside one argument stay distinguishable from the gaps between arguments. A newline
        // closes the run, and ">>" keeps earlier runs.
        write(TessikSite::toolPath(),
              "#!/bin/sh\n"
              "{ printf 'cwd=%s\\0' \"$PWD\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\n'; } >> "
              "\"$PLIX_TOOL_RECORD\"\n"
              "case \"$1\" in\n"
              "  which) printf '%s\\n' \"$PLIX_TOOL_WHICH\" ;;\n"
              "  site-information) printf '%s' \"$PLIX_TOOL_INFO\" ;;\n"
              "  *) echo \"done $1\"; echo 'to stderr' >&2 ;;\n"
              "esac\n");
        // Without the execute permission the script could not be started as a program.
        QFile::setPermissions(TessikSite::toolPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
        // Quotes, spaces and shell characters in every folder name on the way.
        parked = tempDir("parked") + "/it's a \"dir\" $HOME `x`/";
        mkdir(parked + "my blog");
        writeConfig({parked});
        write(base() + "/config/sites.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    }

    // Every recorded run: the working folder, then the arguments.
    QList<QStringList> runs() const {
        QList<QStringList> out;
        for (const QByteArray& line : read(record).split('\n')) {
            if (line.isEmpty()) continue;
            QStringList words;
            for (const QByteArray& word : line.split('\0')) words << QString::fromUtf8(word);
            words.removeLast();  // after the last NUL
            out << words;
        }
        return out;
    }

    // A new loader on each call gives a site that has no driver remembered from earlier calls.
    // Tests that check such memory must hold on to one site.
    std::shared_ptr<TessikSite> blog() { return TessikSiteLoader().findSiteNamed("my blog"); }

    QString record;
    QString parked;
};

TEST_F(ToolStandIn, ActionsPassEveryOutsideTextAsOneArgument) {
    auto site = blog();
    ASSERT_TRUE(site);
    const QString cwd = "cwd=" + parked + "my blog";
    // Each action is waited for before the next starts; otherwise the runs could be recorded in
    // any order and the list below could not be compared by position.
    std::string output = captured([&] {
        site->isolate("8.3").waitForFinished();
        site->unisolate().waitForFinished();
        site->link("other 'name' \"q\" $(id)", true).waitForFinished();
        site->link("plain", false).waitForFinished();
        site->unlink().waitForFinished();
        site->isolateNode("v20.11.0").waitForFinished();
        site->unisolateNode().waitForFinished();
        site->secure().waitForFinished();
        site->unsecure().waitForFinished();
    });
    // Free text follows "--" or is bound to "--site=", so it cannot be read as an option. The
    // quotes and "$(id)" arrive unchanged, which shows that no shell reads them. The two Node
    // actions pass no name, so only the working folder tells which site is meant.
    EXPECT_EQ(runs(), (QList<QStringList>{
                          {cwd, "isolate", "8.3", "--site=my blog"},
                          {cwd, "unisolate", "--site=my blog"},
                          {cwd, "link", "--secure", "--", "other 'name' \"q\" $(id)"},
                          {cwd, "link", "--", "plain"},
                          {cwd, "unlink", "--", "my blog"},
                          {cwd, "isolate-node", "v20.11.0"},
                          {cwd, "unisolate-node"},
                          {cwd, "secure", "--", "my blog"},
                          {cwd, "unsecure", "--", "my blog"},
                      }));
    // The quiet form prints the tool's output and error text.
    EXPECT_NE(output.find("done isolate"), std::string::npos) << output;
    EXPECT_NE(output.find("to stderr"), std::string::npos) << output;
}

TEST_F(ToolStandIn, NamesAndVersionsTheToolCouldMisreadAreRefused) {
    // Builds a site directly instead of loading it, so a name such as ".." can be tried without a
    // folder of that name.
    auto make = [&](const QString& name) {
        return std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(parked + name + "/"), name, "",
                                            "http://" + name + ".test", parked + name + "/", "8.4");
    };
    // Both the site's own name and the value passed in are checked: the first four calls have an
    // unfit name, the other five an unfit argument.
    std::string output = captured([&] {
        make("-rf")->unlink().waitForFinished();
        make("--help")->secure().waitForFinished();
        make(".")->unsecure().waitForFinished();
        make("..")->isolate("8.3").waitForFinished();
        blog()->isolate("--all").waitForFinished();
        blog()->isolateNode("-v").waitForFinished();
        blog()->link("-x", false).waitForFinished();
        blog()->link("..", false).waitForFinished();
        blog()->link("", false).waitForFinished();
    });
    EXPECT_TRUE(runs().isEmpty());
    // One line for each of the nine refused calls, so no refusal is silent and none is reported
    // twice.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 9) << output;
    EXPECT_NE(output.find("Not running \"unlink\""), std::string::npos) << output;
    // A name that only contains a dash or dots is an ordinary name.
    mkdir(parked + "a-b..c");
    make("a-b..c")->unlink().waitForFinished();
    ASSERT_EQ(runs().size(), 1);
    EXPECT_EQ(runs()[0].last(), "a-b..c");
}

// The class name is what follows the last backslash inside the brackets. Finding it costs one run
// of the tool, and a second call must add none.
TEST_F(ToolStandIn, DriverIsTheBareClassNameKeptOnceFound) {
    qputenv("PLIX_TOOL_WHICH", "This site is served by [Plix\\Drivers\\Specific\\QuandorTessikDriver].");
    auto site = blog();
    EXPECT_EQ(site->driver(), "QuandorTessikDriver");
    EXPECT_EQ(site->driver(), "QuandorTessikDriver");
    ASSERT_EQ(runs().size(), 1);
    EXPECT_EQ(runs()[0], (QStringList{"cwd=" + parked + "my blog", "which"}));

    // reload forgets it.
    qputenv("PLIX_TOOL_WHICH", "[A] and [B\\WordPressTessikDriver]");
    site->reload();
    // The match goes from the first "[" to the last "]", giving "A] and [B\WordPressTessikDriver",
    // and the part after the last backslash is kept. Stopping at the first "]" would give "A".
    EXPECT_EQ(site->driver(), "WordPressTessikDriver");  // to the last "]" of the line

    qputenv("PLIX_TOOL_WHICH", "No driver found.");
    auto other = blog();
    EXPECT_EQ(other->driver(), "");
    EXPECT_EQ(other->driver(), "");
    // One run for the first driver, one after the reload and two for the site without a driver
    // make four. An empty result is not remembered, so a driver that becomes available later can
    // still be found.
    EXPECT_EQ(runs().size(), 4);  // asked again after an empty answer

    // A compiled app is told by its folder, without the tool.
    write(parked + "rusty/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    auto rusty = TessikSiteLoader().findSiteNamed("rusty");
    ASSERT_TRUE(rusty->appServerSite());
    // The directory drops the trailing "/" that the site's path carries.
    EXPECT_EQ(rusty->appServerSite()->directory, parked + "rusty");
    EXPECT_EQ(rusty->driver(), "Rust");
    EXPECT_EQ(runs().size(), 4);
    EXPECT_FALSE(blog()->appServerSite());
}

// Callers get an object in every case: an array, a bare string, broken JSON and an empty answer
// all become an empty one.
TEST_F(ToolStandIn, SiteInformationIsTheToolsJsonObject) {
    qputenv("PLIX_TOOL_INFO", R"({"php": "8.4", "paths": {"root": "/x"}, "tls": true})");
    auto info = blog()->siteInformation().result();
    EXPECT_EQ(info, platform::json::parse(R"({"php": "8.4", "paths": {"root": "/x"}, "tls": true})"));
    ASSERT_EQ(runs().size(), 1);
    // The folder is passed with its trailing "/", while the working folder is recorded without it.
    EXPECT_EQ(runs()[0], (QStringList{"cwd=" + parked + "my blog", "site-information", parked + "my blog/"}));
    for (const char* answer : {"[1, 2]", "\"text\"", "not json", ""}) {
        qputenv("PLIX_TOOL_INFO", answer);
        EXPECT_EQ(blog()->siteInformation().result(), platform::json::Value::object()) << answer;
    }
}

TEST_F(ToolStandIn, MissingToolOrFolderLeavesTheSiteAsItWas) {
    // Loaded while the folder still exists, because a later listing would no longer contain it.
    auto site = blog();
    QDir(parked + "my blog").removeRecursively();
    site->unlink().waitForFinished();
    // The tool is still in place here, so the missing folder alone prevents the run.
    EXPECT_TRUE(runs().isEmpty());
    QFile::remove(TessikSite::toolPath());
    // With the folder restored, the missing tool is the only cause left. That failure is printed,
    // and it still ends in a finished result rather than a wait without end.
    mkdir(parked + "my blog");
    std::string output = captured([&] { site->secure().waitForFinished(); });
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_NE(output.find("plix"), std::string::npos) << output;
    EXPECT_EQ(site->siteInformation().result(), platform::json::Value::object());
}

// The first two sites differ in certificate, address and PHP version and are still equal, so a
// reload does not change which site it is. The third differs only in its path. Equal sites must
// also hash alike, or sets would hold both.
TEST(TessikSite, IdentityIsPathAndName) {
    auto config = std::make_shared<SiteConfiguration>("/Users/ann/Plix/blog/");
    TessikSite a(config, "blog", "", "http://blog.test", "/Users/ann/Plix/blog/", "8.4");
    TessikSite b(config, "blog", "X", "https://blog.test", "/Users/ann/Plix/blog/", "8.3");
    TessikSite c(config, "blog", "", "http://blog.test", "/Users/ann/Plix/blog2/", "8.4");
    EXPECT_EQ(a.id(), "/Users/ann/Plix/blog/blog");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(qHash(a), qHash(b));
}

TEST(TessikSite, ReloadReadsCertificatesAndVersionsAgain) {
    const QString parked = tempDir("parked") + "/";
    mkdir(parked + "blog");
    write(siteTool() + "Certificates/blog.test.crt", "c");
    writeConfig({parked});
    platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
    auto site = TessikSiteLoader().findSiteNamed("blog");
    ASSERT_EQ(site->url(), "https://blog.test");

    // The signals are collected in one list, so their order is checked too: certificate, address,
    // then PHP version.
    QStringList changes;
    QObject::connect(site.get(), &TessikSite::securedChanged, [&](const QString& v) { changes << "secured=" + v; });
    QObject::connect(site.get(), &TessikSite::urlChanged, [&](const QString& v) { changes << "url=" + v; });
    QObject::connect(site.get(), &TessikSite::phpVersionChanged, [&](const QString& v) { changes << "php=" + v; });
    // The disk is changed while the site is alive; nothing may reach the site until reload is
    // called.
    QFile::remove(siteTool() + "Certificates/blog.test.crt");
    write(siteTool() + "Nginx/blog.test", "# ISOLATED_PHP_VERSION=82\n");
    site->reload();
    EXPECT_EQ(site->secured(), "");
    EXPECT_EQ(site->url(), "http://blog.test");
    EXPECT_EQ(site->phpVersion(), "8.2");
    EXPECT_EQ(changes, (QStringList{"secured=", "url=http://blog.test", "php=8.2"}));
    // Nothing changed on disk since the last reload, so no signal is sent and the count stays at
    // three.
    site->reload();
    EXPECT_EQ(changes.size(), 3);
}

TEST(TessikSite, NodeVersionsFromNvmrcOrTheDefault) {
    const QString folder = tempDir("node") + "/";
    TessikSite site(std::make_shared<SiteConfiguration>(folder), "node", "", "http://node.test", folder, "8.4");
    struct Case {
        QByteArray nvmrc;
        QString version;
        QString shortVersion;
    };
    // The short form drops a leading "v" and keeps the major number: "v18.19.0" gives "18". For
    // major 0 the minor number stays as well, so "0.10.48" gives "0.10". Text that is not a
    // number, such as "lts/iron", is kept whole, and the incomplete "v0" and "0." must not fail.
    // Surrounding spaces and line ends are removed first.
    for (const auto& c :
         {Case{"v18.19.0\n", "v18.19.0", "18"}, Case{"0.10.48", "0.10.48", "0.10"},
          Case{"  lts/iron \r\n", "lts/iron", "lts/iron"}, Case{"v0", "v0", "0"}, Case{"0.", "0.", "0."}}) {
        write(folder + ".nvmrc", c.nvmrc);
        EXPECT_EQ(site.nodeVersion(), c.version);
        EXPECT_EQ(site.nvmrcShortVersion(), c.shortVersion) << c.nvmrc.toStdString();
    }
    // The file takes precedence over the default, so it has to go before the default can show.
    QFile::remove(folder + ".nvmrc");
    AppState::shared().setDefaultNodeVersion("v22.1.0");
    EXPECT_EQ(site.nodeVersion(), "v22.1.0");
    EXPECT_EQ(site.nvmrcShortVersion(), "22");
}

TEST(TessikSite, DriverIconsAndEditorLinks) {
    EXPECT_EQ(driverIcon("QuandorTessikDriver"), (DriverIcon{DriverIcon::Kind::asset, "QuandorIcon"}));
    EXPECT_EQ(driverIcon("BedrockTessikDriver"), (DriverIcon{DriverIcon::Kind::asset, "BedrockIcon"}));
    EXPECT_EQ(driverIcon(""), (DriverIcon{DriverIcon::Kind::symbol, "questionmark.circle"}));
    // A driver without an icon of its own gets the same question mark as an empty one, though its
    // display name is still shown.
    EXPECT_EQ(driverIcon("Rust"), (DriverIcon{DriverIcon::Kind::symbol, "questionmark.circle"}));
    for (const auto& [driver, shown] :
         QList<std::pair<QString, QString>>{{"BasicWithPublicTessikDriver", "PHP (public)"},
                                            {"BasicTessikDriver", "PHP"},
                                            {"WordPressTessikDriver", "WordPress"},
                                            {"Rust", "Rust"}})
        EXPECT_EQ(driverDisplayName(driver), shown);

    const QString file = "/Users/a/app/routes/web.php";
    // An absent line and an empty one differ: "cursor" without a line ends at the file, while
    // "zed" with an empty line ends in ":".
    struct Case {
        std::optional<QString> ide;
        std::optional<QString> line;
        QString link;
    };
    // An unknown editor falls back on the phpstorm form. Names are compared with letter case, so
    // "VSCode" counts as unknown too.
    for (const auto& c :
         {Case{"phpstorm", "12", "phpstorm://open?file=" + file + "&line=12"},
          Case{"vscode", "12", "vscode://file/" + file + ":12"}, Case{"cursor", std::nullopt, "cursor://file/" + file},
          Case{"sublime", std::nullopt, "subl://open?url=file://" + file},
          Case{"emacs", "3", "emacs://open?url=file://" + file + "&line=3"},
          Case{"macvim", "3", "mvim://open?url=file://" + file + "&line=3"},
          Case{"zed", "", "zed://file/" + file + ":"}, Case{"nova", "12", "phpstorm://open?file=" + file + "&line=12"},
          Case{"VSCode", "1", "phpstorm://open?file=" + file + "&line=1"}}) {
        platform::UserDefaults::standard().set("default_ide", c.ide ? QVariant(*c.ide) : QVariant());
        EXPECT_EQ(IDEHelper::editorURL(file, c.line), c.link);
        // The desktop opener takes every editor's scheme: a link it lacked would start outside it.
        EXPECT_TRUE(IDEHelper::editorSchemes().contains(QUrl(c.link).scheme())) << c.link.toStdString();
    }
    // The cases above use seven different schemes, so this count also shows that the list holds no
    // further ones.
    EXPECT_EQ(IDEHelper::editorSchemes().size(), 7);
}

}  // namespace
}  // namespace plix
