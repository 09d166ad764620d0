#pragma once
// The create sheet's two choosing steps: a five-segment category picker, and a sideways row of service cards with
// page arrows, edge fades and a loading and an empty state; plus the logo of a service type both steps share.
#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/services/AvailableService.h"

class QLabel;
class QPropertyAnimation;
class QToolButton;

namespace plix {

class ServiceCardRowFade;

// "Database", "Cache & Queue", "Broadcasting", "Search", "Storage".
QString categoryTitle(AvailableServiceCategory category);

// The paging arithmetic of the card row, apart from any widget. Positions are in the row's own coordinates: at
// rest at the start the strip of cards begins at x = 20, the content margin.
namespace serviceCardPaging {
inline constexpr double cardWidth = 122;
inline constexpr double cardSpacing = 10;
inline constexpr double margin = 20;
inline constexpr double cardStride = cardWidth + cardSpacing;

// Cards lie beyond the leading edge (a scroll of a point or less does not count).
bool hiddenOnLeadingSide(double contentMinX);
// Cards lie beyond the trailing edge.
bool hiddenOnTrailingSide(double contentMaxX, double viewportWidth);
// Cards a page holds: at least 1.
int pageSize(double viewportWidth);
// The index of the card at the leading edge: at least 0.
int currentIndex(double contentMinX);
// The index one page back or forward, within [0, count - 1]; none when there are no cards.
std::optional<int> pageTarget(double contentMinX, double viewportWidth, int count, bool forward);
// The width of the content strip for count cards, margins included.
double contentWidth(int count);

struct FadeStop {
    double position;
    double opacity;
    bool operator==(const FadeStop&) const = default;
};
// The four stops of the mask: 0 hides the cards, 1 shows them.
QList<FadeStop> edgeFadeStops(double viewportWidth, bool hiddenLeading, bool hiddenTrailing);
}  // namespace serviceCardPaging

// The logo of a service type, fitted into whatever size it is given; unknown types show the "shippingbox" symbol.
class ServiceLogoView : public QWidget {
    Q_OBJECT
public:
    explicit ServiceLogoView(const QString& type, QWidget* parent = nullptr);
    void setType(const QString& type);
    QString type() const { return type_; }

    // The image asset of a type ("MariaDBLogo"); empty for a type without one.
    static QString logoAssetName(const QString& type);
    // The scale the logo is drawn at about its centre (1.0 for types without an entry).
    static double logoScale(const QString& type);
    // Our own artwork of an asset (SVG); empty for an unknown name.
    static QByteArray logoArtwork(const QString& assetName);
    // Where the logo is drawn inside bounds: the artwork fitted keeping its aspect ratio, then scaled. Empty for
    // a type without a logo.
    static QRectF logoRect(const QString& type, const QRectF& bounds);

    QSize sizeHint() const override { return {40, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString type_;
};

// The content of one card: the logo, the label and the display version.
class ServiceCardLabel : public QWidget {
    Q_OBJECT
public:
    explicit ServiceCardLabel(const AvailableService& service, QWidget* parent = nullptr);
    QString title() const;
    QString versionText() const;
    ServiceLogoView* logo() const { return logo_; }

private:
    ServiceLogoView* logo_;
    QLabel* title_;
    QLabel* version_;
};

// One card: a button drawing its label in the normal, hovered, pressed, selected and disabled looks.
class ServiceCard : public QAbstractButton {
    Q_OBJECT
public:
    ServiceCard(const AvailableService& service, QWidget* parent = nullptr);
    QString type() const { return type_; }
    ServiceCardLabel* label() const { return label_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isHovered() const { return hovered_; }

    struct Look {
        QColor baseTop, baseBottom;
        std::optional<std::pair<QColor, QColor>> tint;
        QColor highlight;
        QColor border;
        double borderWidth;
        QColor shadow;
        double shadowRadius, shadowOffset;
        bool checkMark;
        double opacity;
        double scale;
    };
    // The layers of a card in a state; accent is the selection colour.
    static Look look(bool dark, bool selected, bool hovered, bool pressed, bool enabled, const QColor& accent);

    QSize sizeHint() const override { return {122, 108}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString type_;
    ServiceCardLabel* label_;
    bool selected_ = false;
    bool hovered_ = false;
};

// Five equal segments with one sliding marker under the selected one; writes the selection only on a click.
class CategoryPicker : public QWidget {
    Q_OBJECT
public:
    explicit CategoryPicker(AvailableServiceCategory selection, QWidget* parent = nullptr);
    AvailableServiceCategory selection() const { return selection_; }
    // From the host's binding: moves the marker, emits nothing.
    void setSelection(AvailableServiceCategory selection);
    // The frame of a segment and of the marker where it rests.
    QRectF segmentRect(int index) const;
    QRectF markerRect() const { return segmentRectAt(markerPosition_); }

    QSize sizeHint() const override { return {460, 28}; }
    QSize minimumSizeHint() const override { return {200, 28}; }

signals:
    // The user chose a segment.
    void selected(AvailableServiceCategory category);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF segmentRectAt(double position) const;
    void select(AvailableServiceCategory category);
    void moveMarker(bool animated);

    AvailableServiceCategory selection_;
    // The marker's place in segments, fractional while it slides.
    double markerPosition_ = 0;
    QPropertyAnimation* markerAnimation_;
    Q_PROPERTY(double markerPosition READ markerPosition WRITE setMarkerPosition)
    double markerPosition() const { return markerPosition_; }
    void setMarkerPosition(double position) {
        markerPosition_ = position;
        update();
    }
};

// A sideways row of cards, one per entry in the order given; onSelect gets the clicked entry, the row never
// changes the host's selection itself.
class ServiceCardRow : public QWidget {
    Q_OBJECT
public:
    explicit ServiceCardRow(std::function<void(AvailableService*)> onSelect, QWidget* parent = nullptr);

    // The entries; a list of other types brings the selected card (or else the first) to the leading edge.
    void setServices(const QList<AvailableService*>& services);
    void setSelection(const AvailableService* selection);
    void setLoading(bool loading);

    QList<ServiceCard*> cards() const { return cards_; }
    // The empty state's text when no cards show, else empty.
    QString emptyText() const;
    bool showsSpinner() const;
    std::optional<QString> leadingType() const { return leadingType_; }
    // Scrolls that card to the leading margin (as the scroll position binding does).
    void setLeadingType(const std::optional<QString>& type, bool animated = false);
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    bool hiddenOnLeadingSide() const;
    bool hiddenOnTrailingSide() const;
    QScrollArea* scrollArea() const { return scroll_; }
    // One page back or forward.
    void scrollByPage(bool forward);
    double viewportWidth() const;

    QSize sizeHint() const override { return {600, 148}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    // The entry of the list given last with that type; none when it is gone.
    AvailableService* serviceOfType(const QString& type) const;
    void syncLeadingType();
    void updateEdges();
    double contentMinX() const;

    std::function<void(AvailableService*)> onSelect_;
    QList<QPointer<AvailableService>> services_;
    QString selectionType_;
    bool loading_ = false;
    std::optional<QString> leadingType_;
    QScrollArea* scroll_;
    QWidget* strip_;
    QWidget* empty_;
    QWidget* spinner_;
    QLabel* emptyLabel_;
    QToolButton* previous_;
    QToolButton* next_;
    ServiceCardRowFade* fade_;
    QPropertyAnimation* scrollAnimation_;
    QList<ServiceCard*> cards_;
};

}  // namespace plix
