#pragma once
// The left column of the Services settings page: every stored service, grouped under its category heading, one row
// per record with its name, version, port, status and Start/Stop button. A click selects a row; a secondary click
// opens its menu.
#include <QList>
#include <QMap>
#include <QPair>
#include <QScrollArea>
#include <QString>

#include "app/services/StoredService.h"
#include "app/services/views/ServiceViewSettings.h"

class QLabel;
class QVBoxLayout;

namespace plix {

class ServiceRunButton;
class ServiceViewModel;
class ServicesManager;

// "Database", "Cache & Queue", "Search", "Broadcasting", "Storage", or the type itself for one outside the table.
QString serviceCategoryName(const QString& type);
// Category name → the records of that category in the given order.
QMap<QString, QList<StoredService>> groupStoredServicesByCategory(const QList<StoredService>& services);
// The groups with their names in ascending order (capitalised names before the lower-case types outside the table).
QList<QPair<QString, QList<StoredService>>> serviceGroups(const QList<StoredService>& services);
// The records of the groups, concatenated in group order.
QList<StoredService> servicesInDisplayOrder(const ServiceViewModel& model);

class ServiceListRow : public QWidget {
    Q_OBJECT
public:
    ServiceListRow(StoredService storedService, bool isSelected, ServiceSelection& selection, ServicesManager& manager,
                   ServiceViewModel& model, QWidget* parent = nullptr);

    const StoredService& storedService() const { return stored_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    // The status indicator: a spinner while the record updates, else the (observed) dot.
    QWidget* statusIndicator() const { return indicator_; }
    ServiceRunButton* runButton() const { return run_; }
    QString detailText() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const StoredService stored_;
    bool isSelected_;
    ServiceSelection& selection_;
    ServicesManager& manager_;
    ServiceViewModel& model_;
    QWidget* indicator_;
    QLabel* detail_;
    ServiceRunButton* run_;
};

class ServicesGroupCard : public QWidget {
    Q_OBJECT
public:
    ServicesGroupCard(QString groupName, QList<StoredService> services, ServiceSelection& selection,
                      ServicesManager& manager, ServiceViewModel& model, QWidget* parent = nullptr);
    const QString& groupName() const { return groupName_; }
    QList<ServiceListRow*> rows() const;
    // Dividers between rows: one fewer than the rows.
    int dividerCount() const;

private:
    const QString groupName_;
};

class ServicesListPanel : public QWidget {
    Q_OBJECT
public:
    ServicesListPanel(ServiceSelection& selection, ServiceViewModel& model, ServicesManager& manager,
                      QWidget* parent = nullptr);

    QList<ServicesGroupCard*> cards() const;
    ServiceListRow* row(const QUuid& id) const;
    QScrollArea* scrollArea() const { return scroll_; }
    // Rebuilds every card from the stored services, the running ones and the selection.
    void rebuild();

private:
    void scrollToSelection();

    ServiceSelection& selection_;
    ServiceViewModel& model_;
    ServicesManager& manager_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    std::optional<QUuid> lastSelectedId_;
};

}  // namespace plix
