#pragma once
// Site pictures on screen: a site's page picture with its placeholder and regenerate button, the neutral
// placeholder, the favicon (or the site's initial), and the hero preview of the application cards, which makes
// its page picture only while it is in sight in its scroll area.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/sites/previews/SitePreviewSnapshotService.h"

class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace plix {

class TessikSite;

// Where the views get their pictures: by default the snapshot service and the favicon store. Tests and benchmarks
// put their own in place (captures then never start).
struct SitePictureSource {
    using Done = std::function<void(std::optional<QImage>)>;
    std::function<SitePreviewRequest(const TessikSite&)> previewRequest;
    std::function<std::optional<QImage>(const QString& key)> cachedImage;
    // done runs on the main thread, and only while receiver lives.
    std::function<void(const TessikSite&, QObject* receiver, Done done)> preview;
    std::function<void(const QString& siteName)> invalidatePreviews;
    std::function<void(const TessikSite&, QObject* receiver, Done done)> favicon;
    // Held while a view shows its picture: the pictures stay in memory only as long as one is held. May be empty.
    std::function<std::shared_ptr<void>()> holdPictures;

    static SitePictureSource standard();
    static SitePictureSource& shared();
};

class SitePreviewView : public QWidget {
    Q_OBJECT
public:
    struct Flags {
        bool capturePreviews = false, detectDriverFallback = false, livePreview = false, allowsManualRefresh = false;
    };
    SitePreviewView(std::shared_ptr<TessikSite> site, Flags flags, double aspectRatio = 16.0 / 9.0,
                    QWidget* parent = nullptr);
    ~SitePreviewView() override;
    const Flags& flags() const { return flags_; }
    const std::shared_ptr<TessikSite>& site() const { return site_; }
    // The part of the view a picture fills: all of it (a picture wider or taller than the view is cropped).
    QRect pictureRect() const { return rect(); }

    const std::optional<QImage>& previewImage() const { return previewImage_; }
    bool previewFailed() const { return previewFailed_; }
    bool isLoadingPreview() const { return isLoadingPreview_; }
    bool isHoveringPreview() const { return isHoveringPreview_; }
    bool appServerRunning() const { return appServerRunning_; }
    // Shown on hover when manual refresh is allowed.
    QAbstractButton* regenerateButton() const { return regenerate_; }
    // What shows in place of a picture: the loading placeholder, the driver or the static thumbnail; null while a
    // picture shows.
    QWidget* fallback() const { return fallback_; }
    // The note over the card beside another account's web server; null or hidden otherwise.
    QLabel* webServerNote() const { return webServerNote_; }

    void loadCachedPreview();
    void loadPreview();
    void regeneratePreview();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // The state shown changed (picture, loading, failure).
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The view's task: run again when the site's id, url or path changes; a task replaced or stopped never
    // writes the state after its wait.
    void startTask();
    void stopTask();
    QString taskIdentity() const;
    void handlePreviewInvalidated(const QVariantMap& userInfo);
    void handleAppServerSessionChange();
    void setHovering(bool hovering);
    void refresh();
    void placeButton();

    std::shared_ptr<TessikSite> site_;
    QString siteName_;  // as it was when the view was built
    Flags flags_;
    double aspectRatio_;
    // Shown: the picture and the hold on the memory cache; both go when the view is hidden.
    std::optional<QImage> previewImage_;
    std::shared_ptr<void> pictureHold_;
    bool previewFailed_ = false;
    bool isLoadingPreview_ = false;
    bool isHoveringPreview_ = false;
    bool appServerRunning_ = false;
    QPointer<QObject> task_;
    QString runningIdentity_;
    QWidget* fallback_ = nullptr;
    enum class Fallback { none, loading, driver, thumbnail } fallbackKind_ = Fallback::none;
    QAbstractButton* regenerate_ = nullptr;
    QGraphicsOpacityEffect* buttonOpacity_ = nullptr;
    QVariantAnimation* buttonFade_ = nullptr;
    // Over the card while the web server here is another account's: what the site's address shows then.
    QLabel* webServerNote_ = nullptr;
};

// The control-background colour with a small progress indicator while loading, else a faint globe.
class StaticSitePreviewPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit StaticSitePreviewPlaceholderView(bool isLoading, QWidget* parent = nullptr);
    bool isLoading() const { return isLoading_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isLoading_;
};

// The site's favicon inset on a faint rounded square, or the upper-case first letter of its name.
class SiteFaviconView : public QWidget {
    Q_OBJECT
public:
    SiteFaviconView(std::shared_ptr<TessikSite> site, int size, QWidget* parent = nullptr);
    const std::optional<QImage>& image() const { return image_; }
    // The letter shown without a favicon.
    QString initial() const;

signals:
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void load();
    std::shared_ptr<TessikSite> site_;
    std::optional<QImage> image_;
    QString loadedId_;
    bool loaded_ = false;
    QPointer<QObject> task_;
};

// The large picture of an application card: the static placeholder until at least 1 % of it is in sight in the
// enclosing scroll area, then a fresh SitePreviewView (which may capture), dropped again once it leaves. Outside a
// scroll area it counts as in sight once shown.
class HeroSitePreview : public QWidget {
    Q_OBJECT
public:
    HeroSitePreview(std::shared_ptr<TessikSite> site, double cornerRadius, double aspectRatio,
                    QWidget* parent = nullptr);
    ~HeroSitePreview() override;
    const std::shared_ptr<TessikSite>& site() const { return site_; }
    // Another site: the placeholder again until it is found in sight.
    void setSite(std::shared_ptr<TessikSite> site);
    bool isInSight() const { return preview_ != nullptr; }
    SitePreviewView* preview() const { return preview_; }
    QWidget* placeholder() const { return placeholder_; }
    double cornerRadius() const { return cornerRadius_; }
    // The rectangle the content is fitted into (aspect ratio kept), in the view's coordinates.
    QRect contentRect() const;
    // Looks again at how much of the view its scroll area shows.
    void updateVisibility();

    // Off only to weigh what the previews cost (the benchmark): the placeholder then stays.
    static void setMakesPreviews(bool on);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(width / aspectRatio_ + 0.5); }
    QSize sizeHint() const override { return {220, heightForWidth(220)}; }

signals:
    void inSightChanged(bool inSight);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setInSight(bool inSight);
    void watchScrollArea();
    void applyShape();

    std::shared_ptr<TessikSite> site_;
    double cornerRadius_;
    double aspectRatio_;
    QWidget* placeholder_ = nullptr;
    SitePreviewView* preview_ = nullptr;
    QPointer<QWidget> viewport_;
};

}  // namespace plix
