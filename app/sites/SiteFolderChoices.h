#pragma once
// The folders with capitals the site router serves: for each parked folder, each lower-case name that no folder has
// itself, the folder of that parked folder that serves it (app/base/SiteFolders). Plix writes them with the site map,
// so that the router follows the one rule rather than a copy of it.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace plix {

// <base>/config/nginx/site-roots/site-folders.json, beside the site map (not a .map or .conf nginx would read).
QString siteFolderChoicesPath();
// A JSON object: each parked folder as the router names it (no trailing "/") to an object of lower-case names and
// the folder names serving them. Names that are no UTF-8 text are left out (the router then serves no folder there).
QByteArray siteFolderChoicesText(const QStringList& parkedFolders);

}  // namespace plix
