#pragma once
// The pictures of the sites' start pages: taken one at a time in one offscreen web view and kept as a JPEG with a
// JSON record per cache key in <base>/SitePreviews, with a bounded memory cache in front of pictures at the size the
// cards draw them, kept only while a view that shows pictures holds it. Everything here runs on the main thread but
// the folder scan of pruning.
#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/sites/previews/SitePreviewBrowser.h"
#include "app/sites/previews/SitePreviewMetadata.h"

class QIODevice;
class QNetworkAccessManager;
class QUrl;
class QWebEngineView;
class QWidget;

namespace plix {

class TessikSite;

struct SitePreviewRequest {
    QString kind;  // "local"
    QString cacheKey;  // 64 lower-case hexadecimal digits
    QString url;  // the page captured: the site's address with "plix=preview" last in its query

    friend bool operator==(const SitePreviewRequest&, const SitePreviewRequest&) = default;
};

// A page's picture as taken, before it is kept. Taken in another process it comes as its files' bytes alone (image
// null), so that keeping it decodes nothing; without its copy for the cards, the cards read the whole one.
struct CapturedPicture {
    QImage image;
    QString finalURL;  // where the page was finally shown from
    QByteArray jpeg;  // the image as stored, when it was encoded already
    QByteArray card;  // its copy at the cards' size as stored (PNG), when it was made already
    QSize points;  // the image's size as laid out, when image is null
};

class SitePreviewSnapshotService : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QImage>)>;

    static SitePreviewSnapshotService& shared();
    // folder empty: <base>/SitePreviews.
    explicit SitePreviewSnapshotService(QString folder = {});
    ~SitePreviewSnapshotService() override;

    // Cache half.
    static constexpr int rendererVersion = 4;
    static constexpr qint64 successfulPreviewTTL = 86400;
    static constexpr qint64 failedPreviewRetryInterval = 1800;
    static constexpr qint64 maximumCacheAge = 2592000;
    // Decoded pictures by key at the cards' size, costed in kilobytes; the least recently used go first beyond the
    // limit, and all of them once no view holds pictures.
    QCache<QString, QImage> cache;
    // The largest a card or the inspector draws a picture, in points (the inspector is at most 480 wide).
    static constexpr QSize cardSize{480, 270};
    // A picture of that full size as kept in memory and handed to the cards: scaled down to cover cardSize at the
    // screens' highest pixel density, never enlarged.
    static QSize cardPixelSize(QSize full);
    // A picture's copy for the cards, made where it is taken: kept beside the whole one as a PNG, which is read
    // without an image plugin. A picture that has none (kept before there were copies) is read from its JPEG.
    static QImage cardPicture(const QImage& full);
    static QByteArray encodeCard(const QImage& card);
    // Held by every view while it shows pictures; once the last hold goes, the memory cache is let go (the files
    // stay, and are read again when a view shows them).
    std::shared_ptr<void> holdPictures();
    bool holdsPictures() const { return holds_ > 0; }
    // The clock of every date this service writes or compares.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    SitePreviewRequest previewRequest(const TessikSite& site) const;
    static QString previewPageURL(const QString& address);
    // Created when missing; the path is returned whether or not that worked.
    QString previewsDirectory() const;
    QString pictureFile(const QString& key) const;
    QString metadataFile(const QString& key) const;
    QString cardFile(const QString& key) const;
    std::optional<QImage> cachedImage(const QString& key);
    std::optional<SitePreviewMetadata> metadata(const QString& key) const;
    bool needsRefresh(const QString& key) const;
    bool failedRecently(const QString& key, const std::optional<QDateTime>& since) const;
    void writeMetadata(const SitePreviewMetadata& metadata, const QString& key);
    // unresolvedName: the site's name did not resolve; the next preview() takes the picture as soon as it does.
    void recordFailure(const QString& kind, const QString& key, bool unresolvedName = false);
    // A host whose picture failed because its name did not resolve is looked up again every nameRecheckInterval
    // until it resolves (for failedPreviewRetryInterval at most, after which a card's next ask tries anew); then
    // "SitePreviewNameResolved" is posted with the host, and the cards showing the site's placeholder ask for their
    // picture again (which a name set up later would otherwise never bring).
    void watchUntilResolved(const QString& host);
    bool watchesName(const QString& host) const { return unresolvedHosts_.contains(host); }
    std::chrono::milliseconds nameRecheckInterval{3000};
    void invalidatePreview(const TessikSite& site);
    // Every site and linked site of that name, or the record the name would have in the sites folder; then
    // "SitePreviewInvalidated" with the name.
    void invalidatePreviews(const QString& siteName);
    // Deletes, in the background, files of keys that belong to none of the sites, and files older than
    // maximumCacheAge; done runs on the main thread once the scan is over.
    void pruneCache(const QList<std::shared_ptr<TessikSite>>& keeping, std::function<void()> done = {});

    // Capture half.
    static constexpr QSize captureSize{1280, 720};
    std::chrono::milliseconds blankSnapshotRetryWindow{6000};
    std::chrono::milliseconds blankSnapshotRetryDelay{750};
    std::chrono::milliseconds navigationTimeout{12000};
    std::chrono::milliseconds settleDelay{450};
    // The pauses before a page whose server refused the connection is fetched again (about 15 s in all).
    std::vector<std::chrono::milliseconds> refusedFetchRetries{std::chrono::milliseconds(500), std::chrono::seconds(1),
                                                               std::chrono::seconds(2), std::chrono::seconds(4),
                                                               std::chrono::seconds(8)};
    // How long the capture window (and the web engine's page process) stays after the last capture.
    std::chrono::milliseconds captureViewRelease{30000};
    // Fetched page bodies stop here; a larger page is loaded by its address.
    static constexpr qint64 pageBodyLimit = 2 * 1024 * 1024;
    // What the engine takes through setHtml (a base64 data URL of at most 2 MB).
    static constexpr qint64 inlineHtmlLimit = 1500 * 1024;

    // What a card should show now: the cached picture (refreshed in the background when stale), or a capture
    // when the site may be captured and no recent failure holds it back. done is called only while receiver
    // lives; a capture whose receivers are all gone before it starts is dropped.
    void preview(const TessikSite& site, QObject* receiver, Done done);
    // Whether preview() would take a picture of the site now: it may be captured, and it has no picture or a stale
    // one, and no recent failure holds it back.
    bool pictureDue(const TessikSite& site);
    void snapshot(const SitePreviewRequest& request, bool forceRefresh, QObject* receiver, Done done);
    void refreshInBackground(const SitePreviewRequest& request, QObject* receiver = nullptr);
    bool isCapturing(const QString& key) const { return inFlightCaptures_.contains(key); }
    // At a quit, before the web server stops: the page being loaded stops and no capture starts any more, so no
    // load meets a stopped server (whose error page would only be logged).
    void stopCapturing();

    static bool isBlankSnapshot(const QImage& image);
    // The picture file's bytes; empty when the image cannot be encoded.
    static QByteArray encodePicture(const QImage& image);

    // Why no picture came, as far as the taker knows.
    struct CaptureMiss {
        bool unresolvedName = false;  // the page's name did not resolve: it is taken again once it does
    };
    using CaptureResult = std::expected<CapturedPicture, CaptureMiss>;
    using CaptureDone = std::function<void(CaptureResult)>;
    // Where the pictures are taken when set (another process, so that this one never loads the web engine): the
    // page's address, and what to call once, with the picture or why there is none. Otherwise in this process.
    std::function<void(const QString& url, CaptureDone done)> captureElsewhere;
    // One picture taken in this process, in turn with the others, and kept nowhere: what captureElsewhere asks of
    // the process that takes them.
    void captureHere(const QString& url, CaptureDone done);

    // The capture window and its web view, made when missing; null when the web views cannot be loaded.
    QWidget* captureWindow();
    QWebEngineView* webView();
    bool holdsCaptureView() const { return browser_ != nullptr; }

signals:
    // A capture begins loading the page (in request order).
    void captureStarted(const QString& cacheKey);

private:
    struct Waiter {
        QPointer<QObject> receiver;
        bool owned = false;  // made with a receiver: dropped once it is gone
        Done done;
    };
    struct CaptureJob {
        SitePreviewRequest request;
        QList<Waiter> waiters;
        bool cancelled = false;
        CaptureDone answer;  // set for captureHere: the picture goes there, not to the cache
    };
    struct CaptureRun;

    bool ensureCaptureView();
    void startNextCapture();
    void finishJob(const std::shared_ptr<CaptureJob>& job, const std::optional<QImage>& image);
    void capturePreview(const std::shared_ptr<CaptureJob>& job, CaptureDone done);
    // wanted: someone waits for the picture, so the card is decoded (it is not when it only goes to the files).
    // A miss is recorded (one on a name that did not resolve has the name watched).
    std::optional<QImage> keep(const SitePreviewRequest& request, CaptureResult picture, bool wanted);
    void writeRecord(const SitePreviewRequest& request, const CapturedPicture& picture);
    void loadPreviewPage(const QString& address, const std::shared_ptr<CaptureRun>& run);
    void fetchPreviewPage(const QUrl& url, const std::shared_ptr<CaptureRun>& run, int refusals);
    void showInView(const std::shared_ptr<CaptureRun>& run, const std::function<void()>& load);
    void takeSnapshot(const std::shared_ptr<CaptureRun>& run);
    void finishCapture(const std::shared_ptr<CaptureRun>& run, QImage image);
    void resetCaptureWebView(std::function<void()> then);
    // The picture at the cards' size, kept in memory while a view holds pictures.
    QImage keepInMemory(const QString& key, const QImage& image);
    std::optional<QImage> readCard(const QString& key);
    std::optional<QImage> readCard(const QString& key, QIODevice& device);
    void releasePictures();

    QString folder_;
    QHash<QString, std::shared_ptr<CaptureJob>> inFlightCaptures_;
    std::deque<std::shared_ptr<CaptureJob>> pendingCaptures_;
    std::shared_ptr<CaptureJob> currentCapture_;
    bool stopped_ = false;
    std::unique_ptr<SitePreviewBrowser> browser_;
    QTimer releaseTimer_;
    int holds_ = 0;
    QTimer dropTimer_;
    QNetworkAccessManager* network_ = nullptr;
    QHash<QString, QDateTime> unresolvedHosts_;  // → when it was first found unresolved
    QSet<QString> lookingUp_;
    QTimer nameRecheck_;
};

}  // namespace plix
