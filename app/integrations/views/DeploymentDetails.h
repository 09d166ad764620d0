#pragma once
// What the inspector's deployment section says of a linked site: the server's dates read in their few forms,
// "3 minutes ago", the PHP version as a dotted number, the last deployment's text and colour, the detail rows of
// the cloud and Ostrel sides, and the folder an SSH session changes into.
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include "app/integrations/CloudClient.h"
#include "app/integrations/OstrelRecords.h"
#include "app/terminal/views/TerminalKeyValueView.h"

namespace plix {

using DetailRow = TerminalKeyValueView::Row;

std::optional<QDateTime> parseServerDate(const QString& text);
// The largest whole calendar unit between the date and now, "just now" below a second or in the future.
QString relativeTimeText(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
QString displayPHPVersion(const QString& version);
std::pair<QString, std::optional<QColor>> lastDeploymentText(const std::optional<OstrelDeploymentSummary>& deployment,
                                                             const QDateTime& now = QDateTime::currentDateTime());
QList<DetailRow> cloudDetailRows(const QString& deployedURL, const std::optional<CloudClient::LinkedApp>& app);
QList<DetailRow> ostrelDetailRows(const OstrelSiteDetails& details, bool lastDeploymentLoaded,
                                  const std::optional<OstrelDeploymentSummary>& lastDeployment,
                                  const QDateTime& now = QDateTime::currentDateTime());
// The site's root without a last path component "public" (kept with its slash before it): /srv/app/public gives
// /srv/app/, /srv/republic stays.
QString sshDirectory(const QString& directory);
// The failure red of the deployment rows.
QColor deploymentFailureColor();

}  // namespace plix
