// What coding agents read of the running application through the product's MCP server: the served sites, the
// Insights tool's text for a named site (the same text the Studio's agent gets) and a site's log entries. Sites are
// read from disk on the worker thread; the capture switches on the main thread.
#include "app/api/CommandLineRoutes.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "app/api/ApiReplies.h"
#include "platform/dispatch/Dispatch.h"
#include "app/api/MailCLIQuery.h"
#include "app/foundation/AppState.h"
#include "app/base/TessikConfig.h"
#include "app/logs/LogReader.h"
#include "app/services/PrivilegedService.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsDumpTool.h"
#include "app/studio/host/StudioHost.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using Json = platform::json::Value;

std::string s(const QString& text) { return text.toStdString(); }

// A site as the Studio keys it: the name in lower case, without the top-level domain.
QString siteKey(QString name) {
    // The configured top-level domain is tried first and ".test" only when that one does not
    // match, so at most one ending goes. With the domain "local", both " Shop.LOCAL " and
    // "shop.test" become "shop". A text that is nothing but the ending comes out empty, which the
    // tool and log routes answer as a missing site.
    name = name.trimmed().toLower();
    const QString tld = '.' + TessikConfig::load().tld.toLower();
    if (name.endsWith(tld))
        name.chop(tld.size());
    else if (name.endsWith(QLatin1String(".test")))
        name.chop(5);
    return name;
}

// The folder of a site, workspaces first as the Studio sessions look them up; with its trailing "/".
std::optional<QString> siteFolder(const QString& key) {
    // A workspace without a path does not end the search: the key is then looked up among the
    // sites. The slash is added only when the workspace's path lacks it, while a site's path is
    // returned as it stands.
    if (auto workspace = WorkspaceRegistry::workspace(key); workspace && !workspace->path.isEmpty())
        return workspace->path.endsWith('/') ? workspace->path : workspace->path + '/';
    if (std::shared_ptr<TessikSite> site = findStudioSite(key)) return site->path();
    // No value means that neither lookup knows the key; the routes turn it into a 404 that names
    // the key.
    return std::nullopt;
}

// Either "id" or "name" of this object can be sent back as the "file" parameter of the logs route.
Json logFileObject(const LogFile& file) {
    return Json{{"id", s(file.id)}, {"name", s(file.name)}, {"path", s(file.path)}, {"size", file.size}};
}

// The entry's context as one text: a text context as it is, a structured one as compact JSON, an empty one as nothing.
QString contextText(const LogEntry& entry) {
    // The text context wins even when a structured one is there too. The structured one is
    // compared whole with the four empty spellings, so "[]" becomes an empty text while "[1]" is
    // passed on unchanged.
    if (!entry.stringContext.isEmpty()) return entry.stringContext;
    static const QStringList empty{QString(), QStringLiteral("null"), QStringLiteral("[]"), QStringLiteral("{}")};
    return empty.contains(entry.context) ? QString() : entry.context;
}

// "file" is null when the entry carries no file name, which a client can tell from an empty name;
// cliSiteLogs fills the name in itself when it reads a single file.
Json logEntryObject(const LogEntry& entry) {
    return Json{{"file", entry.fileName ? Json(s(*entry.fileName)) : Json(nullptr)},
                {"datetime", s(entry.datetime)},
                {"level", s(entry.level)},
                {"message", s(entry.message)},
                {"context", s(contextText(entry))}};
}

}  // namespace

void CommandLineRoutes::addRoutesOfAgents(const AddRoute& add) {
    add("GET", "/cli/sites", [this](Request& request) { return cliSites(request); });
    add("POST", "/cli/insights/tool", [this](Request& request) { return cliInsightsTool(request); });
    add("GET", "/cli/site/logs", [this](Request& request) { return cliSiteLogs(request); });
}

// The sites are loaded anew for each request, and linked sites appear as names only, not as nested
// records.
Response CommandLineRoutes::cliSites(Request&) {
    const QString tld = TessikConfig::load().tld;
    Json sites = Json::array();
    for (const std::shared_ptr<TessikSite>& site : TessikSiteLoader().allSites()) {
        Json links = Json::array();
        for (const std::shared_ptr<TessikSite>& link : site->links()) links.push_back(s(link->site()));
        // canonicalFilePath resolves symbolic links and gives an empty text for a path that does
        // not exist. So "path" is the site's path as recorded and "folder" the real directory
        // behind it, null when there is none.
        const QString folder = QFileInfo(site->path()).canonicalFilePath();
        sites.push_back(Json{{"name", s(site->site())},
                             {"host", s(site->site() + '.' + tld)},
                             {"url", s(site->url())},
                             {"secured", site->secured() == QLatin1String("X")},
                             {"phpVersion", s(site->phpVersion())},
                             {"path", s(site->path())},
                             {"folder", folder.isEmpty() ? Json(nullptr) : Json(s(folder))},
                             {"links", std::move(links)}});
    }
    Json reply{{"tld", s(tld)}, {"sites", std::move(sites)}};
    QString note;
    // The services callback may be unset, in which case the note stays empty. The block writes to
    // a local variable by reference, so it has to be the waiting kind of dispatch: the next
    // statement reads the note.
    if (c_.managedServices)
        platform::dispatch::mainSync(*c_.link.gate,
                                     [&] { note = webServerOfAnotherAccountNote(c_.managedServices()); });
    // The key is left out altogether when there is nothing to say, so clients must test for its
    // presence.
    if (!note.isEmpty()) reply["webServerNote"] = s(note);
    return api::cliReply(200, reply);
}

// The site is settled before anything else is read: an empty key ends in 400 and an unknown one in
// 404, so the tool is asked only with a key that has a folder.
Response CommandLineRoutes::cliInsightsTool(Request& request) {
    const Json body = api::jsonObject(request);
    const QString key = siteKey(api::textField(body, "site"));
    if (key.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    const std::optional<QString> folder = siteFolder(key);
    if (!folder) return api::cliError(404, key + QStringLiteral(" is not a site Plix manages."));
    // Both switches are copied in one block on the main thread, so they belong to the same moment,
    // and the tool then works on the copy without touching AppState itself.
    DevtoolsDumpTool::Capture capture;
    platform::dispatch::mainSync(*c_.link.gate, [&] {
        capture.intercepting = AppState::shared().interceptDumps();
        capture.cli = AppState::shared().watchViaCLI();
    });
    // Arguments that are missing or not an object, such as a list or a text, are replaced by an
    // empty object, so the tool is handed an object in every case.
    auto args = body.find("args");
    const auto answer =
        DevtoolsDumpTool::answer(s(key), s(*folder), args != body.end() && args->is_object() ? *args : Json::object(),
                                 capture, DevtoolsDumpStore::shared(), insights());
    // A refusal by the tool is answered as a bad request with the tool's own words, so the caller
    // can correct its arguments.
    if (!answer) return api::cliError(400, QString::fromStdString(answer.error()));
    return api::cliReply(200, Json{{"site", s(key)}, {"path", s(*folder)}, {"text", *answer}});
}

Response CommandLineRoutes::cliSiteError(Request& request) {
    const QString site = queryValue(request, "site");
    if (site.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    // A site Plix does not have is said to be one, as the logs and insights say it, instead of having no error.
    if (const QString key = siteKey(site); !siteFolder(key))
        return api::cliError(404, key + QStringLiteral(" is not a site Plix manages."));
    // Both halves stay empty when there is no Studio host, and the reply then has null for each
    // with status 200. The process routes differ here: they answer 503 without a host.
    std::pair<std::optional<Json>, std::optional<Json>> latest;
    if (std::shared_ptr<StudioHost> host = c_.studio.host) latest = host->latestSiteError(site);
    return api::cliReply(200, Json{{"site", s(site)},
                                   {"exception", latest.first.value_or(Json(nullptr))},
                                   {"context", latest.second.value_or(Json(nullptr))}});
}

// The filters are optional and the site is not. The reply lists all the site's log files even when
// "file" narrows the entries to one of them, so a client can choose another from the same answer.
Response CommandLineRoutes::cliSiteLogs(Request& request) {
    const QString key = siteKey(queryValue(request, "site"));
    if (key.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    const std::optional<QString> folder = siteFolder(key);
    if (!folder) return api::cliError(404, key + QStringLiteral(" is not a site Plix manages."));
    // A missing or unreadable limit counts as 50, and 0 or -5 is raised to 1. The clamp works on
    // the 64-bit value before the cast, so a huge number becomes the upper limit instead of
    // wrapping around in an int.
    const std::optional<qint64> asked = parseCLIInteger(queryValue(request, "limit"));
    const int limit = int(std::clamp<qint64>(asked.value_or(50), 1, acrossFilesEntryLimit));
    const QString fileName = queryValue(request, "file");
    const QString query = queryValue(request, "query");
    // Levels as the framework writes them ("ERROR,WARNING"), the reader comparing them exactly.
    const QString levels = queryValue(request, "levels").toUpper().remove(' ');

    // One text is shared by the readers below. It explains a failure when a reader returns no
    // value, and it can also travel beside entries in a successful reply.
    QString error;
    // No value means that the listing failed and ends in 503; an empty list is a normal answer for
    // a site without logs and goes on.
    const std::optional<QList<LogFile>> files = readLogFiles(*folder, &error);
    if (!files)
        return api::cliError(503, error.isEmpty() ? QStringLiteral("The site's logs could not be read.") : error);
    Json fileList = Json::array();
    for (const LogFile& file : *files) fileList.push_back(logFileObject(file));
    std::optional<LogEntriesReply> reply;
    if (!fileName.isEmpty()) {
        // The match is exact and case-sensitive, on name or id, and the first file in list order
        // wins when several fit.
        const auto file = std::find_if(files->begin(), files->end(),
                                       [&](const LogFile& f) { return f.name == fileName || f.id == fileName; });
        if (file == files->end())
            return api::cliError(404, QStringLiteral("%1 has no log file named %2.").arg(key, fileName));
        // The reader is asked by id, whichever of the two the client sent. The entries are then
        // stamped with the file's name, so "file" is filled here as well.
        reply = readLogEntries(*folder, file->id, 1, limit, query, levels, &error);
        if (reply)
            for (LogEntry& entry : reply->entries) entry.fileName = file->name;
    } else if (!files->isEmpty()) {
        reply = readLogEntriesAcrossFiles(*folder, *files, limit, query, levels, &error);
    } else {
        // A site without log files gets an empty reply, not an error; without this the check below
        // would answer 503.
        reply = LogEntriesReply{};
    }
    if (!reply) return api::cliError(503, error);
    Json entries = Json::array();
    // The second bound holds the answer to the limit even if a reader hands back more. "total" is
    // the reader's own figure and can be larger than the number of entries sent.
    for (qsizetype i = 0; i < reply->entries.size() && i < limit; ++i)
        entries.push_back(logEntryObject(reply->entries[i]));
    return api::cliReply(200, Json{{"site", s(key)},
                                   {"path", s(*folder)},
                                   {"files", std::move(fileList)},
                                   {"total", reply->total},
                                   {"entries", std::move(entries)},
                                   {"error", error.isEmpty() ? Json(nullptr) : Json(s(error))}});
}

}  // namespace plix
