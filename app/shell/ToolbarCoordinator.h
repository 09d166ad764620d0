#pragma once
// A window's toolbar contents: the owner makes the items and hands them over in display order; the coordinator
// answers which items the toolbar shows and allows, and fills a QToolBar with the very instances it was given.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QToolBar;

namespace plix {

// Identifiers of the items the toolbar draws itself.
namespace toolbarIdentifiers {
inline const QString flexibleSpace = QStringLiteral("plix.toolbar.flexible-space");
inline const QString space = QStringLiteral("plix.toolbar.space");
inline const QString trackingSeparator = QStringLiteral("plix.toolbar.tracking-separator");
}  // namespace toolbarIdentifiers

struct ToolbarItem {
    QString identifier;
    QPointer<QWidget> view;  // none for the standard items

    static ToolbarItem flexibleSpace() { return {toolbarIdentifiers::flexibleSpace, nullptr}; }
};

class ToolbarCoordinator {
public:
    ToolbarCoordinator() = delete;
    ToolbarCoordinator(QList<ToolbarItem> toolbarItems, QList<ToolbarItem> extraItems);

    const QList<ToolbarItem>& toolbarItems() const { return toolbarItems_; }
    const QList<ToolbarItem>& extraItems() const { return extraItems_; }

    // None for the standard identifiers (the toolbar makes those) and for identifiers nobody listed.
    const ToolbarItem* itemForIdentifier(const QString& identifier) const;
    QStringList defaultItemIdentifiers() const;
    QStringList allowedItemIdentifiers() const;

    // Adds the default items in order; a flexible space stretches, a space is a fixed gap.
    void fill(QToolBar& toolbar) const;

private:
    QList<ToolbarItem> toolbarItems_;
    QList<ToolbarItem> extraItems_;
};

}  // namespace plix
