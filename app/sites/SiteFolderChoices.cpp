/*
 * Asks the shared serving rule which folder answers each lower-case name under the parked folders,
 * and gives the result as JSON text that writeSiteRootMap stores.
 */
#include "app/sites/SiteFolderChoices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/base/Paths.h"
#include "app/base/SiteFolders.h"

namespace plix {

QString siteFolderChoicesPath() {
    return Paths::shared().baseDir + QStringLiteral("/config/nginx/site-roots/site-folders.json");
}

QByteArray siteFolderChoicesText(const QStringList& parkedFolders) {
    QJsonObject all;
    for (const QString& path : parkedFolders) {
        QString parked = path;
        while (parked.endsWith(QLatin1Char('/'))) parked.chop(1);
        QJsonObject chosen;
        for (const QString& entry : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString lower = asciiLower(entry);
            // With "Blog" and "BLOG", the second is skipped once "blog" has its answer.
            if (lower == entry || chosen.contains(lower) || QFile::encodeName(entry) != entry.toUtf8()) continue;
            const auto serving = servingSiteFolder(lower, {path});
            // If "blog" exists beside "Blog", it serves itself and needs no entry.
            if (serving && serving->entry != lower) chosen.insert(lower, serving->entry);
        }
        if (!chosen.isEmpty()) all.insert(parked, chosen);
    }
    // QJsonObject keeps its keys sorted, so unchanged folders give identical bytes and
    // writeSiteRootMap skips the write.
    return QJsonDocument(all).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace plix
