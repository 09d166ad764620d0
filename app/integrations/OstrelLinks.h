#pragma once
// A site's links to Ostrel sites in its project file, under integrations → ostrel, one entry per Ostrel site
// domain. A rewrite keeps every other value of the file (not its comments or layout) and replaces the file
// atomically; a file whose top level, integrations or ostrel value is not a mapping of texts is left as it is.
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

#include "app/integrations/OstrelRecords.h"
#include "app/integrations/ProjectYaml.h"

namespace plix {

// An integer, or a text of an optional sign and decimal digits within 64 bits; none for anything else.
std::optional<qint64> anyToInt(const YamlNode* value);

// Sorted by domain; every problem gives no links.
QList<OstrelRemoteLink> readOstrelLinks(const QString& sitePath);
std::expected<void, QString> saveOstrelLink(const QString& sitePath, const QString& siteDomain, const QString& orgSlug,
                                            qint64 serverId, qint64 siteId, const std::optional<QUuid>& integrationId);
void removeOstrelLink(const QString& sitePath, const QString& siteDomain);

}  // namespace plix
