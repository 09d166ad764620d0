#include "companions/plix/WorkspaceCommands.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml.h>

#include "app/base/OwnFiles.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/workspaces/WorkspaceMergeGit.h"
#include "companions/plix/AtomicFile.h"
#include "platform/json/BoundedParse.h"
#include "companions/plix/PlixTool.h"
#include "companions/plix/SiteDatabases.h"
#include "companions/plix/SiteNames.h"

namespace plix::tool {

namespace {

using Json = nlohmann::ordered_json;

void say(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The application reads standard output and takes the first "ERROR" line as the message.
int error(QString message) {
    message.replace('\n', ' ');
    say(QStringLiteral("ERROR ") + message);
    return 1;
}

struct Ran {
    bool ok = false;
    QByteArray output;
    QString failure;  // the last line of standard error, or why it did not run
};

// One program from an argument vector; an optional second one reads the first one's output (a dump into a client).
Ran runProgram(const QString& name, const QStringList& arguments, const QString& folder = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               QProcess* into = nullptr) {
    Ran ran;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        ran.failure = QStringLiteral("%1 is not installed").arg(name);
        return ran;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    if (into) {
        // The reader is set up unstarted: the pipe exists only when both start after it is laid.
        process.setStandardOutputProcess(into);
        into->start();
        if (!into->waitForStarted(30000)) {
            ran.failure = QStringLiteral("%1 could not be started").arg(into->program());
            return ran;
        }
    }
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        ran.failure = QStringLiteral("%1 could not be started").arg(name);
        return ran;
    }
    process.waitForFinished(-1);
    if (into) into->waitForFinished(-1);
    ran.output = into ? QByteArray() : process.readAllStandardOutput();
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (into) ran.ok = ran.ok && into->exitStatus() == QProcess::NormalExit && into->exitCode() == 0;
    if (!ran.ok) {
        const QString intoErrors = into ? QString::fromUtf8(into->readAllStandardError()).trimmed() : QString();
        const QString last = (intoErrors.isEmpty() ? errors : intoErrors).section('\n', -1).trimmed();
        ran.failure = last.isEmpty() ? QStringLiteral("%1 failed").arg(name) : last;
    }
    return ran;
}

Ran git(const QString& folder, const QStringList& arguments) {
    return runProgram(QStringLiteral("git"), QStringList{QStringLiteral("-C"), folder} + arguments);
}

// `git worktree list --porcelain` as one record per worktree: "path" and each attribute line's word and the rest
// ("branch", "HEAD", "detached", "prunable"); the main checkout first. None when git fails there. Read
// NUL-separated (-z), so that a folder's name is taken as it is, a line break in it included.
std::optional<QList<QHash<QString, QString>>> worktreeList(const QString& folder) {
    const Ran list = git(folder, {"worktree", "list", "--porcelain", "-z"});
    if (!list.ok) return std::nullopt;
    QList<QHash<QString, QString>> worktrees;
    for (const QByteArray& raw : list.output.split('\0')) {
        const QString entry = QString::fromUtf8(raw);
        if (entry.startsWith(QLatin1String("worktree ")))
            worktrees.append({{QStringLiteral("path"), entry.mid(9)}});
        else if (!worktrees.isEmpty() && !entry.isEmpty())
            worktrees.last().insert(entry.section(' ', 0, 0), entry.section(' ', 1));
    }
    return worktrees;
}

QString registryPath() { return TessikConfig::folder() + QStringLiteral("workspaces.json"); }
QString sitesFolder() { return Paths::ensuredFolder(QStringLiteral("Sites"), TessikConfig::folder()); }

// A registry that cannot be read is an error, never replaced by an empty one.
std::expected<Json, QString> loadRegistry() {
    QFile file(registryPath());
    if (!file.exists()) return Json{{"workspaces", Json::array()}};
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("%1 could not be read").arg(registryPath()));
    Json registry = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!registry.is_object())
        return std::unexpected(QStringLiteral("%1 is not a workspace registry").arg(registryPath()));
    if (!registry.contains("workspaces")) registry["workspaces"] = Json::array();
    if (!registry["workspaces"].is_array())
        return std::unexpected(QStringLiteral("%1 is not a workspace registry").arg(registryPath()));
    return registry;
}

std::optional<QString> saveRegistry(const Json& registry) {
    return writeFileAtomically(registryPath(), QByteArray::fromStdString(registry.dump(2)) + "\n");
}

QString text(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool pathTaken(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<QString> makeLink(const QString& target, const QString& link) {
    const QByteArray temporary = QFile::encodeName(link + ".new-" + QString::number(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), QFile::encodeName(link).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporary.constData());
        return QStringLiteral("The link %1 could not be made: %2").arg(link, reason);
    }
    return std::nullopt;
}

// "workspace: database:" of plix.local.yml, else of plix.yml; none when neither sets it.
std::optional<QString> projectDatabaseDefault(const QString& folder) {
    std::optional<QString> found;
    for (const char* name : {"plix.yml", "plix.local.yml"}) {
        QFile file(folder + "/" + QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) continue;
        const QByteArray bytes = file.readAll();
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) continue;
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     size_t(bytes.size()));
        yaml_document_t document;
        if (yaml_parser_load(&parser, &document)) {
            auto scalar = [](yaml_node_t* node) {
                return node && node->type == YAML_SCALAR_NODE
                           ? std::optional(QString::fromUtf8(reinterpret_cast<const char*>(node->data.scalar.value),
                                                             qsizetype(node->data.scalar.length)))
                           : std::nullopt;
            };
            auto lookup = [&](yaml_node_t* map, const char* key) -> yaml_node_t* {
                if (!map || map->type != YAML_MAPPING_NODE) return nullptr;
                yaml_node_t* value = nullptr;
                for (yaml_node_pair_t* pair = map->data.mapping.pairs.start; pair < map->data.mapping.pairs.top; ++pair)
                    if (scalar(yaml_document_get_node(&document, pair->key)) == QString::fromLatin1(key))
                        value = yaml_document_get_node(&document, pair->value);
                return value;
            };
            if (auto mode = scalar(lookup(lookup(yaml_document_get_root_node(&document), "workspace"), "database")))
                found = *mode;
            yaml_document_delete(&document);
        }
        yaml_parser_delete(&parser);
    }
    return found;
}

// The mode given, else the project's default, else "shared"; an error naming any other word.
std::expected<QString, QString> databaseMode(const QString& given, const QString& folder) {
    const QString mode = !given.isEmpty() ? given : projectDatabaseDefault(folder).value_or(QStringLiteral("shared"));
    if (mode != QLatin1String("shared") && mode != QLatin1String("empty") && mode != QLatin1String("clone"))
        return std::unexpected(QStringLiteral("\"%1\" is not a database mode (shared, empty or clone).").arg(mode));
    return mode;
}

// A MariaDB client option file holding the password, readable by us alone, so it never stands on a command line.
struct ClientOptions {
    QTemporaryFile file;
    bool write(const DatabaseServer& server) {
        file.setFileTemplate(QDir::tempPath() + QStringLiteral("/plix-client-XXXXXX.cnf"));
        if (!file.open()) return false;
        QString password = server.password;
        password.replace('\\', QStringLiteral("\\\\")).replace('"', QStringLiteral("\\\""));
        file.write(QStringLiteral("[client]\npassword=\"%1\"\n").arg(password).toUtf8());
        file.flush();
        return true;
    }
};

QStringList mysqlConnection(const DatabaseServer& server, const QString& options) {
    return {QStringLiteral("--defaults-extra-file=") + options, QStringLiteral("--host=") + server.host,
            QStringLiteral("--port=") + QString::number(server.port), QStringLiteral("--user=") + server.user,
            QStringLiteral("--protocol=TCP")};
}

QProcessEnvironment postgresEnvironment(const DatabaseServer& server) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), server.password);
    return environment;
}

QStringList postgresConnection(const DatabaseServer& server) {
    return {QStringLiteral("--host=") + server.host, QStringLiteral("--port=") + QString::number(server.port),
            QStringLiteral("--username=") + server.user, QStringLiteral("--no-password")};
}

// Copies the database `from` into the new database `to` on the same server with the server's own tools.
std::optional<QString> copyDatabase(const DatabaseServer& server, const QString& from, const QString& to) {
    QProcess client;
    if (server.kind == DatabaseServer::Kind::mysql) {
        ClientOptions options;
        if (!options.write(server)) return QStringLiteral("the client options could not be written");
        const QStringList connection = mysqlConnection(server, options.file.fileName());
        const QString dump = QStandardPaths::findExecutable(QStringLiteral("mariadb-dump")).isEmpty()
                                 ? QStringLiteral("mysqldump")
                                 : QStringLiteral("mariadb-dump");
        const QString load = QStandardPaths::findExecutable(QStringLiteral("mariadb")).isEmpty()
                                 ? QStringLiteral("mysql")
                                 : QStringLiteral("mariadb");
        const QString loader = QStandardPaths::findExecutable(load);
        if (loader.isEmpty()) return QStringLiteral("%1 is not installed").arg(load);
        client.setProgram(loader);
        client.setArguments(connection + QStringList{QStringLiteral("--database=") + to});
        Ran ran =
            runProgram(dump,
                       connection + QStringList{QStringLiteral("--single-transaction"), QStringLiteral("--routines"),
                                                QStringLiteral("--triggers"), QStringLiteral("--"), from},
                       {}, QProcessEnvironment::systemEnvironment(), &client);
        if (!ran.ok) return ran.failure;
        return std::nullopt;
    }
    const QString loader = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (loader.isEmpty()) return QStringLiteral("psql is not installed");
    client.setProcessEnvironment(postgresEnvironment(server));
    client.setProgram(loader);
    client.setArguments(postgresConnection(server) + QStringList{QStringLiteral("--quiet"),
                                                                 QStringLiteral("--set=ON_ERROR_STOP=1"),
                                                                 QStringLiteral("--dbname=") + to});
    Ran ran =
        runProgram(QStringLiteral("pg_dump"),
                   postgresConnection(server) + QStringList{QStringLiteral("--no-owner"), QStringLiteral("--no-acl"),
                                                            QStringLiteral("--dbname=") + from},
                   {}, postgresEnvironment(server), &client);
    if (!ran.ok) return ran.failure;
    return std::nullopt;
}

// Who asked: "inspector" and "mcp" set PLIX_WORKSPACE_SOURCE, the command line does not.
QString workspaceSource() {
    const QString source = qEnvironmentVariable("PLIX_WORKSPACE_SOURCE");
    return source.isEmpty() ? QStringLiteral("cli") : source;
}

// Steps already taken, undone in reverse when a later one fails.
class Undo {
public:
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void keep() { steps_.clear(); }
    ~Undo() {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    }

private:
    std::vector<std::function<void()>> steps_;
};

struct Database {
    QString mode, driver, name;
    QByteArray env;  // the workspace's .env, empty when the site has none
};

// The workspace's database for the mode, made on the parent's server or beside the worktree for SQLite.
std::expected<Database, QString> prepareDatabase(const QString& mode, const QString& parentFolder,
                                                 const QString& worktree, const QString& workspaceName, Undo& undo) {
    Database database{mode, {}, {}, {}};
    const auto env = readRegularFile(parentFolder + "/.env");
    if (!env) return std::unexpected(env.error());
    if (!*env) {
        if (mode == QLatin1String("shared")) return database;
        return std::unexpected(QStringLiteral("The site has no .env to take its database from."));
    }
    database.env = (*env)->bytes;
    const QMap<QString, QString> values = parseDotEnv(database.env);
    database.driver = values.value(QStringLiteral("DB_CONNECTION"));
    const QString current = values.value(QStringLiteral("DB_DATABASE"));
    if (database.driver == QLatin1String("sqlite")) {
        const QString source =
            QDir::isAbsolutePath(current)
                ? current
                : QDir(parentFolder).filePath(current.isEmpty() ? QStringLiteral("database/database.sqlite") : current);
        if (mode == QLatin1String("shared")) {
            // The worktree reaches the parent's file, not a copy that happens to share its relative path.
            auto edited = withDatabaseName(database.env, source);
            if (!edited) return std::unexpected(edited.error());
            database.env = *edited;
            return database;
        }
        const QString relative = QStringLiteral("database/") + workspaceName + QStringLiteral(".sqlite");
        const QString target = QDir(worktree).filePath(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (mode == QLatin1String("clone")) {
            if (!QFileInfo(source).isFile())
                return std::unexpected(QStringLiteral("The site's SQLite database %1 is not there.").arg(source));
            QFile::remove(target);
            if (!QFile::copy(source, target))
                return std::unexpected(QStringLiteral("%1 could not be copied.").arg(source));
        } else if (QFile file(target); !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return std::unexpected(QStringLiteral("%1 could not be made.").arg(target));
        }
        database.name = relative;
        auto edited = withDatabaseName(database.env, relative);
        if (!edited) return std::unexpected(edited.error());
        database.env = *edited;
        return database;
    }
    if (mode == QLatin1String("shared")) return database;
    auto server = databaseServer(values);
    if (!server) return std::unexpected(server.error());
    QString name = (current.isEmpty() ? QStringLiteral("workspace") : current) + QStringLiteral("_") + workspaceName;
    name.replace('-', '_');
    if (auto invalid = databaseNameError(name)) return std::unexpected(*invalid);
    if (const auto existing = listDatabases(*server); existing && existing->contains(name))
        return std::unexpected(QStringLiteral("The database %1 exists already.").arg(name));
    if (auto created = createDatabase(*server, name); !created) return std::unexpected(created.error());
    undo.add([server = *server, name] { (void)dropDatabase(server, name); });
    if (mode == QLatin1String("clone")) {
        if (current.isEmpty()) return std::unexpected(QStringLiteral("The site's .env names no database to copy."));
        if (auto failed = copyDatabase(*server, current, name))
            return std::unexpected(QStringLiteral("The database %1 could not be copied: %2").arg(current, *failed));
    }
    database.name = name;
    auto edited = withDatabaseName(database.env, name);
    if (!edited) return std::unexpected(edited.error());
    database.env = *edited;
    return database;
}

// A lease on the application's workspace engine for as long as the command works, so that the devtools sidecar
// stays up meanwhile; without a running application there is nothing to hold.
class WorkspaceLease {
public:
    WorkspaceLease() {
        const Json body{{"source", workspaceSource().toStdString()}};
        const auto reply = apiRequest(QStringLiteral("POST"), QStringLiteral("/workspaces/engine"),
                                      QByteArray::fromStdString(body.dump()));
        if (!reply || reply->status != 200) return;
        const Json answer = platform::json::parseBounded<Json>(reply->body.toStdString()).value_or(Json());
        if (answer.is_object() && answer.contains("lease") && answer["lease"].is_string())
            lease_ = answer["lease"].get<std::string>();
    }
    ~WorkspaceLease() {
        if (lease_.empty()) return;
        (void)apiRequest(QStringLiteral("POST"), QStringLiteral("/workspaces/engine/release"),
                         QByteArray::fromStdString(Json{{"lease", lease_}}.dump()));
    }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;

private:
    std::string lease_;
};

// Tells the application a workspace came or went; it counts the event.
void reportEvent(const char* event, const QString& database = {}) {
    Json body{{"event", event}, {"source", workspaceSource() == QLatin1String("mcp") ? "mcp" : "cli"}};
    if (!database.isEmpty()) body["database"] = database.toStdString();
    (void)apiRequest(QStringLiteral("POST"), QStringLiteral("/workspaces/event"),
                     QByteArray::fromStdString(body.dump()));
}

// Serves the checkout at the record's "path" as the site the record names: its database for the mode, its .env,
// the link in Sites/, and the record completed and added to the registry. Each step is undone when a later one
// fails; the caller keeps them once it is done.
std::expected<Json, QString> serveWorktree(Json record, const QString& mode, Json& registry, Undo& undo) {
    const QString site = text(record, "site"), path = text(record, "path"), parentPath = text(record, "parent_path");
    const QString link = sitesFolder() + site;
    if (pathTaken(link)) return std::unexpected(QStringLiteral("A site named %1 exists already.").arg(site));
    auto database = prepareDatabase(mode, parentPath, path, text(record, "name"), undo);
    if (!database) return std::unexpected(database.error());
    if (!database->env.isEmpty())
        if (auto failed = writeFileAtomically(path + "/.env", database->env, mode_t(0600)))
            return std::unexpected(*failed);
    if (auto failed = makeLink(path, link)) return std::unexpected(*failed);
    undo.add([link] { ::unlink(QFile::encodeName(link).constData()); });
    const QString url = QStringLiteral("http://%1.%2").arg(site, TessikConfig::load(TessikConfig::folder()).tld);
    // The keys in the registry's order.
    Json whole{{"name", record["name"]}, {"site", record["site"]}, {"url", url.toStdString()}};
    for (const char* key : {"path", "parent_site", "parent_path", "branch", "base_branch", "base_commit"})
        if (record.contains(key)) whole[key] = record[key];
    whole["secured"] = false;
    whole["full_clone"] = record.value("full_clone", false);
    whole["created_by"] = workspaceSource().toStdString();
    for (const char* key : {"devtools_worktree_id", "devtools_repo_id", "branch_created"})
        if (record.contains(key)) whole[key] = record[key];
    whole["created_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    whole["kind"] = record.value("kind", "worktree");
    whole["database_mode"] = database->mode.toStdString();
    if (!database->name.isEmpty()) whole["database_name"] = database->name.toStdString();
    if (!database->driver.isEmpty()) whole["database_driver"] = database->driver.toStdString();
    whole["status"] = "ready";
    registry["workspaces"].push_back(whole);
    if (auto failed = saveRegistry(registry)) return std::unexpected(*failed);
    reportEvent("create", database->mode);
    return whole;
}

QString generatedName() {
    return QStringLiteral("ws-") +
           QString::number(QRandomGenerator::global()->bounded(0x10000), 16).rightJustified(4, '0');
}

int create(const ApiCommandLine& line) {
    const QString folder = currentFolder();
    const QString parent = currentSiteName();
    if (auto invalid = hostNameError(parent)) return error(*invalid);
    const TessikConfig config = TessikConfig::load(TessikConfig::folder());
    const QStringList given = line.options.value(QStringLiteral("database"));
    const auto mode = databaseMode(given.isEmpty() ? QString() : given.last(), folder);
    if (!mode) return error(mode.error());
    const QString name = line.words.value(0, generatedName());
    if (auto invalid = workspaceNameError(name)) return error(*invalid);
    const QString site = parent + "-" + name;
    if (auto invalid = hostNameError(site)) return error(*invalid);
    const QString branch = line.options.value(QStringLiteral("branch")).value(0, name);
    if (branch.startsWith('-') || branch.contains(QLatin1String("..")) ||
        !git(folder, {"check-ref-format", "--branch", branch}).ok)
        return error(QStringLiteral("\"%1\" is not a branch name git accepts.").arg(branch));

    const Ran top = git(folder, {"rev-parse", "--show-toplevel"});
    if (!top.ok)
        return error(
            QStringLiteral("%1 is not a git repository. Run git init and commit your files first.").arg(folder));
    const QString repository = QString::fromUtf8(top.output).trimmed();
    const Ran head = git(folder, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
    if (!head.ok) return error(QStringLiteral("The repository has no commits yet; workspaces start from a commit."));
    const QString baseCommit = QString::fromUtf8(head.output).trimmed();
    const QString baseBranch =
        QString::fromUtf8(git(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"}).output).trimmed();
    if (git(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).ok)
        return error(QStringLiteral("A branch named %1 exists already.").arg(branch));

    auto registry = loadRegistry();
    if (!registry) return error(registry.error());
    for (const Json& record : (*registry)["workspaces"])
        if (text(record, "site") == site)
            return error(QStringLiteral("A workspace named %1 exists already.").arg(site));
    const QString link = sitesFolder() + site;
    if (pathTaken(link)) return error(QStringLiteral("A site named %1 exists already.").arg(site));
    for (const QString& parked : config.paths)
        if (QFileInfo::exists(QDir(parked).filePath(site)))
            return error(QStringLiteral("A site named %1 exists already.").arg(site));
    const QString home = Paths::shared().baseDir + QStringLiteral("/workspaces/");
    const QString path = home + parent + QStringLiteral("/") + name;
    if (pathTaken(path)) return error(QStringLiteral("%1 exists already.").arg(path));

    Undo undo;
    QDir().mkpath(home + parent);
    // Folders made for this workspace alone go with it (rmdir leaves one that holds others).
    undo.add([home, parent] {
        ::rmdir(QFile::encodeName(home + parent).constData());
        ::rmdir(QFile::encodeName(home).constData());
    });
    const WorkspaceLease lease;
    if (const Ran added = git(repository, {"worktree", "add", "--quiet", "-b", branch, "--", path, baseCommit});
        !added.ok)
        return error(QStringLiteral("git could not make the worktree: %1").arg(added.failure));
    undo.add([repository, path, branch] {
        git(repository, {"worktree", "remove", "--force", "--", path});
        git(repository, {"branch", "-D", "--", branch});
        QDir(path).removeRecursively();
    });
    Json record{{"name", name.toStdString()},          {"site", site.toStdString()},
                {"path", path.toStdString()},          {"parent_site", parent.toStdString()},
                {"parent_path", folder.toStdString()}, {"branch", branch.toStdString()}};
    if (!baseBranch.isEmpty()) record["base_branch"] = baseBranch.toStdString();
    record["base_commit"] = baseCommit.toStdString();
    record["full_clone"] = false;
    record["kind"] = "worktree";
    // Deleting the workspace takes away only a branch it made itself, never one it was given.
    record["branch_created"] = true;
    auto served = serveWorktree(std::move(record), *mode, *registry, undo);
    if (!served) return error(served.error());
    undo.keep();
    say(QStringLiteral("Workspace %1 is served at %2 on the branch %3.").arg(name, text(*served, "url"), branch));
    return 0;
}

// Tags fetched under `space` that the repository lacks become tags of it (`inRepository` runs git there). A tag it has
// under its name already, on the same object, is no loss; one of another object there is kept under
// "<site>-<name>". With `ownCommitsOnly`, only a tag holding commits that no remote-tracking branch holds (the
// repository's, or one fetched under "<space>/remotes/") is kept. The sentences name each one as a tag "of <owner>"
// that stays in `where`. Why one could not be kept, if one could not.
std::optional<QString> keepFetchedTags(const std::function<Ran(const QStringList&)>& inRepository, const QString& space,
                                       const QString& site, const QString& owner, const QString& where,
                                       bool ownCommitsOnly, QStringList& notes) {
    const Ran fetchedTags = inRepository({"for-each-ref", "--format=%(objectname) %(refname)", space + "/tags/"});
    for (const QByteArray& line : fetchedTags.output.split('\n')) {
        const qsizetype gap = line.indexOf(' ');
        if (gap <= 0) continue;
        const QString object = QString::fromUtf8(line.left(gap));
        const QString ref = QString::fromUtf8(line.mid(gap + 1));
        const QString name = ref.mid(space.size() + 6);
        const Ran there = inRepository({"rev-parse", "--verify", "--quiet", "refs/tags/" + name});
        if (there.ok && QString::fromUtf8(there.output).trimmed() == object) continue;
        if (ownCommitsOnly) {
            const Ran counted =
                inRepository({"rev-list", "--count", ref, "--not", "--glob=" + space + "/remotes/*", "--remotes"});
            if (!counted.ok) return QStringLiteral("git could not tell which commits the tag %1 holds").arg(name);
            if (QString::fromUtf8(counted.output).trimmed() == QLatin1String("0")) continue;
        }
        QStringList candidates;
        if (!there.ok) candidates << name;
        candidates << site + "-" + name;
        for (int n = 2; n <= 20; ++n) candidates << QStringLiteral("%1-%2-%3").arg(site, name).arg(n);
        QString kept;
        for (const QString& candidate : candidates) {
            if (candidate.startsWith('-') || !inRepository({"check-ref-format", "refs/tags/" + candidate}).ok) continue;
            if (inRepository({"update-ref", "refs/tags/" + candidate, object, QString()}).ok) {
                kept = candidate;
                break;
            }
        }
        if (kept.isEmpty()) return QStringLiteral("no free tag name for %1").arg(name);
        notes << (kept == name ? QStringLiteral("The tag %1 of %2 stays in %3.").arg(name, owner, where)
                               : QStringLiteral("The tag %1 of %2 stays in %3 as %4: it has a tag %1 of its own.")
                                     .arg(name, owner, where, kept));
    }
    return std::nullopt;
}

// Arguments that give git a committer where the repository and the user's configuration name none, so that a
// commit git makes on its own (a merge of notes) does not fail for the want of one.
QStringList committerArguments(const QString& repository) {
    if (git(repository, {"var", "GIT_COMMITTER_IDENT"}).ok) return {};
    return {"-c", "user.name=Plix", "-c", "user.email=plix@localhost"};
}

// The clone's notes fetched under `space` go to the parent as its tags do: a notes ref the parent lacks is made,
// one the parent has is merged with git's own notes merge, each note of both kept where both note one object. Why
// they could not be kept, if they could not.
std::optional<QString> keepCloneNotes(const QString& parentPath, const QString& space, const QString& site,
                                      QStringList& notes) {
    const Ran fetched = git(parentPath, {"for-each-ref", "--format=%(refname)", space + "/notes/"});
    for (const QByteArray& line : fetched.output.split('\n')) {
        if (line.isEmpty()) continue;
        const QString from = QString::fromUtf8(line);
        const QString ref = QStringLiteral("refs/notes/") + from.mid(space.size() + 7);
        const Ran before = git(parentPath, {"rev-parse", "--verify", "--quiet", ref});
        if (!before.ok) {
            if (const Ran made = git(parentPath, {"update-ref", ref, from, QString()}); !made.ok)
                return QStringLiteral("git could not keep its notes %1: %2").arg(ref, made.failure);
            notes << QStringLiteral("The notes %1 of %2 stay in the repository.").arg(ref, site);
            continue;
        }
        // The notes ref to merge from is taken as it is named when it names a commit.
        const Ran merged =
            git(parentPath, committerArguments(parentPath) + QStringList{"notes", "--ref=" + ref, "merge", "--quiet",
                                                                         "--strategy=union", "--", from});
        if (!merged.ok) return QStringLiteral("git could not merge its notes %1: %2").arg(ref, merged.failure);
        if (git(parentPath, {"rev-parse", "--verify", "--quiet", ref}).output != before.output)
            notes << QStringLiteral("The notes %1 of %2 are merged into the repository's own.").arg(ref, site);
    }
    return std::nullopt;
}

// A name space of refs of its own for what is fetched to be kept.
QString keptSpace() {
    return QStringLiteral("refs/plix-kept/%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// Every ref under the name space taken away again. `inRepository` runs git on the repository.
void dropRefs(const std::function<Ran(const QStringList&)>& inRepository, const QString& space) {
    const Ran left = inRepository({"for-each-ref", "--format=%(refname)", space + "/"});
    for (const QByteArray& ref : left.output.split('\n'))
        if (!ref.isEmpty()) inRepository({"update-ref", "-d", QString::fromUtf8(ref)});
}

// The entries of a repository's stash, newest first: each commit and its message; none when git cannot list them.
std::optional<QList<std::pair<QString, QString>>> stashEntries(
    const std::function<Ran(const QStringList&)>& inRepository) {
    QList<std::pair<QString, QString>> entries;
    if (!inRepository({"rev-parse", "--verify", "--quiet", "refs/stash"}).ok) return entries;
    const Ran listed = inRepository({"log", "-g", "--format=%H %gs", "refs/stash", "--"});
    if (!listed.ok) return std::nullopt;
    for (const QByteArray& entry : listed.output.split('\n'))
        if (const qsizetype space = entry.indexOf(' '); space > 0)
            entries.append({QString::fromUtf8(entry.left(space)), QString::fromUtf8(entry.mid(space + 1))});
    return entries;
}

// "<base>", then "<base>-2" to "<base>-20": the names tried in turn for something kept.
QStringList numberedNames(const QString& base) {
    QStringList names{base};
    for (int n = 2; n <= 20; ++n) names << QStringLiteral("%1-%2").arg(base).arg(n);
    return names;
}

// The detached HEADs of a clone's own worktrees, each with the worktree's folder; none when git cannot list them.
// They go with the clone as its own HEAD does: one inside its folder, and one whose folder is gone (the delete stops
// while one outside is there).
std::optional<QList<std::pair<QString, QString>>> detachedWorktreeHeads(const QString& clone) {
    const auto worktrees = worktreeList(clone);
    if (!worktrees) return std::nullopt;
    QList<std::pair<QString, QString>> heads;
    for (qsizetype i = 1; i < worktrees->size(); ++i)
        if (const auto& each = (*worktrees)[i];
            each.contains(QStringLiteral("detached")) && !each.value(QStringLiteral("HEAD")).isEmpty())
            heads.append({each.value(QStringLiteral("HEAD")), each.value(QStringLiteral("path"))});
    return heads;
}

// The first of the candidates that git takes as a branch name and that names no branch yet, made a branch at the
// revision's commit; empty when none is free. `inRepository` runs git on the repository.
QString makeFreeBranch(const std::function<Ran(const QStringList&)>& inRepository, const QString& revision,
                       const QStringList& candidates) {
    const Ran resolved = inRepository({"rev-parse", "--verify", "--quiet", revision + "^{commit}"});
    if (!resolved.ok) return {};
    const QString commit = QString::fromUtf8(resolved.output).trimmed();
    for (const QString& candidate : candidates) {
        if (candidate.startsWith('-') || !inRepository({"check-ref-format", "--branch", candidate}).ok) continue;
        // Made only where no branch of that name is: an empty old value refuses one that exists.
        if (inRepository({"update-ref", "refs/heads/" + candidate, commit, QString()}).ok) return candidate;
    }
    return {};
}

// A clone workspace's folder is a repository of its own, and its commits go with it. Before it goes, every branch
// of the clone (and a detached HEAD) holding commits that no branch of the parent repository holds is kept there
// as a branch: the clone's branch name when the parent has none of that name, else "<site>-<name>"; a detached HEAD
// of a worktree of the clone as "<site>-<its folder's name>". Its tags that the parent lacks are kept the same way,
// as tags, and its git notes with the parent's. The sentences name each kept branch, tag and notes ref; an error
// means nothing was kept and nothing may be removed.
std::expected<QStringList, QString> keepCloneCommits(const QString& clone, const QString& parentPath,
                                                     const QString& site, const QString& workspaceBranch) {
    QStringList notes;
    // A folder that is no repository of its own (gone, or inside another one) holds no commits of the workspace.
    if (!QFileInfo(clone).isDir() || !QFileInfo::exists(clone + QStringLiteral("/.git"))) return notes;
    const Ran top = git(clone, {"rev-parse", "--show-toplevel"});
    if (!top.ok || canonical(QString::fromUtf8(top.output).trimmed()) != canonical(clone)) return notes;
    const bool detached = !git(clone, {"symbolic-ref", "--quiet", "HEAD"}).ok &&
                          git(clone, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).ok;
    const Ran branches = git(clone, {"for-each-ref", "--format=%(refname)", "refs/heads/"});
    if (!branches.ok)
        return std::unexpected(
            QStringLiteral("git could not list the branches of %1: %2").arg(clone, branches.failure));
    // Its stash (newest first) is its own too, not a branch: each entry goes to the parent's stash.
    const auto listedStash = stashEntries([&](const QStringList& arguments) { return git(clone, arguments); });
    if (!listedStash) return std::unexpected(QStringLiteral("git could not list the stash of %1").arg(clone));
    const QList<std::pair<QString, QString>>& stashes = *listedStash;
    const Ran tags = git(clone, {"for-each-ref", "--format=%(refname)", "refs/tags/"});
    if (!tags.ok)
        return std::unexpected(QStringLiteral("git could not list the tags of %1: %2").arg(clone, tags.failure));
    const bool tagged = !tags.output.trimmed().isEmpty();
    const Ran noteRefs = git(clone, {"for-each-ref", "--format=%(refname)", "refs/notes/"});
    if (!noteRefs.ok)
        return std::unexpected(QStringLiteral("git could not list the notes of %1: %2").arg(clone, noteRefs.failure));
    const bool noted = !noteRefs.output.trimmed().isEmpty();
    const auto heads = detachedWorktreeHeads(clone);
    if (!heads) return std::unexpected(QStringLiteral("git could not list the worktrees of %1").arg(clone));
    const QList<std::pair<QString, QString>>& worktreeHeads = *heads;
    if (branches.output.trimmed().isEmpty() && !detached && stashes.isEmpty() && !tagged && !noted &&
        worktreeHeads.isEmpty())
        return notes;
    const auto cannot = [&](const QString& why) {
        return std::unexpected(QStringLiteral("The commits of %1 could not be kept in its parent repository (%2); "
                                              "nothing was deleted.")
                                   .arg(site, why));
    };
    if (parentPath.isEmpty() || !git(parentPath, {"rev-parse", "--git-dir"}).ok) {
        // Without the parent, only a clone whose commits are all on its remotes' branches may go.
        QStringList tips{"--branches", "--tags", "--glob=refs/notes/*"};
        if (detached) tips << QStringLiteral("HEAD");
        for (const auto& stash : stashes) tips << stash.first;
        for (const auto& head : worktreeHeads) tips << head.first;
        const Ran counted = git(clone, QStringList{"rev-list", "--count"} + tips + QStringList{"--not", "--remotes"});
        if (counted.ok && QString::fromUtf8(counted.output).trimmed() == QLatin1String("0")) return notes;
        return cannot(QStringLiteral("%1 is not a git repository").arg(parentPath));
    }
    // Fetched under a name space of their own first, so that no branch of the parent moves.
    const QString space = keptSpace();
    const auto dropSpace = [&] {
        dropRefs([&](const QStringList& arguments) { return git(parentPath, arguments); }, space);
    };
    QStringList specs{"+refs/heads/*:" + space + "/heads/*"};
    if (detached) specs << "+HEAD:" + space + "/HEAD";
    // Only refs are fetched, so the clone names each stash entry and worktree HEAD for the fetch, for as long as it
    // takes.
    for (qsizetype i = 0; i < stashes.size(); ++i)
        git(clone, {"update-ref", space + "/stash/" + QString::number(i), stashes[i].first});
    if (!stashes.isEmpty()) specs << "+" + space + "/stash/*:" + space + "/stash/*";
    for (qsizetype i = 0; i < worktreeHeads.size(); ++i)
        git(clone, {"update-ref", space + "/worktree/" + QString::number(i), worktreeHeads[i].first});
    if (!worktreeHeads.isEmpty()) specs << "+" + space + "/worktree/*:" + space + "/worktree/*";
    if (tagged) specs << "+refs/tags/*:" + space + "/tags/*";
    if (noted) specs << "+refs/notes/*:" + space + "/notes/*";
    const Ran fetched = git(parentPath, QStringList{"fetch", "--quiet", "--no-tags", "--no-write-fetch-head",
                                                    "--no-recurse-submodules", "--", clone} +
                                            specs);
    for (qsizetype i = 0; i < stashes.size(); ++i)
        git(clone, {"update-ref", "-d", space + "/stash/" + QString::number(i)});
    for (qsizetype i = 0; i < worktreeHeads.size(); ++i)
        git(clone, {"update-ref", "-d", space + "/worktree/" + QString::number(i)});
    if (!fetched.ok) {
        dropSpace();
        return cannot(fetched.failure);
    }
    const Ran fetchedRefs = git(
        parentPath, {"for-each-ref", "--format=%(refname)", space + "/heads/", space + "/HEAD", space + "/worktree/"});
    QStringList refs;
    for (const QByteArray& ref : fetchedRefs.output.split('\n'))
        if (!ref.isEmpty()) refs << QString::fromUtf8(ref);
    // The workspace's own branch first, so that it keeps its name.
    std::stable_partition(refs.begin(), refs.end(),
                          [&](const QString& ref) { return ref == space + "/heads/" + workspaceBranch; });
    for (const QString& ref : refs) {
        const Ran counted = git(parentPath, {"rev-list", "--count", ref, "--not", "--branches", "--remotes"});
        bool numeric = false;
        const int own = QString::fromUtf8(counted.output).trimmed().toInt(&numeric);
        if (!counted.ok || !numeric) {
            dropSpace();
            return cannot(QStringLiteral("git could not tell which of its commits are on other branches"));
        }
        if (own == 0) continue;
        const bool ofWorktree = ref.startsWith(space + "/worktree/");
        const QString worktreeFolder =
            ofWorktree ? worktreeHeads.value(ref.mid(space.size() + 10).toInt()).second : QString();
        const QString name =
            ref == space + "/HEAD" ? (workspaceBranch.isEmpty() ? site : workspaceBranch) : ref.mid(space.size() + 7);
        // A worktree's HEAD is named after the workspace and the worktree's folder.
        const QStringList candidates =
            ofWorktree ? numberedNames(site + "-" +
                                       QFileInfo(worktreeFolder)
                                           .fileName()
                                           .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), "-"))
                       : QStringList{name} + numberedNames(site + "-" + name);
        const QString kept =
            makeFreeBranch([&](const QStringList& arguments) { return git(parentPath, arguments); }, ref, candidates);
        if (kept.isEmpty()) {
            dropSpace();
            return cannot(QStringLiteral("no free branch name for %1").arg(ofWorktree ? worktreeFolder : name));
        }
        notes << WorkspaceMergeGit::keptBranchNote(kept, own) +
                     (ofWorktree ? QStringLiteral(": the detached HEAD of its worktree %1 stays in the repository on "
                                                  "this branch.")
                                       .arg(worktreeFolder)
                                 : QStringLiteral(": the branch stays in the repository."));
    }
    if (auto failed = keepFetchedTags([&](const QStringList& arguments) { return git(parentPath, arguments); }, space,
                                      site, site, QStringLiteral("the repository"), false, notes)) {
        dropSpace();
        return cannot(*failed);
    }
    if (auto failed = keepCloneNotes(parentPath, space, site, notes)) {
        dropSpace();
        return cannot(*failed);
    }
    // Oldest first, so that the entries keep their order on top of the parent's own.
    for (qsizetype i = stashes.size() - 1; i >= 0; --i) {
        if (const Ran stored = git(parentPath, {"stash", "store", "-m", stashes[i].second, stashes[i].first});
            !stored.ok) {
            dropSpace();
            return cannot(QStringLiteral("git could not keep its stash: %1").arg(stored.failure));
        }
    }
    if (!stashes.isEmpty())
        notes << (stashes.size() == 1
                      ? QStringLiteral("The stashed change of %1 stays in the stash of %2.").arg(site, parentPath)
                      : QStringLiteral("The %1 stashed changes of %2 stay in the stash of %3.")
                            .arg(stashes.size())
                            .arg(site, parentPath));
    dropSpace();
    return notes;
}

// The canonical form of a path whose last parts may be away: the nearest folder that is there, resolved.
QString resolvedPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) return canonical(path);
    const QString above = info.absolutePath();
    if (above == info.absoluteFilePath()) return QDir::cleanPath(path);
    return resolvedPath(above) + QLatin1Char('/') + info.fileName();
}

// The folder in which the repository keeps what it knows of its worktree at `path` (its HEAD among it), also while
// that folder is away; empty when the repository has no worktree there.
QString worktreeEntry(const QString& repository, const QString& path) {
    if (repository.isEmpty()) return {};
    const Ran common = git(repository, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common.ok) return {};
    const QString wanted = resolvedPath(path);
    const QDir entries(QString::fromUtf8(common.output).trimmed() + QStringLiteral("/worktrees"));
    for (const QFileInfo& entry : entries.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFile pointer(entry.filePath() + QStringLiteral("/gitdir"));
        if (!pointer.open(QIODevice::ReadOnly)) continue;
        QByteArray gitdir = pointer.readAll();
        if (gitdir.endsWith('\n')) gitdir.chop(1);
        if (!gitdir.endsWith("/.git")) continue;
        gitdir.chop(5);
        if (resolvedPath(QFile::decodeName(gitdir)) == wanted) return entry.absoluteFilePath();
    }
    return {};
}

// A worktree's HEAD off every branch (a checkout of a commit, or a rebase stopped midway) holds commits that go
// with the worktree unless a ref holds them. Its commits that no branch holds are kept first on a branch named after
// the workspace ("<site>", else "<site>-2" …); the note names it. The repository's entry for the worktree holds that
// HEAD, also when the folder was removed by hand. An error means nothing was kept and nothing may be removed.
std::expected<QStringList, QString> keepWorktreeHead(const QString& worktree, const QString& repository,
                                                     const QString& site) {
    QStringList notes;
    const QString entry = worktreeEntry(repository, worktree);
    // Without an entry in the repository, only a folder that is a worktree of its own has a HEAD to keep.
    QStringList where;
    if (!entry.isEmpty()) {
        where << QStringLiteral("--git-dir=") + entry;
    } else {
        if (!QFileInfo(worktree).isDir()) return notes;
        const Ran top = git(worktree, {"rev-parse", "--show-toplevel"});
        if (!top.ok || canonical(QString::fromUtf8(top.output).trimmed()) != canonical(worktree)) return notes;
    }
    const QString folder = entry.isEmpty() ? worktree : repository;
    const auto inWorktree = [&](const QStringList& arguments) { return git(folder, where + arguments); };
    if (inWorktree({"symbolic-ref", "--quiet", "HEAD"}).ok) return notes;
    const Ran head = inWorktree({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
    if (!head.ok) return notes;
    const QString commit = QString::fromUtf8(head.output).trimmed();
    const auto cannot = [&](const QString& why) {
        return std::unexpected(
            QStringLiteral("The commits of %1 on no branch could not be kept (%2); nothing was deleted.")
                .arg(site, why));
    };
    const Ran counted = inWorktree({"rev-list", "--count", commit, "--not", "--branches", "--remotes"});
    bool numeric = false;
    const int own = QString::fromUtf8(counted.output).trimmed().toInt(&numeric);
    if (!counted.ok || !numeric)
        return cannot(QStringLiteral("git could not tell which of its commits are on a branch"));
    if (own == 0) return notes;
    const Ran gitDir = inWorktree({"rev-parse", "--absolute-git-dir"});
    const QString state = QString::fromUtf8(gitDir.output).trimmed();
    const bool rebasing = gitDir.ok && (QFileInfo::exists(state + QStringLiteral("/rebase-merge")) ||
                                        QFileInfo::exists(state + QStringLiteral("/rebase-apply")));
    QStringList candidates{site};
    for (int n = 2; n <= 20; ++n) candidates << QStringLiteral("%1-%2").arg(site).arg(n);
    for (const QString& candidate : candidates) {
        // The branches are the repository's, shared by its worktrees; an empty old value refuses one that exists.
        if (!inWorktree({"update-ref", "refs/heads/" + candidate, commit, QString()}).ok) continue;
        notes << WorkspaceMergeGit::keptBranchNote(candidate, own) +
                     (rebasing ? QStringLiteral(": the workspace's unfinished rebase stays in the repository on this "
                                                "branch.")
                               : QStringLiteral(": the workspace's detached HEAD stays in the repository on this "
                                                "branch."));
        return notes;
    }
    return cannot(QStringLiteral("no free branch name for %1").arg(site));
}

// Git run on a repository's git folder itself (a submodule's under "modules/"), not on a checkout of it.
Ran gitAt(const QString& gitDir, const QStringList& arguments) {
    return git(gitDir, QStringList{QStringLiteral("--git-dir=") + gitDir} + arguments);
}

// A git folder of a repository, not a folder of names on the way to one (a submodule "packages/tool" is kept under
// modules/packages/tool).
bool isGitFolder(const QString& folder) {
    return QFileInfo(folder + QStringLiteral("/HEAD")).isFile() &&
           QFileInfo(folder + QStringLiteral("/objects")).isDir();
}

// The site's repository for a submodule, made when the site never checked that submodule out: empty, on the
// workspace's submodule's origin, so that the site's own `git submodule update` takes it up later.
std::optional<QString> ensureSubmoduleRepository(const QString& kept, const QString& own) {
    if (isGitFolder(kept)) return std::nullopt;
    if (!QDir().mkpath(kept)) return QStringLiteral("%1 could not be made").arg(kept);
    if (const Ran made = git(kept, {"init", "--quiet", "--bare"}); !made.ok) return made.failure;
    gitAt(kept, {"config", "core.bare", "false"});
    if (const Ran url = gitAt(own, {"config", "--get", "remote.origin.url"}); url.ok) {
        gitAt(kept, {"config", "remote.origin.url", QString::fromUtf8(url.output).trimmed()});
        gitAt(kept, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
    }
    return std::nullopt;
}

// What a repository's commits that go on after the delete are reached from: every ref, HEAD and the stash's entries.
QStringList keptTips(const QString& gitDir) {
    QStringList tips{"--all"};
    for (const auto& stash : stashEntries([&](const QStringList& arguments) {
                                 return gitAt(gitDir, arguments);
                             }).value_or(QList<std::pair<QString, QString>>{}))
        tips << stash.first;
    return tips;
}

// A repository whose commits record submodule commits (the workspace's, or a submodule's own for the submodules
// inside it): its git folder, the revisions of its commits that the delete keeps (as git rev-list takes them), the
// folder of its submodules' repositories, and what the sentences call it ("shop-feat", "the submodule lib").
struct Superproject {
    QString gitDir;
    QStringList tips;
    QString modules;
    QString label;
    std::optional<QHash<QString, QStringList>> paths;  // each submodule's name → every path .gitmodules gave it
};

// The commits of the submodule `name` that the kept commits record (gitlinks), newest first, each with the ref that
// reaches the commit recording it. The paths are those the kept commits' .gitmodules ever gave the name, so that a
// submodule moved meanwhile is followed. None when git cannot tell.
struct Recorded {
    QString commit, by;
};
std::optional<QList<Recorded>> recordedCommits(Superproject& superproject, const QString& name) {
    if (!superproject.paths) {
        QHash<QString, QStringList> paths;
        const Ran versions = gitAt(superproject.gitDir, QStringList{"log", "--format=%H", "--full-history"} +
                                                            superproject.tips + QStringList{"--", ".gitmodules"});
        if (!versions.ok) return std::nullopt;
        for (const QByteArray& commit : versions.output.split('\n')) {
            if (commit.isEmpty()) continue;
            const Ran listed = gitAt(superproject.gitDir, {"config", "--null", "--blob",
                                                           QString::fromUtf8(commit) + QStringLiteral(":.gitmodules"),
                                                           "--get-regexp", "^submodule\\..*\\.path$"});
            // Each entry is "submodule.<name>.path", a line end and the path.
            for (const QByteArray& entry : listed.output.split('\0')) {
                const qsizetype gap = entry.indexOf('\n');
                if (gap < 16) continue;
                QStringList& known = paths[QString::fromUtf8(entry.mid(10, gap - 15))];
                if (const QString path = QString::fromUtf8(entry.mid(gap + 1)); !known.contains(path)) known << path;
            }
        }
        superproject.paths = paths;
    }
    QList<Recorded> recorded;
    const QStringList paths = superproject.paths->value(name);
    if (paths.isEmpty()) return recorded;
    QStringList specs;
    for (const QString& path : paths) specs << QStringLiteral(":(literal)") + path;
    // Every commit, merges against each parent, none simplified away: a gitlink only a side branch records counts.
    const Ran log = gitAt(superproject.gitDir, QStringList{"log", "--format=@%S", "--source", "--raw", "--no-abbrev",
                                                           "--no-renames", "-m", "--root", "--full-history"} +
                                                   superproject.tips + QStringList{"--"} + specs);
    if (!log.ok) return std::nullopt;
    QSet<QString> seen;
    QString by;
    for (const QByteArray& line : log.output.split('\n')) {
        if (line.startsWith('@')) {
            // A ref by its short name; HEAD, and a commit given by its name (of a submodule that records this one),
            // by the repository's.
            by = QString::fromUtf8(line.mid(1));
            for (const char* prefix : {"refs/heads/", "refs/tags/", "refs/remotes/"})
                if (by.startsWith(QLatin1String(prefix))) by = by.mid(qsizetype(std::strlen(prefix)));
            if (by == QLatin1String("HEAD"))
                by = QStringLiteral("the HEAD of ") + superproject.label;
            else if (by.size() == 40 && std::all_of(by.begin(), by.end(), [](QChar c) {
                         return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                     }))
                by = QStringLiteral("the commit %1 of %2").arg(by.left(7), superproject.label);
            continue;
        }
        // ":<old mode> <new mode> <old> <new> <status>\t<path>"
        if (!line.startsWith(':')) continue;
        const QList<QByteArray> fields = line.mid(1, line.indexOf('\t') - 1).split(' ');
        if (fields.size() < 4) continue;
        for (const int side : {1, 0}) {
            const QString commit = QString::fromLatin1(fields[2 + side]);
            if (fields[side] != "160000" || commit.count(QLatin1Char('0')) == commit.size() || seen.contains(commit))
                continue;
            seen.insert(commit);
            recorded.append({commit, by});
        }
    }
    return recorded;
}

// The commits of one submodule repository of a workspace (`own`) that its origin's branches lack are kept in the
// site's repository for that submodule (`kept`) unless it holds them already: its HEAD on a branch named after the
// workspace, each of its branches holding more on "<site>-<branch>", each commit the superproject's kept commits
// record on a branch named after the workspace too; its tags holding such commits as tags, its stash in the kept
// repository's stash. `enclosing` are the repositories of the submodules it sits in, the workspace's and the site's,
// which the site gets too where it lacks them. `held` gets the recorded commits `own` holds, which the submodules
// inside it are judged by.
std::optional<QString> keepSubmoduleRepository(const QString& own, const QString& kept, const QString& site,
                                               const QString& name, const QList<std::pair<QString, QString>>& enclosing,
                                               Superproject& superproject, QStringList& held, QStringList& notes) {
    const auto inOwn = [&](const QStringList& arguments) { return gitAt(own, arguments); };
    const auto inKept = [&](const QStringList& arguments) { return gitAt(kept, arguments); };
    const auto recorded = recordedCommits(superproject, QDir(superproject.modules).relativeFilePath(own));
    if (!recorded) return QStringLiteral("git could not tell which commits of the submodule %1 are recorded").arg(name);
    QStringList commits;
    QHash<QString, QString> recordedBy;
    for (const Recorded& each : *recorded) {
        commits << each.commit;
        recordedBy.insert(each.commit, each.by);
    }
    QStringList unpushed;  // the recorded commits only the workspace's repository holds
    if (!commits.isEmpty()) {
        const Ran present = inOwn(QStringList{"rev-list", "--no-walk", "--ignore-missing"} + commits);
        if (!present.ok) return QStringLiteral("git could not tell which commits of the submodule %1 it has").arg(name);
        for (const QByteArray& commit : present.output.split('\n'))
            if (!commit.isEmpty()) held << QString::fromLatin1(commit);
    }
    if (!held.isEmpty()) {
        const Ran away = inOwn(QStringList{"rev-list"} + held + QStringList{"--not", "--remotes"});
        if (!away.ok)
            return QStringLiteral("git could not tell which commits of the submodule %1 its origin has").arg(name);
        QSet<QString> notOnOrigin;
        for (const QByteArray& commit : away.output.split('\n')) notOnOrigin.insert(QString::fromLatin1(commit));
        for (const QString& commit : held)
            if (notOnOrigin.contains(commit)) unpushed << commit;
    }
    const auto listedStash = stashEntries(inOwn);
    if (!listedStash) return QStringLiteral("git could not list the stash of the submodule %1").arg(name);
    const QList<std::pair<QString, QString>>& stashes = *listedStash;
    const bool headed = inOwn({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).ok;
    QStringList tips{"--branches", "--tags"};
    if (headed) tips.prepend(QStringLiteral("HEAD"));
    for (const auto& stash : stashes) tips << stash.first;
    tips << unpushed;
    const Ran counted = inOwn(QStringList{"rev-list", "--count"} + tips + QStringList{"--not", "--remotes"});
    bool numeric = false;
    const int outstanding = QString::fromUtf8(counted.output).trimmed().toInt(&numeric);
    if (!counted.ok || !numeric)
        return QStringLiteral("git could not tell which commits of the submodule %1 its origin has").arg(name);
    if (outstanding == 0) return std::nullopt;
    if (kept.isEmpty()) return QStringLiteral("the site has no repository to keep the submodule %1 in").arg(name);
    for (const auto& [enclosingOwn, enclosingKept] : enclosing)
        if (auto failed = ensureSubmoduleRepository(enclosingKept, enclosingOwn)) return failed;
    if (auto failed = ensureSubmoduleRepository(kept, own)) return failed;
    // Fetched under a name space of their own first, the origin's branches as the workspace knew them too. Only refs
    // are fetched, so the workspace's repository names each recorded commit and stash entry for as long as it takes.
    const QString space = keptSpace();
    const auto dropSpace = [&] { dropRefs(inKept, space); };
    for (qsizetype i = 0; i < unpushed.size(); ++i)
        inOwn({"update-ref", space + "/recorded/" + QString::number(i), unpushed[i]});
    for (qsizetype i = 0; i < stashes.size(); ++i)
        inOwn({"update-ref", space + "/stash/" + QString::number(i), stashes[i].first});
    QStringList specs{"+refs/heads/*:" + space + "/heads/*", "+refs/remotes/*:" + space + "/remotes/*",
                      "+refs/tags/*:" + space + "/tags/*"};
    if (headed) specs.prepend("+HEAD:" + space + "/HEAD");
    if (!unpushed.isEmpty()) specs << "+" + space + "/recorded/*:" + space + "/recorded/*";
    if (!stashes.isEmpty()) specs << "+" + space + "/stash/*:" + space + "/stash/*";
    const Ran fetched = inKept(
        QStringList{"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules", "--", own} +
        specs);
    dropRefs(inOwn, space);
    if (!fetched.ok) {
        dropSpace();
        return QStringLiteral("the submodule %1: %2").arg(name, fetched.failure);
    }
    // Its HEAD first (HEAD sorts before heads/), so that the workspace's name goes to it; then the recorded commits
    // no other holds, the newest of each line of them.
    const Ran fetchedRefs = inKept({"for-each-ref", "--format=%(refname)", space + "/HEAD", space + "/heads/"});
    QStringList refs;
    for (const QByteArray& line : fetchedRefs.output.split('\n'))
        if (!line.isEmpty()) refs << QString::fromUtf8(line);
    if (!unpushed.isEmpty()) {
        const Ran newest = inKept(QStringList{"merge-base", "--independent"} + unpushed);
        if (!newest.ok) {
            dropSpace();
            return QStringLiteral("git could not tell which commits of the submodule %1 the site has").arg(name);
        }
        for (const QByteArray& commit : newest.output.split('\n'))
            if (!commit.isEmpty()) refs << QString::fromLatin1(commit);
    }
    for (const QString& ref : refs) {
        const Ran ownCommits = inKept({"rev-list", "--count", ref, "--not", "--glob=" + space + "/remotes/*",
                                       "--branches", "--remotes", "--tags"});
        const int own = QString::fromUtf8(ownCommits.output).trimmed().toInt(&numeric);
        if (!ownCommits.ok || !numeric) {
            dropSpace();
            return QStringLiteral("git could not tell which commits of the submodule %1 the site has").arg(name);
        }
        if (own == 0) continue;
        const bool fromRef = ref.startsWith(space + "/");
        const QString base = !fromRef || ref == space + "/HEAD" ? site : site + "-" + ref.mid(space.size() + 7);
        const QString branch = makeFreeBranch(inKept, ref, numberedNames(base));
        if (branch.isEmpty()) {
            dropSpace();
            return QStringLiteral("no free branch name for %1 in the submodule %2").arg(base, name);
        }
        notes << WorkspaceMergeGit::keptBranchNote(branch, own) +
                     (fromRef ? QStringLiteral(" of the submodule %1: the branch stays in %2.").arg(name, kept)
                              : QStringLiteral(" of the submodule %1: the branch stays in %2, for what %3 records.")
                                    .arg(name, kept, recordedBy.value(ref)));
    }
    const QString owner = QStringLiteral("the submodule %1 of %2").arg(name, site);
    if (auto failed = keepFetchedTags(inKept, space, site, owner, kept, true, notes)) {
        dropSpace();
        return QStringLiteral("the submodule %1: %2").arg(name, *failed);
    }
    // Oldest first, so that the entries keep their order on top of the site's own; one it has already stays once.
    QSet<QString> stashed;
    for (const auto& entry : stashEntries(inKept).value_or(QList<std::pair<QString, QString>>{}))
        stashed.insert(entry.first);
    qsizetype added = 0;
    for (qsizetype i = stashes.size() - 1; i >= 0; --i) {
        if (stashed.contains(stashes[i].first)) continue;
        const Ran stored =
            inKept({"update-ref", "--create-reflog", "-m", stashes[i].second, "refs/stash", stashes[i].first});
        if (!stored.ok) {
            dropSpace();
            return QStringLiteral("git could not keep the stash of the submodule %1: %2").arg(name, stored.failure);
        }
        ++added;
    }
    if (added == 1)
        notes << QStringLiteral("The stashed change of %1 stays in the stash of %2.").arg(owner, kept);
    else if (added > 1)
        notes << QStringLiteral("The %1 stashed changes of %2 stay in the stash of %3.").arg(added).arg(owner, kept);
    dropSpace();
    return std::nullopt;
}

// Every submodule repository under a workspace's `modules` folder (a worktree's in the repository's entry for it,
// a clone's in its own git folder), nested ones too, kept into the site's `siteModules` where they hold commits
// of their own or that the kept commits of the repository they sit in record. An error means what was kept so far
// stays and nothing may be removed.
std::optional<QString> keepSubmoduleCommits(const QString& modules, const QString& siteModules, const QString& site,
                                            const QString& prefix, const QList<std::pair<QString, QString>>& enclosing,
                                            Superproject& superproject, QStringList& notes) {
    for (const QFileInfo& entry :
         QDir(modules).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        const QString own = entry.absoluteFilePath();
        const QString kept = siteModules.isEmpty() ? QString() : siteModules + "/" + entry.fileName();
        const QString name = prefix + entry.fileName();
        if (!isGitFolder(own)) {
            if (auto failed = keepSubmoduleCommits(own, kept, site, name + "/", enclosing, superproject, notes))
                return failed;
            continue;
        }
        QStringList held;
        if (auto failed = keepSubmoduleRepository(own, kept, site, name, enclosing, superproject, held, notes))
            return failed;
        QList<std::pair<QString, QString>> inner = enclosing;
        inner.append({own, kept});
        // Its own commits the delete keeps record the submodules inside it: all it has, and what the enclosing
        // repository's kept commits record of it.
        Superproject inside{own, keptTips(own) + held, own + QStringLiteral("/modules"),
                            QStringLiteral("the submodule ") + name, std::nullopt};
        if (auto failed = keepSubmoduleCommits(own + QStringLiteral("/modules"),
                                               kept.isEmpty() ? QString() : kept + QStringLiteral("/modules"), site,
                                               name + "/", inner, inside, notes))
            return failed;
    }
    return std::nullopt;
}

// Repositories of the user's own inside a workspace's folder (one made there with git init, say) holding commits
// that none of their remote-tracking branches holds: they would go with the folder. A submodule's checkout, whose
// repository is the workspace's under `modules`, is none of them, nor a worktree of the workspace's own repository
// (`own`, a clone's git folder), whose HEAD is kept with the clone's. Symbolic links are not followed.
void findOwnRepositories(const QString& folder, const QString& modules, const QString& own, QStringList& found) {
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        if (entry.fileName() == QLatin1String(".git")) continue;
        const QString path = entry.absoluteFilePath();
        if (pathTaken(path + QStringLiteral("/.git"))) {
            const Ran top = git(path, {"rev-parse", "--show-toplevel"});
            const Ran gitDir = git(path, {"rev-parse", "--absolute-git-dir"});
            const Ran common = git(path, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
            const bool repository = top.ok && canonical(QString::fromUtf8(top.output).trimmed()) == canonical(path);
            const bool submodule =
                gitDir.ok && !modules.isEmpty() &&
                canonical(QString::fromUtf8(gitDir.output).trimmed()).startsWith(canonical(modules) + "/");
            const bool ownWorktree =
                common.ok && !own.isEmpty() && canonical(QString::fromUtf8(common.output).trimmed()) == canonical(own);
            if (repository && !submodule && !ownWorktree) {
                QStringList tips{"--all"};
                if (git(path, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).ok) tips << QStringLiteral("HEAD");
                const Ran counted =
                    git(path, QStringList{"rev-list", "--count"} + tips + QStringList{"--not", "--remotes"});
                if (!counted.ok || QString::fromUtf8(counted.output).trimmed() != QLatin1String("0")) found << path;
            }
        }
        findOwnRepositories(path, modules, own, found);
    }
}

// Whether the folder is the top of a repository of its own, not a folder inside another one.
bool isOwnRepository(const QString& folder) {
    if (!QFileInfo(folder).isDir() || !QFileInfo::exists(folder + QStringLiteral("/.git"))) return false;
    const Ran top = git(folder, {"rev-parse", "--show-toplevel"});
    return top.ok && canonical(QString::fromUtf8(top.output).trimmed()) == canonical(folder);
}

// The folders of a clone's own worktrees outside its folder that are there: with the clone gone, each would be
// "not a git repository" any more.
QStringList outsideWorktrees(const QString& clone) {
    QStringList outside;
    if (!isOwnRepository(clone)) return outside;
    const auto worktrees = worktreeList(clone);
    if (!worktrees) return outside;
    const QString inside = canonical(clone) + QLatin1Char('/');
    for (qsizetype i = 1; i < worktrees->size(); ++i) {
        const QString path = (*worktrees)[i].value(QStringLiteral("path"));
        if (!resolvedPath(path).startsWith(inside) && !(*worktrees)[i].contains(QStringLiteral("prunable")))
            outside << path;
    }
    return outside;
}

int remove(const ApiCommandLine& line) {
    const QString site = line.words.value(0);
    if (auto invalid = hostNameError(site)) return error(*invalid);
    auto registry = loadRegistry();
    if (!registry) return error(registry.error());
    Json& list = (*registry)["workspaces"];
    auto found =
        std::find_if(list.begin(), list.end(), [&](const Json& record) { return text(record, "site") == site; });
    if (found == list.end()) return error(QStringLiteral("There is no workspace named %1.").arg(site));
    const WorkspaceLease lease;
    const QString path = text(*found, "path");
    const QString parentPath = text(*found, "parent_path");
    const bool worktree = text(*found, "kind") != QLatin1String("clone");
    // The workspace's submodule repositories: a worktree's in the repository's entry for it, a clone's in its own.
    QString modules, cloneGitDir;
    if (worktree) {
        if (const QString entry = worktreeEntry(parentPath, path); !entry.isEmpty())
            modules = entry + QStringLiteral("/modules");
    } else if (isOwnRepository(path)) {
        if (const Ran gitDir = git(path, {"rev-parse", "--absolute-git-dir"}); gitDir.ok)
            cloneGitDir = QString::fromUtf8(gitDir.output).trimmed();
        if (!cloneGitDir.isEmpty()) modules = cloneGitDir + QStringLiteral("/modules");
    }
    // What no step can keep stops the delete, forced or not: --force gives up uncommitted changes, never commits.
    if (QFileInfo(path).isDir()) {
        QStringList inner;
        findOwnRepositories(path, modules, cloneGitDir, inner);
        if (inner.size() == 1)
            return error(QStringLiteral("The repository %1 inside %2 has commits of its own; move it out of the "
                                        "workspace, then delete again. Nothing was deleted.")
                             .arg(inner.first(), site));
        if (!inner.isEmpty())
            return error(QStringLiteral("The repositories %1 inside %2 have commits of their own; move them out of "
                                        "the workspace, then delete again. Nothing was deleted.")
                             .arg(inner.join(QStringLiteral(", ")), site));
    }
    if (!worktree)
        if (const QStringList outside = outsideWorktrees(path); !outside.isEmpty())
            return error(QStringLiteral("%1 has a worktree of its own at %2, which would stop being a repository; "
                                        "remove it there with git worktree remove, then delete again. Nothing was "
                                        "deleted.")
                             .arg(site, outside.join(QStringLiteral(", "))));
    if (!line.options.contains(QStringLiteral("force")) && QFileInfo(path).isDir()) {
        const Ran status = git(path, {"status", "--porcelain"});
        if (status.ok && !status.output.trimmed().isEmpty())
            return error(QStringLiteral("%1 has uncommitted changes; delete it with --force to lose them.").arg(site));
    }
    // Commits that only the workspace holds are kept before anything is taken away: its submodules' in the site's
    // repositories for them, a worktree's on no branch, a clone's in the parent repository.
    if (!modules.isEmpty()) {
        QString siteModules;
        if (!parentPath.isEmpty())
            if (const Ran common = git(parentPath, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
                common.ok)
                siteModules = QString::fromUtf8(common.output).trimmed() + QStringLiteral("/modules");
        // The workspace's commits record its submodules' commits: all it has, a worktree's HEAD and the branches it
        // shares with the site among them, go on with the site.
        const QString gitDir = modules.chopped(qsizetype(std::strlen("/modules")));
        Superproject workspace{gitDir, keptTips(gitDir), modules, site, std::nullopt};
        QStringList kept;
        const std::optional<QString> failed = keepSubmoduleCommits(modules, siteModules, site, {}, {}, workspace, kept);
        for (const QString& note : kept) say(note);
        if (failed)
            return error(QStringLiteral("The commits of the submodules of %1 could not be kept (%2); nothing was "
                                        "deleted.")
                             .arg(site, *failed));
    }
    if (worktree) {
        auto kept = keepWorktreeHead(path, parentPath, site);
        if (!kept) return error(kept.error());
        for (const QString& note : *kept) say(note);
    } else {
        auto kept = keepCloneCommits(path, parentPath, site, text(*found, "branch"));
        if (!kept) return error(kept.error());
        for (const QString& note : *kept) say(note);
    }
    // Its own database first: while it cannot be dropped nothing else is taken away.
    const QString mode = text(*found, "database_mode"), driver = text(*found, "database_driver"),
                  database = text(*found, "database_name");
    if ((mode == QLatin1String("empty") || mode == QLatin1String("clone")) && driver != QLatin1String("sqlite") &&
        !database.isEmpty()) {
        const auto env = readRegularFile(path + "/.env");
        if (env && *env) {
            auto server = databaseServer(parseDotEnv((*env)->bytes));
            if (!server) return error(server.error());
            if (auto dropped = dropDatabase(*server, database); !dropped)
                return error(QStringLiteral("The database %1 could not be dropped: %2").arg(database, dropped.error()));
        }
    }
    if (QFileInfo::exists(path)) {
        if (worktree) {
            const Ran removed =
                git(parentPath.isEmpty() ? path : parentPath, {"worktree", "remove", "--force", "--", path});
            if (!removed.ok && QFileInfo::exists(path))
                return error(QStringLiteral("git could not remove the worktree: %1").arg(removed.failure));
        } else if (!QDir(path).removeRecursively()) {
            return error(QStringLiteral("%1 could not be removed.").arg(path));
        }
    }
    // Only the workspace's own entry goes, once its folder is: a prune would take the user's own worktrees whose
    // folders are away for now (on a disk not mounted, say) with it.
    if (worktree && !worktreeEntry(parentPath, path).isEmpty())
        git(parentPath, {"worktree", "remove", "--force", "--force", "--", path});
    // The branch it made goes too, so that a workspace of the same name can be made again, but only while every
    // commit on it is on another branch as well: --force gives up uncommitted changes, never commits.
    const QString branch = text(*found, "branch");
    const auto created = found->find("branch_created");
    if (worktree && created != found->end() && *created == true && !branch.isEmpty() && !parentPath.isEmpty() &&
        git(parentPath, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).ok) {
        const std::optional<int> own = WorkspaceMergeGit::commitsOnNoOtherBranch(parentPath, branch);
        if (!own)
            say(QStringLiteral("The branch %1 is kept: git could not tell which of its commits are on other branches.")
                    .arg(branch));
        else if (*own > 0)
            say(WorkspaceMergeGit::keptBranchNote(branch, *own) +
                QStringLiteral(": the branch stays in the repository."));
        else if (const Ran deleted = git(parentPath, {"branch", "-D", "--", branch}); !deleted.ok)
            say(QStringLiteral("The branch %1 is kept: %2").arg(branch, deleted.failure));
    }
    const QString link = sitesFolder() + site;
    if (isLink(link) && ::unlink(QFile::encodeName(link).constData()) != 0)
        return error(QStringLiteral("The link %1 could not be removed: %2")
                         .arg(link, QString::fromLocal8Bit(std::strerror(errno))));
    const QString host = site + "." + TessikConfig::load(TessikConfig::folder()).tld;
    for (const QString& file : {QStringLiteral("Certificates/") + host + ".crt",
                                QStringLiteral("Certificates/") + host + ".key", QStringLiteral("Nginx/") + host})
        (void)removeFile(TessikConfig::folder() + file);
    list.erase(found);
    if (auto failed = saveRegistry(*registry)) return error(*failed);
    reportEvent("delete");
    say(QStringLiteral("The workspace %1 has been deleted.").arg(site));
    return 0;
}

int info(const ApiCommandLine& line) {
    QString folder = line.words.value(0, currentFolder());
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    const QString tld = TessikConfig::load(TessikConfig::folder()).tld;
    QSet<QString> served;
    if (const auto registry = loadRegistry())
        for (const Json& record : (*registry)["workspaces"]) served.insert(canonical(text(record, "path")));
    // The name a worktree would be served under: the link leading to it, else its folder's name.
    QHash<QString, QString> links;
    for (const QFileInfo& entry :
         QDir(sitesFolder()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (entry.isSymLink()) links.insert(canonical(entry.absoluteFilePath()), entry.fileName());
    Json unserved = Json::array();
    if (const auto worktrees = worktreeList(folder)) {
        // The first entry is the main checkout.
        for (qsizetype i = 1; i < worktrees->size(); ++i) {
            const auto& worktree = (*worktrees)[i];
            const QString path = worktree.value(QStringLiteral("path"));
            if (served.contains(canonical(path)) || worktree.contains(QStringLiteral("prunable"))) continue;
            const QString name = QFileInfo(path).fileName();
            QString host = links.value(canonical(path), name.toLower());
            host.replace(QRegularExpression(QStringLiteral("[^a-z0-9-]")), QStringLiteral("-"));
            const QString url = QStringLiteral("http://%1.%2").arg(host, tld);
            Json candidate{{"path", path.toStdString()}};
            if (const QString ref = worktree.value(QStringLiteral("branch")); !ref.isEmpty())
                candidate["branch"] =
                    QString(ref).remove(QRegularExpression(QStringLiteral("^refs/heads/"))).toStdString();
            candidate["name"] = name.toStdString();
            if (const QString head = worktree.value(QStringLiteral("HEAD")); !head.isEmpty())
                candidate["head"] = head.left(7).toStdString();
            candidate["detached"] = worktree.contains(QStringLiteral("detached"));
            candidate["host"] = host.toStdString();
            candidate["url"] = url.toStdString();
            candidate["serve_url"] = url.toStdString();
            unserved.push_back(candidate);
        }
    }
    Json defaults = Json::object();
    if (const auto database = projectDatabaseDefault(folder)) defaults["database"] = database->toStdString();
    const Json answer{{"defaults", defaults}, {"unserved", unserved}};
    if (line.options.contains(QStringLiteral("json"))) {
        say(QString::fromStdString(answer.dump()));
        return 0;
    }
    if (defaults.contains("database"))
        say(QStringLiteral("Default database mode: ") +
            QString::fromStdString(defaults["database"].get<std::string>()));
    if (unserved.empty()) say(QStringLiteral("No worktrees without a workspace."));
    for (const Json& candidate : unserved)
        say(QString::fromStdString(candidate["path"].get<std::string>()) + "  " +
            QString::fromStdString(candidate["url"].get<std::string>()));
    return 0;
}

// The site a folder is served as: the link in Sites/ leading to it, else its own name.
QString siteOfFolder(const QString& folder) {
    qunsetenv("PWD");
    if (!QDir::setCurrent(folder)) return QFileInfo(folder).fileName();
    return currentSiteName();
}

// The last line the application reads: a JSON object.
int answer(const Json& object) {
    say(QString::fromStdString(object.dump()));
    return 0;
}

// An existing worktree (made by the devtools sidecar) served as a workspace of the parent folder's site.
int provision(const ApiCommandLine& line) {
    const QString path = QDir::cleanPath(QFileInfo(line.words.value(0)).absoluteFilePath());
    const QString parentFolder = QDir::cleanPath(QFileInfo(line.words.value(1)).absoluteFilePath());
    auto option = [&](const char* name) { return line.options.value(QLatin1String(name)).value(0); };
    if (!QFileInfo(path).isDir()) return error(QStringLiteral("%1 is not a folder.").arg(path));
    if (!QFileInfo(parentFolder).isDir()) return error(QStringLiteral("%1 is not a folder.").arg(parentFolder));
    const auto mode = databaseMode(option("database"), parentFolder);
    if (!mode) return error(mode.error());
    const QString parent = siteOfFolder(parentFolder);
    if (auto invalid = hostNameError(parent)) return error(*invalid);
    QString name = QFileInfo(path).fileName().toLower();
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9-]+")), QStringLiteral("-"));
    name.remove(QRegularExpression(QStringLiteral("^-+|-+$")));
    if (auto invalid = workspaceNameError(name)) return error(*invalid);
    const QString site = parent + "-" + name;
    if (auto invalid = hostNameError(site)) return error(*invalid);
    auto registry = loadRegistry();
    if (!registry) return error(registry.error());
    for (const Json& record : (*registry)["workspaces"])
        if (text(record, "site") == site || canonical(text(record, "path")) == canonical(path))
            return error(QStringLiteral("A workspace named %1 exists already.").arg(site));
    const WorkspaceLease lease;
    Json record{{"name", name.toStdString()},
                {"site", site.toStdString()},
                {"path", path.toStdString()},
                {"parent_site", parent.toStdString()},
                {"parent_path", parentFolder.toStdString()},
                {"branch", option("branch").toStdString()}};
    if (const QString base = option("base-branch"); !base.isEmpty()) record["base_branch"] = base.toStdString();
    if (const QString commit = option("base-commit"); !commit.isEmpty()) record["base_commit"] = commit.toStdString();
    const bool fullClone = line.options.contains(QStringLiteral("full-clone"));
    record["full_clone"] = fullClone;
    if (const QString id = option("worktree-id"); !id.isEmpty()) record["devtools_worktree_id"] = id.toStdString();
    if (const QString id = option("repo-id"); !id.isEmpty()) record["devtools_repo_id"] = id.toStdString();
    // A branch made for this workspace (the Studio's sidecar made it) goes with it when nothing would be lost.
    if (line.options.contains(QStringLiteral("branch-created"))) record["branch_created"] = true;
    record["kind"] = fullClone ? "clone" : "worktree";
    Undo undo;
    auto served = serveWorktree(std::move(record), *mode, *registry, undo);
    if (!served) return error(served.error());
    undo.keep();
    Json reply{{"site", site.toStdString()}, {"url", (*served)["url"]}, {"database_mode", (*served)["database_mode"]}};
    for (const char* key : {"database_name", "database_driver"})
        if (served->contains(key)) reply[key] = (*served)[key];
    return answer(reply);
}

// The workspace's commits merged into the parent site's checkout, refused while that checkout is elsewhere or
// has changes, and never left half-merged.
int merge(const ApiCommandLine& line) {
    const QString site = line.words.value(0);
    auto registry = loadRegistry();
    if (!registry) return error(registry.error());
    const Json* found = nullptr;
    for (const Json& record : (*registry)["workspaces"])
        if (text(record, "site") == site) found = &record;
    if (!found) return error(QStringLiteral("There is no workspace named %1.").arg(site));
    const QString path = text(*found, "path"), parentPath = text(*found, "parent_path");
    QString branch = text(*found, "base_branch");
    if (branch.isEmpty())
        branch = gitOutput(parentPath, {"symbolic-ref", "--quiet", "--short", "HEAD"}).value_or(QString());
    if (branch.isEmpty()) return error(QStringLiteral("The workspace names no branch to merge into."));
    const auto outcome = WorkspaceMergeGit::merge(text(*found, "name"), path, parentPath, branch);
    if (const auto* failed = std::get_if<WorkspaceMergeGit::Failed>(&outcome)) return error(failed->message);
    if (std::holds_alternative<WorkspaceMergeGit::Conflict>(outcome))
        return error(
            QStringLiteral(
                "The workspace conflicts with %1; nothing was merged. Resolve it in the workspace, then merge again.")
                .arg(branch));
    say(QStringLiteral("The workspace %1 has been merged into %2.").arg(site, branch));
    return 0;
}

// A request for <worktree>.<site>: that worktree of the site, served as a workspace under the same name when no
// workspace serves it yet.
int serveHost(const ApiCommandLine& line) {
    const QString name = line.words.value(0).toLower();
    auto refuse = [](const QString& message) {
        return answer(Json{{"served", false}, {"error", message.toStdString()}});
    };
    auto servedAnswer = [](const Json& record) {
        return answer(
            Json{{"served", true},
                 {"workspace", Json{{"site", record["site"]}, {"url", record["url"]}, {"branch", record["branch"]}}}});
    };
    if (auto invalid = hostNameError(name)) return refuse(*invalid);
    const qsizetype dot = name.indexOf('.');
    if (dot <= 0) return refuse(QStringLiteral("%1 names no workspace of a site.").arg(name));
    const QString worktreeName = name.left(dot), parent = name.mid(dot + 1);
    auto registry = loadRegistry();
    if (!registry) return refuse(registry.error());
    for (const Json& record : (*registry)["workspaces"])
        if (text(record, "site") == name) return servedAnswer(record);
    // The parent site's folder: its link, else a folder of that name in a parked folder.
    QString parentFolder;
    if (const QFileInfo link(sitesFolder() + parent); link.exists()) parentFolder = link.canonicalFilePath();
    for (const QString& parked : TessikConfig::load(TessikConfig::folder()).paths)
        if (parentFolder.isEmpty() && QFileInfo(QDir(parked).filePath(parent)).isDir())
            parentFolder = QDir(parked).filePath(parent);
    if (parentFolder.isEmpty()) return refuse(QStringLiteral("There is no site named %1.").arg(parent));
    const auto worktrees = worktreeList(parentFolder);
    if (!worktrees) return refuse(QStringLiteral("%1 is not a git repository.").arg(parentFolder));
    QString path, branch;
    for (const auto& worktree : *worktrees) {
        const QString ref = worktree.value(QStringLiteral("branch")), at = worktree.value(QStringLiteral("path"));
        if (ref.isEmpty() || QFileInfo(at).fileName().toLower() != worktreeName) continue;
        path = at;
        branch = QString(ref).remove(QRegularExpression(QStringLiteral("^refs/heads/")));
        break;
    }
    if (path.isEmpty() || canonical(path) == canonical(parentFolder))
        return refuse(QStringLiteral("%1 has no worktree named %2.").arg(parent, worktreeName));
    for (const Json& record : (*registry)["workspaces"])
        if (canonical(text(record, "path")) == canonical(path)) return servedAnswer(record);
    const WorkspaceLease lease;
    Json record{{"name", worktreeName.toStdString()},
                {"site", name.toStdString()},
                {"path", path.toStdString()},
                {"parent_site", parent.toStdString()},
                {"parent_path", parentFolder.toStdString()},
                {"branch", branch.toStdString()},
                {"full_clone", false},
                {"kind", "worktree"}};
    Undo undo;
    // Served on demand: it shares the parent's database rather than making one nobody asked for.
    auto served = serveWorktree(std::move(record), QStringLiteral("shared"), *registry, undo);
    if (!served) return refuse(served.error());
    undo.keep();
    return servedAnswer(*served);
}

}  // namespace

std::optional<QString> workspaceNameError(const QString& name) {
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,38}[a-z0-9])?\\z"));
    if (!valid.match(name).hasMatch())
        return QStringLiteral(
                   "\"%1\" cannot name a workspace: use 1 to 40 lower-case letters, digits and \"-\", not at either end.")
            .arg(name);
    return std::nullopt;
}

const QHash<QString, ApiCommand>& workspaceCommands() {
    static const QHash<QString, ApiCommand> commands{
        {"workspace",
         {{},
          {"database", "branch"},
          0,
          1,
          "workspace [--database=shared|empty|clone] [--branch=<branch>] [--] [name]",
          create}},
        {"workspace:info", {{"json"}, {}, 0, 1, "workspace:info [folder] [--json]", info}},
        {"workspace:delete", {{"force"}, {}, 1, 1, "workspace:delete <site> [--force]", remove}},
        {"workspace:provision",
         {{"full-clone", "branch-created"},
          {"branch", "worktree-id", "repo-id", "base-branch", "base-commit", "database"},
          2,
          2,
          "workspace:provision <worktree> <parent-folder> --branch=<branch> --worktree-id=<id> --repo-id=<id> "
          "[--base-branch=<branch>] [--base-commit=<commit>] [--full-clone] [--branch-created] "
          "[--database=shared|empty|clone]",
          provision}},
        {"workspace:merge", {{}, {}, 1, 1, "workspace:merge <site>", merge}},
        {"workspace:serve-host", {{"json"}, {}, 1, 1, "workspace:serve-host <name> [--json]", serveHost}},
    };
    return commands;
}

}  // namespace plix::tool
