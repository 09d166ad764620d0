#pragma once
// The value records of the Ostrel deploy side, filled from the service's JSON:API resources and the project
// file, and the three readers that take a site resource apart (its organization slug, server id and self link).
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace plix {

using OstrelJson = nlohmann::ordered_json;

// A link of the site to an Ostrel site, as its project file keeps it; identified by its domain.
struct OstrelRemoteLink {
    QString siteDomain;
    std::optional<QString> orgSlug;
    std::optional<qint64> serverId;
    std::optional<qint64> siteId;
    std::optional<QString> integrationId;
    bool operator==(const OstrelRemoteLink&) const = default;
};

struct DetectedOstrelSite {
    QString orgSlug;
    qint64 serverId = 0;
    qint64 siteId = 0;
    QString siteDomain;
    QUuid integrationId;
    bool operator==(const DetectedOstrelSite&) const = default;
};

struct OstrelDeploymentSummary {
    qint64 id = 0;
    QString status;
    QString endedAt;
    bool operator==(const OstrelDeploymentSummary&) const = default;
    static OstrelDeploymentSummary fromJson(const OstrelJson& item);
};

struct OstrelSiteDetails {
    QString serverName;
    QString ipAddress;
    QString phpVersion;
    QString directory;
    QString username;
    std::optional<QString> repository;
    std::optional<QString> branch;
    bool operator==(const OstrelSiteDetails&) const = default;
    // From the site and server documents; `normalize` gives a repository URL's normalised form, none when it has none.
    static OstrelSiteDetails fromDocuments(const OstrelJson& site, const OstrelJson& server,
                                           const std::function<std::optional<QString>(const QString&)>& normalize);
};

struct OstrelSiteOption {
    qint64 id = 0;
    QString name;
    static OstrelSiteOption fromJson(const OstrelJson& item);
};

enum class OstrelDeployPhase { idle, deploying, finished, failed };

struct OstrelEnumeratedSite {
    std::optional<QString> orgSlug;
    std::optional<qint64> serverId;
    qint64 siteId = 0;
    QString siteDomain;
    QUuid integrationId;
    std::optional<QString> repository;
    static OstrelEnumeratedSite fromJson(const OstrelJson& site, const QUuid& integrationId);
};

// The four readings of a value at a path of keys.
namespace ostrel_json {
const OstrelJson& at(const OstrelJson& json, std::initializer_list<const char*> path);
QString text(const OstrelJson& value);
qint64 integer(const OstrelJson& value);
std::optional<QString> optionalText(const OstrelJson& value);
std::optional<qint64> optionalInteger(const OstrelJson& value);
}  // namespace ostrel_json

std::optional<QString> siteSelfLink(const OstrelJson& site);
std::optional<qint64> siteServerId(const OstrelJson& site);
std::optional<QString> siteOrgSlug(const OstrelJson& site);

}  // namespace plix
