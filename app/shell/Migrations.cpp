/*
 * Brings files and settings that older releases wrote up to what the application expects today,
 * one step after another on the main thread. Most steps are guarded by a flag in the user defaults
 * that is set once nothing is left to do, so a step that met an unreadable or unwritable file is
 * tried again at the next launch. The last three steps keep no flag and look at the current state
 * each time. The steps that edit configuration text read the whole file, build the new text in
 * memory and write it back only when something changed.
 */
#include "app/shell/Migrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

#include "app/base/Paths.h"
#include "app/base/SiteFolders.h"
#include "app/base/TessikConfig.h"
#include "app/php/PhpConfigurationFile.h"
#include "app/php/records/PhpVersion.h"
#include "app/foundation/Bootstrap.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/base/ResourceFiles.h"
#include "app/services/PrivilegedService.h"
#include "platform/defaults/UserDefaults.h"
#include "app/shell/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"

namespace plix {

namespace {

QString configPath(const QString& relative) { return Paths::shared().baseDir + QStringLiteral("/config/") + relative; }

QString mainWebServerFile() { return configPath(QStringLiteral("nginx/nginx.conf")); }
QString siteConfiguration() { return configPath(QStringLiteral("nginx/plix.conf")); }
QString perSiteFolder() { return configPath(QStringLiteral("tessik/Nginx")); }

// Every file directly in the per-site folder, in name order; none when the folder does not exist.
QStringList perSiteFiles() {
    QStringList files;
    const QDir folder(perSiteFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) files << folder.filePath(name);
    return files;
}

// The include line of a folder of the resources: four spaces, include, the quoted absolute glob, ";".
QString resourceInclude(const QString& glob) {
    // nginx resolves a relative include against its own configuration folder, so the path has to
    // be absolute to reach the resources; the quotes keep a path with spaces in one piece.
    return QStringLiteral("    include \"") + QDir(Paths::resourcesDir()).absoluteFilePath(glob) +
           QStringLiteral("\";");
}

// Every match replaced by what the function makes of it; the replacement is taken as it stands (no back-references).
QString replaceMatches(const QString& text, const QRegularExpression& expression,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    // `at` is the end of the last match, and the text between matches is copied unchanged. With
    // "X" replaced by "Y", "abXcdX" is put together from "ab", "Y", "cd", "Y" and an empty rest.
    // Without a match the result equals the input, which callers use to see that no write is
    // needed.
    QString result;
    qsizetype at = 0;
    auto matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(at, match.capturedStart() - at);
        result += replacement(match);
        at = match.capturedEnd();
    }
    result += QStringView(text).mid(at);
    return result;
}

// The dot does not cross a line break, but it is greedy: a match runs from "fastcgi_pass" to the
// last ";" of the same line. The indentation before it stays, and every such line in the text gets
// the same target.
QString replaceFastcgiPass(const QString& text, const QString& target) {
    static const QRegularExpression pass(QStringLiteral("fastcgi_pass.*;"));
    const QString line = QStringLiteral("fastcgi_pass ") + target + QLatin1Char(';');
    return replaceMatches(text, pass, [&](const QRegularExpressionMatch&) { return line; });
}

// Replaces the whole file. False means the change is not on disk, and the steps that keep a flag
// leave it unset then.
bool write(const QString& path, const QString& text) {
    QString error;
    if (replaceFile(path, text.toUtf8(), &error)) return true;
    qCInfo(lcShell).noquote() << QStringLiteral("Could not migrate ") + path + QStringLiteral(": ") + error;
    return false;
}

// An empty result means the file could not be taken as text and must stay untouched; an empty file
// is a valid, empty text, so callers test the optional and not the string.
std::optional<QString> read(const QString& path) {
    auto text = readValidUtf8(path);
    if (!text) qCInfo(lcShell).noquote() << QStringLiteral("Could not read ") + path + QStringLiteral(" to migrate it");
    return text;
}

// The main web-server file with `marker` missing gets the include of `glob` after each `anchor`. False when the file
// could not be read or written.
bool addIncludeAfter(const QString& anchor, const QString& marker, const QString& glob) {
    const auto text = read(mainWebServerFile());
    if (!text) return false;
    // The marker is part of the include line added below, so a second run finds it and adds
    // nothing. A file without the anchor stays as it is and also counts as done, because no later
    // attempt would find more.
    if (text->contains(marker)) return true;
    QString changed = *text;
    changed.replace(anchor, anchor + QStringLiteral("\n\n") + resourceInclude(glob));
    return changed == *text || write(mainWebServerFile(), changed);
}

// What the template says: the workers of an earlier configuration, which a reload lets finish, end once their
// last request is done or after this, whichever comes first (a browser tab's socket would keep them for hours).
QString workerShutdownLines() {
    return QStringLiteral(
        "# Workers of an earlier configuration end at the latest this long after a reload, kept-open sockets or not.\n"
        "worker_shutdown_timeout 10s;\n");
}

}  // namespace

// The probe is a stored function, so building the object does not look at nginx yet; only
// migratePushPreload calls it, when a file needs the answer.
Migrations::Migrations(platform::UserDefaults& defaults)
    : webServerHasHttp2Directive([] { return nginxHasHttp2Directive(Nginx::executablePath()); }), defaults_(defaults) {}

void Migrations::run() {
    // Several steps edit the same files, each reading what the one before it wrote. Running them
    // in sequence on one thread keeps one step's write from overwriting another's.
    platform::dispatch::assertMainThread();
    migratePhpIni();
    migratePathCacheLifetime();
    migrateDebuggerSockets();
    migrateDatabaseManagerSites();
    migratePushPreload();
    migrateModuleScriptMimeType();
    migrateWorkerShutdownTimeout();
    migrateOpenFileCache();
    migrateLoopbackListens();
    migrateCapitalisedSiteHosts();
    addErrorPages();
    seedUpdateChecks();
    migrateAiModel();
}

// Writes the configuration of each installed version before the single php.ini that lies directly
// in the php folder is removed. The flag matters here: without it, every launch would write the
// versions' files again.
void Migrations::migratePhpIni() {
    const QString flag = QStringLiteral("migrated_php_ini");
    if (defaults_.boolean(flag)) return;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        if (!version->isInstalled()) continue;
        PhpConfiguration::writePhpConfiguration(version->version());
    }
    QFile::remove(configPath(QStringLiteral("php/php.ini")));
    defaults_.set(flag, true);
}

// Adds realpath_cache_ttl to the php.ini of each version folder that does not name it yet. One
// file that fails does not stop the others; it only keeps the flag unset, and files already
// changed are skipped next time because they contain the key.
void Migrations::migratePathCacheLifetime() {
    const QString flag = QStringLiteral("migrated_php_realpath_cache_ttl");
    if (defaults_.boolean(flag)) return;
    const QString key = QStringLiteral("realpath_cache_ttl");
    // The template's value: the one a version's php.ini made today starts with.
    const auto resource = resourcePath(QStringLiteral("config/php"), QStringLiteral("php.ini"));
    const auto bundled = resource ? PhpConfigurationFile::open(*resource) : nullptr;
    const auto value = bundled ? bundled->findValue(key) : std::nullopt;
    // Without a value in the template there is nothing to copy; the flag stays unset, so a later
    // launch looks again.
    if (!value) {
        qCInfo(lcShell).noquote() << QStringLiteral("The bundle's php.ini names no ") + key;
        return;
    }
    bool complete = true;
    const QDir php(configPath(QStringLiteral("php")));
    // Version folders are named by digits alone, such as "83" for 8.3; other folders under php are
    // left out.
    static const QRegularExpression versionFolder(QStringLiteral("^[0-9]+$"));
    for (const QString& digits : php.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString ini = php.filePath(digits + QStringLiteral("/php.ini"));
        if (!versionFolder.match(digits).hasMatch() || !QFileInfo::exists(ini)) continue;
        const auto file = PhpConfigurationFile::open(ini);
        if (!file) {
            complete = false;
            continue;
        }
        // A value set in the file is the user's, whatever it is.
        if (file->containsKey(key)) continue;
        if (auto written = file->replaceValue(key, value->value); !written) {
            qCInfo(lcShell).noquote() << QStringLiteral("Could not migrate ") + ini + QStringLiteral(": ") +
                                             written.error().message;
            complete = false;
        }
    }
    if (complete) defaults_.set(flag, true);
}

// Moves the nginx files from fixed PHP socket paths to the variables $plix_sock and
// $plix_sock_<digits>, and makes the include of the resources' pro/nginx files part of the main
// file. Without a main file the step waits for a later launch, flag unset.
void Migrations::migrateDebuggerSockets() {
    const QString flag = QStringLiteral("migrated_xdebug");
    if (defaults_.boolean(flag) || !QFileInfo::exists(mainWebServerFile())) return;
    bool complete = addIncludeAfter(QStringLiteral("text/x-component;"), QStringLiteral("/pro/nginx/*.conf"),
                                    QStringLiteral("config/pro/nginx/*.conf"));
    // The write comes before `&& complete`, so it is tried even when the include above failed,
    // while that earlier failure still keeps the flag unset.
    if (QFileInfo::exists(siteConfiguration())) {
        const auto text = read(siteConfiguration());
        if (!text)
            complete = false;
        else if (!text->contains(QStringLiteral("$plix_sock;")))
            complete = write(siteConfiguration(), replaceFastcgiPass(*text, QStringLiteral("$plix_sock"))) && complete;
    }
    // One socket name per catalogue version, installed or not: "8.3" gives "plix83.sock". The
    // global "plix.sock" is no part of such a name, so the two passes below tell them apart.
    QStringList sockets;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions())
        sockets << QStringLiteral("plix") + QString(version->version()).remove(QLatin1Char('.')) +
                       QStringLiteral(".sock");
    // Per version first, then the files that still name the global socket.
    for (const bool global : {false, true}) {
        for (const QString& file : perSiteFiles()) {
            const auto text = read(file);
            if (!text) {
                complete = false;
                // Ends this pass only; the other one still runs, and the unset flag brings the
                // remaining files back at the next launch.
                break;
            }
            QString changed = *text;
            if (global) {
                if (changed.contains(QStringLiteral("plix.sock")))
                    changed = replaceFastcgiPass(changed, QStringLiteral("$plix_sock"));
            } else {
                for (const QString& socket : sockets) {
                    if (!changed.contains(socket)) continue;
                    // Cuts the digits out of the name: 4 characters of "plix" in front and 5 of
                    // ".sock" behind make 9. "plix83.sock" has 11 characters, so mid(4, 2) gives
                    // "83" and the target becomes $plix_sock_83.
                    const QString digits = socket.mid(4, socket.size() - 9);
                    changed = replaceFastcgiPass(changed, QStringLiteral("$plix_sock_") + digits);
                }
            }
            if (changed != *text && !write(file, changed)) complete = false;
        }
    }
    // Points plix-debug.sock at the active version's debug socket, for 8.3 plix-debug83.sock. The
    // old link has to go first, since a link cannot be made over an existing name. A failure here
    // is logged but does not hold back the flag.
    const QString active = defaults_.string(QStringLiteral("activeVersion")).value_or(QStringLiteral("none"));
    if (active != u"none") {
        const QString link = Paths::shared().baseDir + QStringLiteral("/plix-debug.sock");
        QFile::remove(link);
        const QString target = Paths::shared().baseDir + QStringLiteral("/plix-debug") +
                               QString(active).remove(QLatin1Char('.')) + QStringLiteral(".sock");
        QFile linked(target);
        if (!linked.link(link))
            qCInfo(lcShell).noquote() << QStringLiteral("Unable to create symbolic link ") + linked.errorString();
    }
    if (complete) defaults_.set(flag, true);
}

// Adds the include of the resources' default-sites files after the main file's "plix.conf;". The
// flag is set only when the file could be read and, where needed, written.
void Migrations::migrateDatabaseManagerSites() {
    const QString flag = QStringLiteral("migrated_adminer");
    if (defaults_.boolean(flag) || !QFileInfo::exists(mainWebServerFile())) return;
    if (addIncludeAfter(QStringLiteral("plix.conf;"), QStringLiteral("/default-sites/*.conf"),
                        QStringLiteral("config/default-sites/*.conf")))
        defaults_.set(flag, true);
}

// Rewrites per-site files that still hold http2_push_preload. Before the onboarding is completed
// it does nothing and leaves the flag unset, so the step is still due afterwards.
void Migrations::migratePushPreload() {
    const QString flag = QStringLiteral("migrated_nginx_update");
    if (defaults_.boolean(flag) || !Bootstrap::isOnboardingCompleted()) return;
    bool complete = true;
    std::optional<bool> hasDirective;
    for (const QString& file : perSiteFiles()) {
        const auto text = read(file);
        if (!text) {
            complete = false;
            break;
        }
        if (!text->contains(QStringLiteral("http2_push_preload"))) continue;
        // An nginx without "http2 on;" would refuse the migrated file; this one stays valid there as it is.
        if (!hasDirective) hasDirective = webServerHasHttp2Directive();
        if (!*hasDirective) {
            complete = false;
            continue;
        }
        const QString changed = withHttp2Directive(*text);
        if (changed != *text && !write(file, changed)) complete = false;
    }
    if (complete) defaults_.set(flag, true);
}

// Adds worker_shutdown_timeout to the main web-server file. Any mention of the name, even in a
// comment, counts as present: nginx refuses a file that sets the directive twice, and the user's
// own value stays.
void Migrations::migrateWorkerShutdownTimeout() {
    const QString flag = QStringLiteral("migrated_nginx_worker_shutdown_timeout");
    if (defaults_.boolean(flag) || !QFileInfo::exists(mainWebServerFile())) return;
    const auto text = read(mainWebServerFile());
    if (!text) return;
    if (!text->contains(QLatin1String("worker_shutdown_timeout"))) {
        // In the main context: after the workers' line, else before the events block, else first.
        static const QRegularExpression anchor(QStringLiteral("^worker_processes[^\\n]*\\n"),
                                               QRegularExpression::MultilineOption);
        static const QRegularExpression events(QStringLiteral("^events\\s*\\{"), QRegularExpression::MultilineOption);
        QString changed = *text;
        // After "worker_processes auto;\n" the insertion point is the start of the next line,
        // because the match includes the line break; for the events block it is the start of that
        // block's line.
        if (const auto found = anchor.match(changed); found.hasMatch())
            changed.insert(found.capturedEnd(), workerShutdownLines());
        else if (const auto block = events.match(changed); block.hasMatch())
            changed.insert(block.capturedStart(), workerShutdownLines());
        else
            changed.prepend(workerShutdownLines());
        if (!write(mainWebServerFile(), changed)) return;
    }
    defaults_.set(flag, true);
}

// Adds the two open_file_cache lines to the site configuration in one pass over the text. A file
// that already names the directive is left as it is and only the flag is set.
void Migrations::migrateOpenFileCache() {
    const QString flag = QStringLiteral("migrated_nginx_open_file_cache");
    if (defaults_.boolean(flag) || !QFileInfo::exists(siteConfiguration())) return;
    const auto text = read(siteConfiguration());
    if (!text) return;
    if (!text->contains(QLatin1String("open_file_cache"))) {
        // Each location that looks at the site's files keeps what it found for up to a second (see plix.conf).
        static const QRegularExpression lookups(
            QStringLiteral("^( *)(disable_symlinks on from=\\$plix_site_root;\\n|location @plix_front \\{\\n\\1    "
                           "root \\$plix_site_root;\\n)"),
            QRegularExpression::MultilineOption);
        // Copies the text up to and including each match, then the new lines; both alternatives
        // end with a line break, so the addition starts on a line of its own. `from` marks what
        // has been copied so far.
        QString changed;
        qsizetype from = 0;
        for (auto it = lookups.globalMatch(*text); it.hasNext();) {
            const QRegularExpressionMatch found = it.next();
            // A match of disable_symlinks already stands at the depth of the new lines. A match of
            // the location line is one level further out, so four spaces are added: a location
            // indented by 4 gets its lines at 8, level with its root line.
            const QString indent =
                found.captured(1) + (found.captured(2).startsWith('l') ? QStringLiteral("    ") : QString());
            changed += text->mid(from, found.capturedEnd() - from) + indent +
                       QStringLiteral("open_file_cache max=512 inactive=10s;\n") + indent +
                       QStringLiteral("open_file_cache_valid 1s;\n");
            from = found.capturedEnd();
        }
        changed += text->mid(from);
        if (changed != *text && !write(siteConfiguration(), changed)) return;
    }
    defaults_.set(flag, true);
}

// Lets nginx serve .mjs files with the JavaScript type; browsers refuse module scripts sent with a
// type that is not JavaScript.
void Migrations::migrateModuleScriptMimeType() {
    const QString flag = QStringLiteral("migrated_nginx_mjs_mime_type");
    if (defaults_.boolean(flag) || !QFileInfo::exists(mainWebServerFile())) return;
    const auto text = read(mainWebServerFile());
    if (!text) return;
    // The spacing is part of the search, so only the line as written here is changed. Where it
    // differs, the file is left alone and the step still counts as done.
    const QString old = QStringLiteral("application/javascript                           js;");
    if (text->contains(old)) {
        QString changed = *text;
        changed.replace(old, QStringLiteral("application/javascript                           js mjs;"));
        if (!write(mainWebServerFile(), changed)) return;
    }
    defaults_.set(flag, true);
}

// Adds the IPv6 loopback listens to the site configuration and the per-site files. While the
// loopback does not include IPv6 the step returns without its flag, so it runs once IPv6 is there.
void Migrations::migrateLoopbackListens() {
    // Named anew once: the files taken over from the earlier site tool after the first run had only 127.0.0.1.
    const QString flag = QStringLiteral("migrated_ipv6_listens_again");
    if (defaults_.boolean(flag) || !platform::net::LoopbackListen::forBind().includesIPv6()) return;
    bool complete = true;
    QStringList files = perSiteFiles();
    if (QFileInfo::exists(siteConfiguration())) files.prepend(siteConfiguration());
    for (const QString& file : files) {
        const auto text = read(file);
        if (!text) {
            complete = false;
            // An unreadable file is passed over and the others are still handled; those already
            // changed name [::1] and are skipped at the next launch.
            continue;
        }
        // A file that names [::1] already is the user's own or today's.
        if (text->contains(QStringLiteral("listen [::1]:"))) continue;
        const QString changed = withLoopbackListens(*text);
        if (changed != *text && !write(file, changed)) complete = false;
    }
    if (complete) defaults_.set(flag, true);
}

// Renames the certificates and per-site files of hosts spelled with capitals to their lower-case
// names. With "test" as the top-level domain, "Shop.test" becomes "shop.test".
void Migrations::migrateCapitalisedSiteHosts() {
    const QString flag = QStringLiteral("migrated_capitalised_site_hosts");
    if (defaults_.boolean(flag)) return;
    const QString certificates = configPath(QStringLiteral("tessik/Certificates/"));
    const QString nginx = perSiteFolder() + QLatin1Char('/');
    const QString domain = QLatin1Char('.') + asciiLower(TessikConfig::load().tld);
    // The hosts an older release named with a folder's capitals: its certificates and its per-site files.
    QStringList hosts;
    // ".crt" is 4 characters long, so "Shop.test.crt" gives the host "Shop.test"; a per-site file
    // bears the host's name without an extension.
    for (const QString& name : QDir(certificates).entryList({QStringLiteral("*.crt")}, QDir::Files))
        hosts << name.chopped(4);
    for (const QString& name : QDir(nginx).entryList(QDir::Files)) hosts << name;
    // A secured site turns up twice, by its certificate and by its file, and must be handled once.
    hosts.removeDuplicates();
    bool complete = true;
    for (const QString& host : std::as_const(hosts)) {
        const QString lower = asciiLower(host);
        // Names already in lower case need nothing, and names outside the sites' top-level domain
        // are not touched.
        if (lower == host || !lower.endsWith(domain)) continue;
        const QString file = nginx + host, renamedFile = nginx + lower;
        std::optional<QString> text;
        if (QFileInfo::exists(file)) {
            text = read(file);
            if (!text) {
                complete = false;
                continue;
            }
            // The user's own file (or a proxy's, named as typed) stays as it is, and so do the certificates it names.
            if (!isSiteToolFile(*text) || text->section('\n', 0, 2).contains(QLatin1String("\"plix proxy\""))) continue;
        }
        // A certificate under the lower-case name means the site has been secured since; that one
        // is kept, and QFile::rename would not replace it anyway.
        const bool securedAgain = QFileInfo::exists(certificates + lower + QStringLiteral(".crt"));
        if (!securedAgain) {
            bool moved = true;
            for (const char* extension : {".key", ".crt"}) {
                const QString from = certificates + host + QLatin1String(extension);
                if (QFileInfo::exists(from) && !QFile::rename(from, certificates + lower + QLatin1String(extension))) {
                    qCInfo(lcShell).noquote() << QStringLiteral("Could not rename %1 for %2").arg(from, lower);
                    moved = false;
                }
            }
            if (!moved) {
                complete = false;
                continue;
            }
        }
        // The host's file under its served name, naming the renamed certificates; one Plix wrote under the served
        // name since is the site's own, and the capitalised one then serves a name no longer served.
        if (!text) continue;
        if (!securedAgain && !QFileInfo::exists(renamedFile) &&
            !write(renamedFile, QString(*text).replace(host, lower))) {
            complete = false;
            continue;
        }
        if (!QFile::remove(file)) complete = false;
        qCInfo(lcShell).noquote() << QStringLiteral("The site files of %1 are now named %2").arg(host, lower);
    }
    if (complete) defaults_.set(flag, true);
}

// Adds the include of the error_pages folder to site files that pass requests to PHP and set a 404
// page. No flag is kept: the added line itself contains "error_pages", so a changed file is
// skipped next time, while a file that appeared later or failed to be written is still picked up.
void Migrations::addErrorPages() {
    if (!Bootstrap::isOnboardingCompleted()) return;
    const QString include =
        QStringLiteral("include \"") + configPath(QString()) + QStringLiteral("error_pages/*.conf\";");
    // Matches only an error_page 404 line indented by exactly four spaces. The line is kept as
    // captured, and the include follows after a blank line at the same depth.
    static const QRegularExpression page(QStringLiteral("(?m)^(    error_page 404 [^\\n]*;)"));
    QStringList candidates = perSiteFiles();
    if (QFileInfo::exists(siteConfiguration())) candidates << siteConfiguration();
    for (const QString& file : candidates) {
        // Read without the logging helper, as this runs at every launch and would print the same
        // message each time.
        const auto text = readValidUtf8(file);
        if (!text || text->contains(QStringLiteral("error_pages")) || !text->contains(QStringLiteral("fastcgi_pass")) ||
            !text->contains(QStringLiteral("error_page 404")))
            continue;
        const QString changed = replaceMatches(*text, page, [&](const QRegularExpressionMatch& match) {
            return match.captured(1) + QStringLiteral("\n\n    ") + include;
        });
        if (changed != *text) write(file, changed);
    }
}

// Sets a check to true only when its key is missing, so a user who turned it off keeps false.
void Migrations::seedUpdateChecks() {
    for (const QString& key : {QStringLiteral("check_php_updates"), QStringLiteral("check_devtools_updates")})
        if (!defaults_.contains(key)) defaults_.set(key, true);
}

// Runs at every launch, but saves the configuration only when the stored model name maps to a
// different one; otherwise the file is not written.
void Migrations::migrateAiModel() {
    PlixConfig config = PlixConfig::load();
    const QString old = config.aiAssistant.defaultModel;
    const QString current = migrateDefaultModel(old);
    if (current == old) return;
    config.aiAssistant.defaultModel = current;
    PlixConfig::save(config);
    qCInfo(lcShell).noquote() << QStringLiteral("[Plix] Migrated the default AI model from ") + old +
                                     QStringLiteral(" to ") + current;
}

}  // namespace plix
