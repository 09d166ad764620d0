#pragma once
// The small panel the Applications window shows under its Services button: the stored services in display order
// with their live state and Start/Stop, "Copy Connection URL" on a row's right-click menu, and the ways to the
// Services page of the settings ("Manage Services…", "Add Service"). From 8 records the list scrolls at seven rows.
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/services/StoredService.h"
#include "platform/ui/SettingsNavigator.h"

#include <QScrollArea>
class QVBoxLayout;

namespace plix {

class ServiceViewModel;
class ServicesManager;

class ServicesPopoverRow : public QWidget {
    Q_OBJECT
public:
    ServicesPopoverRow(StoredService storedService, ServicesManager& manager, ServiceViewModel& model,
                       QWidget* parent = nullptr);
    const StoredService& storedService() const { return stored_; }
    // "progress", "dot" (the running service's state) or "none" (a dot without a state).
    QString indicatorKind() const;
    QWidget* runButton() const { return runButton_; }
    // The right-click menu's entries: "Copy Connection URL" when the record has one, else none.
    QStringList contextMenuEntries() const;
    void copyConnectionURL() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshIndicator();

    const StoredService stored_;
    ServicesManager& manager_;
    ServiceViewModel& model_;
    QWidget* indicatorFrame_;
    QWidget* indicator_ = nullptr;
    QString indicatorKind_;
    QWidget* runButton_;
};

class ServicesPopoverView : public QWidget {
    Q_OBJECT
public:
    // settings opens Settings → Services from "Manage Services".
    ServicesPopoverView(std::function<void()> dismiss, ServiceViewModel& model, ServicesManager& manager,
                        platform::ui::SettingsNavigator& settings, QWidget* parent = nullptr);

    QList<ServicesPopoverRow*> rows() const;
    // Null while there is nothing to scroll (fewer than 8 records, or none).
    QScrollArea* scrollArea() const { return scroll_; }
    bool showsEmptyState() const { return empty_ != nullptr; }
    // The header's add button (null without records), the empty state's, and "Manage Services…".
    QWidget* headerAddButton() const { return headerAdd_; }
    QWidget* emptyStateAddButton() const { return emptyAdd_; }
    QWidget* manageButton() const { return manage_; }
    // Rebuilds now instead of on the next turn.
    void rebuild();

    void addService();
    void manageServices();

private:
    void scheduleRebuild();

    std::function<void()> dismiss_;
    ServiceViewModel& model_;
    ServicesManager& manager_;
    platform::ui::SettingsNavigator& settings_;
    QVBoxLayout* column_;
    QPointer<QWidget> body_;
    QPointer<QScrollArea> scroll_;
    QPointer<QWidget> empty_, headerAdd_, emptyAdd_, manage_;
    bool rebuildPending_ = false;
};

}  // namespace plix
