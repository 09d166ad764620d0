/*
 * Shows titled cards, a picture above a caption, and lays them out into tour pages. What a card
 * pictures is settled once, in the view's constructor; painting and resizing then follow that
 * decision and share one split of the height between pictureRect and captionHeight. The mosaic and
 * cards pages start from the same row helper and move their cards into the views, while the
 * welcome page is a centred column of its own.
 */
#include "app/onboarding/pieces/WhatsNewCard.h"

#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TemplateImage.h"

namespace plix {

namespace {

// A vector file wins when both kinds exist. An empty name, or one without a file, gives an empty
// path, which whatsNewPicture takes as no artwork.
QString artworkPath(const QString& name) {
    for (const char* extension : {".svg", ".png"}) {
        QString path = Paths::resourcesDir() + "/onboarding/whatsnew/" + name + extension;
        if (!name.isEmpty() && QFileInfo::exists(path)) return path;
    }
    return {};
}

// The caption row's margins of 12 around the icon tile of 26, 50 in all; change it together with
// those numbers.
constexpr int captionHeight = 12 + 26 + 12;

}  // namespace

// An image wins over a mock, and a mock over the symbol. The caller says whether the image really
// loaded, so a missing or unreadable file falls back to the next kind.
WhatsNewCard::Picture WhatsNewCard::picture(bool hasImage) const {
    if (hasImage) return Picture::image;
    return mock ? Picture::mock : Picture::symbol;
}

QImage whatsNewPicture(const QString& imageName) {
    const QString path = artworkPath(imageName);
    if (path.isEmpty()) return {};
    if (!path.endsWith(".svg")) return QImage(path);
    QSvgRenderer svg(path);
    if (!svg.isValid()) return {};
    // Twice the SVG's own size keeps it sharper when enlarged: 300 x 200 becomes 600 x 400. The
    // fill is needed because a new QImage starts with undefined pixels.
    QImage image(svg.defaultSize() * 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    return image;
}

WhatsNewCardView::WhatsNewCardView(WhatsNewCard card, QWidget* parent) : QWidget(parent), card_(std::move(card)) {
    image_ = whatsNewPicture(card_.imageName);
    shown_ = card_.picture(!image_.isNull());
    if (shown_ == WhatsNewCard::Picture::mock) {
        // The factory runs once per view and must return a widget, as the result is used
        // unchecked; setParent hands its ownership to this view.
        mock_ = card_.mock();
        mock_->setParent(this);
    }
    const qreal ratio = devicePixelRatioF();
    if (card_.captionUsesAsset()) {
        captionIcon_ =
            platform::ui::templateImage(artworkPath(card_.iconAssetName.value_or(QString())), 14, card_.color, ratio);
    } else {
        captionIcon_ = platform::ui::symbolPixmap(card_.systemName, 12, card_.color, ratio);
    }
    caption_ = new QWidget(this);
    auto* row = new QHBoxLayout(caption_);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    class IconTile : public QWidget {
    public:
        IconTile(const QPixmap& icon, QColor color, QWidget* parent) : QWidget(parent), icon_(icon), color_(color) {
            setFixedSize(26, 26);
        }
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(onboardingInk(0.12, color_));
            painter.drawRoundedRect(QRectF(rect()), 7, 7);
            // Centring needs the size in widget units: an icon of 14 has 28 pixels at ratio 2 but
            // still starts at (26 - 14) / 2 = 6.
            const QSizeF size = icon_.deviceIndependentSize();
            painter.drawPixmap(QPointF((26 - size.width()) / 2, (26 - size.height()) / 2), icon_);
        }
        QPixmap icon_;
        QColor color_;
    };
    row->addWidget(new IconTile(captionIcon_, card_.color, caption_));
    row->addWidget(onboardingLabel(card_.title, 14, QFont::DemiBold, Qt::black, false, caption_));
    row->addStretch(1);
    caption_->setFixedHeight(captionHeight);
    // The effect works from what the widget and its children paint, so the shadow follows the
    // rounded corners.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(onboardingInk(0.07));
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The extra 1 is the separator line: a height of 300 gives a picture of 249, the line at row 249
// and the caption from row 250. A very low view gets 0, not a negative height.
QRect WhatsNewCardView::pictureRect() const { return QRect(0, 0, width(), std::max(0, height() - captionHeight - 1)); }

void WhatsNewCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    caption_->setGeometry(0, height() - captionHeight, width(), captionHeight);
    // The mock's preferred size is cut to the picture, width and height separately, then centred;
    // without a valid hint it fills the area. A hint of 240 x 80 in a picture of 210 x 90 becomes
    // 210 x 80 at (0, 5).
    if (mock_) {
        const QSize size =
            mock_->sizeHint().isValid() ? mock_->sizeHint().boundedTo(pictureRect().size()) : pictureRect().size();
        mock_->setGeometry(
            QRect(QPoint(0, 0), size).translated(pictureRect().center() - QRect(QPoint(0, 0), size).center()));
    }
}

// The clip is the whole card, not the picture area, so an image taller than that area runs on
// downwards; the white caption band has to be painted after it to cover the excess. The caption's
// icon and title are child widgets, which Qt paints on top of all this.
void WhatsNewCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.setClipPath(shape);
    const QRect picture = pictureRect();
    if (shown_ == WhatsNewCard::Picture::image) {
        // Fills the area, its aspect kept, centred and cut to the area.
        const QSizeF drawn = QSizeF(image_.size()).scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
        // QRect::center() is a whole pixel index: for a width of 621 it is 310, and 0.5 more gives
        // the true middle. A 600 x 400 image over 620 x 249 is drawn at about 620 x 413.
        painter.drawImage(QRectF(QPointF(picture.center().x() + 0.5 - drawn.width() / 2,
                                         picture.center().y() + 0.5 - drawn.height() / 2),
                                 drawn),
                          image_);
    } else {
        QLinearGradient fill(0, 0, 0, picture.height());
        fill.setColorAt(0, onboardingInk(0.1, card_.color));
        fill.setColorAt(1, onboardingInk(0.03, card_.color));
        painter.fillRect(picture, fill);
        if (shown_ == WhatsNewCard::Picture::symbol) {
            const QPixmap symbol =
                platform::ui::symbolPixmap(card_.systemName, 40, onboardingInk(0.35, card_.color), devicePixelRatioF());
            painter.drawPixmap(QPointF(picture.center().x() + 0.5 - 20, picture.center().y() + 0.5 - 20), symbol);
        }
    }
    painter.fillRect(QRect(0, picture.bottom() + 1, width(), 1), onboardingInk(0.07));
    painter.fillRect(QRect(0, height() - captionHeight, width(), captionHeight), Qt::white);
    painter.setClipping(false);
    painter.setPen(QPen(onboardingInk(0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

namespace {

// The text column beside the cards and the 90-point margins every card page has.
QHBoxLayout* cardPageRow(QWidget* page) {
    // Makes the row the page's layout and adds the leading stretch. The caller must add an equal
    // stretch after its last item, or the content won't be centred.
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(90, 0, 90, 0);
    outer->setSpacing(70);
    outer->addStretch(1);
    return outer;
}

}  // namespace

WhatsNewMosaicView::WhatsNewMosaicView(const QString& badge, const QString& title, const QString& description,
                                       WhatsNewCard main, WhatsNewCard sideTop, WhatsNewCard sideBottom,
                                       WhatsNewCard bottom, QWidget* parent)
    : QWidget(parent) {
    auto* row = cardPageRow(this);
    row->addWidget(new WhatsNewStepHeader(badge, title, description, 360, this), 0, Qt::AlignVCenter);
    auto* cards = new QWidget(this);
    cards->setMaximumWidth(620);
    cards->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    auto* mainView = new WhatsNewCardView(std::move(main), cards);
    mainView->setFixedHeight(300);
    top->addWidget(mainView, 1);
    auto* sideBox = new QWidget(cards);
    // As high as the main card, so its two cards get (300 - 18) / 2 = 141 each and the edges line
    // up.
    sideBox->setFixedSize(210, 300);
    auto* side = new QVBoxLayout(sideBox);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(18);
    side->addWidget(new WhatsNewCardView(std::move(sideTop), sideBox), 1);
    side->addWidget(new WhatsNewCardView(std::move(sideBottom), sideBox), 1);
    top->addWidget(sideBox);
    column->addLayout(top);
    auto* bottomView = new WhatsNewCardView(std::move(bottom), cards);
    bottomView->setFixedHeight(230);
    column->addWidget(bottomView);
    // The cards take all the width there is up to their 620; what is left centres the row.
    row->addWidget(cards, 1000, Qt::AlignVCenter);
    row->addStretch(1);
}

WhatsNewCardsView::WhatsNewCardsView(const QString& badge, const QString& title, const QString& description,
                                     WhatsNewCard hero, QList<WhatsNewCard> cards, std::function<QWidget*()> accessory,
                                     QWidget* parent)
    : QWidget(parent) {
    auto* row = cardPageRow(this);
    QWidget* text = stepHeaderColumn(this, badge, title, description);
    // The optional accessory is built here and goes below what the header column already holds.
    // The cast relies on that column using a QVBoxLayout, whose addWidget takes an alignment.
    if (accessory) static_cast<QVBoxLayout*>(text->layout())->addWidget(accessory(), 0, Qt::AlignLeft);
    row->addWidget(text, 0, Qt::AlignVCenter);
    auto* grid = new QWidget(this);
    grid->setMaximumWidth(620);
    grid->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(grid);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* heroView = new WhatsNewCardView(std::move(hero), grid);
    heroView->setFixedHeight(270);
    column->addWidget(heroView);
    auto* cardRow = new QHBoxLayout;
    cardRow->setSpacing(18);
    // cards is the constructor's own copy, so its elements can be moved out. Equal stretches share
    // the row: three cards in 620 get (620 - 36) / 3, about 195 each. row_ keeps the views in list
    // order, while the widget tree owns them.
    for (WhatsNewCard& card : cards) {
        auto* view = new WhatsNewCardView(std::move(card), grid);
        view->setFixedHeight(190);
        view->setMinimumWidth(0);
        cardRow->addWidget(view, 1);
        row_.append(view);
    }
    column->addLayout(cardRow);
    row->addWidget(grid, 1000, Qt::AlignVCenter);
    row->addStretch(1);
}

WhatsNewWelcomeView::WhatsNewWelcomeView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    hero_ = new GemSmokeHeroView(this);
    column->addWidget(hero_, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(new WhatsNewBadge(QStringLiteral("What's New"), this), 0, Qt::AlignHCenter);
    column->addSpacing(22);
    column->addWidget(
        onboardingLabel(QStringLiteral("Welcome to the new Plix"), 48, QFont::DemiBold, Qt::black, false, this), 0,
        Qt::AlignHCenter);
    column->addSpacing(14);
    auto* body = onboardingLabel(QString(), 20, QFont::Light, onboardingBodyGrey, true, this);
    body->setTextFormat(Qt::RichText);
    body->setAlignment(Qt::AlignHCenter);
    // The line height needs rich text, so the sentence is escaped before it enters the markup. No
    // digit follows the % of 130%, so arg() replaces just %1.
    body->setText(
        QStringLiteral("<div align=\"center\" style=\"line-height: 130%\">%1</div>")
            .arg(QStringLiteral(
                     "The biggest update to Plix since the introduction of services \u2013 and it's all free. "
                     "Build Quandor applications with coding agents and deploy them directly to Quandor "
                     "Cloud. Here's a quick tour of what's new.")
                     .toHtmlEscaped()));
    body->setContentsMargins(50, 0, 50, 0);
    // At most 780 wide with its margins, as tall as its lines need.
    body->setFixedWidth(780);
    // Measured once text and margins are set, since both decide the wrapping: 780 less 50 on both
    // sides leaves 680 for the lines. Changing the text later means measuring again.
    body->setMinimumHeight(body->heightForWidth(780));
    column->addWidget(body, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

}  // namespace plix
