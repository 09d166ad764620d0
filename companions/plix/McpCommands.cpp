/*
 * Registers the application's MCP server in the JSON configuration files of coding agents, removes
 * it again and reports where it is listed. A Scope (home or project folder) and a row of the agent
 * table give one file path; readConfig classifies that file and holdsEntry looks for the entry in
 * it. Install and uninstall share changeCommand, which picks the agents, and change, which edits
 * one file and returns its outcome as JSON. Outcomes are gathered as JSON first and turned into
 * text only when --json is absent. No file content is kept between steps, so each one reads the
 * file again.
 */
#include "companions/plix/McpCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "companions/plix/AtomicFile.h"

namespace plix::tool {

namespace {

using Json = nlohmann::ordered_json;

// The key of the entry in every agent's server list. Entries are found by this key alone, so after
// renaming it status and uninstall would no longer see those already written.
const char* const entryName = "plix";

// A coding agent whose JSON configuration the tool edits: where its files are, under which key its MCP servers
// are listed and what in a folder shows that the agent is used there.
struct Agent {
    // Must be unique: the status reply maps ids to names, and its text form looks the names up by
    // id.
    const char* id;
    const char* name;
    const char* projectFile;  // relative to the project folder
    const char* globalFile;  // relative to the home folder
    const char* serversKey;
    // One existing marker, file or folder, is enough for the agent to count as used.
    std::vector<const char*> projectMarkers;
    std::vector<const char*> globalMarkers;
    bool commandList;  // the server's command is a list of words rather than a command with arguments
};

// The order matters, as the first row is what an install falls back to when no agent is detected.
// The table is static, so changeCommand can hold pointers to its rows.
const std::vector<Agent>& agents() {
    static const std::vector<Agent> known{
        {"claude",
         "Claude Code",
         ".mcp.json",
         ".claude.json",
         "mcpServers",
         {".mcp.json", ".claude", "CLAUDE.md"},
         {".claude.json", ".claude"},
         false},
        {"cursor",
         "Cursor",
         ".cursor/mcp.json",
         ".cursor/mcp.json",
         "mcpServers",
         {".cursor", ".cursorrules"},
         {".cursor"},
         false},
        {"opencode",
         "OpenCode",
         "opencode.json",
         ".config/opencode/opencode.json",
         "mcp",
         {"opencode.json", ".opencode"},
         {".config/opencode"},
         true},
    };
    return known;
}

// The application's MCP server, a program of the bin folder.
QString serverProgram() { return Paths::shared().baseDir + QStringLiteral("/bin/plix-mcp"); }

// With commandList the program becomes a list of one word, as in "command":
// ["<base>/bin/plix-mcp"]; otherwise it is a plain string beside an empty "args" list.
Json serverEntry(const Agent& agent) {
    const std::string program = serverProgram().toStdString();
    if (agent.commandList) return Json{{"type", "local"}, {"command", Json::array({program})}, {"enabled", true}};
    return Json{{"type", "stdio"}, {"command", program}, {"args", Json::array()}};
}

// What a configuration file holds, as the tool may treat it.
struct ConfigFile {
    // Only missing and plain files are ever written. One with comments can be searched but not
    // rewritten, and a broken one makes a change fail with the text in problem.
    enum class Kind { missing, plain, withComments, broken } kind = Kind::missing;
    // Starts as an empty object, so a missing or blank file is edited just like one that holds {}.
    Json json = Json::object();
    QString problem;
};

ConfigFile readConfig(const QString& path) {
    ConfigFile config;
    QFile file(path);
    if (!file.exists()) return config;
    if (!file.open(QIODevice::ReadOnly)) {
        config.kind = ConfigFile::Kind::broken;
        config.problem = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return config;
    }
    const std::string text = file.readAll().toStdString();
    // The parser would reject blank text, so it is handled before parsing. The kind is plain
    // rather than missing because the file exists and its mode is to be kept.
    if (QString::fromStdString(text).trimmed().isEmpty()) {
        config.kind = ConfigFile::Kind::plain;
        return config;
    }
    // The false makes the parser return a discarded value instead of throwing. The strict attempt
    // comes first, so that only a file that really needs comments ignored ends up as withComments.
    Json strict = Json::parse(text, nullptr, false);
    if (!strict.is_discarded()) {
        config.kind = ConfigFile::Kind::plain;
        config.json = std::move(strict);
    } else if (Json lenient = Json::parse(text, nullptr, false, true); !lenient.is_discarded()) {
        config.kind = ConfigFile::Kind::withComments;
        config.json = std::move(lenient);
    } else {
        config.kind = ConfigFile::Kind::broken;
        config.problem = QStringLiteral("%1 is not valid JSON").arg(path);
        return config;
    }
    // Valid JSON such as [] or 3 is refused here, because change later indexes the value by key,
    // which throws on anything but an object or null.
    if (!config.json.is_object()) {
        config.kind = ConfigFile::Kind::broken;
        config.problem = QStringLiteral("%1 does not hold a JSON object").arg(path);
    }
    return config;
}

// Looks for the key without comparing what it holds, so an entry the user has adjusted counts as
// present and an install leaves it alone.
bool holdsEntry(const ConfigFile& config, const Agent& agent) {
    if (config.kind != ConfigFile::Kind::plain && config.kind != ConfigFile::Kind::withComments) return false;
    auto servers = config.json.find(agent.serversKey);
    return servers != config.json.end() && servers->is_object() && servers->contains(entryName);
}

bool anyExists(const QString& folder, const std::vector<const char*>& markers) {
    for (const char* marker : markers)
        if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(marker))) return true;
    return false;
}

// Pairs a folder with the choice of the agent's global or project fields; the two must match,
// since the paths and markers are relative to that folder.
struct Scope {
    QString folder;  // the project folder, or the home folder for --global
    bool global = false;
    QString file(const Agent& agent) const {
        return folder + QLatin1Char('/') + QLatin1String(global ? agent.globalFile : agent.projectFile);
    }
    bool detects(const Agent& agent) const {
        return anyExists(folder, global ? agent.globalMarkers : agent.projectMarkers);
    }
};

// The two lists are independent: a project with a .cursor folder but no entry in its mcp.json has
// cursor under detected and not under installed.
Json idList(const Scope& scope, bool installed) {
    Json ids = Json::array();
    for (const Agent& agent : agents()) {
        const bool listed = installed ? holdsEntry(readConfig(scope.file(agent)), agent) : scope.detects(agent);
        if (listed) ids.push_back(agent.id);
    }
    return ids;
}

// One agent's outcome of a change.
Json result(const Agent& agent, const QString& path, const char* status, const QString& error = {}) {
    Json line{{"id", agent.id}, {"name", agent.name}, {"status", status}, {"path", path.toStdString()}};
    if (!error.isEmpty()) line["error"] = error.toStdString();
    return line;
}

// The order of the checks decides the status: a commented file already in the wanted state answers
// "installed" or "absent", and "manual" is left for one that would need an edit.
Json change(const Agent& agent, const Scope& scope, bool install) {
    const QString path = scope.file(agent);
    ConfigFile config = readConfig(path);
    using Kind = ConfigFile::Kind;
    if (config.kind == Kind::broken) return result(agent, path, "failed", config.problem);
    const bool present = holdsEntry(config, agent);
    // Equal means nothing to do: true and true is "installed", false and false is "absent", and
    // the file is not touched.
    if (install == present) return result(agent, path, install ? "installed" : "absent");
    // Rewriting would drop the comments; the user adds or removes the entry by hand.
    if (config.kind == Kind::withComments) return result(agent, path, "manual");
    // Indexing adds a null under a missing key, so {} becomes {"mcpServers": null} and then gets
    // an empty object below. Any other non-object, such as a list, is the user's data and is not
    // overwritten.
    Json& servers = config.json[agent.serversKey];
    if (!servers.is_object()) {
        if (!install) return result(agent, path, "absent");
        if (!servers.is_null())
            return result(agent, path, "failed",
                          QStringLiteral("\"%1\" in %2 is not an object").arg(agent.serversKey, path));
        servers = Json::object();
    }
    if (install)
        servers[entryName] = serverEntry(agent);
    else
        servers.erase(entryName);
    // The folder may not exist yet, for example .cursor in a project where the agent was never
    // used; mkpath also succeeds when it is already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return result(agent, path, "failed", QStringLiteral("%1 cannot be made").arg(QFileInfo(path).absolutePath()));
    // No mode means the replaced file's own is kept, so a 0600 configuration stays 0600; only a
    // new file gets 0644.
    const std::optional<mode_t> mode = config.kind == Kind::missing ? std::optional<mode_t>(0644) : std::nullopt;
    // The ordered JSON type keeps the user's keys in the order they were read, though the whole
    // file is indented anew by two spaces.
    if (auto error = writeFileAtomically(path, QByteArray::fromStdString(config.json.dump(2) + "\n"), mode))
        return result(agent, path, "failed", *error);
    return result(agent, path, install ? "installed" : "removed");
}

void reply(const Json& json) { printText(QString::fromStdString(json.dump())); }

// The reply of a refused command line: the JSON error with --json, else a line on standard error.
int refuse(const ApiCommandLine& line, const QString& message) {
    if (line.options.contains(QStringLiteral("json"))) {
        reply(Json{{"error", message.toStdString()}});
        return 1;
    }
    return printFailure(message);
}

// The project folder of --path (else the current folder), made absolute.
std::optional<QString> projectFolder(const ApiCommandLine& line, QString& problem) {
    QString folder = line.options.value(QStringLiteral("path")).value(0, QDir::currentPath());
    // An option given without text, as in --path=, also means the current folder.
    if (folder.isEmpty()) folder = QDir::currentPath();
    const QFileInfo info(folder);
    if (!info.isDir()) {
        problem = QStringLiteral("%1 is not a folder.").arg(folder);
        return std::nullopt;
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

Json agentNames() {
    Json names = Json::object();
    for (const Agent& agent : agents()) names[agent.id] = agent.name;
    return names;
}

// Whether Plix serves the folder as a site: it sits directly in a parked folder, or a link of the site tool's Sites
// folder leads to it.
bool isServedSiteFolder(const QString& folder) {
    // Links are resolved on both sides before comparing. With /w parked, /w/shop is served but
    // /w/shop/src is not, as only the direct parent is compared.
    const QString here = QFileInfo(folder).canonicalFilePath();
    if (here.isEmpty()) return false;
    const QString parent = QFileInfo(QFileInfo(here).absolutePath()).canonicalFilePath();
    for (const QString& parked : TessikConfig::load().paths)
        if (QFileInfo(parked).canonicalFilePath() == parent) return true;
    const QDir sites(TessikConfig::folder() + QStringLiteral("Sites"));
    // A dangling link has an empty canonical path and so never matches, since here is known to be
    // non-empty.
    for (const QFileInfo& entry : sites.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (entry.isSymLink() && QFileInfo(entry.absoluteFilePath()).canonicalFilePath() == here) return true;
    return false;
}

int status(const ApiCommandLine& line) {
    const Scope home{QDir::homePath(), true};
    Json answer{{"agents", agentNames()},
                {"global", Json{{"installed", idList(home, true)}, {"detected", idList(home, false)}}}};
    // A site's folder is the project the command is asked in, as a given path is.
    if (line.options.contains(QStringLiteral("path")) || isServedSiteFolder(QDir::currentPath())) {
        QString problem;
        // Without --path this yields the current folder, the one just found to be a served site.
        const auto folder = projectFolder(line, problem);
        if (!folder) return refuse(line, problem);
        const Scope project{*folder, false};
        answer["project"] = Json{{"path", folder->toStdString()},
                                 {"installed", idList(project, true)},
                                 {"detected", idList(project, false)}};
    }
    if (line.options.contains(QStringLiteral("json"))) {
        reply(answer);
        return 0;
    }
    // Works on the finished answer, so the text and the JSON reply cannot disagree about what is
    // installed.
    auto describe = [&](const Json& scope) {
        QStringList names;
        for (const auto& id : scope["installed"])
            names << QString::fromStdString(answer["agents"][id.get<std::string>()].get<std::string>());
        return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
    };
    QString text = QStringLiteral("Registered for every project: ") + describe(answer["global"]);
    if (answer.contains("project"))
        text += QStringLiteral("\nRegistered in this project: ") + describe(answer["project"]);
    printText(text);
    return 0;
}

int changeCommand(const ApiCommandLine& line, bool install) {
    const bool global = line.options.contains(QStringLiteral("global"));
    // True when both options are given as well as when neither is, so exactly one gets through.
    if (global == line.options.contains(QStringLiteral("project")))
        return refuse(line, QStringLiteral("Choose one of --project and --global."));
    Scope scope{QDir::homePath(), true};
    // Only this branch reads --path; with --global the home folder is used whatever it says.
    if (!global) {
        QString problem;
        const auto folder = projectFolder(line, problem);
        if (!folder) return refuse(line, problem);
        scope = {*folder, false};
    }
    // Installing goes to the agents used there, or to the first one when none is; removing to every file that holds it.
    std::vector<const Agent*> chosen;
    for (const Agent& agent : agents()) {
        if (install ? scope.detects(agent) : holdsEntry(readConfig(scope.file(agent)), agent)) chosen.push_back(&agent);
    }
    // After this an install has at least one agent, so an empty list can only come from an
    // uninstall.
    if (install && chosen.empty()) chosen.push_back(&agents().front());
    Json results = Json::array();
    bool failed = false;
    for (const Agent* agent : chosen) {
        results.push_back(change(*agent, scope, install));
        // A failure does not stop the loop: the remaining agents are still changed, and the exit
        // code is 1 if any failed. "manual" does not count as a failure.
        failed = failed || results.back()["status"] == "failed";
    }
    if (line.options.contains(QStringLiteral("json"))) {
        reply(Json{{"results", results}});
    } else {
        QStringList lines;
        for (const auto& one : results) {
            QString text = QString::fromStdString(one["name"].get<std::string>()) + QStringLiteral(": ") +
                           QString::fromStdString(one["status"].get<std::string>()) + QStringLiteral(" (") +
                           QString::fromStdString(one["path"].get<std::string>()) + QLatin1Char(')');
            if (one.contains("error"))
                text += QStringLiteral(": ") + QString::fromStdString(one["error"].get<std::string>());
            lines << text;
        }
        printText(lines.isEmpty() ? QStringLiteral("Nothing to remove.") : lines.join(QLatin1Char('\n')));
    }
    return failed ? 1 : 0;
}

int install(const ApiCommandLine& line) { return changeCommand(line, true); }
int uninstall(const ApiCommandLine& line) { return changeCommand(line, false); }

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The first list of a row names options without a value, the second those with one.
const QHash<QString, ApiCommand>& mcpCommands() {
    static const QHash<QString, ApiCommand> commands{
        {"mcp:status", {{"json"}, {"path"}, 0, 0, "mcp:status [--path=<folder>] [--json]", status}},
        {"mcp:install",
         {{"json", "project", "global"},
          {"path"},
          0,
          0,
          "mcp:install --project|--global [--path=<folder>] [--json]",
          install}},
        {"mcp:uninstall",
         {{"json", "project", "global"},
          {"path"},
          0,
          0,
          "mcp:uninstall --project|--global [--path=<folder>] [--json]",
          uninstall}},
    };
    return commands;
}

}  // namespace plix::tool
