#pragma once
// The settings the services views read: the accessibility choice to tell states apart without colour (Linux
// desktops publish no such flag, so it is an application setting), and the addresses of the product's
// documentation and of the framework's Go module.
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/services/StoredService.h"

namespace plix {

inline const QString differentiateWithoutColorDefaultsKey = QStringLiteral("differentiateWithoutColor");
inline const QString serviceDocumentationDefaultsKey = QStringLiteral("serviceDocumentationURL");
inline const QString quandorGoModuleHostDefaultsKey = QStringLiteral("quandorGoModuleHost");

// Off unless the setting is on.
bool differentiateWithoutColor();
inline const QString defaultDocumentationAddress = QStringLiteral("https://plix.tarvimox.de");
// The documentation site's address, defaultDocumentationAddress unless set.
QString serviceDocumentationAddress();
// The documentation page of a service type: <address>/docs/1/plix-pro-services/<type>.
QString serviceDocumentationPage(const QString& type);
// The framework's Go module path: <host>/quandor/quandor-go, the host "github.com" unless set.
QString quandorGoModulePath();

// A value the host owns and the view reads and writes: the counterpart of a binding.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// The selection of the Services settings page, shared by its list, its detail panel and the rows' menus, and the
// flag that shows its edit sheet.
class ServiceSelection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<StoredService>& selectedService() const { return selected_; }
    void setSelectedService(const std::optional<StoredService>& value);
    bool showingEditSheet() const { return showingEditSheet_; }
    void setShowingEditSheet(bool value);

signals:
    void selectedServiceChanged();
    void showingEditSheetChanged();

private:
    std::optional<StoredService> selected_;
    bool showingEditSheet_ = false;
};

// The running object of a stored record: the first service of the manager whose pid is the record's identifier
// text, when it is an extra service.
class ExtraService;
class ServicesManager;
ExtraService* runningObject(const ServicesManager& manager, const StoredService& stored);

}  // namespace plix
