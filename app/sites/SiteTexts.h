#pragma once
// How the sites window writes a site: its host (the URL without scheme) and its folder (a link's destination,
// the home folder as "~").
#include <QString>

namespace plix {

class TessikSite;

// The url with every "http://" and then every "https://" removed.
QString urlWithoutScheme(const TessikSite& site);
// The link's destination for a linked site, else the path; one trailing "/" dropped.
QString siteDisplayPath(const TessikSite& site);
// Every occurrence of the home folder written as "~".
QString homeShortened(const QString& path);
// For a site whose host name another folder serves (names that differ only by case): "Not served: blogapp.test is
// ~/Plix/blogapp"; empty for a site that serves its name.
QString shadowedNote(const TessikSite& site);

}  // namespace plix
