#pragma once
// What Plix opens for the user (a browser, a terminal, an editor, a file manager) is the user's, not Plix's: it
// starts in a session of its own, is no child of Plix (so no group kill at quit reaches it) and writes its output
// nowhere near Plix's log.
#include <QString>
#include <QStringList>

namespace plix {

// Starts the program detached; false when it could not be started. The directory is the working folder when given.
bool launchDetached(const QString& program, const QStringList& arguments, const QString& directory = {});

}  // namespace plix
