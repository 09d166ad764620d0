/*
 * Turns a chosen sort order into its stored text, its menu title and a before-or-not test for two
 * sites. areInIncreasingOrder picks the key for the order and hands it to a text or a date
 * comparison; both settle ties by the sites' addresses without scheme. The date orders read
 * through one process-wide cache, so a sort asks the file system once per path and sees the same
 * dates throughout. That cache takes no lock, which ties the date orders to a single thread.
 */
#include "app/sites/browser/SitesSortOrder.h"

#include <QCollator>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/sites/SiteTexts.h"
#include "app/sites/TessikSite.h"

namespace plix {

// sitesSortOrderFromRaw can find just what is listed here, and sortMenuGroups expects none in
// front. A new order needs an entry here as well as in the switches below.
QList<SitesSortOrder> allSitesSortOrders() {
    using O = SitesSortOrder;
    return {O::none, O::name, O::phpVersion, O::nodeVersion, O::path, O::dateModified, O::dateCreated};
}

QString rawValue(SitesSortOrder order) {
    switch (order) {
    case SitesSortOrder::none: return QStringLiteral("none");
    case SitesSortOrder::name: return QStringLiteral("name");
    case SitesSortOrder::phpVersion: return QStringLiteral("phpVersion");
    case SitesSortOrder::nodeVersion: return QStringLiteral("nodeVersion");
    case SitesSortOrder::path: return QStringLiteral("path");
    case SitesSortOrder::dateModified: return QStringLiteral("dateModified");
    case SitesSortOrder::dateCreated: return QStringLiteral("dateCreated");
    }
    return QStringLiteral("none");
}

QString title(SitesSortOrder order) {
    switch (order) {
    case SitesSortOrder::none: return QStringLiteral("None");
    case SitesSortOrder::name: return QStringLiteral("Name");
    case SitesSortOrder::phpVersion: return QStringLiteral("PHP Version");
    case SitesSortOrder::nodeVersion: return QStringLiteral("Node Version");
    case SitesSortOrder::path: return QStringLiteral("Path");
    case SitesSortOrder::dateModified: return QStringLiteral("Date Modified");
    case SitesSortOrder::dateCreated: return QStringLiteral("Date Created");
    }
    return {};
}

QList<QList<SitesSortOrder>> sortMenuGroups() {
    QList<SitesSortOrder> sorting = allSitesSortOrders();
    // Works by position: it drops none, which gets a group of its own.
    sorting.removeFirst();
    return {{SitesSortOrder::none}, sorting};
}

SitesSortOrder sitesSortOrderFromRaw(const QString& raw) {
    for (SitesSortOrder order : allSitesSortOrders())
        if (rawValue(order) == raw) return order;
    return SitesSortOrder::none;
}

SiteSortMetadataCache& SiteSortMetadataCache::shared() {
    static SiteSortMetadataCache cache;
    return cache;
}

SiteSortMetadata SiteSortMetadataCache::metadata(const TessikSite& site) {
    if (auto found = cache_.constFind(site.path()); found != cache_.constEnd()) return *found;
    SiteSortMetadata record;
    // The folder's own dates (statx gives the birth time where the file system keeps one).
    struct statx info {};
    const QByteArray path = QFile::encodeName(site.path());
    // With no flags statx follows a symbolic link, so the dates are those of the folder behind it.
    // On failure both dates stay empty and that record is cached, which sorts the site after the
    // dated ones.
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_MTIME | STATX_BTIME, &info) == 0) {
        auto at = [](const statx_timestamp& t) {
            // Whole milliseconds: 1 s and 500000000 ns become 1500. Folders changed within the
            // same millisecond compare equal and go to the tie-break.
            return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, QTimeZone::utc());
        };
        // The mask says which fields were really filled in. Without the check a missing birth time
        // would show up as a date in 1970.
        if (info.stx_mask & STATX_MTIME) record.modified = at(info.stx_mtime);
        if (info.stx_mask & STATX_BTIME) record.created = at(info.stx_btime);
    }
    cache_.insert(site.path(), record);
    return record;
}

namespace {

// Returns -1, 0 or 1 in numeric mode. For "8.2" and "8.10" the 8 and the dot match, then the runs
// "2" and "10" differ in length, so 8.2 comes first.
int compareIgnoringCase(const QString& x, const QString& y, bool numeric) {
    if (!numeric) return QString::compare(x, y, Qt::CaseInsensitive);
    // Runs of digits by value, the rest by folded case, code point by code point (no locale rules).
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].isDigit() && y[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < x.size() && x[ei].isDigit()) ++ei;
            while (ej < y.size() && y[ej].isDigit()) ++ej;
            QStringView a = QStringView(x).mid(i, ei - i), b = QStringView(y).mid(j, ej - j);
            while (a.size() > 1 && a.front() == u'0') a = a.mid(1);
            while (b.size() > 1 && b.front() == u'0') b = b.mid(1);
            // With leading zeros gone, the longer run is the larger number and equal lengths
            // compare digit by digit. Nothing is converted to an integer, so long runs can't
            // overflow; "007" equals "7".
            if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
            if (int c = a.compare(b); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char16_t a = x[i].toCaseFolded().unicode(), b = y[j].toCaseFolded().unicode();
        if (a != b) return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the start of the other, and the shorter goes first: "8" before "8.1".
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

// Strictly less, so two sites with equal addresses are in neither order and the stable sort leaves
// them as they were.
bool tieBreak(const TessikSite& a, const TessikSite& b) {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(urlWithoutScheme(a), urlWithoutScheme(b)) < 0;
}

// Blank keys go after filled ones, so sites without a version gather at the end.
bool sortTextIsBefore(const QString& x, const QString& y, const TessikSite& a, const TessikSite& b, bool numeric) {
    const bool xBlank = x.trimmed().isEmpty(), yBlank = y.trimmed().isEmpty();
    if (xBlank != yBlank) return !xBlank;
    if (const int c = compareIgnoringCase(x, y, numeric); c != 0) return c < 0;
    return tieBreak(a, b);
}

// Newest first, and undated sites last. Two undated sites fall to the tie-break, which keeps the
// answer consistent whichever way round they are compared.
bool sortDateIsBefore(const std::optional<QDateTime>& x, const std::optional<QDateTime>& y, const TessikSite& a,
                      const TessikSite& b) {
    if (!x && !y) return tieBreak(a, b);
    if (!x) return false;
    if (!y) return true;
    if (*x == *y) return tieBreak(a, b);
    return *x > *y;
}

}  // namespace

bool areInIncreasingOrder(const TessikSite& a, const TessikSite& b, SitesSortOrder order) {
    switch (order) {
    case SitesSortOrder::none: return false;
    case SitesSortOrder::name: return sortTextIsBefore(urlWithoutScheme(a), urlWithoutScheme(b), a, b, false);
    case SitesSortOrder::phpVersion: return sortTextIsBefore(a.phpVersion(), b.phpVersion(), a, b, true);
    case SitesSortOrder::nodeVersion: return sortTextIsBefore(a.nvmrcShortVersion(), b.nvmrcShortVersion(), a, b, true);
    case SitesSortOrder::path: return sortTextIsBefore(a.path(), b.path(), a, b, false);
    case SitesSortOrder::dateModified: {
        auto& cache = SiteSortMetadataCache::shared();
        return sortDateIsBefore(cache.metadata(a).modified, cache.metadata(b).modified, a, b);
    }
    case SitesSortOrder::dateCreated: {
        auto& cache = SiteSortMetadataCache::shared();
        return sortDateIsBefore(cache.metadata(a).created, cache.metadata(b).created, a, b);
    }
    }
    return false;
}

}  // namespace plix
