/*
 * Draws the small markers and thumbnails that stand for a site. The spinner and the agent badge
 * each advance a phase by a timer that runs only between their show and hide events, and pass it
 * to one shared drawing routine. The driver thumbnail starts as a spinner, looks up the driver on
 * a background queue when first shown, and returns to the main thread to replace the spinner with
 * an icon and a caption. Pictures come from bundled SVG assets or platform symbols, rendered for
 * the screen's pixel ratio.
 */
#include "app/sites/previews/SiteBadges.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

#include "app/sites/TessikSite.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

QColor secondary(const QWidget& w) { return w.palette().color(QPalette::PlaceholderText); }

// The opacity replaces the palette colour's own alpha and is not multiplied with it.
QColor primary(const QWidget& w, double opacity) {
    QColor c = w.palette().color(QPalette::WindowText);
    c.setAlphaF(float(opacity));
    return c;
}

// Caption 2 of the platform's type ramp: 11 points.
QFont captionTwo(const QWidget& w, QFont::Weight weight = QFont::Normal) {
    QFont f = w.font();
    f.setPixelSize(11);
    f.setWeight(weight);
    return f;
}

// Eight spokes turning, the brightest at the phase; radius scales the spokes.
void drawSpinner(QPainter& p, const QPointF& centre, double radius, int phase, const QColor& colour) {
    // Saving and restoring keeps the pen and render hint set here from leaking into the caller's
    // further drawing.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 8; ++i) {
        QColor c = colour;
        // Adding 8 keeps the remainder from going negative when i is below the phase. At phase 2,
        // spoke 2 gets 0.25 and spoke 1 gets 0.25 + 0.75 * 7 / 7 = 1.0, with the others rising in
        // between.
        c.setAlphaF(float(0.25 + 0.75 * (((i - phase) + 8) % 8) / 7.0));
        p.setPen(QPen(c, std::max(1.0, radius * 0.3), Qt::SolidLine, Qt::RoundCap));
        // Since y grows downwards in Qt, a rising i runs clockwise, and so does the pattern as the
        // phase rises.
        const double angle = i * M_PI / 4;
        const QPointF direction(std::cos(angle), std::sin(angle));
        p.drawLine(centre + direction * radius * 0.48, centre + direction * radius);
    }
    p.restore();
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("label"));
    label->setFont(captionTwo(*parent));
    // Driver names are shown literally, even if they contain markup characters.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignCenter);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondary(*parent));
    label->setPalette(pal);
    return label;
}

QLabel* imageLabel(const QPixmap& pixmap, const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(pixmap);
    // The fixed square keeps the caption at the same height whatever the picture's proportions,
    // and even when the pixmap is null.
    label->setFixedSize(42, 42);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Both thumbnails lie on the text background and centre their column, 8 points apart.
QVBoxLayout* thumbnailColumn(QWidget* view) {
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignCenter);
    return column;
}

}  // namespace

// The small indeterminate progress indicator of the thumbnails.
ProgressSpinner::ProgressSpinner(QWidget* parent, int size) : QWidget(parent) {
    setFixedSize(size, size);
    setObjectName(QStringLiteral("progress"));
}

void ProgressSpinner::showEvent(QShowEvent*) {
    // A repeated show event must not start a second timer, because the first id would be lost and
    // could no longer be killed.
    if (!timer_) timer_ = startTimer(120);
}

void ProgressSpinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    // Zero stands for no running timer, which lets the next show event start one again.
    timer_ = 0;
}

void ProgressSpinner::timerEvent(QTimerEvent*) {
    // Eight steps of 120 ms make one turn in 960 ms.
    phase_ = (phase_ + 1) % 8;
    update();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The radius scales with the width: a widget 16 wide gets 7, which leaves about one pixel
    // around the spokes for their round ends.
    drawSpinner(p, QRectF(rect()).center(), width() * 7.0 / 16, phase_, secondary(*this));
}

// Renders the SVG straight at device resolution instead of scaling a bitmap: size 42 at ratio 2 is
// read as 84 by 84 pixels and then tagged with the ratio, so it still lays out as 42. If the
// resource cannot be read the result is a null pixmap, which callers must expect.
QPixmap assetPixmap(const QString& name, int size, qreal devicePixelRatio) {
    QImageReader reader(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
    reader.setScaledSize(QSize(size, size) * devicePixelRatio);
    QImage image;
    if (!reader.read(&image)) return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, const QString& help, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Without a parent there is no screen ratio to ask for, so the symbol is drawn at 1.
    label->setPixmap(platform::ui::symbolPixmap(symbol, size, color, parent ? parent->devicePixelRatioF() : 1));
    label->setToolTip(help);
    label->setAccessibleName(help);
    label->setObjectName(symbol);
    return label;
}

SiteBadge::SiteBadge(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setFont(captionTwo(*this));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The paddings of 7 and 3 must match those in paintEvent(). A text with an advance of 40 gets a
// width of 40 + 1 + 14 = 55.
QSize SiteBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // A pixel of slack: the advance is rounded, the drawn text is not.
    return {metrics.horizontalAdvance(text_) + 1 + 2 * 7, metrics.height() + 2 * 3};
}

void SiteBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(primary(*this, 0.06));
    const QRectF box(rect());
    // Half the height as corner radius turns the box into a capsule.
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(secondary(*this));
    p.setFont(font());
    const QRectF inner = box.adjusted(7, 3, -7, -3);
    // The text area is widened by one pixel on each side and the elision limit by the same two, so
    // rounding does not shorten a text that fits. For the width of 55 the inner box is 41 and both
    // the area and the limit are 43.
    p.drawText(inner.adjusted(-1, 0, 1, 0), Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(font()).elidedText(text_, Qt::ElideRight, int(inner.width()) + 2));
}

// Reads the site's state once, at construction; a later change needs a new widget. A site that is
// neither linked nor secured gives an empty row.
SiteStatusIcons::SiteStatusIcons(const TessikSite& site, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->setAlignment(Qt::AlignVCenter);
    // As wide as its icons, wherever it is placed.
    row->setSizeConstraint(QLayout::SetFixedSize);
    const QColor colour = secondary(*this);
    if (site.isLinked())
        row->addWidget(symbolLabel(QStringLiteral("link"), 12, colour, QStringLiteral("This site is linked"), this));
    if (!site.secured().isEmpty())
        row->addWidget(symbolLabel(QStringLiteral("lock"), 12, colour, QStringLiteral("This site is secured"), this));
}

// The size is fixed here from the same paddings that paintEvent() draws with, so both must change
// together. The compact form is a 22 by 22 square around the 10-wide spinner; the full form adds a
// gap of 5 and the measured text.
AgentActivityBadge::AgentActivityBadge(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    setToolTip(QStringLiteral("Agent running"));
    setAccessibleName(QStringLiteral("Agent running"));
    setFont(captionTwo(*this, QFont::Medium));
    if (compact) {
        setFixedSize(6 + 10 + 6, 6 + 10 + 6);
        return;
    }
    const QFontMetrics metrics(font());
    setFixedSize(8 + 10 + 5 + metrics.horizontalAdvance(QStringLiteral("Agent running")) + 8,
                 4 + std::max(10, metrics.height()) + 4);
}

void AgentActivityBadge::showEvent(QShowEvent*) {
    // Same guard as in the spinner: one timer at a time, however often show events come.
    if (!timer_) timer_ = startTimer(120);
}

void AgentActivityBadge::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void AgentActivityBadge::timerEvent(QTimerEvent*) {
    phase_ = (phase_ + 1) % 8;
    update();
}

void AgentActivityBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The regular material: the window colour, slightly see-through, in a capsule.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.92f);
    p.setPen(QPen(primary(*this, 0.08), 1));
    p.setBrush(material);
    // The half-pixel inset centres the outline, one wide, on the edge pixels; without it half of
    // the line would fall outside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const double inset = compact_ ? 6 : 8;
    // The indicator at 0.62 of its 10-point frame.
    const QPointF centre(inset + 5, height() / 2.0);
    drawSpinner(p, centre, 5, phase_, secondary(*this));
    if (compact_) return;
    p.setPen(secondary(*this));
    p.setFont(font());
    // In the full form the text starts at 8 + 10 + 5 = 23. The rectangle reaches past the right
    // edge, which does no harm because the text is left-aligned and the constructor reserved its
    // width.
    p.drawText(QRectF(inset + 10 + 5, 0, width(), height()), Qt::AlignVCenter, QStringLiteral("Agent running"));
}

// Matches the exact driver names; an empty result tells showDriver() to use the general driver
// icon instead.
QString SiteRuntimeLogo::runtimeForDriver(const QString& driverName) {
    if (driverName == QLatin1String("Rust")) return QStringLiteral("rust");
    if (driverName == QLatin1String("Go")) return QStringLiteral("go");
    if (driverName == QLatin1String("JavaScript")) return QStringLiteral("node");
    return {};
}

SiteRuntimeLogo::SiteRuntimeLogo(const QString& runtime, int size, QWidget* parent) : QLabel(parent) {
    static const QHash<QString, QString> assets{{QStringLiteral("rust"), QStringLiteral("RustIcon")},
                                                {QStringLiteral("go"), QStringLiteral("GoIcon")},
                                                {QStringLiteral("node"), QStringLiteral("NodeIcon")}};
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1;
    QPixmap logo = assetPixmap(assets.value(runtime), size, ratio);
    // If no logo could be loaded, curly braces take its place so that the label is not blank.
    if (logo.isNull())
        logo = platform::ui::symbolPixmap(QStringLiteral("curlybraces"), size, palette().color(QPalette::WindowText),
                                          ratio);
    setPixmap(logo);
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setObjectName(QStringLiteral("runtime-") + runtime);
}

StaticSiteThumbnailView::StaticSiteThumbnailView(QWidget* parent) : QWidget(parent) {
    auto* column = thumbnailColumn(this);
    column->addWidget(imageLabel(assetPixmap(QStringLiteral("QuandorIcon"), 42, devicePixelRatioF()),
                                 QStringLiteral("QuandorIcon"), this),
                      0, Qt::AlignHCenter);
    column->addWidget(captionLabel(QStringLiteral("Quandor"), this), 0, Qt::AlignHCenter);
}

// Only stores the site and shows a spinner; the lookup waits for the first show event, so a
// thumbnail that is never shown costs no driver query.
SiteDriverThumbnailView::SiteDriverThumbnailView(std::shared_ptr<TessikSite> site, QWidget* parent)
    : QWidget(parent), site_(std::move(site)) {
    auto* column = thumbnailColumn(this);
    content_ = new ProgressSpinner(this);
    column->addWidget(content_, 0, Qt::AlignHCenter);
}

void SiteDriverThumbnailView::showEvent(QShowEvent*) {
    // asked_ covers the time while the answer is pending: hiding and showing the view again then
    // must not queue a second lookup.
    if (!loading_ || asked_) return;
    asked_ = true;
    // The tool may run to tell the driver: never on the main thread.
    platform::dispatch::globalAsync([site = site_, view = QPointer<SiteDriverThumbnailView>(this)] {
        // The captured shared pointer keeps the site alive even if the view goes away during the
        // lookup.
        const QString driver = site->driver();
        platform::dispatch::mainAsync([view, driver] {
            // The view may have been destroyed in the meantime. The guarded pointer is checked
            // only here, on the main thread, where widgets are also deleted.
            if (!view) return;
            view->driver_ = driver;
            view->loading_ = false;
            view->showDriver();
            // Emitted last, so that listeners find the icon and caption already in place.
            emit view->driverLoaded(driver);
        });
    });
}

// Replaces the spinner with the result. Deleting the widget also takes it out of the layout, and
// the cast relies on thumbnailColumn() having installed a QVBoxLayout.
void SiteDriverThumbnailView::showDriver() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    delete content_;
    content_ = nullptr;
    const qreal ratio = devicePixelRatioF();
    QWidget* icon = nullptr;
    if (const QString runtime = SiteRuntimeLogo::runtimeForDriver(driver_); !runtime.isEmpty()) {
        icon = new SiteRuntimeLogo(runtime, 42, this);
    } else {
        // An empty driver name comes through here too and gets an icon but no caption. Unlike the
        // runtime logo, an asset that cannot be read has no fallback here and leaves an empty
        // square.
        const DriverIcon lookup = driverIcon(driver_);
        const QPixmap pixmap = lookup.kind == DriverIcon::Kind::asset
                                   ? assetPixmap(lookup.name, 42, ratio)
                                   : platform::ui::symbolPixmap(lookup.name, 42, secondary(*this), ratio);
        icon = imageLabel(pixmap, lookup.name, this);
    }
    column->addWidget(icon, 0, Qt::AlignHCenter);
    if (!driver_.isEmpty()) {
        column->addWidget(captionLabel(driverDisplayName(driver_), this), 0, Qt::AlignHCenter);
    }
}

}  // namespace plix
