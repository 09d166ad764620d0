#pragma once
// The snapshot service's capture window: a web view in a nearly transparent window far off screen. Made by the web
// views' module when a capture starts (loaded then), so showing cached pictures needs no web engine.
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWebEngineView;
class QWidget;

namespace plix {

class SitePreviewBrowser {
public:
    virtual ~SitePreviewBrowser() = default;
    virtual QWidget* window() = 0;
    virtual QWebEngineView* webView() = 0;
    virtual void resizeView(const QSize& size) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void stopLoading() = 0;
    virtual void setHtml(const QString& html, const QUrl& base) = 0;
    virtual QUrl url() const = 0;
    virtual QImage grab(const QRect& area) = 0;
    // Answered once: true when the next load of a page (of about:blank for blank) succeeds, false when it fails or
    // at the time-out. A new wait replaces the one before, which is then never answered.
    virtual void waitForNavigation(bool blank, std::chrono::milliseconds timeout, std::function<void(bool)> done) = 0;

    // Set by the web views' module.
    using Maker = std::function<std::unique_ptr<SitePreviewBrowser>(QSize captureSize)>;
    static Maker& maker();
    // The web views' capture window, or the reason there is none.
    static std::unique_ptr<SitePreviewBrowser> make(QSize captureSize, QString* error);
};

// Makes the capture window the web engine's (in the web views' module).
void installSitePreviewBrowser();

}  // namespace plix
