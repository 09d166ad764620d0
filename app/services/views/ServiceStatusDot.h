#pragma once
// The state of a service as a small coloured dot, or as a symbol when the user asked to tell states apart without
// colour. Two looks: the compact list of the tray popup, and the rows of the Services settings page.
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "app/services/Service.h"

namespace plix {

class ServiceStatusDot : public QWidget {
    Q_OBJECT
public:
    enum class Look {
        // The compact list: a 10-point dot; "checkmark.circle" or "x.circle" in the text colour; a failed service
        // red, "exclamationmark.triangle".
        list,
        // The settings rows: a 9-point dot; a green "checkmark.circle.fill" or a secondary "x.circle".
        card,
    };
    ServiceStatusDot(std::optional<ServiceStatus> status, bool differentiateWithoutColor, Look look = Look::card,
                     QWidget* parent = nullptr);

    void setStatus(std::optional<ServiceStatus> status);
    std::optional<ServiceStatus> status() const { return status_; }
    // What is drawn: the symbol's name, or empty for a dot; and the colour of either.
    QString symbol() const;
    QColor color() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ServiceStatus> status_;
    const bool differentiateWithoutColor_;
    const Look look_;
};

// The dot bound to a live service: it follows the service's status as it changes.
class ObservedServiceStatusDot : public ServiceStatusDot {
    Q_OBJECT
public:
    ObservedServiceStatusDot(Service* service, bool differentiateWithoutColor, Look look = Look::card,
                             QWidget* parent = nullptr);

private:
    QPointer<Service> service_;
};

}  // namespace plix
