// The checks that guard a path, a command line or a configuration value take the whole text: a line feed at the
// end (which "$" lets through), a carriage return or a NUL never passes.
#include <gtest/gtest.h>

#include <functional>

#include "app/api/PhpDumpCapture.h"
#include "app/php/records/NodeInstallation.h"
#include "app/newsite/WizardViewModel.h"
#include "app/php/GoRuntime.h"
#include "app/php/PhpConfigManager.h"
#include "app/php/QuandorInstallerManager.h"
#include "app/services/StoredService.h"
#include "app/workspaces/WorkspaceServeResult.h"
#include "companions/plix/SiteDatabases.h"
#include "companions/plix/SiteNames.h"

namespace plix {
namespace {

// The web-server setting is taken unless it is refused, before any file is looked at.
bool nginxSettingTaken(const QString& directive, const QString& value) {
    ::testing::internal::CaptureStdout();
    // The refusal is observed through what is printed, so the output is captured around the call.
    // Reading it back on the next line also ends the capture, which has to happen before the next
    // one starts.
    PhpConfigManager::applyNginxDirective(directive, value);
    // The text must stay the same as the one PhpConfigManager prints, since its absence is what
    // counts as taken.
    return ::testing::internal::GetCapturedStdout().find("Refused the web-server setting") == std::string::npos;
}

// Runs one table of guards through the same three endings. A new guard needs just a row: a name, a
// valid text and a function that tells whether a text passes.
TEST(WholeTextGuards, ALineBreakOrNulAtTheEndNeverPasses) {
    struct Guard {
        const char* name;
        QString valid;
        std::function<bool(const QString&)> passes;
    };
    // Guards that report an error are negated and those that return a value are compared, so true
    // means accepted in each row. Where a guard takes two texts, the other is held at a valid
    // value: the directive is tried with "64M", the archive name with a checksum of 64 letters.
    const QList<Guard> guards{
        {"service version (a folder name)", "8.0.36", StoredService::isValidVersion},
        {"PHP limit (php.ini)", "128M", PhpConfigManager::isValidLimit},
        {"web-server size (nginx)", "64M",
         [](const QString& v) { return nginxSettingTaken("client_max_body_size", v); }},
        {"web-server directive (nginx)", "client_max_body_size",
         [](const QString& d) { return nginxSettingTaken(d, "64M"); }},
        {"repository short form (git)", "owner/shop",
         [](const QString& v) { return repositoryAddress(v).startsWith("https://"); }},
        {"release tag (download path)", "v0.5.0", QuandorInstallerManager::isUsableTag},
        {"bare path (php.ini)", "/opt/plix/dump-loader.php", [](const QString& v) { return phpIniPathValue(v) == v; }},
        {"Node release (archive path)", "v22.3.0", NodeInstallation::isNodeReleaseVersion},
        {"workspace host name", "shop.test", isWorkspaceHostName},
        {"database name (.env, SQL)", "shop_dev", [](const QString& v) { return !tool::databaseNameError(v); }},
        {"site host name (nginx)", "shop.local", [](const QString& v) { return !tool::hostNameError(v); }},
        {"PHP version (tool)", "8.2", [](const QString& v) { return tool::phpVersion(v).has_value(); }},
        {"Node version (tool)", "22.3", tool::isNodeVersion},
        {"Node alias (tool)", "lts/iron", tool::isNodeVersion},
        {"proxy target (nginx)", "http://127.0.0.1:8080/app", tool::isProxyTarget},
        {"Go archive name (download path)", "go1.22.5.linux-amd64.tar.gz",
         [](const QString& v) { return isUsableArchive(v, QString(64, QChar('a'))); }},
        {"Go archive checksum", QString(64, QChar('a')),
         [](const QString& v) { return isUsableArchive(QStringLiteral("go1.22.5.linux-amd64.tar.gz"), v); }},
    };
    for (const Guard& guard : guards) {
        SCOPED_TRACE(guard.name);
        // The valid text has to pass first; a guard that refused everything would otherwise
        // satisfy the checks below.
        EXPECT_TRUE(guard.passes(guard.valid));
        // The NUL is built from a QChar as a text of one character, so "8.0.36" grows from six
        // characters to seven and is not cut short. A failure prints the ending as its number, 10,
        // 13 or 0, as the character itself would not be visible.
        for (const QString& end : {QStringLiteral("\n"), QStringLiteral("\r"), QString(QChar(0))})
            EXPECT_FALSE(guard.passes(guard.valid + end))
                << guard.valid.toStdString() << " + " << int(end.front().unicode());
    }
}

}  // namespace
}  // namespace plix
