#pragma once
// The illustrated tiles of the What's New pages, their two page layouts (mosaic and hero with a row of cards) and
// the welcome page.
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace plix {

class GemSmokeHeroView;

struct WhatsNewCard {
    QUuid id = QUuid::createUuid();
    QString imageName;  // a picture of ours: resources/onboarding/whatsnew/<name>.svg or .png
    QString systemName;  // the symbol of the caption and of the fallback
    std::optional<QString> iconAssetName;  // a template image for the caption in place of the symbol
    QColor color;
    QString title;
    std::function<QWidget*()> mock;  // the animated illustration drawn when the picture is missing

    enum class Picture { image, mock, symbol };
    // What the picture area shows, given whether the picture exists.
    Picture picture(bool hasImage) const;
    bool captionUsesAsset() const { return iconAssetName && !iconAssetName->isEmpty(); }
};

// The picture of that name among our resources; null when there is none.
QImage whatsNewPicture(const QString& imageName);

class WhatsNewCardView : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewCardView(WhatsNewCard card, QWidget* parent = nullptr);
    const WhatsNewCard& card() const { return card_; }
    WhatsNewCard::Picture shownPicture() const { return shown_; }
    QWidget* mockView() const { return mock_; }
    // The caption's icon as drawn (the asset tinted, or the symbol).
    const QPixmap& captionIcon() const { return captionIcon_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect pictureRect() const;

    WhatsNewCard card_;
    QImage image_;
    WhatsNewCard::Picture shown_;
    QWidget* mock_ = nullptr;
    QPixmap captionIcon_;
    QWidget* caption_;
};

class WhatsNewMosaicView : public QWidget {
    Q_OBJECT
public:
    WhatsNewMosaicView(const QString& badge, const QString& title, const QString& description, WhatsNewCard main,
                       WhatsNewCard sideTop, WhatsNewCard sideBottom, WhatsNewCard bottom, QWidget* parent = nullptr);
};

class WhatsNewCardsView : public QWidget {
    Q_OBJECT
public:
    WhatsNewCardsView(const QString& badge, const QString& title, const QString& description, WhatsNewCard hero,
                      QList<WhatsNewCard> cards, std::function<QWidget*()> accessory, QWidget* parent = nullptr);
    QList<WhatsNewCardView*> rowCards() const { return row_; }

private:
    QList<WhatsNewCardView*> row_;
};

class WhatsNewWelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewWelcomeView(QWidget* parent = nullptr);
    GemSmokeHeroView* hero() const { return hero_; }

private:
    GemSmokeHeroView* hero_;
};

}  // namespace plix
