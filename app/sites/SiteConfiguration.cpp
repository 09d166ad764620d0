/*
 * Reads the favourites list from a property list into shared records and finds the record for a
 * site. Loading is all or nothing: each check ends in the failed() lambda, which logs the reason
 * and returns an empty list, so callers need no error handling.
 */
#include "app/sites/SiteConfiguration.h"

#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include "app/base/Paths.h"
#include "platform/defaults/PlistValues.h"
#include "app/sites/Logging.h"

namespace plix {
using platform::defaults::plistBool;
using platform::defaults::PlistFree;
using platform::defaults::plistString;

SiteConfiguration::SiteConfiguration(QString id, bool favorite) : id_(std::move(id)), favorite_(favorite) {}

SiteConfigurations loadSiteConfigurations() {
    const QString path = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir) + "sites.plist";
    auto failed = [&](const QString& why) {
        qCInfo(lcSites).noquote() << QStringLiteral("The site settings %1 could not be read: %2").arg(path, why);
        return SiteConfigurations{};
    };
    // exists() follows links, so a link to a missing target looks absent. The link test sends that
    // case on to open(), where it is reported.
    QFile file(path);
    // No file is no settings yet (nothing was marked a favourite): nothing to report.
    if (!file.exists() && !QFileInfo(path).isSymLink()) return {};
    if (!file.open(QIODevice::ReadOnly)) return failed(file.errorString());
    const QByteArray bytes = file.readAll();
    // plist_from_memory takes a 32-bit length; a larger size would be cut by the cast below.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return failed(QStringLiteral("The file is too large."));
    plist_t parsed = nullptr;
    if (!bytes.isEmpty()) plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    // Owns the whole tree, an early return included. The elements fetched in the loop are borrowed
    // from it and must not be freed.
    std::unique_ptr<void, PlistFree> root(parsed);
    if (!root) return failed(QStringLiteral("The data is not a property list."));
    if (plist_get_node_type(root.get()) != PLIST_ARRAY) return failed(QStringLiteral("The root is not an array."));
    SiteConfigurations records;
    const uint32_t count = plist_array_get_size(root.get());
    for (uint32_t i = 0; i < count; ++i) {
        plist_t element = plist_array_get_item(root.get(), i);
        if (plist_get_node_type(element) != PLIST_DICT)
            return failed(QStringLiteral("Element %1 is not a dictionary.").arg(i));
        auto id = plistString(element, "id");
        auto favorite = plistBool(element, "favorite");
        if (!id) return failed(QStringLiteral("Element %1 has no text \"id\".").arg(i));
        // Records already read are thrown away as well, so a partial list is never returned. The
        // number in the message counts from 0.
        if (!favorite) return failed(QStringLiteral("Element %1 has no Boolean \"favorite\".").arg(i));
        records << std::make_shared<SiteConfiguration>(*id, *favorite);
    }
    return records;
}

// The match is by text: "/srv/blog/" does not find "/srv/blog". Without a match each call makes a
// separate object, so a caller that wants one shared record must keep it.
std::shared_ptr<SiteConfiguration> siteConfiguration(const SiteConfigurations& records, const QString& path) {
    for (const auto& record : records)
        if (record->id() == path) return record;
    return std::make_shared<SiteConfiguration>(path);
}

}  // namespace plix
