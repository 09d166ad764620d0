/*
 * Answers a request for a site's icon by going from the cheapest source to the dearest: the memory
 * cache, the site's own files, the icon on disk, then requests to the running site. The network
 * part is a chain of callbacks: a list of candidate addresses is made from the start page, then
 * the pictures are fetched one at a time until one decodes. Both caches are keyed by the site's
 * URL string, as is the name of the file on disk. Each asynchronous step watches the receiver
 * through a QPointer, so an answer for a receiver that has died is dropped.
 */
#include "app/sites/previews/SiteFaviconStore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QPointer>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/process/StreamReader.h"
#include "app/sites/TessikSite.h"
#include "app/sites/fetch/IconLink.h"
#include "app/sites/fetch/LocalSiteFetch.h"

namespace plix {

namespace {

// A favicon is drawn at a few dozen points: a larger one is decoded at this size at most.
constexpr int largestIconSide = 256;

// Only the page's first characters are searched, so a page cut at the bound is used up to its last whole
// character.
QByteArray withoutCutCharacter(QByteArray bytes) {
    // Counts the continuation bytes at the end and compares them with what the lead byte before
    // them promises. E2 82 is two bytes of a character of three: back is 1, length 3 is more than
    // 2, and both are dropped. With E2 82 AC back is 2, 3 is not more than 3, and the text stays
    // as it is.
    qsizetype end = bytes.size();
    qsizetype back = 0;
    while (back < 4 && end - back - 1 >= 0 && (uchar(bytes[end - back - 1]) & 0xC0) == 0x80) ++back;
    if (end - back - 1 >= 0) {
        const uchar lead = uchar(bytes[end - back - 1]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > back + 1) bytes.truncate(end - back - 1);
    }
    return bytes;
}

}  // namespace

SiteFaviconStore& SiteFaviconStore::shared() {
    // Held by a pointer that is not deleted, so no destructor of the store and its network manager
    // runs at exit, after the application object is gone.
    static auto* store = new SiteFaviconStore();
    return *store;
}

SiteFaviconStore::SiteFaviconStore() : network_(new QNetworkAccessManager(this)) {
    // 32 MB in kilobytes. An icon of 256 × 256 at four bytes a pixel costs 256, so 128 of them fit
    // before the least recently used is evicted.
    imageCache.setMaxCost(32 * 1024);
    candidateCache.setMaxCost(4096);
}

QList<QUrl> SiteFaviconStore::fallbackFaviconURLs(const QUrl& page) {
    QList<QUrl> urls;
    for (const char* path : {"/favicon.ico", "/favicon.svg"}) {
        // The leading slash replaces the page's whole path: a page at /blog/start still gives
        // /favicon.ico at the root.
        const QUrl url = page.resolved(QUrl(QString::fromLatin1(path)));
        if (url.isValid() && !url.isRelative()) urls << url;
    }
    return urls;
}

std::optional<QImage> SiteFaviconStore::decodeImage(const QByteArray& body) {
    QByteArray data = body;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // A picture of 1024 × 512 is decoded at 256 × 128. When the format cannot tell its size
    // beforehand, the picture is decoded at its own size.
    if (size.isValid() && (size.width() > largestIconSide || size.height() > largestIconSide))
        reader.setScaledSize(size.scaled(largestIconSide, largestIconSide, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return image;
}

std::optional<QImage> SiteFaviconStore::folderIcon(const TessikSite& site) {
    if (site.path().isEmpty()) return std::nullopt;
    // cleanPath also takes off a closing slash, which the prefix test below relies on.
    const QString folder = QDir::cleanPath(site.path());
    const QString root =
        QFileInfo(folder + QStringLiteral("/public")).isDir() ? folder + QStringLiteral("/public") : folder;
    // A file of the document root, by the path of an address on the site's own origin; never one outside it.
    auto fileImage = [&](const QString& path) -> std::optional<QImage> {
        // The ".." parts are folded before the test, so it sees where the path really leads. The
        // slash in the prefix keeps a neighbouring folder such as "public2" from passing for
        // "public", and an empty path, which gives the root itself, fails too.
        const QString file = QDir::cleanPath(root + QLatin1Char('/') + path);
        if (!file.startsWith(root + QLatin1Char('/'))) return std::nullopt;
        QFile icon(file);
        if (!QFileInfo(file).isFile() || !icon.open(QIODevice::ReadOnly)) return std::nullopt;
        return decodeImage(icon.read(bodyLimit));
    };
    for (const char* page : {"index.html", "index.htm"}) {
        QFile front(root + QLatin1Char('/') + QLatin1String(page));
        // The first page that opens decides: index.htm is looked at only when index.html cannot be
        // opened.
        if (!front.open(QIODevice::ReadOnly)) continue;
        const std::optional<QString> html = decodeUtf8Strictly(withoutCutCharacter(front.read(bodyLimit)));
        const QUrl origin(site.url());
        if (!html || !origin.isValid() || origin.isRelative()) break;
        if (const auto href = findIconHref(*html, origin.toString(QUrl::FullyEncoded))) {
            // The address stands for a file only on the site's own origin. "img/icon.png" resolves
            // to /img/icon.png and is read below the root; an icon on another host is passed over
            // for the usual names. path() decodes escapes, so %20 finds a file with a space in its
            // name.
            const QUrl declared = origin.resolved(QUrl(*href));
            if (declared.scheme() == origin.scheme() && declared.host() == origin.host() &&
                declared.port() == origin.port())
                if (auto image = fileImage(declared.path())) return image;
        }
        break;
    }
    for (const char* name : {"favicon.ico", "favicon.svg", "favicon.png"})
        if (auto image = fileImage(QLatin1String(name))) return image;
    return std::nullopt;
}

QString SiteFaviconStore::storedIconPath(const QString& key) const {
    const QString folder = iconsFolder.isEmpty() ? Paths::shared().baseDir + QStringLiteral("/SiteIcons") : iconsFolder;
    // A URL holds slashes and colons, so its hash serves as the file name; 32 hex digits are 128
    // bits of it.
    return folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
           QStringLiteral(".png");
}

std::optional<QImage> SiteFaviconStore::storedIcon(const QString& key) const {
    QFile file(storedIconPath(key));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return decodeImage(file.read(bodyLimit));
}

void SiteFaviconStore::storeIcon(const QString& key, const QImage& image) const {
    const QString path = storedIconPath(key);
    QDir().mkpath(QFileInfo(path).path());
    // Only a loss for the next start's card: it asks the site again when a picture is due.
    QByteArray png;
    QBuffer buffer(&png);
    // Encoded in memory first, so a failed encoding leaves the earlier file as it was.
    if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "png")) replaceFile(path, png);
}

void SiteFaviconStore::favicon(const TessikSite& site, QObject* receiver, Done done) {
    const QString key = site.url();
    // Answers from memory or from files call done before this method returns; the caller must be
    // ready for that.
    if (const QImage* found = imageCache.object(key)) return done(*found);
    auto remember = [this, key](const QImage& image) {
        // The cache owns the new image. The minimum of 1 matters for tiny icons: 8 × 8 at four
        // bytes a pixel is 256 bytes, which would round down to a cost of 0.
        imageCache.insert(key, new QImage(image), std::max<qint64>(1, image.sizeInBytes() / 1024));
    };
    if (auto image = folderIcon(site)) {
        remember(*image);
        return done(image);
    }
    // Read before the site is asked, because it serves twice: as the answer when the site may not
    // be asked, and as the fallback when asking brings nothing.
    const std::optional<QImage> stored = storedIcon(key);
    if (siteMayBeAsked && !siteMayBeAsked(site)) {
        if (stored) remember(*stored);
        return done(stored);
    }
    // The guard is null both when no receiver was given and when it has died; `owned` tells the
    // two apart, and only the second ends the search.
    QPointer<QObject> guard(receiver);
    faviconCandidates(
        site, this,
        [this, key, guard, stored, owned = receiver != nullptr, done = std::move(done)](QList<QUrl> candidates) {
            if (owned && !guard) return;
            tryCandidates(key, std::move(candidates), guard, [this, key, stored, done](std::optional<QImage> image) {
                if (image) storeIcon(key, *image);
                // The stored icon is handed over here without entering the memory cache, so the
                // next call asks the site again.
                done(image ? image : stored);
            });
        });
}

void SiteFaviconStore::tryCandidates(const QString& key, QList<QUrl> candidates, QObject* receiver, Done done) {
    if (candidates.isEmpty()) return done(std::nullopt);
    // Takes the first address and calls itself with the rest when it gives no image. With a
    // declared icon and the two usual ones that is three requests at most, one after another.
    const QUrl next = candidates.takeFirst();
    QPointer<QObject> guard(receiver);
    downloadImage(next, this,
                  [this, key, candidates, guard, owned = receiver != nullptr, done](std::optional<QImage> image) {
                      if (owned && !guard) return;
                      if (image) {
                          imageCache.insert(key, new QImage(*image), std::max<qint64>(1, image->sizeInBytes() / 1024));
                          return done(image);
                      }
                      tryCandidates(key, candidates, guard, done);
                  });
}

void SiteFaviconStore::faviconCandidates(const TessikSite& site, QObject* receiver,
                                         std::function<void(QList<QUrl>)> done) {
    const QString key = site.url();
    if (const QList<QUrl>* found = candidateCache.object(key)) return done(*found);
    const QUrl page(key, QUrl::StrictMode);
    if (!page.isValid() || page.isRelative()) return done({});
    QPointer<QObject> guard(receiver);
    iconLinkURL(
        page, this,
        [this, key, page, guard, owned = receiver != nullptr, done = std::move(done)](std::optional<QUrl> declared) {
            QList<QUrl> candidates;
            if (declared) candidates << *declared;
            // A page that itself declares /favicon.ico would otherwise have it requested twice.
            for (const QUrl& url : fallbackFaviconURLs(page))
                if (!candidates.contains(url)) candidates << url;
            // Kept even when the receiver is gone or the page declared nothing: the next call then
            // goes straight to the pictures without loading the page again.
            candidateCache.insert(key, new QList<QUrl>(candidates), 1);
            if (!owned || guard) done(candidates);
        });
}

void SiteFaviconStore::iconLinkURL(const QUrl& page, QObject* receiver, std::function<void(std::optional<QUrl>)> done) {
    LocalSiteFetch::get(*network_, page, requestTimeout, bodyLimit, receiver ? receiver : this,
                        [page, done = std::move(done)](const LocalSiteFetch::Result& fetched) {
                            if (!fetched.arrived) return done(std::nullopt);
                            // Only a body cut at the limit loses its broken last character; a
                            // complete one goes to the decoder unchanged.
                            const std::optional<QString> text = decodeUtf8Strictly(
                                fetched.overLimit ? withoutCutCharacter(fetched.body) : fetched.body);
                            if (!text) return done(std::nullopt);
                            const QString& html = *text;
                            // After a redirect a relative href belongs to the address where the
                            // page was found, not to the one asked for.
                            const QUrl base = fetched.finalUrl.isValid() ? fetched.finalUrl : page;
                            const auto href = findIconHref(html, base.toString(QUrl::FullyEncoded));
                            if (!href) return done(std::nullopt);
                            const QUrl reference(*href, QUrl::StrictMode);
                            if (!reference.isValid()) return done(std::nullopt);
                            const QUrl absolute = base.resolved(reference);
                            if (absolute.isRelative()) return done(std::nullopt);
                            done(absolute);
                        });
}

void SiteFaviconStore::downloadImage(const QUrl& url, QObject* receiver, Done done) {
    LocalSiteFetch::get(*network_, url, requestTimeout, bodyLimit, receiver ? receiver : this,
                        [done = std::move(done)](const LocalSiteFetch::Result& fetched) {
                            // An error page simply fails to decode; a body past the bound is no icon.
                            if (!fetched.arrived || fetched.overLimit) return done(std::nullopt);
                            done(decodeImage(fetched.body));
                        });
}

}  // namespace plix
