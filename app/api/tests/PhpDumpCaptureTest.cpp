// The capture set-up on copies of Debian's own php.ini, checked with the real php8.2.
#include "app/api/PhpDumpCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/foundation/ServiceRestarter.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/services/Mailservice.h"
#include "app/api/tests/ApiTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"

namespace {

using plix::testing::readFile;
using plix::testing::writeFile;

struct PhpDumpCaptureTest : ::testing::Test, plix::ServiceRestarter {
    // Stands for the services: records the restarts asked for.
    bool restartServiceForcibly(const QString& name) override {
        restarts.append(name);
        return true;
    }
    plix::apitest::RestoredSettings restoredSettings;  // first made, last gone
    QString resources;
    QString ini;
    QStringList restarts;

    void SetUp() override {
        if (!QFile::exists(PLIX_PHP_BINARY) || !QFile::exists(PLIX_PHP_FPM))
            PLIX_SKIP_MISSING_PROGRAM() << "php8.2 is not installed";
        resources = QString::fromStdString(plix::testing::makeTempDir("resources"));
        qputenv("PLIX_RESOURCES_DIR", resources.toUtf8());
        QDir().mkpath(resources + "/tessik");
        writeFile((resources + "/tessik/dump-loader.php").toStdString(), "<?php echo \"loader ran\\n\";\n");
        // PHP 8.2 counts as installed when both binaries are in the bin folder.
        QString bin = plix::Paths::ensuredFolder("bin", plix::Paths::shared().baseDir);
        QFile::link(PLIX_PHP_BINARY, bin + "php82");
        QFile::link(PLIX_PHP_FPM, bin + "php82-fpm");
        plix::PhpVersion* php82 = nullptr;
        for (auto* v : plix::RuntimeCatalogue::phpVersions())
            if (v->version() == "8.2") php82 = v;
        ini = plix::phpIniPath(*php82);
        QFile::remove(ini);
        ASSERT_TRUE(QFile::copy(PLIX_DEBIAN_PHP_INI, ini));
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    }

    void installExtensionBuild() {
        QDir().mkpath(resources + "/plix-ext");
        ASSERT_TRUE(QFile::link(PLIX_PHPEXT_MODULE, plix::extensionBuildPath("82")));
    }
    QString loader() const { return resources + "/tessik/dump-loader.php"; }
    std::string text() const { return readFile(ini.toStdString()); }

    // What php8.2 itself reads from the file.
    QString php(const QStringList& arguments) {
        QProcess process;
        process.start(PLIX_PHP_BINARY, QStringList{"-c", ini} + arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString iniGet(const QString& key) { return php({"-r", "echo ini_get('" + key + "');"}); }
    // A key PHP has no setting for is still read from the file.
    QString cfgVar(const QString& key) { return php({"-r", "echo get_cfg_var('" + key + "');"}); }
};

TEST_F(PhpDumpCaptureTest, FirstRunSetsLoaderAndExtensionAndASecondRunChangesNothing) {
    installExtensionBuild();
    plix::configurePhpDumpCapture(*this);
    EXPECT_EQ(iniGet("auto_prepend_file"), loader());
    EXPECT_EQ(php({"-r", "echo extension_loaded('plix') ? 'yes' : 'no';"}), "yes");
    EXPECT_EQ(cfgVar("plix_auto_prepend_file"), "");
    EXPECT_EQ(text().find("plix_auto_prepend_file"), std::string::npos);
    // The loader runs before a script.
    std::string script = plix::testing::makeTempDir("script") + "/index.php";
    writeFile(script, "<?php echo \"script ran\\n\";");
    EXPECT_EQ(php({QString::fromStdString(script)}), "loader ran\nscript ran");
    EXPECT_EQ(restarts, QStringList{"FPM-8.2"});
    // mail() runs the mail companion's sendmail mode.
    EXPECT_EQ(iniGet("sendmail_path"), plix::Mailservice::sendmailCommand());
    EXPECT_TRUE(
        plix::Mailservice::sendmailCommand().startsWith("'" + plix::Mailservice::executablePath() + "' --sendmail "));

    const std::string once = text();
    restarts.clear();
    plix::configurePhpDumpCapture(*this);
    EXPECT_EQ(text(), once);
    EXPECT_TRUE(restarts.isEmpty());
}

TEST_F(PhpDumpCaptureTest, AUsersOwnPrependFileIsKeptAndAnOlderLoaderPathReplaced) {
    struct Case {
        QString before;
        QString keptAside;  // plix_auto_prepend_file afterwards
    } cases[] = {
        {"/home/dev/prepend.php", "/home/dev/prepend.php"},
        {"/opt/OldPlix/share/plix/tessik/dump-loader.php", ""},
    };
    const std::string original = readFile(ini.toStdString());
    for (const auto& c : cases) {
        std::string edited = original;
        auto at = edited.find("\nauto_prepend_file =");
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, std::string("\nauto_prepend_file =").size(),
                       "\nauto_prepend_file = " + c.before.toStdString());
        writeFile(ini.toStdString(), edited);
        restarts.clear();
        plix::configurePhpDumpCapture(*this);
        EXPECT_EQ(iniGet("auto_prepend_file"), loader()) << c.before.toStdString();
        EXPECT_EQ(cfgVar("plix_auto_prepend_file"), c.keptAside) << c.before.toStdString();
        EXPECT_EQ(restarts, QStringList{"FPM-8.2"});
    }
}

TEST_F(PhpDumpCaptureTest, AUsersOwnSendmailProgramIsKeptAndAnOlderOneOfOursReplaced) {
    const QString ours = plix::Mailservice::sendmailCommand();
    const struct {
        QString before, after;
    } cases[] = {
        {"/usr/sbin/sendmail -t -i", "/usr/sbin/sendmail -t -i"},
        {"'/old/base/bin/tools/mailserver' --sendmail -t -i", ours},
    };
    const std::string original = readFile(ini.toStdString());
    for (const auto& c : cases) {
        writeFile(ini.toStdString(), original + "\nsendmail_path = \"" + c.before.toStdString() + "\"\n");
        plix::configurePhpDumpCapture(*this);
        EXPECT_EQ(iniGet("sendmail_path"), c.after);
    }
}

TEST_F(PhpDumpCaptureTest, TheExtensionLineNamesThisMachinesBuildOnlyWhenItExists) {
    // Without the build no line is written; the loader is set all the same.
    plix::configurePhpDumpCapture(*this);
    EXPECT_EQ(text().find("extension=" + resources.toStdString()), std::string::npos);
    EXPECT_EQ(iniGet("auto_prepend_file"), loader());

    installExtensionBuild();
    const std::string build = plix::extensionBuildPath("82").toStdString();
    EXPECT_NE(build.find("/plix-ext/plix-82-"), std::string::npos);
    struct Case {
        std::string extra;  // lines put at the end first
        std::string absent;  // text that must be gone afterwards
    } cases[] = {
        {"\n;extension=" + build, ""},  // a comment does not count
        {"\nextension=/opt/OldPlix/share/plix/plix-ext/plix-82-arm64.so", "OldPlix"},  // older build replaced
        {"\nextension=" + build + "\nextension=" + build, ""},  // two become one
    };
    std::string base = text();
    base = base.substr(0, base.find("\nextension=" + build));
    for (const auto& c : cases) {
        writeFile(ini.toStdString(), base + c.extra);
        plix::configurePhpDumpCapture(*this);
        std::string after = text();
        std::size_t active = 0;
        for (std::size_t at = after.find("\nextension=" + build); at != std::string::npos;
             at = after.find("\nextension=" + build, at + 1))
            ++active;
        EXPECT_EQ(active, 1u) << c.extra;
        if (!c.absent.empty()) {
            EXPECT_EQ(after.find(c.absent), std::string::npos) << c.extra;
        }
        EXPECT_EQ(php({"-r", "echo extension_loaded('plix') ? 'yes' : 'no';"}), "yes") << c.extra;
    }
}

// The extension line is written as every other pass writes the file: CR LF ends kept, the line where PHP reads it
// for every script (before a last [PATH=…] section), every other byte as it was.
TEST_F(PhpDumpCaptureTest, TheExtensionLineGoesWherePhpReadsItAndOtherBytesStay) {
    installExtensionBuild();
    const std::string build = plix::extensionBuildPath("82").toStdString();
    const std::string head = "[PHP]\r\nmemory_limit = 128M ; caf\xC3\xA9\r\n";
    const std::string scoped = "[PATH=/srv/legacy]\r\nmemory_limit = 64M\r\n";
    writeFile(ini.toStdString(), head + "extension=/opt/Old/plix-ext/plix-82-arm64.so\r\n" + scoped);
    plix::configurePhpDumpCapture(*this);
    std::string after = text();
    EXPECT_EQ(after.substr(0, head.size()), head);
    EXPECT_NE(after.find("\r\nextension=" + build + "\r\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("Old"), std::string::npos) << after;
    EXPECT_EQ(after.substr(after.size() - scoped.size()), scoped) << after;
    EXPECT_EQ(php({"-r", "echo extension_loaded('plix') ? 'yes' : 'no';"}), "yes");

    // Missing, it goes before the scoped section, not into it.
    writeFile(ini.toStdString(), head + scoped);
    plix::configurePhpDumpCapture(*this);
    after = text();
    EXPECT_LT(after.find("extension=" + build), after.find("[PATH=")) << after;
    EXPECT_EQ(after.find('\n', after.find("extension=" + build)) - 1,
              after.find('\r', after.find("extension=" + build)))
        << "the file's own line ends";
    EXPECT_EQ(php({"-r", "echo extension_loaded('plix') ? 'yes' : 'no';"}), "yes");
}

// A last line whose "$\" takes its line end as text: the lines the capture adds stay lines of their own, and PHP
// loads the extension and reads that value as before.
TEST_F(PhpDumpCaptureTest, ALastValueEndingInDollarBackslashTakesNoAddedLineIn) {
    installExtensionBuild();
    writeFile(ini.toStdString(), "[PHP]\nerror_log = C:\\php\\x$\\\n");
    const QString before = cfgVar("error_log");
    ASSERT_EQ(before, "C:\\php\\x$\\") << "PHP reads the value (its line end trimmed on output)";
    plix::configurePhpDumpCapture(*this);
    EXPECT_EQ(php({"-r", "echo extension_loaded('plix') ? 'yes' : 'no';"}), "yes") << text();
    EXPECT_EQ(iniGet("auto_prepend_file"), loader()) << text();
    EXPECT_EQ(cfgVar("error_log"), before) << text();
}

TEST_F(PhpDumpCaptureTest, AnUnreadableFileIsPassedOverWithoutRestart) {
    QFile::remove(ini);
    QDir().mkpath(ini);  // a folder where the file should be
    plix::configurePhpDumpCapture(*this);
    EXPECT_TRUE(restarts.isEmpty());
}

}  // namespace
