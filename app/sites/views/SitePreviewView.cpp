#include "app/sites/views/SitePreviewView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "app/base/DefaultNotificationCenter.h"
#include "app/services/PrivilegedService.h"
#include "app/services/ServicesManager.h"
#include "app/sites/TessikSite.h"
#include "app/sites/previews/AppServerPreviewState.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/previews/SiteFaviconStore.h"
#include "app/sites/previews/SitePreviewStore.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/ui/Symbols.h"

namespace plix {

// --- Source ------------------------------------------------------------------------------------------------------

SitePictureSource SitePictureSource::standard() {
    // The service is looked up on each call, so building the source does not yet touch the store.
    // The explicit return type matters: without it the lambda would return by value instead of by
    // reference.
    auto service = [] -> SitePreviewSnapshotService& { return SitePreviewStore::shared().service(); };
    // The functions are matched to the source's members by position, so their order must follow
    // the declaration.
    return {
        [service](const TessikSite& site) { return service().previewRequest(site); },
        [service](const QString& key) { return service().cachedImage(key); },
        [service](const TessikSite& site, QObject* receiver, Done done) {
            service().preview(site, receiver, std::move(done));
        },
        [service](const QString& name) { service().invalidatePreviews(name); },
        [service](const TessikSite& site, QObject* receiver, Done done) {
            // The site's own code runs for its icon only where it runs for its picture anyway.
            SiteFaviconStore& icons = SiteFaviconStore::shared();
            // Set before the first icon is requested, and only when nothing is there yet, so a
            // rule installed earlier stays in force.
            if (!icons.siteMayBeAsked)
                icons.siteMayBeAsked = [service](const TessikSite& asked) { return service().pictureDue(asked); };
            icons.favicon(site, receiver, std::move(done));
        },
        [service] { return service().holdPictures(); },
    };
}

// The source is built on first use. The views fetch it again for each load instead of keeping it,
// so a source assigned through this reference takes effect with the next load.
SitePictureSource& SitePictureSource::shared() {
    static SitePictureSource source = standard();
    return source;
}

namespace {

// The picture scaled to cover the box, its middle shown.
void drawCovering(QPainter& p, const QRectF& box, const QImage& image, double cornerRadius) {
    // Without a picture or an area there is nothing to scale, and an empty size would give no
    // usable ratio.
    if (image.isNull() || box.isEmpty()) return;
    // A picture of 400 by 200 in a box of 100 by 100 scales to 200 by 100. It starts 50 pixels
    // left of the box, and the clip cuts 50 off each side.
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                        scaled.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, cornerRadius, cornerRadius);
        p.setClipPath(clip);
    } else {
        p.setClipRect(box);
    }
    p.drawImage(target, image);
    p.restore();
}

// The round regenerate button: the material under "arrow.clockwise", a faint white edge and a soft shadow.
class RegenerateButton : public QAbstractButton {
public:
    static constexpr int diameter = 28;
    static constexpr int shadowMargin = 10;

    explicit RegenerateButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("RegeneratePreviewButton"));
        setToolTip(QStringLiteral("Regenerate preview"));
        setAccessibleName(QStringLiteral("Regenerate preview"));
        setCursor(Qt::PointingHandCursor);
        // The widget is 28 + 2 * 10 = 48 pixels square. The margin is room for the shadow, since a
        // widget cannot paint outside itself.
        setFixedSize(diameter + 2 * shadowMargin, diameter + 2 * shadowMargin);
    }
    QRectF circle() const { return QRectF(shadowMargin, shadowMargin, diameter, diameter); }

protected:
    bool hitButton(const QPoint& pos) const override {
        // Only the circle takes clicks, not the shadow around it. The centre is (24, 24) and the
        // radius 14, so a click at (10, 10), almost 20 pixels away, misses.
        return QLineF(circle().center(), pos).length() <= diameter / 2.0;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A black shadow at 18 %, 8 points soft, 3 points down.
        p.setPen(Qt::NoPen);
        // Eight ellipses of alpha 5 lie on top of each other, from 4 pixels larger than the circle
        // down to half a pixel. The middle gets all eight and the rim only one, which makes the
        // soft edge. With the shift of 3 the shadow reaches 7 pixels down and stays inside the
        // margin of 10.
        for (int i = 8; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, int(255 * 0.18 / 8)));
            p.drawEllipse(circle().translated(0, 3).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5));
        }
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.92f);
        p.setBrush(material);
        p.setPen(QPen(QColor(255, 255, 255, int(255 * 0.35)), 1));
        // Half a pixel inwards, so the one-pixel outline lies fully inside the circle.
        p.drawEllipse(circle().adjusted(0.5, 0.5, -0.5, -0.5));
        const QPixmap symbol = platform::ui::symbolPixmap(QStringLiteral("arrow.clockwise"), 13,
                                                          palette().color(QPalette::WindowText), devicePixelRatioF());
        if (!symbol.isNull()) {
            // The pixmap's size is in device pixels, so it is divided by the ratio before
            // centring: 26 pixels at ratio 2 take up 13, starting at 24 - 6.5 = 17.5.
            const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
            p.drawPixmap(QPointF(circle().center().x() - size.width() / 2, circle().center().y() - size.height() / 2),
                         symbol);
        }
    }
};

}  // namespace

// --- SitePreviewView ---------------------------------------------------------------------------------------------

SitePreviewView::SitePreviewView(std::shared_ptr<TessikSite> site, Flags flags, double aspectRatio, QWidget* parent)
    : QWidget(parent), site_(std::move(site)), siteName_(site_->site()), flags_(flags), aspectRatio_(aspectRatio) {
    setObjectName(QStringLiteral("SitePreviewView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_Hover);
    // The button, its opacity effect and its fade exist together or not at all, so the other
    // methods can test regenerate_ alone.
    if (flags_.allowsManualRefresh) {
        regenerate_ = new RegenerateButton(this);
        buttonOpacity_ = new QGraphicsOpacityEffect(regenerate_);
        buttonOpacity_->setOpacity(0);
        regenerate_->setGraphicsEffect(buttonOpacity_);
        regenerate_->hide();
        buttonFade_ = new QVariantAnimation(this);
        buttonFade_->setDuration(180);
        connect(buttonFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // The animated value runs from 0 to 1 and knows nothing of loading. The dimming to
            // 0.55 is applied on top, so it can change in the middle of a fade.
            buttonOpacity_->setOpacity(v.toDouble() * (isLoadingPreview_ ? 0.55 : 1.0));
        });
        connect(buttonFade_, &QVariantAnimation::finished, this, [this] {
            // The mouse may have come back in the meantime, so the button is hidden only if the
            // hover is really over.
            if (!isHoveringPreview_) regenerate_->hide();
        });
        connect(regenerate_, &QAbstractButton::clicked, this, &SitePreviewView::regeneratePreview);
    }
    // The web server's owner shows on the card as soon as its start is refused or it runs again.
    connect(&ServiceChangeCenter::shared(), &ServiceChangeCenter::serviceChangeNotification, this, [this] {
        // Refreshes only when the label and the services disagree: it is shown though there is no
        // note, or missing though there is one. isHidden asks about the label's own flag, whereas
        // isVisible would also be false in a window that is not shown.
        const bool shown = webServerNote_ && !webServerNote_->isHidden();
        if (shown == webServerOfAnotherAccountNote(ServicesManager::shared().services()).isEmpty()) refresh();
    });
    // A posting reaches each view whatever site it concerns, so every branch first checks that it
    // is about this one.
    auto& center = DefaultNotificationCenter::shared();
    connect(&center, &DefaultNotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap& userInfo, const QVariant& object) {
                if (name == QLatin1String("SitePreviewInvalidated")) {
                    handlePreviewInvalidated(userInfo);
                } else if (name == QLatin1String("SitePreviewNameResolved")) {
                    // The placeholder of a site whose name resolves now gives way to its picture.
                    if (userInfo.value(QStringLiteral("host")).toString() == QUrl(site_->url()).host() &&
                        !previewImage_ && !isLoadingPreview_ && isVisible())
                        loadPreview();
                } else if (name == QLatin1String("AppServerSessionDidChange") &&
                           object.typeId() == QMetaType::QString && object.toString() == siteName_) {
                    handleAppServerSessionChange();
                }
            });
    // One change of the site can send several of these signals. The first restarts the task and
    // stores the new identity, and the next ones find it unchanged and do nothing. A view without
    // a task is left alone, since it reads the site again when it is shown.
    auto identityMayHaveChanged = [this] {
        if (task_ && taskIdentity() != runningIdentity_) startTask();
    };
    connect(site_.get(), &TessikSite::siteChanged, this, identityMayHaveChanged);
    connect(site_.get(), &TessikSite::urlChanged, this, identityMayHaveChanged);
    connect(site_.get(), &TessikSite::pathChanged, this, identityMayHaveChanged);
    refresh();
}

// Deleting the task makes a pending answer return before it touches this view.
SitePreviewView::~SitePreviewView() { stopTask(); }

// Rounds to the nearest pixel: width 100 at ratio 1.6 is 62.5 and gives 63.
int SitePreviewView::heightForWidth(int width) const { return int(width / aspectRatio_ + 0.5); }

QString SitePreviewView::taskIdentity() const { return site_->id() + u'|' + site_->url() + u'|' + site_->path(); }

// The old task goes first so that its answer is dropped. The new one must be in place before
// loadPreview, which ties its request to it.
void SitePreviewView::startTask() {
    stopTask();
    task_ = new QObject(this);
    runningIdentity_ = taskIdentity();
    loadPreview();
}

void SitePreviewView::stopTask() {
    // The callbacks hold the task through a QPointer, which turns null here. That is how a running
    // request is abandoned.
    delete task_.data();
    task_ = nullptr;
}

// Shows what the cache has, or the fallback if it has nothing, without requesting a new picture.
void SitePreviewView::loadCachedPreview() {
    const auto& source = SitePictureSource::shared();
    previewImage_ = source.cachedImage(source.previewRequest(*site_).cacheKey);
    refresh();
}

void SitePreviewView::loadPreview() {
    const auto& source = SitePictureSource::shared();
    // A miss leaves the current picture as it is, so it is not lost while a new one is made.
    if (auto cached = source.cachedImage(source.previewRequest(*site_).cacheKey)) previewImage_ = std::move(cached);
    // Without capturing, the cache is the only source: no picture there counts as a failure, and
    // no request is sent.
    if (!flags_.capturePreviews) {
        isLoadingPreview_ = false;
        previewFailed_ = !previewImage_;
        refresh();
        return;
    }
    // The loading state is for a view with nothing to show. With a cached picture the request
    // still goes out, but the picture stays visible meanwhile.
    isLoadingPreview_ = !previewImage_;
    refresh();
    // Without a running task (the view is off screen) nothing waits for the answer.
    if (!task_) task_ = new QObject(this);
    QPointer<QObject> task = task_;
    source.preview(*site_, task, [this, task](std::optional<QImage> image) {
        // The answer counts only while its task is the current one. The first test catches a
        // deleted task, the second one that has been replaced.
        if (!task || task != task_) return;
        // An empty answer keeps the old picture, so previewFailed_ becomes true only when there is
        // none at all.
        if (image) previewImage_ = std::move(image);
        previewFailed_ = !previewImage_;
        isLoadingPreview_ = false;
        refresh();
    });
}

void SitePreviewView::handlePreviewInvalidated(const QVariantMap& userInfo) {
    const QVariant name = userInfo.value(QStringLiteral("site"));
    // A posting without a site name, or with a value that is not a string, is ignored just like
    // one for another site.
    if (name.typeId() != QMetaType::QString || name.toString() != siteName_) return;
    previewImage_.reset();
    // A view of a closed window asks for nothing: it reads the picture again when it is shown.
    if (!isVisible()) return;
    isLoadingPreview_ = true;
    refresh();
    // The load waits for the event loop, so it starts after the current posting has been
    // delivered. The timer belongs to this view and is dropped along with it.
    QTimer::singleShot(0, this, [this] { loadPreview(); });
}

// Reacts to the step from stopped to running, not to each posting. Two postings in a row for a
// running session start at most one load; after a stop or a missing session the next start counts
// again.
void SitePreviewView::handleAppServerSessionChange() {
    const auto sessions = AppServerSessions::shared();
    const auto session = sessions ? sessions->session(siteName_) : std::nullopt;
    if (!session || session->state != AppServerSessions::State::running) {
        appServerRunning_ = false;
        return;
    }
    if (!appServerRunning_ && flags_.capturePreviews && !previewImage_ && !isLoadingPreview_ && isVisible())
        QTimer::singleShot(0, this, [this] { loadPreview(); });
    appServerRunning_ = true;
}

void SitePreviewView::regeneratePreview() {
    // One request at a time: a second call while loading changes nothing.
    if (isLoadingPreview_) return;
    previewImage_.reset();
    previewFailed_ = false;
    isLoadingPreview_ = true;
    refresh();
    // This method starts no load itself. That happens in handlePreviewInvalidated, when the
    // posting about this site arrives. The loading state is set before this call, so the button is
    // already disabled.
    SitePictureSource::shared().invalidatePreviews(site_->site());
}

// Derives everything visible from the flags, so whoever changes a flag calls this afterwards. A
// picture needs no fallback; without one, loading comes first, then the driver's thumbnail if the
// flags ask for it, then the plain one.
void SitePreviewView::refresh() {
    Fallback wanted = Fallback::none;
    if (!previewImage_) {
        wanted = isLoadingPreview_             ? Fallback::loading
                 : flags_.detectDriverFallback ? Fallback::driver
                                               : Fallback::thumbnail;
    }
    // The fallback is replaced only when its kind changes, so a refresh during loading leaves the
    // running spinner alone.
    if (wanted != fallbackKind_) {
        delete fallback_;
        fallback_ = nullptr;
        fallbackKind_ = wanted;
        switch (wanted) {
        case Fallback::none: break;
        case Fallback::loading: fallback_ = new StaticSitePreviewPlaceholderView(true, this); break;
        case Fallback::driver: fallback_ = new SiteDriverThumbnailView(site_, this); break;
        case Fallback::thumbnail: fallback_ = new StaticSiteThumbnailView(this); break;
        }
        if (fallback_) {
            fallback_->setGeometry(rect());
            fallback_->show();
            // A new child lies on top of its siblings and would cover the button.
            if (regenerate_) regenerate_->raise();
        }
    }
    if (regenerate_) {
        regenerate_->setEnabled(!isLoadingPreview_);
        // During a fade the animation sets the opacity itself, and writing it here would make the
        // button jump to the end value.
        if (!buttonFade_ || buttonFade_->state() != QAbstractAnimation::Running)
            buttonOpacity_->setOpacity((isHoveringPreview_ ? 1.0 : 0.0) * (isLoadingPreview_ ? 0.55 : 1.0));
    }
    // Only whether the services report a note matters here; the text on the card is this view's
    // own.
    const QString note = webServerOfAnotherAccountNote(ServicesManager::shared().services()).isEmpty()
                             ? QString()
                             : QStringLiteral(
                                   "The web server on this computer is another account's: this site's "
                                   "address shows that account's page until its Plix stops.");
    // The label is made when it is first needed and then kept. Later it is only shown or hidden.
    if (!note.isEmpty() && !webServerNote_) {
        webServerNote_ = new QLabel(this);
        webServerNote_->setObjectName(QStringLiteral("WebServerNote"));
        webServerNote_->setWordWrap(true);
        webServerNote_->setAlignment(Qt::AlignCenter);
        webServerNote_->setMargin(8);
        webServerNote_->setStyleSheet(
            QStringLiteral("QLabel { background: rgba(0, 0, 0, 215); color: white; font-size: 11px; }"));
    }
    if (webServerNote_) {
        webServerNote_->setText(note);
        webServerNote_->setVisible(!note.isEmpty());
        webServerNote_->setGeometry(rect());
        // A fallback made above is newer and would otherwise lie over the label.
        webServerNote_->raise();
    }
    update();
    emit stateChanged();
}

// Repeated calls with the same value do nothing, so a running fade is not restarted.
void SitePreviewView::setHovering(bool hovering) {
    if (isHoveringPreview_ == hovering) return;
    isHoveringPreview_ = hovering;
    if (!regenerate_) return;
    if (hovering) {
        placeButton();
        regenerate_->show();
        regenerate_->raise();
    }
    buttonFade_->stop();
    // Takes the loading factor out again, as the fade multiplies by it: an opacity of 0.275 while
    // loading is a fade value of 0.5. A reversed fade thus goes on from where it is.
    buttonFade_->setStartValue(buttonOpacity_->opacity() / (isLoadingPreview_ ? 0.55 : 1.0));
    buttonFade_->setEndValue(hovering ? 1.0 : 0.0);
    buttonFade_->start();
}

void SitePreviewView::placeButton() {
    if (!regenerate_) return;
    // The circle 10 points in from the bottom-trailing corner.
    const int edge = 10 + RegenerateButton::shadowMargin + RegenerateButton::diameter;
    regenerate_->move(width() - edge, height() - edge);
}

void SitePreviewView::paintEvent(QPaintEvent*) {
    // Without a picture the fallback child fills the view, so there is nothing to paint.
    if (!previewImage_) return;
    QPainter p(this);
    drawCovering(p, QRectF(rect()), *previewImage_, 0);
}

void SitePreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (fallback_) fallback_->setGeometry(rect());
    if (webServerNote_) webServerNote_->setGeometry(rect());
    placeButton();
}

void SitePreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimized window
    // returns. The matching hide dropped nothing, so nothing has to be read again.
    if (event->spontaneous() || task_) return;
    const auto& source = SitePictureSource::shared();
    // The hold is taken before the cache is read and kept until the view is hidden. A source may
    // come without this function, hence the test.
    if (source.holdPictures && !pictureHold_) pictureHold_ = source.holdPictures();
    // The cached picture comes first, so a known site appears at once and startTask only has to
    // renew it.
    loadCachedPreview();
    startTask();
}

void SitePreviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimizing the window keeps the task and the picture; only a real hide lets them go. The
    // children stay as they are until the next show refreshes them.
    if (event->spontaneous()) return;
    stopTask();
    // A closed window keeps no picture in memory: the next show reads it again.
    previewImage_.reset();
    pictureHold_.reset();
}

void SitePreviewView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void SitePreviewView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

// --- StaticSitePreviewPlaceholderView ------------------------------------------------------------------------------

StaticSitePreviewPlaceholderView::StaticSitePreviewPlaceholderView(bool isLoading, QWidget* parent)
    : QWidget(parent), isLoading_(isLoading) {
    setObjectName(QStringLiteral("StaticSitePreviewPlaceholderView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The plain variant needs no children, as paintEvent draws its globe. The loading variant
    // paints only the background behind the spinner.
    if (!isLoading_) return;
    auto* column = new QVBoxLayout(this);
    column->addWidget(new ProgressSpinner(this), 0, Qt::AlignCenter);
}

void StaticSitePreviewPlaceholderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (isLoading_) return;
    // The quaternary style: the text colour, faint.
    const QPixmap globe =
        platform::ui::symbolPixmap(QStringLiteral("globe"), 22, siteColors::primary(*this, 0.25), devicePixelRatioF());
    if (globe.isNull()) return;
    const QSizeF size = QSizeF(globe.size()) / globe.devicePixelRatio();
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), globe);
}

// --- SiteFaviconView ---------------------------------------------------------------------------------------------

SiteFaviconView::SiteFaviconView(std::shared_ptr<TessikSite> site, int size, QWidget* parent)
    : QWidget(parent), site_(std::move(site)) {
    setObjectName(QStringLiteral("SiteFaviconView"));
    setFixedSize(size, size);
    auto reload = [this] {
        // Before the first load there is nothing to replace, and showEvent will use the current id
        // anyway. Later only a changed id leads to a new request.
        if (loaded_ && loadedId_ != site_->id()) load();
    };
    connect(site_.get(), &TessikSite::siteChanged, this, reload);
    connect(site_.get(), &TessikSite::pathChanged, this, reload);
}

// The first letter in upper case, so "blog" gives "B". An empty name gives an empty text, and only
// the frame is drawn.
QString SiteFaviconView::initial() const { return site_->site().left(1).toUpper(); }

void SiteFaviconView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The icon is loaded on the first show and kept when the view is hidden, unlike the picture in
    // SitePreviewView.
    if (!loaded_) load();
}

void SiteFaviconView::load() {
    // Set before the answer is there, so a site without an icon is not asked about again on each
    // show.
    loaded_ = true;
    loadedId_ = site_->id();
    // Drops the answer to an earlier request, which could otherwise put the icon of the old id
    // over the new one.
    delete task_.data();
    task_ = new QObject(this);
    QPointer<QObject> task = task_;
    SitePictureSource::shared().favicon(*site_, task, [this, task](std::optional<QImage> image) {
        if (!task || task != task_) return;
        // An empty answer clears the icon, and paintEvent falls back to the initial. Until the
        // answer comes, the previous icon stays.
        image_ = std::move(image);
        update();
        emit imageLoaded();
    });
}

void SiteFaviconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(siteColors::primary(*this, 0.07), 1));
    p.setBrush(siteColors::primary(*this, 0.05));
    p.drawRoundedRect(box, 6, 6);
    if (image_ && !image_->isNull()) {
        const QRectF inner = QRectF(rect()).adjusted(5, 5, -5, -5);
        // The icon keeps its shape inside a border of 5 pixels: a view of 30 leaves 20 by 20,
        // where an icon of 32 by 16 becomes 20 by 10 and starts at y 10.
        const QSizeF fitted = QSizeF(image_->size()).scaled(inner.size(), Qt::KeepAspectRatio);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(inner.center().x() - fitted.width() / 2, inner.center().y() - fitted.height() / 2,
                           fitted.width(), fitted.height()),
                    *image_);
        return;
    }
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(siteColors::secondary(*this));
    p.drawText(rect(), Qt::AlignCenter, initial());
}

// --- HeroSitePreview ---------------------------------------------------------------------------------------------

namespace {

bool heroesMakePreviews = true;

// One per scroll area: looks at every hero inside it again when the area scrolls, resizes or lays its content out
// anew (a hero is not told when an ancestor of it moves).
class SightTracker : public QObject {
public:
    // The tracker is a child of its area, so it is found again there and deleted together with it.
    // The class has no Q_OBJECT macro, so dynamic_cast does the search instead of qobject_cast.
    static SightTracker& of(QAbstractScrollArea& area) {
        for (QObject* child : area.children())
            if (auto* found = dynamic_cast<SightTracker*>(child)) return *found;
        return *new SightTracker(area);
    }
    void add(HeroSitePreview* hero) {
        if (!heroes_.contains(hero)) heroes_ << hero;
    }
    void remove(HeroSitePreview* hero) { heroes_.removeAll(hero); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Resize || type == QEvent::LayoutRequest ||
            (type == QEvent::Move && watched != area_.viewport()))
            QTimer::singleShot(0, this, [this] { check(); });
        return false;
    }

private:
    explicit SightTracker(QAbstractScrollArea& area) : QObject(&area), area_(area) {
        connect(area.verticalScrollBar(), &QScrollBar::valueChanged, this, &SightTracker::check);
        connect(area.horizontalScrollBar(), &QScrollBar::valueChanged, this, &SightTracker::check);
        area.viewport()->installEventFilter(this);
        // The content widget of a scroll area: its layout passes move the heroes.
        for (QObject* child : area.viewport()->children())
            if (child->isWidgetType()) child->installEventFilter(this);
    }
    void check() {
        // Works on a copy, because updateVisibility emits a signal whose receivers may add or
        // remove heroes. The pointers turn null for heroes deleted along the way.
        const auto heroes = heroes_;
        for (const auto& hero : heroes)
            if (hero) hero->updateVisibility();
    }

    QAbstractScrollArea& area_;
    QList<QPointer<HeroSitePreview>> heroes_;
};

}  // namespace

// Applies to all heroes, but changes none by itself: each one follows when its visibility is next
// checked.
void HeroSitePreview::setMakesPreviews(bool on) { heroesMakePreviews = on; }

HeroSitePreview::HeroSitePreview(std::shared_ptr<TessikSite> site, double cornerRadius, double aspectRatio,
                                 QWidget* parent)
    : QWidget(parent), site_(std::move(site)), cornerRadius_(cornerRadius), aspectRatio_(aspectRatio) {
    setObjectName(QStringLiteral("HeroSitePreview"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    placeholder_ = new StaticSitePreviewPlaceholderView(false, this);
    // Clicks and hover go to the hero itself, not to what it shows. The preview gets the same
    // attribute when it is made.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    applyShape();
}

// Takes the hero off the tracker's list. The area is the viewport's parent, and a hero outside any
// scroll area has nothing to undo.
HeroSitePreview::~HeroSitePreview() {
    if (viewport_)
        if (auto* area = qobject_cast<QAbstractScrollArea*>(viewport_->parentWidget()))
            SightTracker::of(*area).remove(this);
}

void HeroSitePreview::setSite(std::shared_ptr<TessikSite> site) {
    if (site_ == site) return;
    site_ = std::move(site);
    // A preview is bound to the site it was made with. It has to go first, because setInSight does
    // nothing when the state stays the same; updateVisibility then makes one for the new site.
    setInSight(false);
    updateVisibility();
}

QRect HeroSitePreview::contentRect() const {
    // The largest box of the wanted ratio that fits, centred: a hero of 300 by 100 at ratio 1.6
    // gets 160 by 100, starting at x 70.
    QSizeF fitted = QSizeF(aspectRatio_, 1).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRect(int((width() - fitted.width()) / 2), int((height() - fitted.height()) / 2), int(fitted.width() + 0.5),
                 int(fitted.height() + 0.5));
}

void HeroSitePreview::applyShape() {
    const QRect box = contentRect();
    for (QWidget* content : {placeholder_, static_cast<QWidget*>(preview_)}) {
        if (!content) continue;
        content->setGeometry(box);
        // The mask cuts the corners off the content and its children, which paint themselves. It
        // is given in the content's own coordinates, so its path starts at (0, 0) and not at the
        // box's position.
        if (cornerRadius_ > 0 && !box.isEmpty()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(box.size())), cornerRadius_, cornerRadius_);
            content->setMask(QRegion(path.toFillPolygon().toPolygon()));
        } else {
            content->clearMask();
        }
    }
}

void HeroSitePreview::setInSight(bool inSight) {
    // With previews switched off every request counts as out of sight, which also removes an
    // existing preview at the next check.
    if (!heroesMakePreviews) inSight = false;
    if (isInSight() == inSight) return;
    if (inSight) {
        preview_ = new SitePreviewView(site_,
                                       {.capturePreviews = true,
                                        .detectDriverFallback = false,
                                        .livePreview = false,
                                        .allowsManualRefresh = false},
                                       aspectRatio_, this);
        preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The new preview gets its place and mask before it is shown, so it does not appear at the
        // wrong size.
        applyShape();
        placeholder_->hide();
        preview_->show();
    } else {
        // Often while the window hides its children: let go later, make nothing now.
        if (preview_) {
            preview_->hide();
            preview_->deleteLater();
            preview_ = nullptr;
        }
        placeholder_->show();
    }
    emit inSightChanged(inSight);
}

// Walks up to the nearest ancestor that is the viewport of a scroll area, so of nested areas the
// innermost counts. Without one the viewport is null, and the hero is in sight whenever it is
// visible.
void HeroSitePreview::watchScrollArea() {
    QWidget* viewport = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) {
            viewport = w;
            if (viewport_ != viewport) SightTracker::of(*area).add(this);
            break;
        }
    }
    viewport_ = viewport;
}

void HeroSitePreview::updateVisibility() {
    if (!isVisible()) return setInSight(false);
    if (!viewport_ || !viewport_->isAncestorOf(this)) return setInSight(true);
    const QRect place(mapTo(viewport_, QPoint(0, 0)), size());
    const QRect seen = place.intersected(viewport_->rect());
    const double area = double(place.width()) * place.height();
    // One hundredth of the area is enough. A hero of 200 by 100 has 20000 pixels and needs 200, a
    // strip one pixel high. The test for a positive area keeps an empty hero from passing with 0
    // >= 0.
    setInSight(area > 0 && double(seen.width()) * seen.height() >= 0.01 * area);
}

bool HeroSitePreview::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        // A new parent can mean another scroll area, so the viewport is looked up before the
        // visibility is judged against it.
        watchScrollArea();
        updateVisibility();
        break;
    case QEvent::Hide:
        // A minimized window keeps its previews; only a real hide removes them.
        if (!static_cast<QHideEvent*>(event)->spontaneous()) setInSight(false);
        break;
    case QEvent::Move: updateVisibility(); break;
    default: break;
    }
    return handled;
}

void HeroSitePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The content is fitted first, so a preview that stays in sight already has its new shape when
    // the visibility is checked.
    applyShape();
    updateVisibility();
}

}  // namespace plix
