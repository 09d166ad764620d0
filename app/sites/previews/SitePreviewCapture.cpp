// The capture half of the snapshot service: one web view in a nearly transparent window far off screen, one
// capture at a time in request order. The window is the web views' module's; it goes once captures have stopped
// for a while, and with it the web engine's page process. The application sets captureElsewhere: its pictures are
// taken by captureHere in another process.
#include <QBuffer>
#include <QHostInfo>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/ResourceFiles.h"
#include "app/sites/TessikSite.h"
#include "app/process/StreamReader.h"
#include "app/services/PrivilegedService.h"
#include "app/services/ServicesManager.h"
#include "app/sites/previews/AppServerPreviewState.h"
#include "app/sites/fetch/LocalSiteFetch.h"
#include "app/sites/previews/SitePreviewBrowser.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/webviews/WebViews.h"
#include "app/sites/previews/Logging.h"

namespace plix {

namespace {

const QPoint offscreenOrigin(-20000, -20000);
const QUrl blankPage(QStringLiteral("about:blank"));

QImage onWhite(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.setDevicePixelRatio(image.devicePixelRatio());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

}  // namespace

SitePreviewBrowser::Maker& SitePreviewBrowser::maker() {
    static Maker made;
    return made;
}

std::unique_ptr<SitePreviewBrowser> SitePreviewBrowser::make(QSize captureSize, QString* error) {
    if (!maker()) {
        if (auto loaded = loadWebViews(); !loaded) {
            *error = loaded.error();
            return nullptr;
        }
    }
    if (!maker()) {
        *error = QStringLiteral("the web views offer no capture window");
        return nullptr;
    }
    return maker()(captureSize);
}

struct SitePreviewSnapshotService::CaptureRun {
    std::shared_ptr<CaptureJob> job;
    CaptureDone done;
    QDeadlineTimer deadline;
    QUrl shownAddress;
    bool unresolvedName = false;  // the page's name did not resolve

    // Why no picture was taken goes to the log: a card without one says nothing.
    void fail(const char* why) {
        qCInfo(lcSitesPreviews).noquote()
            << QStringLiteral("[previews] No picture of %1: %2").arg(job->request.url, QString::fromLatin1(why));
        done(std::unexpected(CaptureMiss{unresolvedName}));
    }
};

SitePreviewSnapshotService::~SitePreviewSnapshotService() = default;

void SitePreviewSnapshotService::watchUntilResolved(const QString& host) {
    if (host.isEmpty() || stopped_) return;
    if (!unresolvedHosts_.contains(host)) unresolvedHosts_.insert(host, now());
    if (!nameRecheck_.parent()) {
        nameRecheck_.setParent(this);
        connect(&nameRecheck_, &QTimer::timeout, this, [this] {
            if (unresolvedHosts_.isEmpty() || stopped_) {
                nameRecheck_.stop();
                return;
            }
            unresolvedHosts_.removeIf(
                [&](const auto& entry) { return entry.value().secsTo(now()) > failedPreviewRetryInterval; });
            for (const QString& name : unresolvedHosts_.keys()) {
                // One lookup of a name at a time: a resolver that cannot be reached answers only after its time-out.
                if (lookingUp_.contains(name)) continue;
                lookingUp_.insert(name);
                QHostInfo::lookupHost(name, this, [this, name](const QHostInfo& found) {
                    lookingUp_.remove(name);
                    if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) return;
                    if (!unresolvedHosts_.remove(name)) return;
                    DefaultNotificationCenter::shared().post(QStringLiteral("SitePreviewNameResolved"),
                                                             {{QStringLiteral("host"), name}});
                });
            }
        });
    }
    nameRecheck_.setInterval(nameRecheckInterval);
    if (!nameRecheck_.isActive()) nameRecheck_.start();
}

QWidget* SitePreviewSnapshotService::captureWindow() {
    ensureCaptureView();
    return browser_ ? browser_->window() : nullptr;
}

QWebEngineView* SitePreviewSnapshotService::webView() {
    ensureCaptureView();
    return browser_ ? browser_->webView() : nullptr;
}

bool SitePreviewSnapshotService::ensureCaptureView() {
    releaseTimer_.stop();
    // After the quit began the window is gone for good.
    if (browser_) return browser_->window() != nullptr;
    if (!network_) network_ = new QNetworkAccessManager(this);
    if (!releaseTimer_.parent()) {
        releaseTimer_.setParent(this);
        releaseTimer_.setSingleShot(true);
        connect(&releaseTimer_, &QTimer::timeout, this, [this] {
            if (!currentCapture_ && pendingCaptures_.empty()) browser_.reset();
        });
    }
    QString error;
    browser_ = SitePreviewBrowser::make(captureSize, &error);
    if (!browser_) qCInfo(lcSitesPreviews).noquote() << QStringLiteral("[previews] No capture window: ") + error;
    return browser_ != nullptr;
}

void SitePreviewSnapshotService::preview(const TessikSite& site, QObject* receiver, Done done) {
    const SitePreviewRequest request = previewRequest(site);
    const AppServerPreviewState state(site);
    if (auto image = cachedImage(request.cacheKey)) {
        if (state.canCapture && needsRefresh(request.cacheKey)) refreshInBackground(request, receiver);
        if (done) done(image);
        return;
    }
    if (state.canCapture && !failedRecently(request.cacheKey, state.runningSince)) {
        snapshot(request, false, receiver, std::move(done));
        return;
    }
    // A capture that failed on a name that did not resolve yet (the resolver set up after the site) is taken again
    // as soon as the name resolves, not half an hour later.
    if (const auto record = metadata(request.cacheKey); state.canCapture && record && record->unresolvedName) {
        const QString host = QUrl(request.url).host();
        if (!host.isEmpty()) {
            QPointer<QObject> guard(receiver);
            QHostInfo::lookupHost(host, this,
                                  [this, request, guard, owned = receiver != nullptr,
                                   done = std::move(done)](const QHostInfo& found) mutable {
                                      if (owned && !guard) return;
                                      if (found.error() == QHostInfo::NoError && !found.addresses().isEmpty())
                                          return snapshot(request, false, guard, std::move(done));
                                      watchUntilResolved(found.hostName());
                                      if (done) done(std::nullopt);
                                  });
            return;
        }
    }
    if (done) done(std::nullopt);
}

bool SitePreviewSnapshotService::pictureDue(const TessikSite& site) {
    const SitePreviewRequest request = previewRequest(site);
    const AppServerPreviewState state(site);
    if (!state.canCapture) return false;
    if (cachedImage(request.cacheKey)) return needsRefresh(request.cacheKey);
    return !failedRecently(request.cacheKey, state.runningSince);
}

void SitePreviewSnapshotService::snapshot(const SitePreviewRequest& request, bool forceRefresh, QObject* receiver,
                                          Done done) {
    if (!forceRefresh) {
        if (auto image = cachedImage(request.cacheKey)) {
            if (done) done(image);
            return;
        }
    }
    // Beside another account's web server, the site's address shows that account's page: no picture is taken of it.
    if (stopped_ || !webServerOfAnotherAccountNote(ServicesManager::shared().services()).isEmpty()) {
        if (done) done(std::nullopt);
        return;
    }
    Waiter waiter{QPointer<QObject>(receiver), receiver != nullptr, std::move(done)};
    if (auto running = inFlightCaptures_.value(request.cacheKey)) {
        running->waiters << std::move(waiter);
        return;
    }
    auto job = std::make_shared<CaptureJob>();
    job->request = request;
    job->waiters << std::move(waiter);
    inFlightCaptures_.insert(request.cacheKey, job);
    pendingCaptures_.push_back(job);
    // Later in the event loop, so that requests made together are all queued before the first begins.
    QTimer::singleShot(0, this, [this] { startNextCapture(); });
}

void SitePreviewSnapshotService::refreshInBackground(const SitePreviewRequest& request, QObject* receiver) {
    if (inFlightCaptures_.contains(request.cacheKey)) return;
    snapshot(request, true, receiver, {});
}

void SitePreviewSnapshotService::stopCapturing() {
    stopped_ = true;
    for (const auto& job : pendingCaptures_) job->cancelled = true;
    if (browser_) browser_->stopLoading();
}

void SitePreviewSnapshotService::captureHere(const QString& url, CaptureDone done) {
    if (stopped_) return done(std::unexpected(CaptureMiss{}));
    auto job = std::make_shared<CaptureJob>();
    job->request.url = url;
    job->answer = std::move(done);
    pendingCaptures_.push_back(job);
    QTimer::singleShot(0, this, [this] { startNextCapture(); });
}

void SitePreviewSnapshotService::startNextCapture() {
    while (!currentCapture_ && !pendingCaptures_.empty()) {
        auto job = pendingCaptures_.front();
        pendingCaptures_.pop_front();
        const bool wanted = job->answer || std::any_of(job->waiters.begin(), job->waiters.end(),
                                                       [](const Waiter& w) { return !w.owned || w.receiver; });
        // Cancelled, or every card that asked went away: nothing is recorded.
        if (job->cancelled || !wanted || (!captureElsewhere && !ensureCaptureView())) {
            if (job->answer) {
                job->answer(std::unexpected(CaptureMiss{}));
            } else {
                finishJob(job, std::nullopt);
            }
            continue;
        }
        currentCapture_ = job;
        emit captureStarted(job->request.cacheKey);
        auto captured = [this, job](CaptureResult picture) {
            currentCapture_.reset();
            if (job->answer) {
                job->answer(std::move(picture));
            } else {
                const bool wanted = std::any_of(job->waiters.begin(), job->waiters.end(),
                                                [](const Waiter& w) { return w.done && (!w.owned || w.receiver); });
                finishJob(job, keep(job->request, std::move(picture), wanted));
            }
            startNextCapture();
        };
        if (captureElsewhere && !job->answer) {
            captureElsewhere(job->request.url, std::move(captured));
            continue;
        }
        browser_->window()->move(offscreenOrigin);
        browser_->window()->show();
        capturePreview(job, [this, captured = std::move(captured)](CaptureResult picture) {
            resetCaptureWebView([this, captured, picture = std::move(picture)] {
                if (browser_ && browser_->window()) browser_->window()->hide();
                captured(picture);
            });
        });
    }
    // Nothing left to take: the window and its page process go after a while.
    if (!currentCapture_ && browser_) releaseTimer_.start(captureViewRelease);
}

void SitePreviewSnapshotService::finishJob(const std::shared_ptr<CaptureJob>& job, const std::optional<QImage>& image) {
    if (inFlightCaptures_.value(job->request.cacheKey) == job) inFlightCaptures_.remove(job->request.cacheKey);
    for (const Waiter& waiter : job->waiters)
        if (waiter.done && (!waiter.owned || waiter.receiver)) waiter.done(image);
}

void SitePreviewSnapshotService::capturePreview(const std::shared_ptr<CaptureJob>& job, CaptureDone done) {
    auto run = std::make_shared<CaptureRun>();
    run->job = job;
    run->done = std::move(done);
    browser_->resizeView(captureSize);
    loadPreviewPage(job->request.url, run);
}

void SitePreviewSnapshotService::showInView(const std::shared_ptr<CaptureRun>& run, const std::function<void()>& load) {
    // The engine's time starts with its load: the wait for a server coming up is not counted in it.
    browser_->waitForNavigation(false, navigationTimeout, [this, run](bool loaded) {
        if (!loaded) return run->fail("the page did not load");
        QTimer::singleShot(settleDelay, this, [this, run] {
            run->deadline = QDeadlineTimer(blankSnapshotRetryWindow);
            if (run->job->cancelled) return run->fail("cancelled");
            takeSnapshot(run);
        });
    });
    load();
}

void SitePreviewSnapshotService::loadPreviewPage(const QString& address, const std::shared_ptr<CaptureRun>& run) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return run->fail("the address does not parse");
    run->shownAddress = url;
    if (url.scheme() != QLatin1String("http")) return showInView(run, [this, url] { browser_->load(url); });
    fetchPreviewPage(url, run, 0);
}

void SitePreviewSnapshotService::fetchPreviewPage(const QUrl& url, const std::shared_ptr<CaptureRun>& run,
                                                  int refusals) {
    // Plain HTTP is fetched here first, so that a page asking for its requests to be upgraded to HTTPS can still
    // be shown from a local server that only speaks HTTP.
    LocalSiteFetch::get(
        *network_, url, navigationTimeout, pageBodyLimit, this,
        [this, run, url, refusals](const LocalSiteFetch::Result& fetched) {
            if (run->job != currentCapture_ || !browser_) return;
            if (run->job->cancelled) return run->fail("cancelled");
            run->unresolvedName = fetched.hostNotFound;
            if (fetched.timedOut) return run->fail("the page did not answer in time");
            // Nothing listens yet: at a launch the cards ask before the web server has its port. A server that
            // comes up within the retries is shown; one that stays down fails as before.
            if (!fetched.arrived && !fetched.hostNotFound && refusals < int(refusedFetchRetries.size())) {
                QTimer::singleShot(refusedFetchRetries[size_t(refusals)], this,
                                   [this, url, run, refusals] { fetchPreviewPage(url, run, refusals + 1); });
                return;
            }
            auto byAddress = [&] { showInView(run, [this, url] { browser_->load(url); }); };
            if (!fetched.arrived || fetched.overLimit || fetched.body.isEmpty()) return byAddress();
            std::optional<QString> html;
            if (auto named = QStringConverter::encodingForName(fetched.charset.toLatin1().constData())) {
                QStringDecoder decoder(*named);
                QString text = decoder.decode(fetched.body);
                if (!decoder.hasError()) html = std::move(text);
            }
            if (!html) {
                if (auto text = decodeUtf8Strictly(fetched.body)) html = std::move(*text);
            }
            if (!html) return byAddress();
            html->remove(QStringLiteral("upgrade-insecure-requests"), Qt::CaseSensitive);
            if (html->toUtf8().size() > inlineHtmlLimit) return byAddress();
            // Relative links resolve against where the page was finally served from.
            run->shownAddress = fetched.finalUrl.isValid() ? fetched.finalUrl : url;
            showInView(run, [this, run, page = *html] { browser_->setHtml(page, run->shownAddress); });
        });
}

void SitePreviewSnapshotService::takeSnapshot(const std::shared_ptr<CaptureRun>& run) {
    const QImage shot = browser_->grab(QRect(QPoint(0, 0), captureSize));
    if (shot.isNull()) return run->fail("the view gave no image");
    if (!isBlankSnapshot(shot)) return finishCapture(run, onWhite(shot));
    if (run->deadline.hasExpired()) return run->fail("the page stayed blank");
    QTimer::singleShot(blankSnapshotRetryDelay, this, [this, run] {
        if (run->job->cancelled) return run->fail("cancelled");
        takeSnapshot(run);
    });
}

void SitePreviewSnapshotService::finishCapture(const std::shared_ptr<CaptureRun>& run, QImage image) {
    const QUrl shown = browser_->url();
    const QString finalURL = (shown.isValid() && shown.scheme() != QLatin1String("data") ? shown : run->shownAddress)
                                 .toString(QUrl::FullyEncoded);
    run->done(CapturedPicture{std::move(image), finalURL, {}});
}

QByteArray SitePreviewSnapshotService::encodePicture(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(82);
    if (!writer.write(image)) jpeg.clear();
    return jpeg;
}

QImage SitePreviewSnapshotService::cardPicture(const QImage& full) {
    const QSize size = cardPixelSize(full.size());
    return size == full.size() ? full : full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray SitePreviewSnapshotService::encodeCard(const QImage& card) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(card)) png.clear();
    return png;
}

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) { return replaceFile(path, bytes); }

}  // namespace

std::optional<QImage> SitePreviewSnapshotService::keep(const SitePreviewRequest& request, CaptureResult picture,
                                                       bool wanted) {
    const bool taken = picture && (!picture->image.isNull() || !picture->jpeg.isEmpty());
    if (!taken) {
        const bool unresolvedName = !picture && picture.error().unresolvedName;
        recordFailure(request.kind, request.cacheKey, unresolvedName);
        if (unresolvedName) watchUntilResolved(QUrl(request.url).host());
        return std::nullopt;
    }
    const QString& key = request.cacheKey;
    const QImage& image = picture->image;
    // The picture it replaces is shown no more.
    cache.remove(key);
    // The cards get the picture at their size; the file keeps it whole.
    std::optional<QImage> card;
    if (!image.isNull()) card = keepInMemory(key, cardPicture(image));
    const QByteArray jpeg = picture->jpeg.isEmpty() ? encodePicture(image) : picture->jpeg;
    if (jpeg.isEmpty()) return card;
    // A picture taken elsewhere without its copy (one too large to send) has nothing decoded here to make one of.
    QByteArray cardBytes = picture->card;
    if (cardBytes.isEmpty() && card) cardBytes = encodeCard(*card);
    // The old copy goes first, so that a new whole picture never stands beside it.
    QFile::remove(cardFile(key));
    if (writeFile(pictureFile(key), jpeg)) {
        if (!cardBytes.isEmpty()) writeFile(cardFile(key), cardBytes);
        writeRecord(request, *picture);
    }
    if (!card && wanted) {
        // Taken elsewhere: decoded only now that someone waits for it, and from the copy when it came with one.
        QBuffer bytes;
        bytes.setData(cardBytes);
        if (!cardBytes.isEmpty() && bytes.open(QIODevice::ReadOnly)) card = readCard(key, bytes);
        if (!card) card = cachedImage(key);
    }
    return card;
}

void SitePreviewSnapshotService::writeRecord(const SitePreviewRequest& request, const CapturedPicture& picture) {
    const QImage& image = picture.image;
    SitePreviewMetadata record;
    record.kind = request.kind;
    record.rendererVersion = rendererVersion;
    record.capturedAt = now();
    record.failureCount = 0;
    record.finalURL = picture.finalURL.isEmpty() ? std::nullopt : std::optional<QString>(picture.finalURL);
    // In points, as the picture is laid out: a high-density display gives more pixels.
    const QSize points =
        image.isNull() ? picture.points
                       : QSize(int(image.deviceIndependentSize().width()), int(image.deviceIndependentSize().height()));
    record.pixelWidth = points.width();
    record.pixelHeight = points.height();
    writeMetadata(record, request.cacheKey);
}

void SitePreviewSnapshotService::resetCaptureWebView(std::function<void()> then) {
    browser_->waitForNavigation(true, std::chrono::seconds(2), [then = std::move(then)](bool) { then(); });
    browser_->load(blankPage);
}

bool SitePreviewSnapshotService::isBlankSnapshot(const QImage& image) {
    if (image.isNull()) return false;
    QImage small(320, 180, QImage::Format_RGBA8888_Premultiplied);
    if (small.isNull()) return false;
    small.fill(Qt::white);
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, 320, 180), image);
    }
    const uchar* first = small.constBits();
    for (int y = 0; y < small.height(); ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < small.width(); ++x) {
            const uchar* p = row + x * 4;
            if (std::abs(p[0] - first[0]) > 4 || std::abs(p[1] - first[1]) > 4 || std::abs(p[2] - first[2]) > 4)
                return false;
        }
    }
    return true;
}

}  // namespace plix
