/*
 * Sends commands to the running application over its scripting socket and prints the answers as
 * sentences, tables or raw JSON. Handlers put their questions through ask, which yields either the
 * answer or an exit status whose message is already printed, so a handler returns that status
 * without printing more. Tables are collected in full before they are shown, so a question that
 * fails halfway leaves no partial table. The hash at the end ties the command words to the
 * handlers.
 */
#include "companions/plix/ScriptCommands.h"

#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "companions/plix/ApiClient.h"
#include "platform/json/BoundedParse.h"
#include "platform/scripting/ScriptingSocket.h"

namespace plix::tool {
namespace {

using platform::scripting::Json;

void out(const QString& text) { printText(text); }
// The number returned is the exit status, so a handler can end with it directly.
int fail(const QString& line) { return printFailure(line); }

// The answer, or the exit status after the failure has been printed.
std::expected<Json, int> ask(const char* command, Json arguments) {
    // An unset and an empty variable are treated alike: for user id 1000 the folder becomes
    // /run/user/1000.
    std::string runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
    const platform::scripting::ClientOptions options{platform::scripting::scriptingSocketPath(runtime), ::getuid(),
                                                     std::chrono::milliseconds(10000), true};
    auto answer = platform::scripting::sendScriptCommand(options, {command, std::move(arguments)});
    if (answer) return *answer;
    if (answer.error().kind == platform::scripting::ScriptingErrorKind::unreachable)
        return std::unexpected(fail(QStringLiteral("Plix is not running.")));
    // Here the application did answer, with a refusal, and its own message is printed unchanged.
    // The kinds left over go through describe behind a fixed prefix.
    if (answer.error().kind == platform::scripting::ScriptingErrorKind::scriptError)
        return std::unexpected(fail(QString::fromStdString(answer.error().script.errorMessage)));
    return std::unexpected(
        fail(QStringLiteral("Plix could not be asked: ") + QString::fromStdString(describe(answer.error()))));
}

// One pair inside double braces builds an object with a single member, not an array of two
// strings.
Json direct(const QString& text) { return Json{{"", text.toStdString()}}; }

// A missing field and one that is not a string both read as empty, so callers need no checks of
// their own and the table cell stays blank.
QString text(const Json& record, const char* key) {
    const auto value = record.find(key);
    return value != record.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// Without a word the command goes out for "all", so a bare "start" prints "Starting all." The
// sentence follows the answer, so a refused command never claims to have begun.
int serviceCommand(const char* command, const char* done, const ApiCommandLine& line) {
    const QString name = line.words.value(0, QStringLiteral("all"));
    auto answer = ask(command, direct(name));
    if (!answer) return answer.error();
    // "php" acts on the versions that have a pool, which the answer names.
    if (const auto versions = answer->is_object() ? answer->find("versions") : answer->end();
        name == QLatin1String("php") && versions != answer->end() && versions->is_array()) {
        // With versions 8.2 and 8.3 in the answer, "start php" prints "Starting PHP 8.2, 8.3.";
        // entries that are not strings are skipped.
        QStringList texts;
        for (const Json& version : *versions)
            if (version.is_string()) texts << QString::fromStdString(version.get<std::string>());
        out(QStringLiteral("%1 PHP %2.").arg(QLatin1String(done), texts.join(QStringLiteral(", "))));
        return 0;
    }
    out(QStringLiteral("%1 %2.").arg(QLatin1String(done), name));
    return 0;
}

int start(const ApiCommandLine& line) { return serviceCommand("StartServiceCommand", "Starting", line); }
int stop(const ApiCommandLine& line) { return serviceCommand("StopServiceCommand", "Stopping", line); }
int restart(const ApiCommandLine& line) { return serviceCommand("RestartServiceCommand", "Restarting", line); }

int phpInstall(const ApiCommandLine& line) {
    const QString version = line.words.value(0);
    // Plix refuses a version it does not offer before anything is said to be under way.
    auto installed = ask("GetInstalledPHPVersionCommand", direct(version));
    if (!installed) return installed.error();
    // The status decides only whether the progress line appears. The install command is sent
    // either way, also for a version that is already there.
    if (text(*installed, "status") != QLatin1String("installed"))
        out(QStringLiteral("Installing PHP %1…").arg(version));
    auto answer = ask("InstallPHPVersionCommand", direct(version));
    if (!answer) return answer.error();
    out(QStringLiteral("PHP %1 is installed.").arg(version));
    return 0;
}

int phpUse(const ApiCommandLine& line) {
    const QString version = line.words.value(0);
    auto answer = ask("SwitchPHPVersionCommand", direct(version));
    if (!answer) return answer.error();
    out(QStringLiteral("PHP %1 is now the global version.").arg(version));
    return 0;
}

// The table costs one request for the list, one for the global version and one more per listed
// version, so five versions take seven requests. With --json the first answer is printed and the
// others are not asked.
int phpList(const ApiCommandLine& line) {
    auto answer = ask("GetPHPVersionsCommand", Json());
    if (!answer) return answer.error();
    if (line.options.contains(QStringLiteral("json"))) {
        out(QString::fromStdString(answer->dump()));
        return 0;
    }
    auto active = ask("GetPHPVersionCommand", Json());
    if (!active) return active.error();
    const QString current = text(*active, "version");
    QList<QStringList> rows;
    // An answer without a versions array is no failure: the table is printed with its headings
    // alone.
    const auto versions = answer->find("versions");
    if (versions != answer->end() && versions->is_array()) {
        for (const Json& record : *versions) {
            const QString cycle = text(record, "cycle");
            // The record's "installed" names a recorded download; a version linked from the distribution has none,
            // so whether its binaries are there is asked apart.
            auto installed = ask("GetInstalledPHPVersionCommand", direct(cycle));
            if (!installed) return installed.error();
            // The cells stand in the order of the headings given to table below, so a new column
            // must be added in both places.
            rows << QStringList{
                cycle == current ? QStringLiteral("*") : QString(),
                cycle,
                text(*installed, "status") == QLatin1String("installed") ? QStringLiteral("yes") : QStringLiteral("no"),
                text(record, "latest"),
                text(record, "status"),
                text(record, "updateAvailable") == QLatin1String("true") ? QStringLiteral("yes") : QString()};
        }
    }
    out(table({"", "Version", "Installed", "Build", "Pool", "Update"}, rows));
    return 0;
}

// A linked site's path is its link among the site tool's sites: the table names the folder it serves.
QString siteFolder(const QString& path) {
    // With a trailing slash the path would name the folder behind the link, not the link itself,
    // so the slash is removed before the test.
    const QFileInfo entry(path.endsWith(u'/') ? path.chopped(1) : path);
    if (!entry.isSymLink()) return path;
    const QString folder = entry.symLinkTarget();
    // The slash is put back so that linked and unlinked sites look alike: a link to /home/me/blog
    // shows as /home/me/blog/.
    return folder.isEmpty() ? path : folder + u'/';
}

int sites(const ApiCommandLine& line) {
    auto answer = ask("GetSites", Json());
    if (!answer) return answer.error();
    // The answer is a JSON string whose content is itself JSON. That is why --json can print the
    // content as it came, while the table has to parse it a second time.
    if (!answer->is_string()) return fail(QStringLiteral("Plix's answer could not be read."));
    if (line.options.contains(QStringLiteral("json"))) {
        out(QString::fromStdString(answer->get<std::string>()));
        return 0;
    }
    // Text that cannot be parsed becomes a null value, which the array test then turns into the
    // failure message.
    const Json list = platform::json::parseBounded<Json>(answer->get<std::string>()).value_or(Json());
    if (!list.is_array()) return fail(QStringLiteral("Plix's answer could not be read."));
    QList<QStringList> rows;
    // Kept aside so that these lines come after the table.
    QStringList shadowed;
    for (const Json& site : list) {
        rows << QStringList{text(site, "site"), text(site, "url"), text(site, "phpVersion"), text(site, "nodeVersion"),
                            siteFolder(text(site, "path"))};
        // Folders whose names differ only by case share one address, which one of them serves.
        if (const QString by = text(site, "servedBy"); !by.isEmpty())
            shadowed << QStringLiteral("%1 is not served: %2 is %3.").arg(text(site, "site"), text(site, "url"), by);
    }
    // Beside another account's web server, these sites are this account's but nothing here serves them.
    if (auto listed = apiRequest(QStringLiteral("GET"), QStringLiteral("/cli/sites"));
        listed && listed->status == 200) {
        // The note is an extra: when the request fails or its status is not 200, the sites are
        // listed without it.
        const Json reply = platform::json::parseBounded<Json>(listed->body.toStdString()).value_or(Json());
        if (reply.is_object() && reply.contains("webServerNote") && reply["webServerNote"].is_string())
            out(QString::fromStdString(reply["webServerNote"].get<std::string>()));
    }
    out(table({"Site", "URL", "PHP", "Node", "Path"}, rows));
    for (const QString& line : shadowed) out(line);
    return 0;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The two
// numbers in each entry agree with its usage text as the fewest and most words: "restart" needs
// one, "start" may have none.
const QHash<QString, ApiCommand>& scriptCommands() {
    static const QHash<QString, ApiCommand> table{
        {"start", {{}, {}, 0, 1, "start [<service>|php|all]", start}},
        {"stop", {{}, {}, 0, 1, "stop [<service>|php|all]", stop}},
        {"restart", {{}, {}, 1, 1, "restart <service>", restart}},
        {"php:install", {{}, {}, 1, 1, "php:install <version>", phpInstall}},
        {"php:use", {{}, {}, 1, 1, "php:use <version>", phpUse}},
        {"php:list", {{"json"}, {}, 0, 0, "php:list [--json]", phpList}},
        {"sites", {{"json"}, {}, 0, 0, "sites [--json]", sites}},
    };
    return table;
}

}  // namespace plix::tool
