/*
 * Sends site commands to a scripting server and checks the replies together with their effects
 * outside it. The command-line tool is replaced by a shell script that logs its runs, so a test
 * can see the exact working folder and arguments, or that nothing ran. SetUp puts the tool, the
 * configuration and the site list in place before it starts the server; tests then make sites as
 * plain folders below the parked folder. Window openings go to a recording shell and are awaited,
 * because they come after the reply. The last two tests check plain functions without a server.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/scripting/SiteCommands.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "app/shell/launchers/Terminal.h"
#include "app/shell/UrlRouting.h"
#include "app/shell/tests/RecordingShellActions.h"
#include "app/sites/TessikSite.h"
#include "platform/defaults/UserDefaults.h"

using namespace plix;
using namespace plix::scripttest;

namespace {

QString base() { return Paths::shared().baseDir; }

// Makes the parent folders first and replaces an existing file. A failed ASSERT_TRUE leaves just
// this helper: the failure is recorded, but the calling test goes on.
void write(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A file that cannot be opened reads as empty, so a record whose program has never run counts as
// no runs instead of an error.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every run of a recording program that has been written whole: its working folder, then its arguments.
QList<QStringList> runs(const QString& record) {
    QList<QStringList> out;
    // The split yields at least one piece even for an empty record, so the removal below has
    // something to take. A record of two ended runs and half of a third gives three pieces, and
    // two are kept.
    QList<QByteArray> ended = read(record).split('\x1e');
    ended.removeLast();  // a run still being written, or nothing
    for (const QByteArray& line : ended) {
        QStringList words;
        for (const QByteArray& word : line.split('\0')) words << QString::fromUtf8(word);
        // Each word is followed by a NUL, which leaves an empty piece at the end: "/p", NUL,
        // "secure", NUL splits into "/p", "secure" and an empty word. Dropping that one keeps
        // empty arguments in the middle intact.
        words.removeLast();
        out << words;
    }
    return out;
}

// Writes a program that appends its working folder and arguments, NUL-separated, to the record; a run ends with
// a record separator, since arguments may hold line feeds.
void writeRecorder(const QString& path, const QString& record) {
    // The braces put a whole run under one append redirection. The doubled backslashes leave \0
    // and \036 for the shell's printf to turn into bytes; octal 036 is the 0x1e that runs() splits
    // at. The record's path stands in single quotes, so it must not contain one.
    write(
        path,
        "#!/bin/sh\n{ printf '%s\\0' \"$PWD\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\036'; } >> '" +
            record.toUtf8() + "'\n",
        true);
}

class SiteCommands : public ScriptServerTest {
protected:
    // The record's path is written into the script, so it has to be known before writeRecorder.
    // The parked path ends in "/" because site names are appended to it directly. The recent site
    // and the default Node version are shared state and are set anew for each test. The server
    // starts last, when all that the commands read is there.
    void SetUp() override {
        toolRecord = QString::fromStdString(plix::testing::makeTempDir("tool")) + "/runs";
        writeRecorder(TessikSite::toolPath(), toolRecord);
        platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
        parked = QString::fromStdString(plix::testing::makeTempDir("parked")) + "/";
        TessikConfig config = TessikConfig::defaults();
        config.tld = "test";
        config.paths = {parked};
        write(base() + "/config/tessik/config.json", config.encode());
        write(base() + "/config/sites.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
        PlixConfig::update([](PlixConfig& c) { c.lastSite.reset(); });
        AppState::shared().setDefaultNodeVersion(QStringLiteral("v22.1.0"));
        startServer([this](platform::scripting::ScriptingServer& s) { registerSiteCommands(s, shell); });
    }
    // The base class goes first, while the tool and the configuration still exist. The site list
    // may stay, since the next SetUp overwrites it.
    void TearDown() override {
        ScriptServerTest::TearDown();
        QFile::remove(TessikSite::toolPath());
        QFile::remove(base() + "/config/tessik/config.json");
    }
    void makeSite(const QString& name) { ASSERT_TRUE(QDir().mkpath(parked + name)); }
    QList<QStringList> toolRuns() const { return runs(toolRecord); }

    plix::testing::RecordingShellActions shell;
    QString toolRecord;
    QString parked;
};

}  // namespace

TEST_F(SiteCommands, SiteActionRefusalsRunNothing) {
    makeSite("blog");
    // Shared by two rows below. Unlike the Node refusal, it lists the accepted versions and does
    // not repeat the input.
    const std::string php =
        "Invalid PHP version provided. Available versions are: 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4";
    struct Case {
        Json arguments;
        std::string message;
    };
    const std::vector<Case> table = {
        {Json(), "Missing arguments"},
        {Json::object(), "You must specify which site to perform an action on."},
        {{{"", 3}, {"action", "secure"}}, "You must specify which site to perform an action on."},
        {{{"", "blog"}}, "You must specify which action to perform."},
        {{{"", "blog"}, {"action", true}}, "You must specify which action to perform."},
        // The site comes first, whatever the action; names are exact.
        {{{"", "nope"}, {"action", "whatever"}}, "Site nope not found."},
        {{{"", "Blog"}, {"action", "secure"}}, "Site Blog not found."},
        {{{"", "blog "}, {"action", "secure"}}, "Site blog  not found."},
        {{{"", "blog"}, {"action", "Secure"}}, "Unknown action 'Secure'."},
        {{{"", "blog"}, {"action", "isolate"}}, "Missing PHP version for isolate."},
        {{{"", "blog"}, {"action", "isolate"}, {"php", 8.2}}, "Missing PHP version for isolate."},
        {{{"", "blog"}, {"action", "isolateNode"}}, "Missing Node version for isolateNode."},
        // Client input never reaches the tool unless it is a version the tool may be given.
        {{{"", "blog"}, {"action", "isolate"}, {"php", "8.2; touch x"}}, php},
        {{{"", "blog"}, {"action", "isolate"}, {"php", "--all"}}, php},
        {{{"", "blog"}, {"action", "isolateNode"}, {"node", "20; touch x"}},
         "Invalid Node version provided: 20; touch x"},
        {{{"", "blog"}, {"action", "isolateNode"}, {"node", "20\n"}}, "Invalid Node version provided: 20\n"},
        {{{"", "blog"}, {"action", "database"}}, "No database credentials found."},
    };
    for (const Case& c : table) expectError("PerformSiteActionCommand", c.arguments, 10, c.message);
    // Checked once after the whole table: the record only grows, so a run caused by any row would
    // still show here.
    EXPECT_TRUE(toolRuns().isEmpty()) << "the tool ran";
    // Two rows carry "touch x"; a shell running that text in the site's folder would leave this
    // file behind.
    EXPECT_FALSE(QFileInfo::exists(parked + "blog/x"));
}

// The site's name has a space, so a name split into two words on its way to the tool would show up
// in the record.
TEST_F(SiteCommands, SiteActionsAnswerTrueOnceTheToolHasEnded) {
    makeSite("my blog");
    const QString cwd = parked + "my blog";
    struct Case {
        Json arguments;
        QStringList run;
    };
    // The site reaches the tool in three ways: after "--" for secure and unsecure, as --site= for
    // isolate and unisolate, and through the working folder alone for the two Node actions. That
    // is why the working folder is compared for each row.
    const std::vector<Case> table = {
        {{{"action", "secure"}}, {"secure", "--", "my blog"}},
        {{{"action", "unsecure"}}, {"unsecure", "--", "my blog"}},
        {{{"action", "isolate"}, {"php", "8.3"}}, {"isolate", "8.3", "--site=my blog"}},
        {{{"action", "unisolate"}}, {"unisolate", "--site=my blog"}},
        {{{"action", "isolateNode"}, {"node", "v20.11"}}, {"isolate-node", "v20.11"}},
        {{{"action", "unisolateNode"}}, {"unisolate-node"}},
    };
    qsizetype expectedRuns = 0;
    for (const Case& c : table) {
        Json arguments = c.arguments;
        arguments[""] = "my blog";
        EXPECT_EQ(expectValue("PerformSiteActionCommand", arguments), Json("true")) << arguments.dump();
        // The answer comes after the tool's run, so the run is on record already.
        const auto recorded = toolRuns();
        // The record holds the runs of all rows so far, so each action must add exactly one. The
        // assertion also keeps last() from being called on an empty list.
        ASSERT_EQ(recorded.size(), ++expectedRuns) << arguments.dump();
        EXPECT_EQ(recorded.last(), QStringList{cwd} + c.run) << arguments.dump();
    }
    // A failing tool is the tool's own business: still "true".
    write(TessikSite::toolPath(), "#!/bin/sh\nexit 3\n", true);
    EXPECT_EQ(expectValue("PerformSiteActionCommand", {{"", "my blog"}, {"action", "secure"}}), Json("true"));
}

TEST_F(SiteCommands, GetSitesListsEverySiteWithItsFiles) {
    EXPECT_EQ(expectValue("GetSites", Json()), Json("[]"));
    makeSite("blog");
    makeSite("shop");
    write(parked + "blog/.env",
          "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=blog\nDB_USERNAME=root\nDB_PASSWORD=\n");
    // The line feed is not part of the version: the reply below has "20.11".
    write(parked + "blog/.nvmrc", "20.11\n");
    // The entry names the site by its path with the closing "/", and its favorite flag is false on
    // purpose: being listed is what makes the site a favorite.
    write(base() + "/config/sites.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>id</key><string>" +
              (parked + "blog/").toUtf8() + "</string><key>favorite</key><false/></dict></array></plist>");
    const Json reply = expectValue("GetSites", Json());
    ASSERT_TRUE(reply.is_string()) << "a JSON text, not a list";
    // The reply carries the .env text with its six line feeds, but JSON writes those as escapes. A
    // raw line feed could come only from indented output.
    EXPECT_EQ(reply.get<std::string>().find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(reply.get<std::string>().find("\\/"), std::string::npos) << "slashes as they are";
    const Json sites = Json::parse(reply.get<std::string>());
    ASSERT_EQ(sites.size(), 2u);
    // The checks by index need blog to be listed before shop.
    const Json& blog = sites[0];
    EXPECT_EQ(blog["site"], "blog");
    EXPECT_EQ(blog["url"], "http://blog.test");
    EXPECT_EQ(blog["secured"], "");
    EXPECT_EQ(blog["path"], (parked + "blog/").toStdString());
    // This is the activeVersion stored in SetUp.
    EXPECT_EQ(blog["phpVersion"], "8.4");
    EXPECT_EQ(blog["nodeVersion"], "20.11");
    EXPECT_EQ(blog["favorite"], true) << "an entry counts, whatever its flag";
    EXPECT_EQ(blog["hasDatabaseCredentials"], true);
    EXPECT_EQ(blog["env"], read(parked + "blog/.env").toStdString());
    const Json& shop = sites[1];
    EXPECT_EQ(shop["site"], "shop");
    EXPECT_EQ(shop["nodeVersion"], "v22.1.0") << "the default without .nvmrc";
    EXPECT_EQ(shop["favorite"], false);
    EXPECT_EQ(shop["hasDatabaseCredentials"], false);
    EXPECT_EQ(shop["env"], "");
}

TEST_F(SiteCommands, TheRecentSiteIsFoundByItsStoredPath) {
    makeSite("blog");
    EXPECT_EQ(expectValue("GetRecentSite", Json()), Json("{}"));
    // Stored without the "/" the site's path has: found, and answered as stored.
    PlixConfig::update([&](PlixConfig& c) { c.lastSite = parked + "blog"; });
    const Json reply = expectValue("GetRecentSite", Json());
    ASSERT_TRUE(reply.is_string());
    EXPECT_EQ(Json::parse(reply.get<std::string>()),
              (Json{{"path", (parked + "blog").toStdString()}, {"site", "blog"}, {"url", "http://blog.test"}}));
    // A stored path without a site behind it answers like no stored path at all.
    PlixConfig::update([&](PlixConfig& c) { c.lastSite = parked + "gone"; });
    EXPECT_EQ(expectValue("GetRecentSite", Json()), Json("{}"));

    // Here the value is an object itself, not a JSON text as in the two commands above.
    EXPECT_EQ(expectValue("GetTessikPathCommand", Json()),
              (Json{{"path", Paths::siteServerScriptPath().toStdString()}}));
}

TEST_F(SiteCommands, FoldersOpenInTheTerminalAndTheWindowsOnALaterTurn) {
    const std::vector<std::pair<std::string, std::string>> missing = {
        {"OpenIdeCommand", "Parameter missing. You have to specify a path that you want to open"},
        {"TerminalCommand", "Parameter missing. You have to specify which path to open terminal for"},
        {"GondalCommand", "Parameter missing. You have to specify which path to gondal with"},
    };
    // A missing argument and one of the wrong type get the same message.
    for (const auto& [command, message] : missing) {
        expectError(command, Json(), 10, message);
        expectError(command, {{"", 1}}, 10, message);
    }

    // The desktop's terminal, recording where it was started and what it was told.
    const QString bin = QString::fromStdString(plix::testing::makeTempDir("bin"));
    const QString record = bin + "/terminal-runs";
    writeRecorder(bin + "/x-terminal-emulator", record);
    const QByteArray path = qgetenv("PATH");
    // The recorder's folder goes to the front of PATH so that it is found before an installed
    // terminal. PATH belongs to the whole process, hence the saved value that is put back further
    // down.
    qputenv("PATH", bin.toUtf8() + ":" + path);
    // The quote, the spaces and the dollar sign would all be changed or misread if the path were
    // pasted into shell text.
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("it's a $dir"));
    EXPECT_TRUE(expectValue("TerminalCommand", {{"", folder.toStdString()}}).is_null());
    // The terminal runs as its own process and may write its record after the reply, so the test
    // polls for one complete run.
    ASSERT_TRUE(spinUntil([&] { return runs(record).size() == 1; }));
    // The first word is the working folder. After bash -c comes the script, then "_" as $0 and the
    // folder as $1, so the path reaches the script as data and not as part of its text.
    EXPECT_EQ(runs(record).first(), (QStringList{folder, "-e", "bash", "-c", Terminal::folderScript({}), "_", folder}));
    // Without the scratchpad app: the interactive shell in the terminal, with its banner.
    EXPECT_TRUE(expectValue("GondalCommand", {{"", folder.toStdString()}}).is_null());
    ASSERT_TRUE(spinUntil([&] { return runs(record).size() == 2; }));
    EXPECT_EQ(runs(record).last(), (QStringList{folder, "-e", "bash", "-c",
                                                Terminal::folderScript(Terminal::gondalCommand()), "_", folder}));
    // A terminal this desktop lacks opens nothing.
    platform::UserDefaults::standard().set(Terminal::defaultsKey, QStringLiteral("hyper"));
    EXPECT_TRUE(expectValue("TerminalCommand", {{"", folder.toStdString()}}).is_null());
    platform::UserDefaults::standard().remove(Terminal::defaultsKey);
    qputenv("PATH", path);

    // The reply goes first; the window follows on a later turn. A wizard given as text counts as absent.
    EXPECT_TRUE(expectValue("OpenSitesCommand", {{"wizard", true}}).is_null());
    EXPECT_TRUE(expectValue("OpenSitesCommand", {{"wizard", "true"}}).is_null());
    EXPECT_TRUE(expectValue("OpenSitesCommand", Json()).is_null());
    ASSERT_TRUE(spinUntil([&] { return shell.calls.size() == 3; }));
    EXPECT_EQ(shell.calls, (QStringList{"wizard <none>|<none>", "sites 1 0", "sites 1 0"}));
    // Still the two runs from before: the terminal set to "hyper" started nothing. Counting at the
    // very end gives a late start time to appear.
    EXPECT_EQ(runs(record).size(), 2);
}

// Accepted is an optional small "v" and one to three numbers joined by dots. The "20\n" row
// matters because a pattern ending in "$" can also match just before a final line feed.
TEST(ScriptNodeVersion, OnlyPlainVersionNumbersPass) {
    for (const char* good : {"20", "v20", "20.11", "v20.11.1", "0.12"}) EXPECT_TRUE(isScriptNodeVersion(good)) << good;
    for (const char* bad : {"", "v", "20.", "20.11.1.1", "lts/iron", "20 ", "-20", "20\n", "20;id", "V20"})
        EXPECT_FALSE(isScriptNodeVersion(bad)) << bad;
}

TEST(MarrowbyFolderURL, CarriesThePathAsBase64OfItsBytes) {
    EXPECT_EQ(Marrowby::folderURL("/Users/me/app"), "marrowby://?cwd=L1VzZXJzL21lL2FwcA==");
    // The letter is two bytes in UTF-8, c3 84, but a single one in Latin-1, so this fails if the
    // path is encoded in the wrong character set before Base64.
    EXPECT_EQ(Marrowby::folderURL(QStringLiteral("/tmp/Ä")),
              "marrowby://?cwd=" + QString::fromLatin1(QByteArray("/tmp/\xc3\x84").toBase64()));
}
