#include "companions/plix/PlixTool.h"

#include "app/base/FolderLock.h"
#include "app/base/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "app/base/SiteFolders.h"
#include "helper/messages/SystemRoot.h"
#include "app/base/TessikConfig.h"
#include "app/sites/drivers/TessikDriverDetector.h"
#include "companions/plix/ApiCommands.h"
#include "companions/plix/McpCommands.h"
#include "companions/plix/ScriptCommands.h"
#include "companions/plix/AtomicFile.h"
#include "PlixBuildInfo.h"
#include "companions/plix/NginxReload.h"
#include "companions/plix/SiteCertificates.h"
#include "companions/plix/SiteDatabases.h"
#include "companions/plix/SiteNames.h"
#include "app/foundation/SiteNginxFile.h"
#include "companions/plix/WorkspaceCommands.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/ProxyRelay.h"

namespace plix::tool {
namespace {

using Json = nlohmann::ordered_json;

void out(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int fail(const QString& line, int status = 1) {
    QString one = line;
    one.replace('\n', ' ');
    std::fputs((one + "\n").toUtf8().constData(), stderr);
    return status;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// One command line split into options and positional words; "--" ends the options.
struct CommandLine {
    QStringList words;
    QHash<QString, QStringList> options;  // name without dashes → values (empty text for a flag)
    bool has(const QString& name) const { return options.contains(name); }
    std::optional<QString> value(const QString& name) const {
        auto it = options.find(name);
        if (it == options.end() || it->isEmpty()) return std::nullopt;
        return it->last();
    }
};

struct Signature {
    QStringList flags;  // options without a value
    QStringList valued;  // options written --name=value
    int minWords = 0;
    int maxWords = 0;
    QString usage;
};

std::expected<CommandLine, QString> parse(const QStringList& arguments, const Signature& signature) {
    CommandLine line;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (optionsEnded || !argument.startsWith('-') || argument == QLatin1String("-")) {
            line.words << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument.mid(1);
        std::optional<QString> value;
        if (qsizetype eq = name.indexOf('='); eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (signature.flags.contains(name) && !value) {
            line.options[name] << QString();
        } else if (signature.valued.contains(name) && value) {
            line.options[name] << *value;
        } else if (signature.valued.contains(name)) {
            return std::unexpected(QStringLiteral("The option \"--%1\" needs a value (--%1=…).").arg(name));
        } else {
            return std::unexpected(QStringLiteral("The option \"%1\" does not exist.").arg(argument));
        }
    }
    if (line.words.size() < signature.minWords || line.words.size() > signature.maxWords)
        return std::unexpected(QStringLiteral("Usage: plix %1").arg(signature.usage));
    return line;
}

// Where everything lives, worked out once per run.
struct SiteTool {
    QString folder;  // <base>/config/tessik/
    TessikConfig config;
    NginxLayout layout;

    QString sitesFolder() const { return Paths::ensuredFolder(QStringLiteral("Sites"), folder); }
    QString certificatesFolder() const { return Paths::ensuredFolder(QStringLiteral("Certificates"), folder); }
    QString nginxFolder() const { return Paths::ensuredFolder(QStringLiteral("Nginx"), folder); }
    // A folder with capitals is served at its lower-case name, and its files are named after that host.
    QString host(const QString& name) const { return asciiLower(name) + "." + config.tld; }
    QString certificate(const QString& host) const { return certificatesFolder() + host + ".crt"; }
    QString key(const QString& host) const { return certificatesFolder() + host + ".key"; }
    QString nginxFile(const QString& host) const { return nginxFolder() + host; }
    bool secured(const QString& host) const {
        return QFileInfo(certificate(host)).isFile() && QFileInfo(key(host)).isFile();
    }
};

// The web-server ports: "http-port" and "https-port" of config.json when set (tests move them), else 80 and 443.
int configuredPort(const Json& config, const char* key, int fallback) {
    auto it = config.find(key);
    if (it == config.end() || !it->is_number_integer()) return fallback;
    const auto port = it->get<long long>();
    return port > 0 && port < 65536 ? int(port) : fallback;
}

SiteTool loadSiteTool() {
    SiteTool tool;
    tool.folder = TessikConfig::folder();
    tool.config = TessikConfig::load(tool.folder);
    Json raw;
    if (QFile file(tool.folder + "config.json"); file.open(QIODevice::ReadOnly))
        raw = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!raw.is_object()) raw = Json::object();
    tool.layout.baseDir = Paths::shared().baseDir;
    tool.layout.httpPort = configuredPort(raw, "http-port", 80);
    tool.layout.httpsPort = configuredPort(raw, "https-port", 443);
    return tool;
}

}  // namespace

QString currentFolder() {
    // The folder itself, as "cd -P" names it: a site's link under Sites/ (where a terminal may have opened) would
    // otherwise make a link to the link, a site of its own.
    const QString physical = QDir::current().canonicalPath();
    return physical.isEmpty() ? QDir::currentPath() : physical;
}

namespace {

// The site the current folder is: the link in Sites/ leading to it, else the folder's own name.
QString currentSiteName(const SiteTool& tool) {
    const QString here = QFileInfo(currentFolder()).canonicalFilePath();
    QDir sites(tool.sitesFolder());
    for (const QFileInfo& entry : sites.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.isSymLink() && QFileInfo(entry.absoluteFilePath()).canonicalFilePath() == here)
            return entry.fileName();
    }
    return QFileInfo(currentFolder()).fileName();
}

std::expected<QString, QString> servedName(const SiteTool& tool, const std::optional<QString>& given) {
    const QString name = given.value_or(currentSiteName(tool));
    if (auto error = hostNameError(name)) return std::unexpected(*error);
    if (auto error = hostNameError(tool.config.tld))
        return std::unexpected(QStringLiteral("The top-level domain in config.json cannot be served: %1").arg(*error));
    return name;
}

// The site router the application's default server uses (its plix.conf names it), so that a copy of this tool
// in the base folder's bin serves sites through the same script; the resources' own when there is none yet.
QString routerScript() {
    QFile defaultServer(Paths::shared().baseDir + "/config/nginx/plix.conf");
    if (defaultServer.open(QIODevice::ReadOnly)) {
        static const QRegularExpression named(QStringLiteral("fastcgi_param SCRIPT_FILENAME \"([^\"\\n]+)\";"));
        if (auto match = named.match(QString::fromUtf8(defaultServer.readAll())); match.hasMatch())
            return match.captured(1);
    }
    return Paths::resourcesDir() + "/tessik/server.php";
}

// Whether the base folder's bin holds the version's CLI and FPM, as the application counts a version installed.
bool phpInstalled(const QString& version) {
    const QString binary = Paths::shared().baseDir + "/bin/php" + QString(version).remove('.');
    return QFileInfo(binary).isFile() && QFileInfo(binary + "-fpm").isFile();
}

// An isolation to a version without its FPM would answer 502 at every request. Plix installs a version the
// distribution's packages hold (its CLI and FPM in the system's folders); of any other it says what php:install does.
QString notInstalledPhpMessage(const QString& version) {
    const auto root = helper::SystemRoot::fromEnvironment();
    const bool offered = QFileInfo(root.path("/usr/bin/php" + version)).isExecutable() &&
                         QFileInfo(root.path("/usr/sbin/php-fpm" + version)).isExecutable();
    if (!offered)
        return QStringLiteral("PHP %1 is not installed, and it is not offered by this system's packages.").arg(version);
    return QStringLiteral("PHP %1 is not installed; install it in Plix first.").arg(version);
}

// Writes or removes the host's web-server file for its current state: secured (certificate present) and
// isolated (the version given, or kept from the file). Nothing served specially: no file.
std::optional<QString> writeSiteFile(const SiteTool& tool, const QString& host, std::optional<QString> isolated) {
    NginxLayout layout = tool.layout;
    layout.routerScript = routerScript();
    SiteServing serving{host, isolated, std::nullopt, std::nullopt};
    if (tool.secured(host)) {
        serving.certificate = tool.certificate(host);
        serving.key = tool.key(host);
    }
    if (!serving.isolatedPhp && !serving.certificate) return removeFile(tool.nginxFile(host));
    return writeFileAtomically(tool.nginxFile(host), siteNginxFile(layout, serving).toUtf8());
}

std::optional<QString> currentIsolation(const SiteTool& tool, const QString& host) {
    auto digits = isolatedPhpVersion(host, tool.nginxFolder());
    if (!digits || digits->size() != 2) return std::nullopt;
    return digits->left(1) + "." + digits->mid(1);
}

// The authority goes into the user's NSS database (the desktop's browsers) when certutil is there, also when it
// was made before certutil was installed; the system store needs root, so for a new authority the tool prints the
// command.
void trustAuthority(const CertificateAuthority& authority, const QString& tld) {
    static const QString nickname = QStringLiteral("Plix Local Certificate Authority");
    const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    if (!certutil.isEmpty()) {
        const QString nssdb = QDir::homePath() + "/.pki/nssdb";
        const QString database = "sql:" + nssdb;
        auto quiet = [&](const QStringList& arguments) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            // A database with a password would ask for it: the question gets end of input, not a wait.
            process.setStandardInputFile(QProcess::nullDevice());
            process.start(certutil, arguments);
            process.waitForFinished(30000);
            return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        };
        QDir().mkpath(nssdb);
        if (!QFileInfo::exists(nssdb + "/cert9.db")) quiet({"-d", database, "-N", "--empty-password"});
        // A new authority takes the place of the one trusted under the same name.
        if (authority.replaced) quiet({"-d", database, "-D", "-n", nickname});
        if (!quiet({"-d", database, "-L", "-n", nickname})) {
            if (quiet({"-d", database, "-A", "-t", "C,,", "-n", nickname, "-i", authority.certificatePath}))
                out(QStringLiteral("The Plix certificate authority was added to %1.").arg(nssdb));
            else
                std::fprintf(stderr, "The Plix certificate authority could not be added to %s.\n", qPrintable(nssdb));
        }
    }
    if (authority.notice) out(*authority.notice);
    if (authority.replaced)
        out(QStringLiteral(
                "The Plix certificate authority was made again, limited to .%1 and localhost; no site certificate "
                "depended on the old one.")
                .arg(tld));
    if (authority.created)
        out(QStringLiteral(
                "To trust it system-wide, run as root: cp '%1' /usr/local/share/ca-certificates/plix-local-ca.crt "
                "&& update-ca-certificates")
                .arg(authority.certificatePath));
}

int reloadAfter(std::optional<QString> error) {
    if (error) return fail(*error);
    return requestNginxReload();
}

std::optional<QString> secureHost(const SiteTool& tool, const QString& host) {
    auto authority = ensureCertificateAuthority(tool.folder, tool.config.tld);
    if (!authority) return authority.error();
    trustAuthority(*authority, tool.config.tld);
    if (auto issued = issueCertificate(*authority, host, tool.certificate(host), tool.key(host)); !issued)
        return issued.error();
    return std::nullopt;
}

std::optional<QString> unsecureHost(const SiteTool& tool, const QString& host) {
    // The certificate first: without it the site no longer counts as secured, even if the key stays.
    if (auto error = removeFile(tool.certificate(host))) return error;
    return removeFile(tool.key(host));
}

// ----- commands -----

int paths(const CommandLine&) {
    Json list = Json::array();
    for (const QString& path : loadSiteTool().config.paths) list.push_back(path.toStdString());
    out(QString::fromStdString(list.dump()));
    return 0;
}

int tld(const CommandLine&) {
    out(loadSiteTool().config.tld);
    return 0;
}

QString unsupportedPhpMessage(const QString& version) {
    return QStringLiteral("\"%1\" is not a supported PHP version (8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4).")
        .arg(version);
}

int link(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    const QString target = currentFolder();
    const QString name = line.words.value(0, QFileInfo(target).fileName());
    if (auto error = siteNameError(name)) return fail(*error);
    // "--isolate=" with no version keeps the global one.
    const QString wanted = line.options.value(QStringLiteral("isolate")).value(0);
    const std::optional<QString> isolated = wanted.isEmpty() ? std::nullopt : phpVersion(wanted);
    if (!wanted.isEmpty() && !isolated) return fail(unsupportedPhpMessage(wanted));
    if (isolated && !phpInstalled(*isolated)) return fail(notInstalledPhpMessage(*isolated));
    const QString linkPath = tool.sitesFolder() + name;
    struct stat st {};
    if (::lstat(QFile::encodeName(linkPath).constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        return fail(QStringLiteral("%1 exists and is not a link; it is left as it is.").arg(linkPath));
    // Made beside its place and renamed over it, so an older link of the name is replaced in one step.
    const QByteArray temporary = QFile::encodeName(tool.sitesFolder() + ".link-" + QString::number(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0)
        return fail(QStringLiteral("The link %1 could not be made: %2").arg(linkPath, errnoText()));
    if (::rename(temporary.constData(), QFile::encodeName(linkPath).constData()) != 0) {
        const QString reason = errnoText();
        ::unlink(temporary.constData());
        return fail(QStringLiteral("The link %1 could not be made: %2").arg(linkPath, reason));
    }
    out(QStringLiteral("A [%1] symbolic link has been created in [%2].").arg(name, tool.sitesFolder()));
    const bool secured = line.has(QStringLiteral("secure"));
    if (!secured && !isolated) return 0;
    auto served = servedName(tool, name);
    if (!served) return fail(served.error());
    const QString host = tool.host(*served);
    if (secured) {
        if (auto error = secureHost(tool, host)) return fail(*error);
    }
    if (auto error = writeSiteFile(tool, host, isolated ? isolated : currentIsolation(tool, host))) return fail(*error);
    if (secured) out(QStringLiteral("The [%1] site has been secured with a fresh TLS certificate.").arg(host));
    if (isolated) out(QStringLiteral("The [%1] site is now using PHP %2.").arg(host, *isolated));
    return requestNginxReload();
}

int unlink(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    const QString name = line.words.value(0, currentSiteName(tool));
    if (auto error = siteNameError(name)) return fail(*error);
    const QString linkPath = tool.sitesFolder() + name;
    struct stat st {};
    if (::lstat(QFile::encodeName(linkPath).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return fail(QStringLiteral("There is no linked site named %1.").arg(name));
    if (::unlink(QFile::encodeName(linkPath).constData()) != 0)
        return fail(QStringLiteral("The link %1 could not be removed: %2").arg(linkPath, errnoText()));
    out(QStringLiteral("The [%1] symbolic link has been removed.").arg(name));
    // A linked site's certificate and web-server file go with it, unless a parked folder still serves the name.
    if (hostNameError(name) || hostNameError(tool.config.tld)) return 0;
    if (servingSiteFolder(name, tool.config.paths)) return 0;
    const QString host = tool.host(name);
    const bool served = QFileInfo::exists(tool.certificate(host)) || QFileInfo::exists(tool.nginxFile(host));
    if (!served) return 0;
    if (auto error = unsecureHost(tool, host)) return fail(*error);
    return reloadAfter(removeFile(tool.nginxFile(host)));
}

int secure(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    auto name = servedName(tool, line.words.isEmpty() ? std::nullopt : std::optional(line.words.value(0)));
    if (!name) return fail(name.error());
    const QString host = tool.host(*name);
    if (auto error = secureHost(tool, host)) return fail(*error);
    if (auto error = writeSiteFile(tool, host, currentIsolation(tool, host))) return fail(*error);
    out(QStringLiteral("The [%1] site has been secured with a fresh TLS certificate.").arg(host));
    if (const int reloaded = requestNginxReload(); reloaded != 0) return reloaded;
    // Returned once plain http sends the browser to https, as the site file now says.
    awaitHttpRedirect(host, tool.layout.httpPort);
    return 0;
}

int unsecure(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    auto name = servedName(tool, line.words.isEmpty() ? std::nullopt : std::optional(line.words.value(0)));
    if (!name) return fail(name.error());
    const QString host = tool.host(*name);
    const bool silent = line.has(QStringLiteral("silent"));
    if (!QFileInfo::exists(tool.certificate(host)) && !QFileInfo::exists(tool.key(host))) {
        if (!silent) out(QStringLiteral("The [%1] site is not secured.").arg(host));
        return 0;
    }
    const auto isolated = currentIsolation(tool, host);
    if (auto error = unsecureHost(tool, host)) return fail(*error);
    if (auto error = writeSiteFile(tool, host, isolated)) return fail(*error);
    if (!silent) out(QStringLiteral("The [%1] site will now serve traffic over HTTP.").arg(host));
    return requestNginxReload();
}

int isolate(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    auto version = phpVersion(line.words.value(0));
    if (!version) return fail(unsupportedPhpMessage(line.words.value(0)));
    if (!phpInstalled(*version)) return fail(notInstalledPhpMessage(*version));
    auto name = servedName(tool, line.value(QStringLiteral("site")));
    if (!name) return fail(name.error());
    const QString host = tool.host(*name);
    if (auto error = writeSiteFile(tool, host, version)) return fail(*error);
    out(QStringLiteral("The [%1] site is now using PHP %2.").arg(host, *version));
    return requestNginxReload();
}

int unisolate(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    auto name = servedName(tool, line.value(QStringLiteral("site")));
    if (!name) return fail(name.error());
    const QString host = tool.host(*name);
    if (!currentIsolation(tool, host)) {
        out(QStringLiteral("The [%1] site is not isolated.").arg(host));
        return 0;
    }
    if (auto error = writeSiteFile(tool, host, std::nullopt)) return fail(*error);
    out(QStringLiteral("The [%1] site is now using the global PHP version.").arg(host));
    return requestNginxReload();
}

// The Node version of a site is the ".nvmrc" in its folder, which the application and the version manager read.
int isolateNode(const CommandLine& line) {
    const QString version = line.words.value(0);
    if (!isNodeVersion(version)) return fail(QStringLiteral("\"%1\" is not a Node version.").arg(version));
    if (auto error = writeFileAtomically(currentFolder() + "/.nvmrc", (version + "\n").toUtf8())) return fail(*error);
    out(QStringLiteral("This site now uses Node %1 (.nvmrc).").arg(version));
    return 0;
}

int unisolateNode(const CommandLine&) {
    if (auto error = removeFile(currentFolder() + "/.nvmrc")) return fail(*error);
    out(QStringLiteral("This site now uses the default Node version."));
    return 0;
}

QString driverClass(const QString& folder, const QString& name) {
    const auto detection = TessikDriverDetector().detectSite(folder, name);
    if (!detection.driver) return {};
    if (detection.name == QLatin1String("Custom")) return QStringLiteral("LocalTessikDriver");
    return "Tessik\\Drivers\\" + detection.name;
}

int which(const CommandLine&) {
    const SiteTool tool = loadSiteTool();
    const QString driver = driverClass(currentFolder(), currentSiteName(tool));
    if (driver.isEmpty()) return fail(QStringLiteral("No driver serves the site in %1.").arg(currentFolder()));
    out(QStringLiteral("This site is served by [%1].").arg(driver));
    return 0;
}

int siteInformation(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    QString folder = line.words.value(0, currentFolder());
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    if (!QFileInfo(folder).isDir()) return fail(QStringLiteral("%1 is not a folder.").arg(folder));
    QString name = QFileInfo(folder).fileName();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const QFileInfo& entry :
         QDir(tool.sitesFolder()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.isSymLink() && QFileInfo(entry.absoluteFilePath()).canonicalFilePath() == canonical)
            name = entry.fileName();
    }
    const QString host = tool.host(name);
    const bool isSecured = tool.secured(host);
    QString php;
    if (!hostNameError(name)) {
        if (auto isolated = currentIsolation(tool, host)) php = *isolated;
    }
    if (php.isEmpty()) {
        const QVariant stored = platform::UserDefaults::standard().object(QStringLiteral("activeVersion"));
        php = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    }
    const QString driver = driverClass(folder, name);
    Json info = Json::object();
    info["name"] = name.toStdString();
    info["host"] = host.toStdString();
    info["url"] = ((isSecured ? "https://" : "http://") + host).toStdString();
    info["path"] = folder.toStdString();
    info["secured"] = isSecured;
    info["phpVersion"] = php.isEmpty() ? Json(nullptr) : Json(php.toStdString());
    info["driver"] = driver.isEmpty() ? Json(nullptr) : Json(driver.section('\\', -1).toStdString());
    out(QString::fromStdString(info.dump()));
    return 0;
}

QString proxyHost(const SiteTool& tool, const QString& host) {
    return host.endsWith("." + tool.config.tld) ? asciiLower(host) : tool.host(host);
}

int proxy(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    auto given = servedName(tool, line.words.value(0));
    if (!given) return fail(given.error());
    const QString target = line.words.value(1);
    if (!isProxyTarget(target))
        return fail(QStringLiteral("\"%1\" is not a local address to forward to (http://host:port).").arg(target));
    const QString host = proxyHost(tool, *given);
    std::optional<QString> certificate, key;
    if (line.has(QStringLiteral("secure"))) {
        if (auto error = secureHost(tool, host)) return fail(*error);
        certificate = tool.certificate(host);
        key = tool.key(host);
    }
    // The relays' sockets live in a folder of this user's only.
    const QString relays = QString::fromStdString(platform::net::proxyRelayFolder(tool.layout.baseDir.toStdString()));
    if (!QDir().mkpath(relays) ||
        !QFile::setPermissions(relays, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail(QStringLiteral("The folder %1 could not be made private.").arg(relays));
    if (auto error = writeFileAtomically(tool.nginxFile(host),
                                         proxyNginxFile(tool.layout, host, target, certificate, key).toUtf8()))
        return fail(*error);
    out(QStringLiteral("The [%1] host now forwards to %2.").arg(host, target));
    return requestNginxReload();
}

int unproxy(const CommandLine& line) {
    const SiteTool tool = loadSiteTool();
    auto given = servedName(tool, line.words.value(0));
    if (!given) return fail(given.error());
    const QString host = proxyHost(tool, *given);
    if (!QFileInfo::exists(tool.nginxFile(host))) {
        out(QStringLiteral("The [%1] host is not proxied.").arg(host));
        return 0;
    }
    if (auto error = unsecureHost(tool, host)) return fail(*error);
    if (auto error = removeFile(tool.nginxFile(host))) return fail(*error);
    out(QStringLiteral("The [%1] proxy has been removed.").arg(host));
    return requestNginxReload();
}

// ----- databases -----

// With --json the answer is one JSON object on standard output; the error also goes to standard error.
int databaseFailure(const CommandLine& line, const QString& error) {
    if (line.has(QStringLiteral("json")))
        out(QString::fromStdString(Json{{"success", false}, {"error", error.toStdString()}}.dump()));
    return fail(error);
}

QString siteFolderArgument(const QString& given) {
    QString folder = given.isEmpty() ? currentFolder() : given;
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    return folder;
}

// The server: the "--env=" pairs when any are given, else the site's .env. "--env=KEY" alone takes the value of
// KEY from the environment, so that a password never stands on the command line (every local user reads those).
std::expected<QMap<QString, QString>, QString> serverValues(const CommandLine& line, const QString& folder) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\z"));
    QMap<QString, QString> values;
    const QStringList pairs = line.options.value(QStringLiteral("env"));
    if (!pairs.isEmpty()) {
        for (const QString& pair : pairs) {
            const qsizetype eq = pair.indexOf('=');
            if (eq < 0 && name.match(pair).hasMatch()) {
                if (!qEnvironmentVariableIsSet(pair.toLocal8Bit().constData()))
                    return std::unexpected(
                        QStringLiteral("\"--env=%1\" takes %1 from the environment, where it is not set.").arg(pair));
                values[pair] = qEnvironmentVariable(pair.toLocal8Bit().constData());
                continue;
            }
            if (eq <= 0) return std::unexpected(QStringLiteral("\"--env=%1\" is not KEY=VALUE or KEY.").arg(pair));
            values[pair.left(eq)] = pair.mid(eq + 1);
        }
    } else {
        // Never waited on: a named pipe or a device is refused.
        const QString path = folder + "/.env";
        const auto env = readRegularFile(path);
        if (!env) return std::unexpected(env.error());
        if (*env) return parseDotEnv((*env)->bytes);
        // A site without .env is common (WordPress keeps its settings in wp-config.php): what was read instead is
        // said.
        const QString config = folder + "/wp-config.php";
        const auto wordPress = readRegularFile(config);
        if (!wordPress) return std::unexpected(wordPress.error());
        const auto& wordPressFile = *wordPress;
        if (!wordPressFile)
            return std::unexpected(QStringLiteral("%1 has no .env and no wp-config.php: name the server with "
                                                  "--env=DB_HOST=… (and DB_PORT, DB_USERNAME, DB_PASSWORD=KEY).")
                                       .arg(folder));
        std::fputs(QStringLiteral("%1 has no .env: the database settings were read from %2.\n")
                       .arg(folder, config)
                       .toUtf8()
                       .constData(),
                   stderr);
        values = wordPressDatabaseValues(wordPressFile->bytes);
    }
    return values;
}

std::expected<DatabaseServer, QString> serverFor(const CommandLine& line, const QString& folder) {
    const auto values = serverValues(line, folder);
    if (!values) return std::unexpected(values.error());
    return databaseServer(*values);
}

int dbList(const CommandLine& line) {
    const QString folder = siteFolderArgument(line.words.value(0));
    auto server = serverFor(line, folder);
    if (!server) return databaseFailure(line, server.error());
    auto names = listDatabases(*server);
    if (!names) return databaseFailure(line, names.error());
    if (line.has(QStringLiteral("json"))) {
        Json list = Json::array();
        for (const QString& name : *names) list.push_back(name.toStdString());
        out(QString::fromStdString(Json{{"databases", list}}.dump()));
    } else {
        for (const QString& name : *names) out(name);
    }
    return 0;
}

int succeeded(const CommandLine& line, const QString& message) {
    out(line.has(QStringLiteral("json")) ? QString::fromStdString(Json{{"success", true}}.dump()) : message);
    return 0;
}

int dbCreate(const CommandLine& line) {
    const QString name = line.words.value(0);
    if (auto error = databaseNameError(name)) return databaseFailure(line, *error);
    const QString folder = siteFolderArgument(line.words.value(1));
    const auto values = serverValues(line, folder);
    if (!values) return databaseFailure(line, values.error());
    auto server = databaseServer(*values);
    if (!server) return databaseFailure(line, server.error());
    // A site's own login comes with the pairs only: a .env never names the server's superuser beside it.
    const auto login = line.options.value(QStringLiteral("env")).isEmpty()
                           ? std::expected<std::optional<SiteLogin>, QString>()
                           : siteLogin(*values);
    if (!login) return databaseFailure(line, login.error());
    if (auto created = createDatabase(*server, name, *login); !created) return databaseFailure(line, created.error());
    if (*login)
        return succeeded(line, QStringLiteral("The database %1 is there, owned by %2.").arg(name, (*login)->name));
    return succeeded(line, QStringLiteral("The database %1 is there.").arg(name));
}

int dbUse(const CommandLine& line) {
    const QString name = line.words.value(0);
    if (auto error = databaseNameError(name)) return databaseFailure(line, *error);
    const QString folder = siteFolderArgument(line.words.value(1));
    // The application edits the same .env under the same lock.
    FolderLock lock(folder);
    // The link is followed: the file it names is the one that changes. Only the user's own regular, writable file
    // in their own folders is edited.
    const auto env = openOwnFileForEdit(folder, QStringLiteral(".env"));
    if (!env) return databaseFailure(line, env.error());
    const QString envPath = env->path;
    if (!env->bytes)
        return databaseFailure(
            line,
            QStringLiteral("%1 could not be read: %2").arg(envPath, QString::fromLocal8Bit(std::strerror(ENOENT))));
    const QByteArray text = *env->bytes;
    // A file the line model cannot take apart is refused before a database is made for it.
    const auto edited = withDatabaseName(text, name, envPath);
    if (!edited) return databaseFailure(line, edited.error());
    if (line.has(QStringLiteral("create"))) {
        auto server = databaseServer(parseDotEnv(text));
        if (!server) return databaseFailure(line, server.error());
        if (auto created = createDatabase(*server, name); !created) return databaseFailure(line, created.error());
    }
    // A .env with other names (hard links) keeps them: it is rewritten where it is, as the application does.
    if (auto written = rewriteOwnFile(envPath, *edited); !written) return databaseFailure(line, written.error());
    return succeeded(line, QStringLiteral("The site now uses the database %1.").arg(name));
}

// ----- the site's PHP -----

// The version a site in the current folder runs: its isolated one, else the global one ("activeVersion", else 8.5
// when installed, else the newest installed, else 8.5).
QString sitePhpVersion(const SiteTool& tool) {
    const QString name = currentSiteName(tool);
    if (!hostNameError(name))
        if (auto isolated = currentIsolation(tool, tool.host(name))) return *isolated;
    const QVariant stored = platform::UserDefaults::standard().object(QStringLiteral("activeVersion"));
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty()) return stored.toString();
    if (phpInstalled(QStringLiteral("8.5"))) return QStringLiteral("8.5");
    for (const char* version : {"8.6", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"})
        if (phpInstalled(QString::fromLatin1(version))) return QString::fromLatin1(version);
    return QStringLiteral("8.5");
}

// Runs the program with the arguments as they are, in the current folder with this process's input and output,
// and answers its exit status (128 + the signal that ended it).
int runPassingStatus(const QString& program, const QStringList& arguments) {
    QList<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments) storage << argument.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& piece : storage) argv.push_back(piece.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
        return fail(
            QStringLiteral("%1 could not be started: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return fail(QStringLiteral("%1 could not be waited for: %2").arg(program, errnoText()));
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// `php …` runs the site's PHP, `composer …` the Composer archive of the bin folder with it.
int sitePhp(const QStringList& arguments, bool composer) {
    const SiteTool tool = loadSiteTool();
    const QString version = sitePhpVersion(tool);
    if (!phpVersion(version)) return fail(QStringLiteral("Plix doesn't offer PHP %1.").arg(version));
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    const QString php = bin + "php" + QString(version).remove('.');
    if (!QFileInfo(php).isExecutable()) return fail(notInstalledPhpMessage(version));
    if (!composer) return runPassingStatus(php, arguments);
    const QString archive = bin + "composer";
    if (!QFileInfo(archive).isFile()) return fail(QStringLiteral("Composer is not installed in %1.").arg(bin));
    return runPassingStatus(php, QStringList{archive} + arguments);
}

struct Command {
    Signature signature;
    std::function<int(const CommandLine&)> handler;
};

const QHash<QString, Command>& commands() {
    static const QHash<QString, Command> table{
        {"paths", {{{"v"}, {}, 0, 0, "paths [-v]"}, paths}},
        {"tld", {{{"v"}, {}, 0, 0, "tld [-v]"}, tld}},
        {"link", {{{"secure"}, {"isolate"}, 0, 1, "link [--secure] [--isolate=<php-version>] [--] [name]"}, link}},
        {"unlink", {{{}, {}, 0, 1, "unlink [--] [name]"}, unlink}},
        {"secure", {{{}, {}, 0, 1, "secure [--] [name]"}, secure}},
        {"unsecure", {{{"silent"}, {}, 0, 1, "unsecure [--silent] [--] [name]"}, unsecure}},
        {"isolate", {{{}, {"site"}, 1, 1, "isolate <php-version> [--site=<name>]"}, isolate}},
        {"unisolate", {{{}, {"site"}, 0, 0, "unisolate [--site=<name>]"}, unisolate}},
        {"isolate-node", {{{}, {}, 1, 1, "isolate-node <version>"}, isolateNode}},
        {"unisolate-node", {{{}, {}, 0, 0, "unisolate-node"}, unisolateNode}},
        {"which", {{{}, {}, 0, 0, "which"}, which}},
        {"site-information", {{{}, {}, 0, 1, "site-information [path]"}, siteInformation}},
        {"proxy", {{{"secure"}, {}, 2, 2, "proxy <host> <local-url> [--secure]"}, proxy}},
        {"unproxy", {{{}, {}, 1, 1, "unproxy <host>"}, unproxy}},
        {"db:list", {{{"json"}, {"env"}, 0, 1, "db:list [path] [--json] [--env=KEY[=VALUE]…]"}, dbList}},
        {"db:create",
         {{{"json"}, {"env"}, 1, 2, "db:create [--json] [--env=KEY[=VALUE]…] [--] <name> [path]"}, dbCreate}},
        {"db:use", {{{"json", "create"}, {}, 1, 2, "db:use [--json] [--create] [--] <name> [path]"}, dbUse}},
    };
    static const QHash<QString, Command> withApi = [] {
        QHash<QString, Command> all = table;
        for (const auto* family : {&apiCommands(), &scriptCommands(), &workspaceCommands(), &mcpCommands()}) {
            for (auto it = family->begin(); it != family->end(); ++it) {
                const ApiCommand& api = it.value();
                all.insert(it.key(), {{api.flags, api.valued, api.minWords, api.maxWords, api.usage},
                                      [run = api.run](const CommandLine& line) {
                                          return run(ApiCommandLine{line.words, line.options});
                                      }});
            }
        }
        return all;
    }();
    return withApi;
}

QStringList commandNames() {
    QStringList names = commands().keys() + QStringList{QStringLiteral("composer"), QStringLiteral("php")};
    names.sort();
    return names;
}

// One line per command with its arguments, by name.
QString usageText() {
    QString text = QStringLiteral("Usage: plix <command> [arguments]\n\nCommands:\n");
    for (const QString& name : commandNames()) {
        const QString usage = name == QLatin1String("php")        ? QStringLiteral("php [arguments…]")
                              : name == QLatin1String("composer") ? QStringLiteral("composer [arguments…]")
                                                                  : commands().value(name).signature.usage;
        text += QStringLiteral("  ") + usage + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

QString currentSiteName() { return currentSiteName(loadSiteTool()); }

int run(const QStringList& arguments) {
    if (arguments.isEmpty())
        return fail(QStringLiteral("Usage: plix <command> [arguments]; commands: %1").arg(commandNames().join(", ")),
                    2);
    static const QStringList help{"--help", "-h", "help"};
    if (help.contains(arguments.first())) {
        std::fputs(usageText().toUtf8().constData(), stdout);
        return 0;
    }
    static const QStringList version{"--version", "-V"};
    if (version.contains(arguments.first())) {
        std::fputs("Plix " PLIX_VERSION "\n", stdout);
        return 0;
    }
    // Everything after the word belongs to PHP or Composer, options too.
    if (arguments.first() == QLatin1String("php")) return sitePhp(arguments.mid(1), false);
    if (arguments.first() == QLatin1String("composer")) return sitePhp(arguments.mid(1), true);
    auto command = commands().find(arguments.first());
    if (command == commands().end())
        return fail(QStringLiteral("The command \"%1\" does not exist.").arg(arguments.first()), 2);
    auto line = parse(arguments.mid(1), command->signature);
    if (!line) return fail(line.error(), 2);
    // Commands that change the site-tool folder run one at a time: two first "secure"s would each make an
    // authority, and one site's certificate would name the one that lost.
    static const QStringList readers{"paths", "tld", "which", "site-information", "db:list", "workspace:info"};
    int lock = -1;
    if (!readers.contains(arguments.first()) && !apiCommands().contains(arguments.first()) &&
        !scriptCommands().contains(arguments.first())) {
        const QByteArray lockPath = QFile::encodeName(TessikConfig::folder() + ".plix.lock");
        lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            return fail(QStringLiteral("The site-tool folder could not be locked: %1").arg(errnoText()));
    }
    const int status = command->handler(*line);
    if (lock >= 0) ::close(lock);
    // The sites list of a running application follows a link made or removed.
    static const QStringList linking{"link", "unlink"};
    if (linking.contains(arguments.first()) && status == 0) requestSitesReload();
    return status;
}

}  // namespace plix::tool
