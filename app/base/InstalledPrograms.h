#pragma once
// The programs of a kind (terminals, editors) that a picker offers: those this system has, found on the PATH or by
// their desktop entries, in the picker's order, and the one the user stored even when the system lacks it.
#include <QList>
#include <QString>
#include <QStringList>

namespace plix {

struct ProgramChoice {
    QString value;  // as stored: "gnome-terminal"
    QString label;  // as shown: "GNOME Terminal"
    QStringList executables;  // any of them on the PATH
    QStringList desktopEntries;  // any of them in an applications folder: "org.gnome.Terminal.desktop"
    bool always = false;  // offered whatever the system has (the desktop's own terminal)
};

// Whether one of the executables is on the PATH or one of the desktop entries is in the applications folder of the
// user's or the system's data folders (XDG_DATA_HOME, XDG_DATA_DIRS).
bool isInstalled(const ProgramChoice& choice);
// The label and value of each choice offered: those `always` offered or installed, then the stored value when none
// of them is it (with its label from the table, or the value itself).
QList<std::pair<QString, QString>> offeredChoices(const QList<ProgramChoice>& choices, const QString& stored);

}  // namespace plix
