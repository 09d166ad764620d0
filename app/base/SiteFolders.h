#pragma once
// How a site's host name finds its folder, the one rule every lookup by host name follows (the site router, the
// site map, app servers, the Studio, the MCP tools and the command-line tool): a folder's name is served in lower
// case, and of the folders of one parked folder whose names differ only by case, the one named in lower case
// serves the name, else the first in byte order. The parked folders are asked in their order.
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

// As the site router's strtolower: ASCII letters only, whatever the locale.
QString asciiLower(QString name);

// Whether the folder named `candidate` serves its lower-case name before the folder named `chosen`, both of one
// parked folder and with one lower-case name.
bool servesBefore(const QString& candidate, const QString& chosen);

// The folder that serves a host name's site (`name`: the host without the domain, in any letter case; a name that
// could leave the parked folder gives none). `entry` is the folder's own name in its parked folder.
struct ServingFolder {
    QString path;  // <parked>/<entry>, as written (a link is not followed)
    QString entry;
};
std::optional<ServingFolder> servingSiteFolder(const QString& name, const QStringList& parkedFolders);

}  // namespace plix
