#pragma once
// The SVG artwork of the service logos, by asset name ("RedisLogo").
#include <QByteArray>
#include <QHash>
#include <QString>

namespace plix {

const QHash<QString, QByteArray>& serviceLogoArtwork();

}  // namespace plix
