/*
 * Turns JSON:API resources into plain records without failing on absent or oddly typed fields.
 * at() walks a path and gives a shared null when a step is missing, and the readers turn that null
 * into an empty text, 0 or none, so the fromJson() functions need no presence checks of their own.
 * For a site's organization slug and server id, the attributes are tried first, then the
 * relationships, and last the URL in the site's self link.
 */
#include "app/integrations/OstrelRecords.h"
#include "app/process/StreamReader.h"

#include <QRegularExpression>
#include <QUrl>

namespace plix {

namespace ostrel_json {

// The result refers into json, or to the static null, so json must outlive it. Only objects are
// stepped into; an array on the way gives the null.
const OstrelJson& at(const OstrelJson& json, std::initializer_list<const char*> path) {
    static const OstrelJson none;
    const OstrelJson* value = &json;
    for (const char* key : path) {
        if (!value->is_object()) return none;
        const auto found = value->find(key);
        if (found == value->end()) return none;
        value = &*found;
    }
    return *value;
}

namespace {
// "+" or "-", then digits only, within 64 bits.
std::optional<qint64> decimal(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[-+]?[0-9]+$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// true and false count as 1 and 0. A float loses its fraction, 12.9 giving 12; strings give none
// here and are handled by integer().
std::optional<qint64> number(const OstrelJson& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // is_number_integer() also holds for unsigned values, so those above the qint64 maximum are
    // turned away before get() would wrap them.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                   ? std::nullopt
                   : std::optional(value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Written as a negated range so that NaN, which fails both comparisons, gives none too;
        // the bounds lie just inside the qint64 range of about 9.22e18, where the cast is defined.
        if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}
}  // namespace

QString text(const OstrelJson& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // A number keeps its JSON form, so 8.3 becomes the text 8.3. null, arrays and objects fall
    // through to the empty text.
    if (value.is_number()) return QString::fromStdString(value.dump());
    return {};
}

qint64 integer(const OstrelJson& value) {
    if (value.is_string()) return decimal(QString::fromStdString(value.get<std::string>())).value_or(0);
    return number(value).value_or(0);
}

std::optional<QString> optionalText(const OstrelJson& value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// Unlike integer(), a string gives none even when it holds digits, and a missing value stays
// distinct from 0.
std::optional<qint64> optionalInteger(const OstrelJson& value) { return number(value); }

}  // namespace ostrel_json

using namespace ostrel_json;

OstrelDeploymentSummary OstrelDeploymentSummary::fromJson(const OstrelJson& item) {
    // While ended_at is not a string, for instance null, endedAt holds created_at.
    const OstrelJson& ended = at(item, {"attributes", "ended_at"});
    return {integer(at(item, {"id"})), text(at(item, {"attributes", "status"})),
            ended.is_string() ? text(ended) : text(at(item, {"attributes", "created_at"}))};
}

OstrelSiteDetails OstrelSiteDetails::fromDocuments(
    const OstrelJson& site, const OstrelJson& server,
    const std::function<std::optional<QString>(const QString&)>& normalize) {
    OstrelSiteDetails details{text(at(server, {"data", "attributes", "name"})),
                              text(at(server, {"data", "attributes", "ip_address"})),
                              text(at(site, {"data", "attributes", "php_version"})),
                              text(at(site, {"data", "attributes", "web_directory"})),
                              text(at(site, {"data", "attributes", "user"})),
                              std::nullopt,
                              optionalText(at(site, {"data", "attributes", "repository", "branch"}))};
    // The URL is kept as written when no normalize function was given or it returns none.
    if (auto url = optionalText(at(site, {"data", "attributes", "repository", "url"})))
        details.repository = (normalize ? normalize(*url) : std::nullopt).value_or(*url);
    return details;
}

OstrelSiteOption OstrelSiteOption::fromJson(const OstrelJson& item) {
    return {integer(at(item, {"id"})), text(at(item, {"attributes", "name"}))};
}

OstrelEnumeratedSite OstrelEnumeratedSite::fromJson(const OstrelJson& site, const QUuid& integrationId) {
    return {siteOrgSlug(site),
            siteServerId(site),
            integer(at(site, {"id"})),
            text(at(site, {"attributes", "name"})),
            integrationId,
            optionalText(at(site, {"attributes", "repository", "url"}))};
}

std::optional<QString> siteSelfLink(const OstrelJson& site) {
    if (auto self = optionalText(at(site, {"links", "self"}))) return self;
    return optionalText(at(site, {"links", "self", "href"}));
}

std::optional<qint64> siteServerId(const OstrelJson& site) {
    std::optional<qint64> found = optionalInteger(at(site, {"attributes", "server_id"}));
    if (!found) {
        const OstrelJson& related = at(site, {"relationships", "server", "data", "id"});
        found = optionalInteger(related);
        if (!found) {
            static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
            const QString written = text(related);
            bool ok = false;
            const qint64 value = decimal.match(written).hasMatch() ? written.toLongLong(&ok) : 0;
            // An id that is no number within range becomes 0, so found holds a value from here on,
            // and 0 or less sends the search on to the self link.
            found = ok ? value : 0;
        }
    }
    if (*found > 0) return found;
    const auto self = siteSelfLink(site);
    if (!self) return std::nullopt;
    static const QRegularExpression servers(QStringLiteral("/servers/[0-9]+/sites/"));
    const auto match = servers.match(*self);
    if (!match.hasMatch()) return std::nullopt;
    // Cuts the 9 characters of /servers/ and the 7 of /sites/: /servers/12/sites/ becomes
    // 12/sites/ and then 12.
    const QString digits = match.captured(0).mid(9).chopped(7);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QString> siteOrgSlug(const OstrelJson& site) {
    const OstrelJson& slug = at(site, {"attributes", "organization_slug"});
    if (slug.is_string()) {
        // An empty slug goes straight on to the self link; the relationship is read only when the
        // attribute is not a string.
        if (!slug.get<std::string>().empty()) return text(slug);
    } else if (const OstrelJson& related = at(site, {"relationships", "organization", "data", "id"});
               related.is_string()) {
        if (!related.get<std::string>().empty()) return text(related);
    }
    const auto self = siteSelfLink(site);
    if (!self) return std::nullopt;
    static const QRegularExpression orgs(QStringLiteral("/orgs/[^/?#]+"));
    const auto match = orgs.match(*self);
    if (!match.hasMatch()) return std::nullopt;
    // The 6 characters of /orgs/ are dropped, so /orgs/acme%20co leaves acme%20co, decoded below
    // to acme co.
    const QString encoded = match.captured(0).mid(6);
    // An invalid escape leaves the text as written.
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (badEscape.match(encoded).hasMatch()) return encoded;
    const QByteArray decoded = QByteArray::fromPercentEncoding(encoded.toUtf8());
    // Escapes that decode to bytes that are not UTF-8, such as %FF, also leave the text as
    // written.
    return decodeUtf8Strictly(decoded).value_or(encoded);
}

}  // namespace plix
