#include "app/sites/views/SitePreviewView.h"

#include <QPainter>
#include <QPainterPath>

#include "app/sites/SiteTexts.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/SiteViewParts.h"

namespace plix {

SitePreviewView::SitePreviewView(std::shared_ptr<TessikSite> site, Flags flags, double aspectRatio, QWidget* parent)
    : QWidget(parent), site_(std::move(site)), flags_(flags), aspectRatio_(aspectRatio) {
    setObjectName(QStringLiteral("SitePreviewView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

int SitePreviewView::heightForWidth(int width) const { return int(width / aspectRatio_); }

QRect SitePreviewView::pictureRect() const {
    QSize size(width(), int(width() / aspectRatio_));
    if (size.height() > height()) size = QSize(int(height() * aspectRatio_), height());
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void SitePreviewView::paintEvent(QPaintEvent*) {
    const QRect box = pictureRect();
    if (box.isEmpty()) return;
    QPainter p(this);
    p.drawPixmap(box.topLeft(), sitePreviewPixmap(urlWithoutScheme(*site_), box.size(), 0, palette().color(QPalette::Window),
                                                  devicePixelRatioF()));
}

StaticSitePreviewPlaceholderView::StaticSitePreviewPlaceholderView(bool isLoading, QWidget* parent)
    : QWidget(parent), isLoading_(isLoading) {
    setObjectName(QStringLiteral("StaticSitePreviewPlaceholderView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StaticSitePreviewPlaceholderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor ink = palette().color(QPalette::WindowText);
    QColor fill = ink;
    fill.setAlphaF(0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 8, 8);
    QColor line = ink;
    line.setAlphaF(0.08);
    p.setBrush(line);
    const QRectF page = box.adjusted(box.width() * 0.12, box.height() * 0.16, -box.width() * 0.12, -box.height() * 0.16);
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(page.left(), page.top() + i * 16, page.width() * (0.7 - i * 0.15), 7), 3, 3);
    if (!isLoading_) return;
    for (int i = 0; i < 3; ++i) {
        QColor dot = ink;
        dot.setAlphaF(i == phase_ % 3 ? 0.45 : 0.15);
        p.setBrush(dot);
        p.drawEllipse(QPointF(box.center().x() + (i - 1) * 14, box.center().y() + box.height() * 0.18), 4, 4);
    }
}

void StaticSitePreviewPlaceholderView::timerEvent(QTimerEvent*) {
    ++phase_;
    update();
}

void StaticSitePreviewPlaceholderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isLoading_ && !timer_) timer_ = startTimer(300);
}

void StaticSitePreviewPlaceholderView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

}  // namespace plix
