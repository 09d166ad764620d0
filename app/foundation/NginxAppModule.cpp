/*
 * Decides whether nginx may be given the app-server module and keeps the load file in step with
 * that answer. writeLoadFile asks loads, which runs probe at most once per module path and
 * remembers the answer, good or bad, for the life of the process. A good answer leads to a load
 * file naming the module, a bad one to its removal. inUse never probes: it reads the state on
 * disk, so it reflects the last writeLoadFile.
 */
#include "app/foundation/NginxAppModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <mutex>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/Logging.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix::NginxAppModule {
namespace {

constexpr auto kLoadFile = "plix-app.conf";

QString quoted(const QString& path) { return '"' + path + '"'; }

// Runs nginx in test mode on a throwaway configuration; the error is a short reason that
// relayNotice can put between brackets. The scratch folder is deleted on every return.
std::expected<void, QString> probe(const QString& module) {
    if (!QFileInfo(module).isFile()) return std::unexpected(QStringLiteral("%1 is missing").arg(module));
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/plix-nginx-XXXXXX"));
    if (!scratch.isValid()) return std::unexpected(QStringLiteral("no scratch folder for the test"));
    const QString folder = scratch.path();
    // A path nginx can hold between quotes is all a probe needs; the module's own directive is used too, so that a
    // module that loads but does not work is found here, not by the web server's start.
    QFile file(folder + QStringLiteral("/probe.conf"));
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(QStringLiteral("the test could not be written"));
    // The pid file and all temp paths point into the scratch folder, since nginx -t opens the one
    // and creates the others, and the built-in locations may not be writable for this user. The
    // upstream's address is never contacted by a test. The arg call with several values replaces
    // in one pass, so a path that contains "%2" stays as it is.
    file.write(QStringLiteral("load_module %1;\npid %2;\nevents {}\nhttp {\n"
                              "    client_body_temp_path %3; proxy_temp_path %3; fastcgi_temp_path %3;\n"
                              "    uwsgi_temp_path %3; scgi_temp_path %3;\n"
                              "    upstream plix_probe { server 127.0.0.1:9; keepalive 1; plix_app_port %4; }\n"
                              "}\n")
                   .arg(quoted(module), quoted(folder + QStringLiteral("/probe.pid")),
                        quoted(folder + QStringLiteral("/temp")), quoted(folder + QStringLiteral("/port")))
                   .toUtf8());
    // Closing flushes the buffered text, which nginx must find complete on disk.
    file.close();
    QProcess nginx;
    platform::process::passOnlyStandardStreams(nginx);
    nginx.setProcessChannelMode(QProcess::MergedChannels);
    nginx.start(QStringLiteral("/usr/sbin/nginx"),
                {QStringLiteral("-t"), QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("stderr"),
                 QStringLiteral("-p"), folder, QStringLiteral("-c"), file.fileName()});
    // Blocks the caller for up to 20 seconds; after the kill the second wait collects the process
    // before its QProcess is destroyed.
    if (!nginx.waitForFinished(20000)) {
        nginx.kill();
        nginx.waitForFinished();
        return std::unexpected(QStringLiteral("nginx -t did not end"));
    }
    // The exit code means something only after a normal exit, so a crash counts as a failure too.
    if (nginx.exitStatus() == QProcess::NormalExit && nginx.exitCode() == 0) return {};
    // nginx's own words, as "nginx: [emerg] module ... is not binary compatible in ...".
    QString said = QString::fromUtf8(nginx.readAll()).trimmed().section('\n', 0, 0);
    said.remove(QStringLiteral("nginx: "));
    return std::unexpected(said.isEmpty() ? QStringLiteral("nginx -t failed") : said);
}

}  // namespace

QString modulePath() { return Paths::resourcesDir() + QStringLiteral("/nginx-module/ngx_http_plix_app_module.so"); }

// Built from the outside in: config, then nginx, then modules. Callers append a file name directly
// and rely on the trailing slash.
QString loadFolder() {
    return Paths::ensuredFolder(
        QStringLiteral("modules"),
        Paths::ensuredFolder(QStringLiteral("nginx"),
                             Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir)));
}

std::expected<void, QString> loads() {
    // Once for each module file: another resources folder (a test's) is asked anew.
    static std::mutex lock;
    static QHash<QString, std::expected<void, QString>> answers;
    const QString module = modulePath();
    // Held during the probe as well, so that simultaneous first callers wait for one nginx run
    // instead of each starting their own.
    std::lock_guard guard(lock);
    const auto known = answers.constFind(module);
    if (known != answers.constEnd()) return *known;
    return *answers.insert(module, probe(module));
}

QString relayNotice(const QString& reason) {
    return QStringLiteral(
               "The installed nginx cannot load Plix's module for app-server sites (%1): their requests "
               "go through Plix's relay, which checks every connection to an app as well.")
        .arg(reason);
}

bool writeLoadFile() {
    const QString path = loadFolder() + QLatin1String(kLoadFile);
    const auto loaded = loads();
    if (!loaded) {
        static std::once_flag said;
        std::call_once(said, [&] { qCInfo(lcFoundation).noquote() << relayNotice(loaded.error()); });
        // A load line left from an earlier nginx would keep the web server from starting, as nginx
        // treats a module it cannot load as a fatal error.
        QFile::remove(path);
        return false;
    }
    const QByteArray text =
        "# Written by Plix at each start: the module nginx reaches app-server sites with.\n"
        "load_module " +
        QFile::encodeName(quoted(modulePath())) + ";\n";
    QFile current(path);
    // An identical file is left untouched and counts as success.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text) return true;
    current.close();
    QString error;
    if (!replaceFile(path, text, &error)) {
        qCInfo(lcFoundation).noquote() << QStringLiteral("Failed to write ") + path + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

bool inUse() {
    // Both conditions matter: with the file but no include line, nginx would not know the module's
    // directive and would reject a configuration using it.
    if (!QFileInfo::exists(loadFolder() + QLatin1String(kLoadFile))) return false;
    QFile conf(QFileInfo(loadFolder() + QStringLiteral("../nginx.conf")).absoluteFilePath());
    return conf.open(QIODevice::ReadOnly) && conf.readAll().contains(includeLine.toUtf8());
}

}  // namespace plix::NginxAppModule
