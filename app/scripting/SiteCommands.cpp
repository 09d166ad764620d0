/*
 * Answers the script commands that list sites, look up the recent one, act on a named one and open
 * folders in other programs. Commands that scan for sites check their arguments first, suspend
 * themselves, and hand a worker a shared pointer to themselves, which keeps them alive until the
 * worker resumes them with a result or an error. The remaining ones act in place or queue their
 * work, and reply without waiting for its outcome. State that belongs to the main thread is read
 * before the hop to the worker. registerSiteCommands ties the classes to the names clients send
 * and hands the shell to the command that opens windows.
 */
#include "app/scripting/SiteCommands.h"

#include "app/php/records/NodeVersion.h"

#include <QRegularExpression>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/ResourceFiles.h"
#include "app/services/ExternalApp.h"
#include "app/shell/launchers/Terminal.h"
#include "app/shell/UrlRouting.h"
#include "app/sites/IDEHelper.h"
#include "app/sites/SiteConfiguration.h"
#include "app/sites/SiteDatabaseCredentials.h"
#include "app/sites/TessikSiteLoader.h"
#include "platform/dispatch/Dispatch.h"
#include "app/scripting/Logging.h"

namespace plix {

namespace {

// Compares the whole text with the catalogue's versions, without trimming or prefix matching:
// "8.3" passes if an entry reads exactly "8.3", while "8.3 " with a trailing blank does not.
bool isSupportedPhpVersion(const QString& text) {
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (version->version() == text) return true;
    return false;
}

// Built from the same catalogue that isSupportedPhpVersion searches, so the versions offered to
// the client are the ones that check accepts.
QString invalidPhpVersion() {
    QStringList versions;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) versions << version->version();
    return QStringLiteral("Invalid PHP version provided. Available versions are: ") +
           versions.join(QStringLiteral(", "));
}

// .nvmrc trimmed, else the application's default, read on the main thread before the scan.
QString nodeVersionAt(const QString& path, const QString& fallback) {
    // The file name is appended without a separator, so the path has to end in a slash. Trimming
    // turns "20" plus a newline into "20"; a file holding nothing but blanks gives an empty text,
    // not the fallback.
    if (auto text = readValidUtf8(path + QStringLiteral(".nvmrc"))) return text->trimmed();
    return fallback;
}

bool openEditorAt(const QString& path) { return IDEHelper::open(path); }

// Works in two stages: argument checks that can refuse at once, then a site lookup on a worker
// that continues in act. Once the command is suspended, a path through it has to end in
// resumeExecution, directly or through fail, or the client's request stays unanswered.
class PerformSiteActionCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The steps below and optionalText dereference the argument dictionary without asking
        // again, so its absence has to be refused here.
        if (!evaluatedArguments()) {
            setScriptError(kScriptArgumentError, QStringLiteral("Missing arguments"));
            return std::nullopt;
        }
        auto name = directText(QStringLiteral("You must specify which site to perform an action on."));
        if (!name) return std::nullopt;
        const ScriptJson& arguments = *evaluatedArguments();
        // A missing action and one that is not a string get the same refusal.
        const auto action = arguments.find("action");
        if (action == arguments.end() || !action->is_string()) {
            setScriptError(kScriptArgumentError, QStringLiteral("You must specify which action to perform."));
            return std::nullopt;
        }
        const QString actionName = QString::fromStdString(action->get<std::string>());
        // Read before the lookup but not judged yet: whether a version is required depends on the
        // action, so a "php" sent along with "secure" is ignored.
        const auto php = optionalText("php");
        const auto node = optionalText("node");
        // The lookup scans every parked folder: off the main thread.
        auto self = suspendExecution<PerformSiteActionCommand>();
        // The arguments are copied into the block, because this method has returned by the time
        // the worker runs.
        platform::dispatch::globalAsync([self, site = *name, actionName, php, node] {
            std::shared_ptr<TessikSite> found = TessikSiteLoader().findSiteNamed(site);
            if (!found) return self->fail(QStringLiteral("Site ") + site + QStringLiteral(" not found."));
            self->act(found, actionName, php, node);
        });
        // Not an answer: the command is suspended, and the worker's resumeExecution supplies the
        // reply.
        return std::nullopt;
    }

private:
    // A value of another type counts as absent. A client that sends the number 8.3 instead of the
    // text "8.3" with "isolate" is therefore told that the PHP version is missing.
    std::optional<QString> optionalText(const char* key) const {
        const ScriptJson& arguments = *evaluatedArguments();
        const auto value = arguments.find(key);
        if (value == arguments.end() || !value->is_string()) return std::nullopt;
        return QString::fromStdString(value->get<std::string>());
    }

    // For use after the suspension. The error has to be set before the command resumes, since
    // resuming without a value is what ends the request.
    void fail(const QString& message) {
        setScriptError(kScriptArgumentError, message);
        resumeExecution();
    }

    // On the worker that found the site.
    void act(const std::shared_ptr<TessikSite>& site, const QString& action, const std::optional<QString>& php,
             const std::optional<QString>& node) {
        // Holds the command for the continuation at the end, which runs after this method has
        // returned.
        auto self = std::static_pointer_cast<PerformSiteActionCommand>(shared_from_this());
        if (action == QLatin1String("ide")) {
            // The editor is opened on the main thread while the worker answers "true" at once, so
            // the reply does not tell whether it opened.
            platform::dispatch::mainAsync([site] { site->openInEditor(); });
            return resumeExecution(ScriptJson("true"));
        }
        if (action == QLatin1String("database")) {
            if (!openSiteDatabase(site->path())) return fail(QStringLiteral("No database credentials found."));
            return resumeExecution(ScriptJson("true"));
        }
        // Branches that start the site tool leave its future here; the others return. Nothing may
        // reach the continuation with the future still empty, because a default-constructed
        // QFuture counts as cancelled and its continuation would not run.
        QFuture<void> running;
        if (action == QLatin1String("secure")) {
            running = site->secure();
        } else if (action == QLatin1String("unsecure")) {
            running = site->unsecure();
        } else if (action == QLatin1String("isolate")) {
            // Absence is checked first because the next check dereferences the version.
            if (!php) return fail(QStringLiteral("Missing PHP version for isolate."));
            // The version reaches the site tool's command line: only a supported one goes.
            if (!isSupportedPhpVersion(*php)) return fail(invalidPhpVersion());
            running = site->isolate(*php);
        } else if (action == QLatin1String("unisolate")) {
            running = site->unisolate();
        } else if (action == QLatin1String("isolateNode")) {
            if (!node) return fail(QStringLiteral("Missing Node version for isolateNode."));
            // Unlike the PHP version, this one is checked by its form and not against a list, so
            // "v20.11" passes whether or not such a version is installed.
            if (!isScriptNodeVersion(*node)) return fail(QStringLiteral("Invalid Node version provided: ") + *node);
            running = site->isolateNode(*node);
        } else if (action == QLatin1String("unisolateNode")) {
            running = site->unisolateNode();
        } else {
            return fail(QStringLiteral("Unknown action '") + action + QStringLiteral("'."));
        }
        // The tool's outcome is its own to print; the client learns that it has finished.
        running.then([self, site] { self->resumeExecution(ScriptJson("true")); });
    }
};

// Opens the site wizard or the sites window, and replies without a value before the window is up.
class OpenSitesCommand : public ScriptCommand {
public:
    explicit OpenSitesCommand(ShellActions& shell) : shell_(shell) {}

    std::optional<ScriptJson> performDefaultImplementation() override {
        // Read now, while the arguments are at hand; without the flag the sites window opens.
        const bool wizard = flagArgument("wizard", false);
        // Captures the shell itself and not this command, which may be gone when the block runs.
        platform::dispatch::mainAsync([wizard, &shell = shell_] {
            if (wizard)
                shell.showSiteWizard(std::nullopt, std::nullopt);
            else
                shell.showSitesWindow(true, false);
        });
        return std::nullopt;
    }

private:
    ShellActions& shell_;
};

class OpenIdeCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto path = directText(QStringLiteral("Parameter missing. You have to specify a path that you want to open"));
        if (!path) return std::nullopt;
        // noquote logs the path as it stands, without the quotes and escapes that Qt's debug
        // output adds to a QString.
        qCInfo(lcScripting).noquote() << *path;
        openEditorAt(*path);
        return std::nullopt;
    }
};

class TerminalCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto path =
            directText(QStringLiteral("Parameter missing. You have to specify which path to open terminal for"));
        if (!path) return std::nullopt;
        Terminal::open(*path);
        return std::nullopt;
    }
};

// Replies before the app has been asked, so the client learns nothing about whether it opened.
class GondalCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto path = directText(QStringLiteral("Parameter missing. You have to specify which path to gondal with"));
        if (!path) return std::nullopt;
        // Asking the desktop for the scratchpad app's handler runs a program: not on the main thread.
        platform::dispatch::globalAsync([path = *path] { Marrowby::open(path); });
        return std::nullopt;
    }
};

// Lists the sites as one JSON text. The lookup and the file reads for each site run on a worker
// while the command is suspended.
class GetSites : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto self = suspendExecution();
        const QString defaultNode = AppState::shared().defaultNodeVersion();
        platform::dispatch::globalAsync([self, defaultNode] {
            const TessikSiteLoader::Sites sites = TessikSiteLoader().allSites();
            // Loaded once for the whole list, so that the sites are compared with the same set of
            // configurations.
            const SiteConfigurations configurations = loadSiteConfigurations();
            ScriptJson entries = ScriptJson::array();
            for (const auto& site : sites) {
                const QString path = site->path();
                // A file that cannot be read as UTF-8 text gives an empty text, so the "env" key
                // is present for each site and holds a string.
                const QString env = readValidUtf8(path + QStringLiteral(".env")).value_or(QString());
                // A site is a favorite when a stored configuration's id equals its path character
                // for character; a path that differs by a trailing slash does not count.
                bool favorite = false;
                for (const auto& configuration : configurations) {
                    if (configuration->id() == path) {
                        favorite = true;
                        break;
                    }
                }
                entries.push_back(ScriptJson{{"site", site->site().toStdString()},
                                             {"secured", site->secured().toStdString()},
                                             {"url", site->url().toStdString()},
                                             {"path", path.toStdString()},
                                             {"phpVersion", site->phpVersion().toStdString()},
                                             {"nodeVersion", nodeVersionAt(path, defaultNode).toStdString()},
                                             {"favorite", favorite},
                                             {"hasDatabaseCredentials", readSiteDatabaseCredentials(path).has_value()},
                                             {"env", env.toStdString()},
                                             {"servedBy", site->servedBy().toStdString()}});
            }
            // The array travels as text inside a JSON string, so the client has to parse the reply
            // a second time.
            self->resumeExecution(ScriptJson(scriptJsonText(entries).toStdString()));
        });
        return std::nullopt;
    }
};

// Answers the text "{}" both when no last site is recorded and when the recorded path no longer
// leads to a site, so a client need not tell the two apart.
class GetRecentSite : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        const std::optional<QString> last = PlixConfig::load().lastSite;
        // Answered without suspending, since there is nothing to look up.
        if (!last) return ScriptJson("{}");
        auto self = suspendExecution();
        platform::dispatch::globalAsync([self, last = *last] {
            std::shared_ptr<TessikSite> site = TessikSiteLoader().findSiteAtPath(last);
            if (!site) return self->resumeExecution(ScriptJson("{}"));
            const ScriptJson entry{
                {"path", last.toStdString()}, {"site", site->site().toStdString()}, {"url", site->url().toStdString()}};
            self->resumeExecution(ScriptJson(scriptJsonText(entry).toStdString()));
        });
        return std::nullopt;
    }
};

// Replies with a real object, unlike GetSites and GetRecentSite, whose replies are strings holding
// JSON.
class GetTessikPathCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        return ScriptJson{{"path", Paths::siteServerScriptPath().toStdString()}};
    }
};

}  // namespace

bool isScriptNodeVersion(const QString& text) { return isNodeVersionText(text); }

void registerSiteCommands(platform::scripting::ScriptingServer& server, ShellActions& shell) {
    registerScriptCommand<PerformSiteActionCommand>(server, "PerformSiteActionCommand");
    // std::ref passes the shell on as a reference, so the command is made with the delegate itself
    // and not with a copy.
    registerScriptCommandWith<OpenSitesCommand>(server, "OpenSitesCommand", std::ref(shell));
    registerScriptCommand<OpenIdeCommand>(server, "OpenIdeCommand");
    registerScriptCommand<TerminalCommand>(server, "TerminalCommand");
    registerScriptCommand<GetSites>(server, "GetSites");
    registerScriptCommand<GetRecentSite>(server, "GetRecentSite");
    registerScriptCommand<GetTessikPathCommand>(server, "GetTessikPathCommand");
    registerScriptCommand<GondalCommand>(server, "GondalCommand");
}

}  // namespace plix
