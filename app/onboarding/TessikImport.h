#pragma once
// Taking over an earlier installation of the site tool from ~/.config/tessik: its parked folders, its linked
// sites, its certificates and its per-site web-server files, the last rewritten to reach this system's PHP sockets
// and folders. The old folder is only read.
#include <QString>
#include <QStringList>

namespace plix {

// The earlier installation's folder: ".config/tessik" in the home folder, without a trailing "/".
QString earlierTessikFolder();
// Whether that folder exists as a folder.
bool earlierTessikSetupExists();
// Does nothing unless detected. An entry that cannot be taken is left out with a line in the log saying why, and
// the step goes on with the next one; a site file naming a certificate that is not there is left out too.
void migrateTessikConfiguration(bool tessikDetected);
// The sentences of what the last takeover of this run left out, for the first start's pages.
QStringList tessikTakeoverNotes();
// A per-site web-server file of the earlier tool with its folder, router script, sockets and directives made ours,
// and the internal static-files location the router answers with put before each "location /" that lacks it.
// oldFolder has no trailing "/", newFolder has one. The old tool's push-preload form becomes "http2 on;" only for an
// nginx that knows that directive (1.25.1 on); older ones, Debian 12's among them, reject it and keep the old form.
QString rewrittenTessikSiteFile(QString text, const QString& oldFolder, const QString& newFolder, bool http2Directive);
// A taken-over site file's servers listening where Plix's own do: each loopback listen line on both addresses and at
// the site tool's current ports (an ssl line at the https port), with takenOverMarker among its first lines (after an
// isolated site's first) when it has such lines, so that they follow the ports from then on as Plix's own files do.
QString withTakenOverListens(QString text);

}  // namespace plix
