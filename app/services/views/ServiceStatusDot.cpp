/*
 * Draws a service's state as a filled dot or a tinted symbol. The look and the colour-free choice
 * are fixed at construction, so only the status changes later, through setStatus. On each paint,
 * symbol() decides the form and color() the tint, both from the same three values. The observed
 * variant feeds the service's status signal into setStatus.
 */
#include "app/services/views/ServiceStatusDot.h"

#include <QPainter>

#include "platform/ui/Symbols.h"

namespace plix {

namespace {
const QColor green(0x34, 0xc7, 0x59);
const QColor red(0xff, 0x3b, 0x30);
}  // namespace

ServiceStatusDot::ServiceStatusDot(std::optional<ServiceStatus> status, bool differentiateWithoutColor, Look look,
                                   QWidget* parent)
    : QWidget(parent), status_(status), differentiateWithoutColor_(differentiateWithoutColor), look_(look) {
    // Fixed in both directions, so a layout keeps the widget at sizeHint() and does not stretch
    // it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ServiceStatusDot::setStatus(std::optional<ServiceStatus> status) {
    // An unchanged status causes no repaint. A changed one needs only update(), because sizeHint()
    // does not depend on the status.
    if (status_ == status) return;
    status_ = status;
    update();
}

QString ServiceStatusDot::symbol() const {
    if (!differentiateWithoutColor_) return {};
    // An empty status compares unequal to active, so a record with no running object is drawn like
    // an inactive service.
    const bool active = status_ == ServiceStatus::active;
    // In the list of the tray's popup a service that failed is not one that was stopped: it says so in either form.
    if (status_ == ServiceStatus::error && look_ == Look::list) return QStringLiteral("exclamationmark.triangle");
    if (look_ == Look::list) return active ? QStringLiteral("checkmark.circle") : QStringLiteral("x.circle");
    return active ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("x.circle");
}

QColor ServiceStatusDot::color() const {
    const bool active = status_ == ServiceStatus::active;
    const QColor text = palette().color(QPalette::WindowText);
    // Tested before the colour-free branch, so a failed service in the list look is red as a dot
    // and as a symbol alike. In the card look an error falls through and gets the inactive colour.
    if (status_ == ServiceStatus::error && look_ == Look::list) return red;
    if (differentiateWithoutColor_) {
        if (look_ == Look::list) return text;
        return active ? green : palette().color(QPalette::PlaceholderText);
    }
    if (active) return green;
    QColor faint = text;
    faint.setAlphaF(0.2);
    return faint;
}

QSize ServiceStatusDot::sizeHint() const {
    if (differentiateWithoutColor_) return {14, 14};
    const int side = look_ == Look::list ? 10 : 9;
    return {side, side};
}

void ServiceStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString name = symbol();
    if (!name.isEmpty()) {
        const QPixmap pixmap = platform::ui::symbolPixmap(name, 12, color(), devicePixelRatioF());
        // Centres the 12-point symbol: at the hinted 14 points the offset is (14 - 12) / 2 = 1 on
        // each axis.
        painter.drawPixmap(QPoint((width() - 12) / 2, (height() - 12) / 2), pixmap);
        return;
    }
    const int side = look_ == Look::list ? 10 : 9;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

ObservedServiceStatusDot::ObservedServiceStatusDot(Service* service, bool differentiateWithoutColor, Look look,
                                                   QWidget* parent)
    : ServiceStatusDot(service ? std::optional(service->status()) : std::nullopt, differentiateWithoutColor, look,
                       parent),
      service_(service) {
    // The base class has already taken the current status, so the signal has to deliver later
    // changes only. A null service leaves the status empty and connects nothing.
    if (service) connect(service, &Service::statusChanged, this, [this](ServiceStatus status) { setStatus(status); });
}

}  // namespace plix
