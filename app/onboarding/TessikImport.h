#pragma once
// Taking over an earlier installation of the site tool from ~/.config/tessik: its parked folders, its linked
// sites, its certificates and its per-site web-server files, the last rewritten to reach this system's PHP sockets
// and folders.
#include <QString>

namespace plix {

// The earlier installation's folder: ".config/tessik" in the home folder.
QString earlierTessikFolder();
// Whether that folder exists.
bool earlierTessikSetupExists();
// Does nothing unless detected. Whatever cannot be taken over is printed and passed over.
void importExistingTessikSetup(bool detected);
// A per-site web-server file of the earlier tool with its socket and folder paths made ours.
QString rewrittenTessikSiteFile(const QString& text, const QString& oldFolder, const QString& newFolder, const QString& baseDir);

}  // namespace plix
