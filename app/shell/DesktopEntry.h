#pragma once
// The desktop entry that registers the application for "plix://" links, and its icon, in the user's
// $XDG_DATA_HOME; the scheme's default handler is set in the user's mimeapps.list.
#include <QString>

namespace plix {

// The entry's text for the executable at that path.
QString desktopEntryText(const QString& executable);
// Writes the entry (when it changed), the icon and the default handler; failures are printed.
void installDesktopEntry();

}  // namespace plix
