// The capture window of the snapshot service on the web engine.
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

#include "app/sites/previews/SitePreviewBrowser.h"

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

class SitePreviewWebBrowser : public QObject, public SitePreviewBrowser {
public:
    explicit SitePreviewWebBrowser(QSize captureSize) {
        // A window of its own beyond every screen, nearly transparent, never taking the pointer or the focus.
        window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                                           Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
        window_->setObjectName(QStringLiteral("SitePreviewCapture"));
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->setWindowOpacity(0.01);
        window_->setFixedSize(captureSize);
        window_->move(offscreenOrigin);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        // Its own profile, kept in memory: the pictures share no cookies or cache with the other web views.
        profile_ = new QWebEngineProfile(qApp);
        profile_->setHttpUserAgent(QStringLiteral("PlixApplications"));
        view_ = new QWebEngineView(window_);
        auto* page = new QWebEnginePage(profile_, view_);
        page->scripts().insert(animationFreezingScript());
        // A page without a background of its own shows white, as the blank test assumes.
        page->setBackgroundColor(Qt::transparent);
        view_->setPage(page);
        view_->setFixedSize(captureSize);
        layout->addWidget(view_);
        auto keepOffscreen = [window = QPointer<QWidget>(window_)] {
            if (window) window->move(offscreenOrigin);
        };
        auto watchScreen = [this, keepOffscreen](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, keepOffscreen);
            connect(screen, &QScreen::virtualGeometryChanged, this, keepOffscreen);
        };
        for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { release(); });
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [keepOffscreen, watchScreen](QScreen* screen) {
            watchScreen(screen);
            keepOffscreen();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, keepOffscreen);
    }
    ~SitePreviewWebBrowser() override { release(); }

    QWidget* window() override { return window_; }
    QWebEngineView* webView() override { return view_; }
    void resizeView(const QSize& size) override {
        if (view_) view_->resize(size);
    }
    void load(const QUrl& url) override {
        if (view_) view_->load(url);
    }
    void stopLoading() override {
        if (view_) view_->stop();
    }
    void setHtml(const QString& html, const QUrl& base) override {
        if (view_) view_->setHtml(html, base);
    }
    QUrl url() const override { return view_ ? view_->url() : QUrl(); }
    QImage grab(const QRect& area) override { return view_ ? view_->grab(area).toImage() : QImage(); }

    void waitForNavigation(bool blank, std::chrono::milliseconds timeout, std::function<void(bool)> done) override {
        if (!view_) return;
        // The previous wait may be the one answering now: it goes once the event loop is back.
        if (delegate_) {
            QObject::disconnect(view_->page(), nullptr, delegate_, nullptr);
            delegate_->deleteLater();
        }
        delegate_ = new SitePreviewSnapshotNavigationDelegate(view_->page(), blank, timeout, std::move(done));
        delegate_->setParent(this);
    }

private:
    // The page goes before its profile.
    void release() {
        delete std::exchange(delegate_, nullptr);
        delete std::exchange(window_, nullptr);
        view_ = nullptr;
        delete std::exchange(profile_, nullptr);
    }

    QWidget* window_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QObject* delegate_ = nullptr;
};

}  // namespace

void installSitePreviewBrowser() {
    SitePreviewBrowser::maker() = [](QSize captureSize) -> std::unique_ptr<SitePreviewBrowser> {
        return std::make_unique<SitePreviewWebBrowser>(captureSize);
    };
}

}  // namespace plix
