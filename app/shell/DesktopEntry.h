#pragma once
// The desktop entry that registers the application for "plix://" links, and its icon, in the user's
// $XDG_DATA_HOME; the scheme's default handler is set in the user's mimeapps.list.
#include <QByteArray>
#include <QString>

namespace plix {

// The entry's text for the executable at that path.
QString desktopEntryText(const QString& executable);
// mimeapps.list's bytes with the scheme's handler line set in "[Default Applications]": every other byte kept (the
// file is the desktop's and other programs', in whatever encoding and line ends they wrote it), one line added in
// the file's own line end, or the handler's line replaced.
QByteArray withDefaultHandler(const QByteArray& mimeapps);
// Writes the entry (when it changed), the icon and the default handler; failures are printed.
void installDesktopEntry();

}  // namespace plix
