// The cache half of the snapshot service: keys, page addresses, the files, freshness, invalidation, pruning.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <QtMath>

#include <malloc.h>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/ResourceFiles.h"
#include "app/base/SiteFolders.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/sites/SiteConfiguration.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

// A missing file and an empty one give the same empty result, which readMetadata takes as no
// record.
QByteArray readSmallFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(limit);
}

// Metadata files are a few hundred bytes; anything far larger is not ours.
constexpr qint64 metadataLimit = 64 * 1024;

std::optional<SitePreviewMetadata> readMetadata(const QString& path) {
    const QByteArray bytes = readSmallFile(path, metadataLimit);
    if (bytes.isEmpty()) return std::nullopt;
    return SitePreviewMetadata::decode(bytes);
}

bool writeAtomically(const QString& path, const QByteArray& bytes) { return replaceFile(path, bytes); }

// The unit must match the maximum cost set in the constructor; the minimum of 1 keeps a tiny
// picture from counting as free.
qint64 costInKilobytes(const QImage& image) { return std::max<qint64>(1, image.sizeInBytes() / 1024); }

}  // namespace

SitePreviewSnapshotService& SitePreviewSnapshotService::shared() {
    static auto* service = new SitePreviewSnapshotService();
    return *service;
}

SitePreviewSnapshotService::SitePreviewSnapshotService(QString folder) : folder_(std::move(folder)) {
    // 128 MB of pictures at the cards' size (about 0.5 MB each, 2 MB on a display of double density): a window of
    // many sites does not go back to the disk for every card it draws while it is open.
    cache.setMaxCost(128 * 1024);
    dropTimer_.setSingleShot(true);
    // An interval of zero fires once control is back in the event loop, after the handler that
    // released the last hold has finished.
    dropTimer_.setInterval(0);
    connect(&dropTimer_, &QTimer::timeout, this, [this] {
        // A hold taken since the timer was started keeps the pictures.
        if (holds_ > 0) return;
        cache.clear();
        // The pictures, and the whole ones they were scaled from, were freed into the allocator's pools, which keep
        // the pages: they go back to the system, so that a closed window leaves nothing of them resident.
        ::malloc_trim(0);
    });
}

namespace {

// The cards' size in pixels on the densest screen, so that one picture serves every screen. Sides
// are rounded up: 101 points at density 1.25 are 126.25, so 127 pixels. Without a GUI application
// the density stays 1.
QSize cardPixelsAtScreenDensity() {
    double density = 1;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (const QScreen* screen : QGuiApplication::screens())
            density = std::max(density, screen->devicePixelRatio());
    return {qCeil(SitePreviewSnapshotService::cardSize.width() * density),
            qCeil(SitePreviewSnapshotService::cardSize.height() * density)};
}

}  // namespace

QSize SitePreviewSnapshotService::cardPixelSize(QSize full) {
    // The smallest size of the same proportions that covers the card. If the card needs 400 × 300,
    // a picture of 1600 × 1000 becomes 480 × 300. One of 300 × 200 would have to grow to 450 ×
    // 300, so it keeps its own size: pictures are only made smaller.
    const QSize covering = full.scaled(cardPixelsAtScreenDensity(), Qt::KeepAspectRatioByExpanding);
    return covering.width() < full.width() && covering.height() < full.height() ? covering : full;
}

std::shared_ptr<void> SitePreviewSnapshotService::holdPictures() {
    ++holds_;
    dropTimer_.stop();
    // The pointer holds null and exists for its deleter, which runs once, when the last copy goes.
    // The caller must keep it as long as it shows pictures and must not test it, since it converts
    // to false. The QPointer covers a hold that outlives the service.
    return std::shared_ptr<void>(nullptr, [service = QPointer(this)](void*) {
        if (service) service->releasePictures();
    });
}

void SitePreviewSnapshotService::releasePictures() {
    // Later, so that a view hidden and shown again in one go (moved to another parent) keeps what it showed.
    if (--holds_ == 0) dropTimer_.start();
}

SitePreviewRequest SitePreviewSnapshotService::previewRequest(const TessikSite& site) const {
    // Everything that makes a picture a different one goes into the key: after a change of
    // renderer version, address or path the old files are no longer found, and pruneCache clears
    // them away. The hex digest contains no dot, which pruneCache needs to get the key back from a
    // file name.
    const QString source =
        QStringLiteral("desktop-preview-v") + QString::number(rendererVersion) + u'|' + site.url() + u'|' + site.path();
    return {QStringLiteral("local"),
            QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex()),
            previewPageURL(site.url())};
}

QString SitePreviewSnapshotService::previewPageURL(const QString& address) {
    const QString appended = address + QStringLiteral("?plix=preview");
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return appended;
    QUrlQuery query(url.query(QUrl::FullyEncoded));
    // An earlier value is replaced, not doubled: "?x=1&plix=old" becomes "?x=1&plix=preview". The
    // encoded form is used throughout so that escapes in the other items stay as they were.
    query.removeAllQueryItems(QStringLiteral("plix"));
    query.addQueryItem(QStringLiteral("plix"), QStringLiteral("preview"));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid()) return appended;
    return url.toString(QUrl::FullyEncoded);
}

QString SitePreviewSnapshotService::previewsDirectory() const {
    const QString folder = folder_.isEmpty() ? Paths::shared().baseDir + QStringLiteral("/SitePreviews") : folder_;
    // Made on each call, so a folder deleted while the program runs is there again before the next
    // write.
    QDir().mkpath(folder);
    return folder;
}

QString SitePreviewSnapshotService::pictureFile(const QString& key) const {
    return previewsDirectory() + u'/' + key + QStringLiteral(".jpg");
}

QString SitePreviewSnapshotService::metadataFile(const QString& key) const {
    return previewsDirectory() + u'/' + key + QStringLiteral(".json");
}

QString SitePreviewSnapshotService::cardFile(const QString& key) const {
    return previewsDirectory() + u'/' + key + QStringLiteral(".card.png");
}

QImage SitePreviewSnapshotService::keepInMemory(const QString& key, const QImage& image) {
    const QSize size = cardPixelSize(image.size());
    // The size already has the picture's proportions, so ignoring them here only avoids a second
    // rounding.
    QImage card = size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Without a hold the picture is returned but not kept: the cache is emptied when the last hold
    // goes, so a picture put in with none would have nothing to clear it.
    if (holds_ > 0) cache.insert(key, new QImage(card), costInKilobytes(card));
    return card;
}

std::optional<QImage> SitePreviewSnapshotService::readCard(const QString& key) {
    QFile file(cardFile(key));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return readCard(key, file);
}

std::optional<QImage> SitePreviewSnapshotService::readCard(const QString& key, QIODevice& device) {
    // Read by the PNG reader built into Qt: asked to guess the format, the reader would load every image plugin.
    QImageReader reader(&device, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    // Made for a screen of lower density than one shown now: the whole picture gives a sharper one.
    const QSize covering = size.scaled(cardPixelsAtScreenDensity(), Qt::KeepAspectRatioByExpanding);
    // One pixel of rounding is allowed: where 480 is needed, a card 479 wide passes and one of 478
    // does not. On a refusal cachedImage goes on to the whole picture.
    if (size.width() + 1 < covering.width() || size.height() + 1 < covering.height()) return std::nullopt;
    // A card made for a denser screen than those shown now is reduced while it is read.
    if (const QSize kept = cardPixelSize(size); kept != size) reader.setScaledSize(kept);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return keepInMemory(key, image);
}

std::optional<QImage> SitePreviewSnapshotService::cachedImage(const QString& key) {
    // The copy shares its pixels with the cached image and stays valid when the cache evicts that
    // one.
    if (const QImage* found = cache.object(key)) return *found;
    if (auto card = readCard(key)) return card;
    QImageReader reader(pictureFile(key));
    // Decoded at about the cards' size already (a JPEG is scaled while it is decoded), never whole.
    if (const QSize full = reader.size(); full.isValid()) reader.setScaledSize(cardPixelSize(full));
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return keepInMemory(key, image);
}

std::optional<SitePreviewMetadata> SitePreviewSnapshotService::metadata(const QString& key) const {
    return readMetadata(metadataFile(key));
}

bool SitePreviewSnapshotService::needsRefresh(const QString& key) const {
    const auto record = metadata(key);
    // A record without a capture time comes from failures alone, so there is no picture yet and
    // one is due.
    if (!record || record->rendererVersion != rendererVersion || !record->capturedAt) return true;
    return record->capturedAt->msecsTo(now()) > successfulPreviewTTL * 1000;
}

bool SitePreviewSnapshotService::failedRecently(const QString& key, const std::optional<QDateTime>& since) const {
    const auto record = metadata(key);
    if (!record || !record->failedAt) return false;
    // A failure at or before `since` does not count, so a caller can disregard those from before a
    // given moment.
    if (since && *record->failedAt <= *since) return false;
    return record->failedAt->msecsTo(now()) < failedPreviewRetryInterval * 1000;
}

void SitePreviewSnapshotService::writeMetadata(const SitePreviewMetadata& record, const QString& key) {
    writeAtomically(metadataFile(key), record.encode());
}

// Writes a new record that notes the failure but keeps what is known of the last good capture: its
// time, final address and size. needsRefresh therefore goes on judging the old picture by its real
// age. The count goes up by one each time, starting at 1 when there was no record.
void SitePreviewSnapshotService::recordFailure(const QString& kind, const QString& key, bool unresolvedName) {
    const auto existing = metadata(key);
    SitePreviewMetadata record;
    // The existing kind must survive a failure: pruneCache keeps files of kind "url" by this field
    // alone.
    record.kind = existing ? existing->kind : kind;
    record.rendererVersion = rendererVersion;
    record.capturedAt = existing ? existing->capturedAt : std::nullopt;
    record.failedAt = now();
    record.failureCount = (existing ? existing->failureCount : 0) + 1;
    record.unresolvedName = unresolvedName;
    if (existing) {
        record.finalURL = existing->finalURL;
        record.pixelWidth = existing->pixelWidth;
        record.pixelHeight = existing->pixelHeight;
    }
    writeMetadata(record, key);
}

void SitePreviewSnapshotService::invalidatePreview(const TessikSite& site) {
    const QString key = previewRequest(site).cacheKey;
    // Taking the job out frees the key for a new capture; the flag tells whoever still holds the
    // old job that its result is no longer wanted.
    if (auto job = inFlightCaptures_.take(key)) job->cancelled = true;
    cache.remove(key);
    QFile::remove(pictureFile(key));
    // The card has to go along with the picture: cachedImage tries it first and would go on
    // showing the old one.
    QFile::remove(cardFile(key));
    // With the record gone needsRefresh answers true and failedRecently false, so neither age nor
    // an earlier failure holds back a new capture.
    QFile::remove(metadataFile(key));
}

// One name can match several entries, sites as well as links, and each has its own key, so all of
// them are collected before the first is invalidated.
void SitePreviewSnapshotService::invalidatePreviews(const QString& siteName) {
    QList<std::shared_ptr<TessikSite>> matching;
    for (const auto& site : TessikSiteLoader().allSites()) {
        if (site->site() == siteName) matching << site;
        for (const auto& link : site->links())
            if (link->site() == siteName) matching << link;
    }
    for (const auto& site : matching) invalidatePreview(*site);
    if (matching.isEmpty()) {
        // A site that is gone still has its picture under the key it had in the sites folder.
        QString sites = Paths::ensureSitesDirectory();
        if (!sites.endsWith(u'/')) sites += u'/';
        // The path is hashed into the key, so it must equal the former site's path to the
        // character, closing slash included. For "Blog" and the domain "test" the path ends in
        // "Blog/" while the host is "blog.test".
        const QString path = sites + siteName + u'/';
        const TessikConfig config = TessikConfig::load();
        // The scheme is part of the hashed address too, so the wrong one would give another key
        // and leave the files in place.
        const bool secured = securedSiteNames(config.tld).contains(asciiLower(siteName));
        const QString url = (secured ? QStringLiteral("https://") : QStringLiteral("http://")) + asciiLower(siteName) +
                            u'.' + config.tld;
        // previewRequest reads only the address and the path; the other values have no effect on
        // the key.
        TessikSite standIn(std::make_shared<SiteConfiguration>(path), siteName,
                           secured ? QStringLiteral("X") : QString(), url, path, QString());
        invalidatePreview(standIn);
    }
    // Posted whether or not a site matched, so views of a site that is gone hear of it too.
    DefaultNotificationCenter::shared().post(QStringLiteral("SitePreviewInvalidated"),
                                             {{QStringLiteral("site"), siteName}});
}

void SitePreviewSnapshotService::pruneCache(const QList<std::shared_ptr<TessikSite>>& keeping,
                                            std::function<void()> done) {
    // The keys, cutoff and folder are worked out here, on the caller's thread. The background work
    // gets only copies of them and touches neither the service nor the sites.
    QSet<QString> keys;
    for (const auto& site : keeping) keys.insert(previewRequest(*site).cacheKey);
    const QDateTime cutoff = now().addSecs(-maximumCacheAge);
    const QString folder = previewsDirectory();
    platform::dispatch::globalAsync([keys = std::move(keys), cutoff, folder, done = std::move(done)] {
        QDir dir(folder);
        if (dir.exists()) {
            // QDir sorts by name unless told otherwise, so for one key .card.png and .jpg come
            // before .json: the record can still be read when its pictures are judged.
            const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QFileInfo& file : files) {
                // <key>.jpg, <key>.card.png, <key>.json
                const QString key = file.fileName().section(u'.', 0, 0);
                const QDateTime modified = file.lastModified();
                // Age is judged file by file and applies to kept sites as well; a file without a
                // readable time counts as old.
                const bool old = !modified.isValid() || modified < cutoff;
                const auto record = readMetadata(folder + u'/' + key + QStringLiteral(".json"));
                // `keys` holds only the keys of the sites passed in, so pictures of kind "url" are
                // recognised by their record instead.
                const bool kept = (record && record->kind == QLatin1String("url")) || keys.contains(key);
                // Anything in the folder that belongs to no kept key is removed, so no other files
                // may be stored there.
                if (!kept || old) QFile::remove(file.absoluteFilePath());
            }
        }
        // Reached even when the folder does not exist, so a caller that passed `done` gets its
        // answer, on the main thread.
        if (done) platform::dispatch::mainAsync(done);
    });
}

}  // namespace plix
