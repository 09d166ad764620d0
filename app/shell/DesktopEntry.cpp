#include "app/shell/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/shell/Logging.h"

namespace plix {

namespace {

const QString kEntryName = QStringLiteral("plix.desktop");
const QString kMimeType = QStringLiteral("x-scheme-handler/plix");

bool writeIfChanged(const QString& path, const QByteArray& contents) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == contents) return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        qCInfo(lcShell).noquote() << QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                                         file.errorString();
        return false;
    }
    return true;
}

// The executable as desktop entries want it: as it is when it holds no reserved character (the generic xdg-open
// reads the first word as it stands), else inside double quotes with `"`, `` ` ``, `$` and `\` escaped.
// Sets the default handler in mimeapps.list, keeping every other line.
void setDefaultHandler(const QString& mimeapps) {
    QFile file(mimeapps);
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const QString entry = kMimeType + QLatin1Char('=') + kEntryName;
    qsizetype section = lines.indexOf(QStringLiteral("[Default Applications]"));
    if (section < 0) {
        lines.append(QStringLiteral("[Default Applications]"));
        lines.append(entry);
    } else {
        qsizetype at = section + 1;
        bool replaced = false;
        for (; at < lines.size() && !lines[at].startsWith(QLatin1Char('[')); ++at) {
            if (lines[at].startsWith(kMimeType + QLatin1Char('='))) {
                lines[at] = entry;
                replaced = true;
            }
        }
        if (!replaced) lines.insert(at, entry);
    }
    writeIfChanged(mimeapps, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

}  // namespace

QString desktopEntryText(const QString& executable) {
    QFile templ(Paths::resourcesDir() + QStringLiteral("/desktop/plix.desktop"));
    QString text = templ.open(QIODevice::ReadOnly) ? QString::fromUtf8(templ.readAll()) : QString();
    return text.replace(QStringLiteral("@EXEC@"), desktopEntryExecProgram(executable));
}

void installDesktopEntry() {
    const QString entry = desktopEntryText(QCoreApplication::applicationFilePath());
    if (entry.isEmpty()) {
        qCInfo(lcShell, "The desktop entry is missing from the resources.");
        return;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    writeIfChanged(data + QStringLiteral("/applications/") + kEntryName, entry.toUtf8());
    QFile icon(Paths::resourcesDir() + QStringLiteral("/desktop/plix.svg"));
    if (icon.open(QIODevice::ReadOnly))
        writeIfChanged(data + QStringLiteral("/icons/hicolor/scalable/apps/plix.svg"), icon.readAll());
    setDefaultHandler(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                      QStringLiteral("/mimeapps.list"));
}

}  // namespace plix
