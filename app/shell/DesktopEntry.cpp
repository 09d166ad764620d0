/*
 * Registers the running executable as the handler of the plix scheme, in the user's own folders.
 * installDesktopEntry fills in the template, writes the entry and the icon under the data
 * location, then has mimeapps.list in the configuration location edited by withDefaultHandler,
 * which works on bytes alone and touches no file. Writes go through writeIfChanged, so repeating
 * the installation with nothing new leaves the files alone. Without the template nothing is
 * written at all.
 */
#include "app/shell/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/process/Shell.h"
#include "app/shell/Logging.h"

namespace plix {

namespace {

const QString kEntryName = QStringLiteral("plix.desktop");
const QString kMimeType = QStringLiteral("x-scheme-handler/plix");

// True when the file holds these bytes afterwards, whether or not it had to be written. The folder
// is made first, since a new user account may not have it yet; a failed write is logged here.
bool writeIfChanged(const QString& path, const QByteArray& contents) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == contents) return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!replaceFile(path, contents, &error)) {
        qCInfo(lcShell).noquote() << QStringLiteral("Could not write ") + path + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

// The executable as desktop entries want it: as it is when it holds no reserved character (the generic xdg-open
// reads the first word as it stands), else inside double quotes with `"`, `` ` ``, `$` and `\` escaped.
void setDefaultHandler(const QString& mimeapps) {
    QFile file(mimeapps);
    QByteArray text;
    if (file.open(QIODevice::ReadOnly)) text = file.readAll();
    file.close();
    writeIfChanged(mimeapps, withDefaultHandler(text));
}

}  // namespace

QByteArray withDefaultHandler(const QByteArray& text) {
    struct Line {
        QByteArray content, end;
    };
    QList<Line> lines;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype newline = text.indexOf('\n', start);
        const qsizetype stop = newline < 0 ? text.size() : newline;
        // A "\r" counts as part of the line end only right before a "\n". For "a=b\r\n" newline is
        // 4 and contentEnd 3, so the content is "a=b" and the end "\r\n".
        const qsizetype contentEnd = stop > start && text[stop - 1] == '\r' && newline >= 0 ? stop - 1 : stop;
        lines.append({text.mid(start, contentEnd - start),
                      newline < 0 ? QByteArray() : text.mid(contentEnd, stop + 1 - contentEnd)});
        start = newline < 0 ? text.size() : newline + 1;
    }
    // The first ended line decides the line end of added lines; a file without one gets "\n".
    QByteArray style = "\n";
    for (const Line& line : lines)
        if (!line.end.isEmpty()) {
            style = line.end;
            break;
        }
    // The "=" belongs to the key, so a longer scheme that merely begins with "plix" does not
    // match.
    const QByteArray key = kMimeType.toUtf8() + '=';
    const QByteArray entry = key + kEntryName.toUtf8();
    const auto header = std::find_if(lines.begin(), lines.end(), [](const Line& line) {
        return line.content.trimmed() == "[Default Applications]";
    });
    if (header == lines.end()) {
        // An unended last line would otherwise run into the new header.
        if (!lines.isEmpty() && lines.last().end.isEmpty()) lines.last().end = style;
        lines.append({"[Default Applications]", style});
        lines.append({entry, style});
    } else {
        qsizetype at = std::distance(lines.begin(), header) + 1;
        bool found = false;
        // The search stops at the next group's header. Each handler line found on the way is
        // replaced, its line end kept.
        for (qsizetype i = at; i < lines.size() && !lines[i].content.trimmed().startsWith('['); ++i)
            if (lines[i].content.startsWith(key)) {
                lines[i].content = entry;
                found = true;
            }
        if (!found) {
            if (lines[at - 1].end.isEmpty()) lines[at - 1].end = style;
            lines.insert(at, {entry, style});
        }
    }
    QByteArray out;
    for (const Line& line : lines) out += line.content + line.end;
    return out;
}

// An unreadable template gives an empty text, which installDesktopEntry takes as missing.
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
