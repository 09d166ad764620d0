#pragma once
// The desktop's file viewer, asked to show an item selected in its folder.
#include <QString>

namespace platform::desktop {

// Through the file manager's D-Bus interface (org.freedesktop.FileManager1); without one on the session bus the
// folder that holds the item is opened instead.
void revealInFileManager(const QString& path);
// The folder itself opened in the file manager, or with the desktop without one. Main thread (the answer is awaited
// there).
void showFolder(const QString& path);

}  // namespace platform::desktop
