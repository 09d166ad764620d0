#include "app/onboarding/TessikImport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <expected>
#include <functional>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/services/PrivilegedService.h"
#include "app/sites/SiteRootMap.h"
#include "app/onboarding/Logging.h"

namespace plix {

namespace {

// Certificates and site files are small; anything larger is no file of the old tool.
constexpr qint64 maximumFileSize = 1 << 20;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Non-recursive, hidden entries left out, in the file system's own order.
QFileInfoList listing(const QString& folder, QDir::Filters kind) {
    return QDir(folder).entryInfoList(kind | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// The content of a regular file that is not a link, within the size limit, with its mode; none otherwise.
struct OldFile {
    QByteArray bytes;
    mode_t mode;
};
std::optional<OldFile> readOldFile(const QString& path) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<OldFile> result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maximumFileSize) {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += got;
        }
        if (done == bytes.size()) result = OldFile{bytes, info.st_mode};
    }
    ::close(fd);
    return result;
}

// A new file only: one of that name already there is a failure.
bool createCopy(const QString& path, const OldFile& file, mode_t mode) {
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    qsizetype done = 0;
    while (done < file.bytes.size()) {
        const ssize_t put = ::write(fd, file.bytes.constData() + done, size_t(file.bytes.size() - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += put;
    }
    const bool written = done == file.bytes.size() && ::fchmod(fd, mode) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(encoded(path).constData());
        return false;
    }
    return true;
}

// The old folder itself or a path below it; a folder beside it whose name merely begins the same is not.
bool insideFolder(const QString& path, const QString& folder) {
    const QString clean = QDir::cleanPath(path);
    return clean == folder || clean.startsWith(folder + QLatin1Char('/'));
}

void mergeParkedFolders(const QString& oldFolder, const QString& newFolder) {
    const TessikConfig old = TessikConfig::load(oldFolder);
    TessikConfig config = TessikConfig::load(newFolder);
    for (const QString& path : old.paths) {
        if (insideFolder(path, oldFolder) || config.paths.contains(path)) continue;
        config.paths.append(path);
    }
    // Over a missing file nothing is written; the migration goes on. nginx's site map follows once the site files
    // are in place too, so that no server of Plix's stands in for a site the earlier tool had a file for.
    (void)config.save(newFolder);
}

QStringList& takeoverNotes() {
    static QStringList notes;
    return notes;
}

// Why an entry of the old folder was not taken: said in the first start's log and on its pages, and the takeover
// goes on with the next entry.
void notTaken(const QString& what, const QString& name, const QString& reason) {
    const QString note = QStringLiteral("The earlier %1 %2 was not taken over: %3.").arg(what, name, reason);
    qCInfo(lcOnboarding).noquote() << note.chopped(1);
    takeoverNotes().append(note);
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The destination text of the link at path, as stored; none when it is no link (or the text is too long).
std::optional<QByteArray> linkText(const QString& path) {
    char stored[4096];
    const ssize_t length = ::readlink(encoded(path).constData(), stored, sizeof stored);
    if (length <= 0 || size_t(length) >= sizeof stored) return std::nullopt;
    return QByteArray(stored, length);
}

void copyLinks(const QString& oldFolder, const QString& newFolder) {
    const QString sites = newFolder + QStringLiteral("Sites");
    if (!QDir().mkpath(sites) || !QFileInfo(oldFolder + QStringLiteral("/Sites")).isDir()) return;
    const QDir oldSites(oldFolder + QStringLiteral("/Sites"));
    // Links that lead nowhere are listed too (as system entries), so that they are said.
    for (const QFileInfo& entry : listing(oldSites.path(), QDir::Dirs | QDir::System)) {
        struct stat info {};
        if (::lstat(encoded(entry.filePath()).constData(), &info) != 0) {
            notTaken(QStringLiteral("site"), entry.fileName(), systemError(errno));
            continue;
        }
        QByteArray target;
        if (S_ISDIR(info.st_mode)) {
            // A folder of its own in the old Sites folder, which the old tool served as a site: served from where
            // it is, through a link like the others (the old folder is only read).
            target = encoded(entry.filePath());
        } else if (!S_ISLNK(info.st_mode)) {
            notTaken(QStringLiteral("site"), entry.fileName(), QStringLiteral("it is no folder and no link to one"));
            continue;
        } else if (auto stored = linkText(entry.filePath())) {
            // The destination text as stored; a relative one meant the old Sites folder, which the new link is not
            // in.
            target = *stored;
            const QString resolved = QDir::cleanPath(oldSites.absoluteFilePath(QFile::decodeName(target)));
            if (!QFileInfo(resolved).isDir()) {
                notTaken(QStringLiteral("site link"), entry.fileName(),
                         QStringLiteral("it leads to %1, which is no folder").arg(resolved));
                continue;
            }
            if (!target.startsWith('/')) target = encoded(resolved);
        } else {
            notTaken(QStringLiteral("site"), entry.fileName(), QStringLiteral("its link could not be read"));
            continue;
        }
        const QString link = sites + QLatin1Char('/') + entry.fileName();
        if (::symlink(target.constData(), encoded(link).constData()) == 0) continue;
        const int error = errno;
        // Taken by an earlier run: the same link is already there.
        if (error == EEXIST && linkText(link) == target) continue;
        notTaken(
            QStringLiteral("site"), entry.fileName(),
            error == EEXIST ? QStringLiteral("a site of that name is in %1 already").arg(sites) : systemError(error));
    }
}

// The file an entry of the old folder stands for: the entry, or the file its link leads to, which the user put
// there (a certificate kept elsewhere, say). Why not, when it cannot be taken.
std::expected<OldFile, QString> takenFile(const QFileInfo& entry) {
    QString path = entry.filePath();
    if (entry.isSymLink()) {
        path = entry.canonicalFilePath();
        if (path.isEmpty()) return std::unexpected(QStringLiteral("its link leads to nothing"));
    }
    const QFileInfo target(path);
    if (!target.isFile())
        return std::unexpected(entry.isSymLink() ? QStringLiteral("its link leads to %1, which is no file").arg(path)
                                                 : QStringLiteral("it is no file"));
    if (target.size() > maximumFileSize) return std::unexpected(QStringLiteral("it is larger than 1 MiB"));
    auto file = readOldFile(path);
    if (!file) return std::unexpected(QStringLiteral("it could not be read"));
    return *file;
}

void copyCertificates(const QString& oldFolder, const QString& newFolder) {
    const QString target = Paths::ensuredFolder(QStringLiteral("Certificates"), newFolder);
    // Links that lead nowhere are listed too, so that they are said.
    for (const QFileInfo& entry : listing(oldFolder + QStringLiteral("/Certificates"), QDir::Files | QDir::System)) {
        const auto file = takenFile(entry);
        if (!file) {
            notTaken(QStringLiteral("certificate file"), entry.fileName(), file.error());
            continue;
        }
        const bool key = entry.fileName().endsWith(QStringLiteral(".key")) || !(file->mode & (S_IRGRP | S_IROTH));
        // Plix's own file of that name stays (so does one an earlier run copied).
        if (!createCopy(target + entry.fileName(), *file, key ? 0600 : (file->mode & 0644) | 0600) && errno != EEXIST)
            notTaken(QStringLiteral("certificate file"), entry.fileName(), systemError(errno));
    }
}

// Every match replaced by what the function makes of it, the replacement taken literally.
QString replaceMatches(const QString& text, const QRegularExpression& expression,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    QString result;
    qsizetype last = 0;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        result.append(QStringView(text).mid(last, match.capturedStart() - last));
        result += replacement(match);
        last = match.capturedEnd();
    }
    result.append(QStringView(text).mid(last));
    return result;
}

// The first certificate or key a site file names that is no readable file. Paths with variables, and relative ones
// (nginx's own prefix), are left to nginx.
std::optional<QString> missingCertificate(const QString& text) {
    static const QRegularExpression directive(
        QStringLiteral("^\\s*ssl_certificate(?:_key)?\\s+(?:\"([^\"]*)\"|'([^']*)'|([^\\s;]+))\\s*;"),
        QRegularExpression::MultilineOption);
    for (auto it = directive.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        QString path = match.captured(1);
        if (path.isEmpty()) path = match.captured(2);
        if (path.isEmpty()) path = match.captured(3);
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('$'))) continue;
        const QFileInfo file(path);
        if (!file.isFile() || !file.isReadable()) return path;
    }
    return std::nullopt;
}

// What the takeover wrote into our Nginx folder, by file name: the SHA-256 of the bytes written, so that a later
// takeover that leaves the file out removes only a copy nobody changed since (Plix's own "secure" writes another).
QString takenOverRecordPath(const QString& newFolder) { return newFolder + QStringLiteral(".taken-over-site-files"); }

QString digest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject loadTakenOverRecord(const QString& newFolder) {
    QFile file(takenOverRecordPath(newFolder));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.read(maximumFileSize)).object();
}

void saveTakenOverRecord(const QString& newFolder, const QJsonObject& record) {
    const QString path = takenOverRecordPath(newFolder);
    if (record.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QString error;
    if (!replaceFile(path, QJsonDocument(record).toJson(), &error))
        qCInfo(lcOnboarding).noquote() << QStringLiteral(
                                              "The record of the site files taken over could not be written to %1: %2")
                                              .arg(path, error);
}

// The copy an earlier takeover wrote of a site file this one left out: removed while it holds what was written (or
// what this takeover would write now), so that nginx does not go on serving it, or refuse to start over its
// certificate; a file changed since is the user's and stays.
void removeEarlierCopy(const QString& path, const QString& name, const QString& recorded,
                       const std::optional<QByteArray>& wouldWrite) {
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile()) return;
    const auto file = readOldFile(path);
    if (!file) return;
    const QString now = digest(file->bytes);
    if (now != recorded && (!wouldWrite || now != digest(*wouldWrite))) {
        qCInfo(lcOnboarding).noquote()
            << QStringLiteral("The site file %1 an earlier start took over was changed since; it stays").arg(name);
        return;
    }
    if (::unlink(encoded(path).constData()) == 0)
        qCInfo(lcOnboarding).noquote()
            << QStringLiteral("The site file %1 an earlier start took over was removed, as this one left it out")
                   .arg(name);
}

void rewriteSiteFiles(const QString& oldFolder, const QString& newFolder) {
    const QString target = Paths::ensuredFolder(QStringLiteral("Nginx"), newFolder);
    const QJsonObject earlier = loadTakenOverRecord(newFolder);
    QJsonObject record;
    // What a file left out for its certificate would have been.
    QHash<QString, QByteArray> leftOut;
    // A file this takeover could not write in our folder is not left out: the copy an earlier one wrote stays, and
    // stays recorded as that one's.
    const auto notWritten = [&](const QString& name, const QString& why) {
        notTaken(QStringLiteral("site file"), name, why);
        if (earlier.contains(name)) record.insert(name, earlier.value(name));
    };
    // Asked of nginx only when a file holds the old form.
    std::optional<bool> http2Directive;
    for (const QFileInfo& entry : listing(oldFolder + QStringLiteral("/Nginx"), QDir::Files | QDir::System)) {
        const auto file = takenFile(entry);
        if (!file) {
            notTaken(QStringLiteral("site file"), entry.fileName(), file.error());
            continue;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(file->bytes);
        if (utf8.hasError()) {
            notTaken(QStringLiteral("site file"), entry.fileName(), QStringLiteral("it is not UTF-8 text"));
            continue;
        }
        const QString path = target + entry.fileName();
        // A link of ours in its place is replaced by the file, never written through.
        if (QFileInfo(path).isSymLink() && ::unlink(encoded(path).constData()) != 0) {
            notWritten(entry.fileName(), systemError(errno));
            continue;
        }
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            notWritten(entry.fileName(), out.errorString());
            continue;
        }
        if (!http2Directive && text.contains(QStringLiteral("http2_push_preload")))
            http2Directive = nginxHasHttp2Directive(Nginx::executablePath());
        const QString rewritten =
            withTakenOverListens(rewrittenTessikSiteFile(text, oldFolder, newFolder, http2Directive.value_or(false)));
        // nginx refuses to start over one missing certificate, and then serves no site at all.
        if (const auto missing = missingCertificate(rewritten)) {
            out.cancelWriting();
            leftOut.insert(entry.fileName(), rewritten.toUtf8());
            notTaken(QStringLiteral("site file"), entry.fileName(),
                     QStringLiteral("its certificate file %1 is not there").arg(*missing));
            continue;
        }
        const QByteArray bytes = rewritten.toUtf8();
        // A write cut short (a full disk) fails only at the flush, which the commit does not look at: committed,
        // it would leave part of the file, and nginx would start over no site at all.
        if (out.write(bytes) != bytes.size() || !out.flush()) {
            out.cancelWriting();
            notWritten(entry.fileName(), QStringLiteral("it could not be written whole"));
            continue;
        }
        if (!out.commit()) {
            notWritten(entry.fileName(), out.errorString());
            continue;
        }
        record.insert(entry.fileName(), digest(bytes));
    }
    // Every file an earlier takeover wrote that this one did not: left out now, or gone from the old folder.
    for (auto it = earlier.begin(); it != earlier.end(); ++it) {
        if (record.contains(it.key()) || it.key().contains(QLatin1Char('/')) || it.key().startsWith(QLatin1Char('.')))
            continue;
        const auto wouldWrite = leftOut.constFind(it.key());
        removeEarlierCopy(target + it.key(), it.key(), it.value().toString(),
                          wouldWrite == leftOut.cend() ? std::nullopt : std::optional<QByteArray>(*wouldWrite));
    }
    saveTakenOverRecord(newFolder, record);
}

}  // namespace

QString earlierTessikFolder() { return QDir::homePath() + QStringLiteral("/.config/tessik"); }

bool earlierTessikSetupExists() { return QFileInfo(earlierTessikFolder()).isDir(); }

QString rewrittenTessikSiteFile(QString text, const QString& oldFolder, const QString& newFolder, bool http2Directive) {
    static const QRegularExpression router(QStringLiteral("\".*server\\.php\""));
    static const QRegularExpression socket(QStringLiteral("unix:.*tessik([0-9]*?)\\.sock"));
    const QString baseDir = Paths::shared().baseDir;
    text.replace(oldFolder, newFolder.endsWith(QLatin1Char('/')) ? newFolder.chopped(1) : newFolder);
    const QString script = QLatin1Char('"') + Paths::siteServerScriptPath() + QLatin1Char('"');
    text = replaceMatches(text, router, [&](const QRegularExpressionMatch&) { return script; });
    text = replaceMatches(text, socket, [&](const QRegularExpressionMatch& match) {
        return QStringLiteral("unix:") + baseDir + QStringLiteral("/plix") + match.captured(1) +
               QStringLiteral(".sock");
    });
    const QString pathInfo = QStringLiteral("fastcgi_param PATH_INFO $fastcgi_path_info;");
    // The router finds the base folder under the name every site file of ours passes it by.
    text.replace(pathInfo,
                 pathInfo + QStringLiteral("\nfastcgi_param PLIX_HOME_PATH \"") + baseDir + QStringLiteral("\";"));
    // The router hands static files back to nginx through this internal location (X-Accel-Redirect); the earlier
    // tool's files lack it, and without it every static file loops back to the router.
    if (!text.contains(QStringLiteral("/plix-static-files/"))) {
        static const QRegularExpression rootLocation(QStringLiteral("^([ \\t]*)location\\s+/\\s*\\{"),
                                                     QRegularExpression::MultilineOption);
        text = replaceMatches(text, rootLocation, [](const QRegularExpressionMatch& match) {
            const QString indent = match.captured(1);
            return indent + QStringLiteral("location ^~ /plix-static-files/ {\n") + indent +
                   QStringLiteral("    internal;\n") + indent + QStringLiteral("    alias /;\n") + indent +
                   QStringLiteral("}\n") + match.captured(0);
        });
    }
    // A secured site's plain http answers as Plix's own files do (302): a permanent redirect would stay in the
    // browser's cache after the site is unsecured.
    static const QRegularExpression permanent(QStringLiteral("\\breturn(\\s+)301(\\s+https://)"));
    text = replaceMatches(text, permanent, [](const QRegularExpressionMatch& match) {
        return QStringLiteral("return") + match.captured(1) + QStringLiteral("302") + match.captured(2);
    });
    return http2Directive ? withHttp2Directive(std::move(text)) : text;
}

QString withTakenOverListens(QString text) {
    text = withLayoutPorts(withLoopbackListens(text), ServerConfiguration::sitesToolPorts());
    const qsizetype at = text.startsWith(QLatin1String("# ISOLATED_PHP_VERSION=")) ? text.indexOf('\n') + 1 : 0;
    if (!isSiteToolFile(text) && !loopbackListensIn(text).isEmpty())
        text.insert(at, QLatin1String(takenOverMarker) + QLatin1Char('\n'));
    return text;
}

QStringList tessikTakeoverNotes() { return takeoverNotes(); }

void migrateTessikConfiguration(bool tessikDetected) {
    if (!tessikDetected) return;
    takeoverNotes().clear();
    const QString oldFolder = earlierTessikFolder();
    const QString newFolder = TessikConfig::folder();
    QDir().mkdir(newFolder + QStringLiteral("Log"));
    mergeParkedFolders(oldFolder, newFolder);
    copyLinks(oldFolder, newFolder);
    copyCertificates(oldFolder, newFolder);
    rewriteSiteFiles(oldFolder, newFolder);
    updateSiteRootMap();
}

}  // namespace plix
