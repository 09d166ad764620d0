/*
 * Reads the services views' settings from the user defaults and builds the documentation and
 * module paths from them. The same unit holds the shared selection, which stores a value and then
 * signals the change, and the lookup that leads from a stored record to its running object. The
 * settings are read on each call and nothing is cached here.
 */
#include "app/services/views/ServiceViewSettings.h"

#include "app/services/ExtraService.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

bool differentiateWithoutColor() {
    return platform::UserDefaults::standard().boolean(differentiateWithoutColorDefaultsKey);
}

QString serviceDocumentationAddress() {
    return platform::UserDefaults::standard()
        .string(serviceDocumentationDefaultsKey)
        .value_or(defaultDocumentationAddress);
}

QString serviceDocumentationPage(const QString& type) {
    QString base = serviceDocumentationAddress();
    while (base.endsWith(u'/')) base.chop(1);
    // The appended path brings its own leading slash, which is why trailing ones were cut from the
    // base: "host//" becomes "host" and then "host/docs/1/...".
    return base + QStringLiteral("/docs/1/plix-pro-services/") + type;
}

QString quandorGoModulePath() {
    const QString host = platform::UserDefaults::standard()
                             .string(quandorGoModuleHostDefaultsKey)
                             .value_or(QStringLiteral("github.com"));
    return host + QStringLiteral("/quandor/quandor-go");
}

void ServiceSelection::setSelectedService(const std::optional<StoredService>& value) {
    // Equality of records leaves out most fields: a saved edit of the same record is a change too.
    const bool same =
        selected_.has_value() == value.has_value() &&
        (!value || (selected_->id == value->id && selected_->name == value->name && selected_->port == value->port &&
                    selected_->autoStart == value->autoStart && selected_->version == value->version));
    // Stored even when no signal follows, so the fields not compared above stay current. The
    // assignment precedes the signal because slots read selectedService() back.
    selected_ = value;
    if (!same) emit selectedServiceChanged();
}

void ServiceSelection::setShowingEditSheet(bool value) {
    if (showingEditSheet_ == value) return;
    showingEditSheet_ = value;
    emit showingEditSheetChanged();
}

ExtraService* runningObject(const ServicesManager& manager, const StoredService& stored) {
    const QString pid = stored.idText();
    for (Service* service : manager.services()) {
        // The first matching pid ends the search: if that service is not an ExtraService, the cast
        // gives null and later entries are not tried.
        if (service->pid == pid) return qobject_cast<ExtraService*>(service);
    }
    return nullptr;
}

}  // namespace plix
