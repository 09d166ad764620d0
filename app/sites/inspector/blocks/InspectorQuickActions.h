#pragma once
// The inspector's row of quick-action tiles: at most four of the actions the user placed in the row, the rest of
// the available ones in a "More" menu, chosen and reordered by the user once for every site (user default
// "inspectorQuickActions", the raw values joined by ","). The caller says which actions a site offers and what
// each one does.
#include <QList>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QMenu;

namespace plix {

enum class InspectorQuickAction { studio, editor, terminal, gondal, database, browser, finder, profiler };

struct InspectorQuickActions {
    static const QList<InspectorQuickAction>& allCases();
    static const QList<InspectorQuickAction>& defaultOrder();
    static QString rawValue(InspectorQuickAction action);
    static std::optional<InspectorQuickAction> fromRawValue(const QString& text);
    static QString title(InspectorQuickAction action);
    static QString systemImage(InspectorQuickAction action);
    static QString helpText(InspectorQuickAction action);
};

class InspectorQuickActionTile;

class InspectorQuickActionRow : public QWidget {
    Q_OBJECT
public:
    using IsAvailable = std::function<bool(InspectorQuickAction)>;
    using Perform = std::function<void(InspectorQuickAction)>;

    static constexpr char defaultsKey[] = "inspectorQuickActions";

    InspectorQuickActionRow(IsAvailable isAvailable, Perform perform, QWidget* parent = nullptr);

    QList<InspectorQuickAction> storedActions() const;
    QList<InspectorQuickAction> visibleActions() const;
    QList<InspectorQuickAction> overflowActions() const;
    void store(const QList<InspectorQuickAction>& actions);
    bool isShown(InspectorQuickAction action) const;
    void setShown(InspectorQuickAction action, bool on);
    // Whether the "Show in Row" toggle of the action can be used.
    bool canToggle(InspectorQuickAction action) const;
    void resetToDefault();
    void move(InspectorQuickAction from, InspectorQuickAction to);

    // The tiles in row order, and the "More" tile (none without overflow).
    QList<InspectorQuickActionTile*> tiles() const;
    QPushButton* moreTile() const { return more_; }
    // The customisation items: "Show in Row" toggles and "Reset to Default".
    void addCustomizeItems(QMenu* menu);
    // The action whose tile is being dragged.
    std::optional<InspectorQuickAction> dragged;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuild();
    QString storedRow() const;

    IsAvailable isAvailable_;
    Perform perform_;
    QHBoxLayout* layout_;
    QMap<InspectorQuickAction, QPointer<InspectorQuickActionTile>> tiles_;
    QPushButton* more_ = nullptr;
    QMenu* moreMenu_ = nullptr;
};

// One tile: the action's symbol and title on a softly filled rounded rectangle; dragged as the action's raw value
// and taking drops of text to reorder the row while the pointer passes over it.
class InspectorQuickActionTile : public QPushButton {
    Q_OBJECT
public:
    InspectorQuickActionTile(const QString& title, const QString& systemImage, QWidget* parent = nullptr);
    std::optional<InspectorQuickAction> action;  // none for "More"
    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    InspectorQuickActionRow* row() const;
    const QString title_;
    bool hovered_ = false;
    QPoint pressPosition_;
};

}  // namespace plix
