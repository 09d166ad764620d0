#pragma once
// The bar above the log table: a chip for all levels, one per level of the file with its count, one per hidden
// message pattern, and the "Group" toggle. Every state is the model's; the bar only reads and assigns it.
#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/logs/LogRecords.h"

class QHBoxLayout;
class QPainter;

namespace plix {

class LogViewerViewModel;

// The sum of every level's count.
int totalCount(const QList<LevelCount>& counts);
// The set with the level taken out when present, else added.
QSet<QString> toggledLevels(const QSet<QString>& selected, const QString& level);

// A capsule button painted from its inputs; the capsule takes the clicks.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    struct Item {
        enum class Kind { dot, symbol, text } kind = Kind::text;
        QString text;
        QFont font;
        QColor color;
        bool struckThrough = false;
        int maxWidth = 0;  // 0: the text's own width
        int size = 0;  // dot or symbol size
    };
    virtual QList<Item> items() const = 0;
    virtual QColor fill() const = 0;
    virtual QColor border() const { return Qt::transparent; }
    int spacing_ = 5;

    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent*) override;

private:
    int itemWidth(const Item& item) const;
};

class LevelFilterChip : public CapsuleButton {
    Q_OBJECT
public:
    LevelFilterChip(QString title, int count, std::optional<QColor> color, bool isActive, std::function<void()> action,
                    QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    int count() const { return count_; }
    const std::optional<QColor>& color() const { return color_; }
    bool isActive() const { return isActive_; }

protected:
    QList<Item> items() const override;
    QColor fill() const override;
    QColor border() const override;

private:
    QColor tint() const;
    QString title_;
    int count_;
    std::optional<QColor> color_;
    bool isActive_;
};

class ExcludeFilterChip : public CapsuleButton {
    Q_OBJECT
public:
    ExcludeFilterChip(QString pattern, std::function<void()> action, QWidget* parent = nullptr);
    const QString& pattern() const { return pattern_; }

protected:
    QList<Item> items() const override;
    QColor fill() const override;
    QColor border() const override;

private:
    QString pattern_;
};

class GroupToggle : public CapsuleButton {
    Q_OBJECT
public:
    GroupToggle(bool isOn, std::function<void()> action, QWidget* parent = nullptr);
    bool isOn() const { return isOn_; }

protected:
    QList<Item> items() const override;
    QColor fill() const override;
    QColor border() const override;

private:
    bool isOn_;
};

// The level tag of a table row: painted by the table's delegate, so rows cost no widget.
struct LevelBadge {
    QString level;
    QSize sizeHint() const;
    // On a selected row its capsule takes the selection's text colour: the level's own may be the selection's.
    void paint(QPainter& painter, const QRect& cell, const QPalette& palette, bool selected = false) const;
};

class LevelFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit LevelFilterBar(LogViewerViewModel& viewModel, QWidget* parent = nullptr);

    QList<LevelFilterChip*> levelChips() const;
    QList<ExcludeFilterChip*> excludeChips() const;
    GroupToggle* groupToggle() const { return groupToggle_; }

private:
    void refresh();

    LogViewerViewModel& viewModel_;
    QWidget* chips_ = nullptr;
    GroupToggle* groupToggle_ = nullptr;
    QHBoxLayout* layout_;
    // What the chips were last built from.
    struct Shown {
        QList<LevelCount> counts;
        QSet<QString> selected;
        QStringList patterns;
        bool grouping = false;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> shown_;
};

}  // namespace plix
