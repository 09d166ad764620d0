#pragma once
// Links that open a file or folder in the user's editor (the "default_ide" setting).
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/base/InstalledPrograms.h"

namespace plix {

class IDEHelper {
public:
    // The setting's value for the desktop's own handler of text files.
    static inline const QString textEditorValue = QStringLiteral("text");

    // The link text of the chosen editor (`chosenEditor`) for the path, with the line when one is given; the path
    // goes in as it is. For the desktop's text editor, the file's own address.
    static QString editorURL(const QString& path, const std::optional<QString>& line = std::nullopt);
    // The schemes of those links, one per editor ("vscode", "phpstorm", …).
    static QStringList editorSchemes();
    // The editors a Linux desktop may have, in the picker's order (the text editor apart).
    static const QList<ProgramChoice>& editorTable();
    // Posted on the default notification center when open() finds no editor (userInfo "path"); the shell shows
    // "No editor is installed" and offers Settings → General.
    static inline const QString noEditorNotification = QStringLiteral("NoEditorInstalled");

    // The desktop entry that opens text files ("org.gnome.TextEditor.desktop"): gio's, else the one
    // "xdg-mime query default text/plain" names; empty for none. Asked once a run for the same folders.
    static QString desktopTextEditor();
    // What the picker offers: the installed editors of the table, the desktop's text editor when there is one, and
    // the stored value; empty when the desktop has none of them.
    static QList<std::pair<QString, QString>> offeredEditors(const QString& stored);
    // The stored editor; without one, the first installed editor of the table, else the desktop's text editor;
    // empty when there is none.
    static QString chosenEditor();
    // Opens the path (at the line) in the chosen editor; false, the reason printed, when there is none (and then
    // noEditorNotification is posted).
    static bool open(const QString& path, const std::optional<QString>& line = std::nullopt);
};

}  // namespace plix
