// The capture half of the snapshot service: one web view in a nearly transparent window far off screen, one
// capture at a time in request order.
#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

#include "app/sites/TessikSite.h"
#include "app/foundation/StreamReader.h"
#include "app/sites/previews/AppServerPreviewState.h"
#include "app/sites/previews/LocalSiteFetch.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"

namespace plix {

namespace {

const QPoint offscreenOrigin(-20000, -20000);
const QUrl blankPage(QStringLiteral("about:blank"));

// Transitions and animations end at once, so the picture shows their final state.
QWebEngineScript animationFreezingScript() {
    static const QWebEngineScript script = [] {
        QWebEngineScript s;
        s.setName(QStringLiteral("SitePreviewFreezeAnimations"));
        s.setInjectionPoint(QWebEngineScript::DocumentCreation);
        s.setRunsOnSubFrames(false);
        s.setWorldId(QWebEngineScript::ApplicationWorld);
        s.setSourceCode(QStringLiteral(R"JS((function () {
  var style = document.createElement('style');
  style.textContent = '*, *::before, *::after { transition: none !important; animation-duration: 0s !important; animation-delay: 0s !important; }';
  function place() {
    var target = document.head || document.documentElement;
    if (!target) return false;
    target.appendChild(style);
    return true;
  }
  if (place()) return;
  var watcher = new MutationObserver(function () { if (place()) watcher.disconnect(); });
  watcher.observe(document, { childList: true, subtree: true });
})();)JS"));
        return s;
    }();
    return script;
}

QImage onWhite(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.setDevicePixelRatio(image.devicePixelRatio());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

}  // namespace

// One page load's wait, answered once: by the load's end, or false at the time-out.
class SitePreviewSnapshotNavigationDelegate : public QObject {
public:
    SitePreviewSnapshotNavigationDelegate(QWebEnginePage* page, bool blank, std::chrono::milliseconds timeout,
                                          std::function<void(bool)> done)
        : done_(std::move(done)) {
        connect(page, &QWebEnginePage::loadingChanged, this, [this, blank](const QWebEngineLoadingInfo& info) {
            // The reset's about:blank and a capture's page are told apart, so a late end of one never answers the
            // other's wait.
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
            if ((info.url() == blankPage) != blank) return;
            finishNavigation(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !info.isErrorPage());
        });
        timeoutWorkItem_.setSingleShot(true);
        connect(&timeoutWorkItem_, &QTimer::timeout, this, [this] { finishNavigation(false); });
        timeoutWorkItem_.start(timeout);
    }

    void finishNavigation(bool success) {
        timeoutWorkItem_.stop();
        if (auto done = std::exchange(done_, nullptr)) done(success);
    }

private:
    std::function<void(bool)> done_;
    QTimer timeoutWorkItem_;
};

struct SitePreviewSnapshotService::CaptureRun {
    std::shared_ptr<CaptureJob> job;
    std::function<void(std::optional<QImage>)> done;
    QDeadlineTimer deadline;
    QUrl shownAddress;

    void fail(SitePreviewSnapshotService& service) {
        service.recordFailure(job->request.kind, job->request.cacheKey);
        done(std::nullopt);
    }
};

SitePreviewSnapshotService::~SitePreviewSnapshotService() { delete captureWindow_; }

QWidget* SitePreviewSnapshotService::captureWindow() {
    ensureCaptureView();
    return captureWindow_;
}

QWebEngineView* SitePreviewSnapshotService::webView() {
    ensureCaptureView();
    return webView_;
}

void SitePreviewSnapshotService::ensureCaptureView() {
    if (captureWindow_) return;
    network_ = new QNetworkAccessManager(this);
    // A window of its own beyond every screen, nearly transparent, never taking the pointer or the focus.
    captureWindow_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                                              Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                                              Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    captureWindow_->setObjectName(QStringLiteral("SitePreviewCapture"));
    captureWindow_->setAttribute(Qt::WA_ShowWithoutActivating);
    captureWindow_->setWindowOpacity(0.01);
    captureWindow_->setFixedSize(captureSize);
    captureWindow_->move(offscreenOrigin);
    auto* layout = new QVBoxLayout(captureWindow_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Its own profile, kept in memory: the pictures share no cookies or cache with the other web views.
    auto* profile = new QWebEngineProfile(qApp);
    profile->setHttpUserAgent(QStringLiteral("PlixApplications"));
    webView_ = new QWebEngineView(captureWindow_);
    auto* page = new QWebEnginePage(profile, webView_);
    page->scripts().insert(animationFreezingScript());
    // A page without a background of its own shows white, as the blank test assumes.
    page->setBackgroundColor(Qt::transparent);
    webView_->setPage(page);
    webView_->setFixedSize(captureSize);
    layout->addWidget(webView_);
    auto keepOffscreen = [window = QPointer<QWidget>(captureWindow_)] {
        if (window) window->move(offscreenOrigin);
    };
    auto watchScreen = [this, keepOffscreen](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, keepOffscreen);
        connect(screen, &QScreen::virtualGeometryChanged, this, keepOffscreen);
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    // The page goes before its profile.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this, profile] {
        delete std::exchange(captureWindow_, nullptr);
        webView_ = nullptr;
        delete profile;
    });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [keepOffscreen, watchScreen](QScreen* screen) {
        watchScreen(screen);
        keepOffscreen();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, keepOffscreen);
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
    if (done) done(std::nullopt);
}

void SitePreviewSnapshotService::snapshot(const SitePreviewRequest& request, bool forceRefresh, QObject* receiver,
                                          Done done) {
    if (!forceRefresh) {
        if (auto image = cachedImage(request.cacheKey)) {
            if (done) done(image);
            return;
        }
    }
    if (stopped_) {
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
    if (webView_) webView_->stop();
}

void SitePreviewSnapshotService::startNextCapture() {
    while (!currentCapture_ && !pendingCaptures_.empty()) {
        auto job = pendingCaptures_.front();
        pendingCaptures_.pop_front();
        const bool wanted = std::any_of(job->waiters.begin(), job->waiters.end(),
                                        [](const Waiter& w) { return !w.owned || w.receiver; });
        // Cancelled, or every card that asked went away: nothing is recorded.
        if (job->cancelled || !wanted) {
            finishJob(job, std::nullopt);
            continue;
        }
        currentCapture_ = job;
        ensureCaptureView();
        captureWindow_->move(offscreenOrigin);
        captureWindow_->show();
        emit captureStarted(job->request.cacheKey);
        capturePreview(job, [this, job](std::optional<QImage> image) {
            resetCaptureWebView([this, job, image] {
                captureWindow_->hide();
                currentCapture_.reset();
                finishJob(job, image);
                startNextCapture();
            });
        });
    }
}

void SitePreviewSnapshotService::finishJob(const std::shared_ptr<CaptureJob>& job, const std::optional<QImage>& image) {
    if (inFlightCaptures_.value(job->request.cacheKey) == job) inFlightCaptures_.remove(job->request.cacheKey);
    for (const Waiter& waiter : job->waiters)
        if (waiter.done && (!waiter.owned || waiter.receiver)) waiter.done(image);
}

void SitePreviewSnapshotService::waitForNavigation(bool blank, std::chrono::milliseconds timeout,
                                                   std::function<void(bool)> done) {
    // The previous wait may be the one answering now: it goes once the event loop is back.
    if (navigationDelegate_) {
        QObject::disconnect(webView_->page(), nullptr, navigationDelegate_, nullptr);
        navigationDelegate_->deleteLater();
    }
    navigationDelegate_ = new SitePreviewSnapshotNavigationDelegate(webView_->page(), blank, timeout, std::move(done));
    navigationDelegate_->setParent(this);
}

void SitePreviewSnapshotService::capturePreview(const std::shared_ptr<CaptureJob>& job,
                                                std::function<void(std::optional<QImage>)> done) {
    auto run = std::make_shared<CaptureRun>();
    run->job = job;
    run->done = std::move(done);
    webView_->resize(captureSize);
    waitForNavigation(false, navigationTimeout, [this, run](bool loaded) {
        if (!loaded) return run->fail(*this);
        QTimer::singleShot(settleDelay, this, [this, run] {
            run->deadline = QDeadlineTimer(blankSnapshotRetryWindow);
            if (run->job->cancelled) return run->fail(*this);
            takeSnapshot(run);
        });
    });
    loadPreviewPage(job->request.url, run);
}

void SitePreviewSnapshotService::loadPreviewPage(const QString& address, const std::shared_ptr<CaptureRun>& run) {
    const QUrl url(address, QUrl::StrictMode);
    // An address that does not parse loads nothing: the wait for it ends at its time-out.
    if (!url.isValid() || url.isRelative()) return;
    run->shownAddress = url;
    if (url.scheme() != QLatin1String("http")) {
        webView_->load(url);
        return;
    }
    // Plain HTTP is fetched here first, so that a page asking for its requests to be upgraded to HTTPS can still
    // be shown from a local server that only speaks HTTP.
    LocalSiteFetch::get(*network_, url, std::chrono::seconds(60), pageBodyLimit, this,
                        [this, run, url](const LocalSiteFetch::Result& fetched) {
        if (run->job != currentCapture_) return;
        auto byAddress = [&] { webView_->load(url); };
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
        webView_->setHtml(*html, run->shownAddress);
    });
}

void SitePreviewSnapshotService::takeSnapshot(const std::shared_ptr<CaptureRun>& run) {
    const QImage shot = webView_->grab(QRect(QPoint(0, 0), captureSize)).toImage();
    if (shot.isNull()) return run->fail(*this);
    if (!isBlankSnapshot(shot)) return storeCapture(run, onWhite(shot));
    if (run->deadline.hasExpired()) return run->fail(*this);
    QTimer::singleShot(blankSnapshotRetryDelay, this, [this, run] {
        if (run->job->cancelled) return run->fail(*this);
        takeSnapshot(run);
    });
}

void SitePreviewSnapshotService::storeCapture(const std::shared_ptr<CaptureRun>& run, QImage image) {
    const QString key = run->job->request.cacheKey;
    const QUrl shown = webView_->url();
    const QString finalURL = (shown.isValid() && shown.scheme() != QLatin1String("data") ? shown : run->shownAddress)
                                 .toString(QUrl::FullyEncoded);
    insertIntoMemory(key, image);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setQuality(82);
        if (!writer.write(image)) jpeg.clear();
    }
    if (jpeg.isEmpty()) return run->done(image);
    QSaveFile file(pictureFile(key));
    if (file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size()) file.commit();
    SitePreviewMetadata record;
    record.kind = run->job->request.kind;
    record.rendererVersion = rendererVersion;
    record.capturedAt = now();
    record.failureCount = 0;
    record.finalURL = finalURL.isEmpty() ? std::nullopt : std::optional<QString>(finalURL);
    // In points, as the picture is laid out: a high-density display gives more pixels.
    record.pixelWidth = int(image.deviceIndependentSize().width());
    record.pixelHeight = int(image.deviceIndependentSize().height());
    writeMetadata(record, key);
    run->done(image);
}

void SitePreviewSnapshotService::resetCaptureWebView(std::function<void()> then) {
    waitForNavigation(true, std::chrono::seconds(2), [then = std::move(then)](bool) { then(); });
    webView_->load(blankPage);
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
