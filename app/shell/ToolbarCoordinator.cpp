/*
 * Keeps two lists of toolbar items and turns the first into the contents of a QToolBar. The fill
 * method walks the default identifiers in order, makes gaps and separators itself and gets the
 * other views through itemForIdentifier. The pointers that lookup returns lead into the
 * coordinator's own lists, so they must not outlive it.
 */
#include "app/shell/ToolbarCoordinator.h"

#include <QSizePolicy>
#include <QToolBar>

namespace plix {

namespace {

bool isStandard(const QString& identifier) {
    return identifier == toolbarIdentifiers::flexibleSpace || identifier == toolbarIdentifiers::space ||
           identifier == toolbarIdentifiers::trackingSeparator;
}

}  // namespace

ToolbarCoordinator::ToolbarCoordinator(QList<ToolbarItem> toolbarItems, QList<ToolbarItem> extraItems)
    : toolbarItems_(std::move(toolbarItems)), extraItems_(std::move(extraItems)) {}

const ToolbarItem* ToolbarCoordinator::itemForIdentifier(const QString& identifier) const {
    if (isStandard(identifier)) return nullptr;
    // The default items are searched first, so they win when both lists hold the same identifier.
    for (const auto* list : {&toolbarItems_, &extraItems_}) {
        for (const ToolbarItem& item : *list) {
            if (item.identifier == identifier) return &item;
        }
    }
    return nullptr;
}

QStringList ToolbarCoordinator::defaultItemIdentifiers() const {
    QStringList identifiers;
    for (const ToolbarItem& item : toolbarItems_) identifiers.append(item.identifier);
    return identifiers;
}

QStringList ToolbarCoordinator::allowedItemIdentifiers() const {
    QStringList identifiers = defaultItemIdentifiers();
    for (const ToolbarItem& item : extraItems_) identifiers.append(item.identifier);
    return identifiers;
}

void ToolbarCoordinator::fill(QToolBar& toolbar) const {
    for (const QString& identifier : defaultItemIdentifiers()) {
        if (identifier == toolbarIdentifiers::flexibleSpace || identifier == toolbarIdentifiers::space) {
            // A new gap is made for each place, since the same space identifier may occur several
            // times.
            auto* gap = new QWidget(&toolbar);
            gap->setObjectName(identifier);
            if (identifier == toolbarIdentifiers::flexibleSpace) {
                gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            } else {
                gap->setFixedWidth(8);
            }
            toolbar.addWidget(gap);
        } else if (identifier == toolbarIdentifiers::trackingSeparator) {
            toolbar.addSeparator();
        } else if (const ToolbarItem* item = itemForIdentifier(identifier); item && item->view) {
            // The toolbar takes ownership of the view. Once a toolbar has been deleted with its
            // views, the QPointer is null and a later fill skips the item.
            item->view->setObjectName(identifier);
            toolbar.addWidget(item->view);
        }
    }
}

}  // namespace plix
