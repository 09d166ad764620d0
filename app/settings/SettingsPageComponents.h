#pragma once
// The pieces every settings page is made of: the intro card at the top, grouped section panels, rows of label
// and control (plain or disclosing more below) and the divider between rows.
#include <QColor>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace plix {

// Sizes are in points, drawn one pixel per point.
QFont settingsFont(const QFont& base, qreal points, QFont::Weight weight = QFont::Normal);
// An artwork of ours (resources/settings) as a white template image; null when there is none of that name.
QPixmap settingsArtwork(const QString& name, int size);
// Paints the shared panel surface (faint fill, 1 pt grey border at 0.2, corner radius 10) over the widget.
void paintSettingsPanelSurface(QWidget* widget);

class SettingsIntroCard : public QWidget {
    Q_OBJECT
public:
    SettingsIntroCard(const QString& title, const QString& description, const std::optional<QString>& assetName,
                      const std::optional<QString>& systemImage, const QList<QColor>& gradientColors,
                      QWidget* parent = nullptr);
    // The icon drawn in the tile; null when neither the asset nor the symbol exists.
    const QPixmap& icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> gradient_;
    QPixmap icon_;
    QWidget* tile_;
};

class SettingsSectionPanel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSectionPanel(const QList<QWidget*>& content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SettingsHorizontalRow : public QWidget {
    Q_OBJECT
public:
    SettingsHorizontalRow(QWidget* label, const std::optional<QString>& helpText, QWidget* content,
                          QWidget* parent = nullptr);
    QLabel* helpLabel() const { return help_; }

private:
    QLabel* help_ = nullptr;
};

class SettingsDisclosureRow : public QWidget {
    Q_OBJECT
public:
    SettingsDisclosureRow(QWidget* label, const std::optional<QString>& helpText, QWidget* content,
                          QWidget* expandedContent, bool isExpanded = false, QWidget* parent = nullptr);
    bool isExpanded() const { return expanded_; }
    QString chevronSymbol() const {
        return expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
    }
    void toggle();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    bool expanded_;
    QLabel* chevron_;
    QWidget* button_;
    QWidget* expandedPart_;
};

// A filled, rounded button with white text, a little lighter under the pointer and smaller while pressed.
class CustomButton : public QPushButton {
    Q_OBJECT
public:
    CustomButton(const QString& text, QColor background, QWidget* parent = nullptr);
};

class SettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace plix
