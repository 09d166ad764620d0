#include "app/onboarding/TessikImport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "app/foundation/Paths.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/TessikConfig.h"

namespace plix {

namespace {

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

QString withTrailingSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

void report(const QString& line) { printLine(QStringLiteral("[TessikImport] ") + line); }

// The entries of one of the earlier tool's folders, hidden ones left out.
QFileInfoList entries(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void importParkedFolders(const QString& oldFolder) {
    QFile file(oldFolder + QStringLiteral("/config.json"));
    if (!file.open(QIODevice::ReadOnly)) return report(QStringLiteral("No configuration to take over: ") + file.errorString());
    const auto old = TessikConfig::decode(file.read(1 << 20));
    if (!old) return report(QStringLiteral("The earlier configuration does not decode: ") + old.error());
    TessikConfig config = TessikConfig::load();
    const QString oldSites = withTrailingSlash(oldFolder + QStringLiteral("/Sites"));
    for (const QString& path : old->paths) {
        // The earlier tool's own Sites folder is replaced by ours, where its links are put.
        if (withTrailingSlash(path) == oldSites) continue;
        const QString entry = withTrailingSlash(path);
        if (!config.paths.contains(entry)) config.paths.append(entry);
    }
    if (auto saved = config.save(); !saved) report(QStringLiteral("The parked folders could not be saved."));
}

void importLinks(const QString& oldFolder, const QString& newFolder) {
    const QString sites = Paths::ensuredFolder(QStringLiteral("Sites"), newFolder);
    for (const QFileInfo& entry : entries(oldFolder + QStringLiteral("/Sites"))) {
        if (!entry.isSymLink()) continue;
        const QString link = sites + entry.fileName();
        if (QFileInfo(link).exists() || QFileInfo(link).isSymLink()) continue;
        if (!QFile::link(entry.symLinkTarget(), link)) report(QStringLiteral("Could not link ") + entry.fileName());
    }
}

bool writeNew(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    if (!file.commit()) return false;
    return QFile::setPermissions(path, permissions);
}

void importFiles(const QString& from, const QString& to, const std::function<QByteArray(const QByteArray&)>& convert) {
    QDir().mkpath(to);
    for (const QFileInfo& entry : entries(from)) {
        if (!entry.isFile() || entry.isSymLink() || entry.fileName().startsWith(QLatin1Char('.'))) continue;
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // What this system has already is kept.
        if (QFileInfo::exists(target)) continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            report(QStringLiteral("Could not read ") + entry.filePath() + QStringLiteral(": ") + file.errorString());
            continue;
        }
        const QByteArray bytes = convert(file.read(16 << 20));
        if (!writeNew(target, bytes, entry.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)))
            report(QStringLiteral("Could not write ") + target);
    }
}

}  // namespace

QString earlierTessikFolder() { return QDir::homePath() + QStringLiteral("/.config/tessik"); }

bool earlierTessikSetupExists() { return QFileInfo(earlierTessikFolder()).isDir(); }

QString rewrittenTessikSiteFile(const QString& text, const QString& oldFolder, const QString& newFolder, const QString& baseDir) {
    static const QRegularExpression versioned(QStringLiteral("\"?unix:[^\"\\s;]*/tessik(\\d+)\\.sock\"?"));
    static const QRegularExpression plain(QStringLiteral("\"?unix:[^\"\\s;]*/tessik\\.sock\"?"));
    QString result = text;
    result.replace(versioned, QStringLiteral("\"unix:") + baseDir + QStringLiteral("/plix\\1.sock\""));
    result.replace(plain, QStringLiteral("$plix_sock"));
    result.replace(withoutTrailingSlash(oldFolder), withoutTrailingSlash(newFolder));
    return result;
}

void importExistingTessikSetup(bool detected) {
    if (!detected) return;
    const QString oldFolder = earlierTessikFolder();
    const QString newFolder = TessikConfig::folder();
    report(QStringLiteral("Taking over ") + oldFolder);
    importParkedFolders(oldFolder);
    importLinks(oldFolder, newFolder);
    importFiles(oldFolder + QStringLiteral("/Certificates"), newFolder + QStringLiteral("Certificates"),
                [](const QByteArray& bytes) { return bytes; });
    const QString base = Paths::shared().baseDir;
    importFiles(oldFolder + QStringLiteral("/Nginx"), newFolder + QStringLiteral("Nginx"), [&](const QByteArray& bytes) {
        return rewrittenTessikSiteFile(QString::fromUtf8(bytes), oldFolder, newFolder, base).toUtf8();
    });
}

}  // namespace plix
