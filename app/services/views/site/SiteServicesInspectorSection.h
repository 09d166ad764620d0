#pragma once
// The "Services" block of a site's inspector: for a framework application (on PHP, Rust or Go) what its .env points
// at for the database, queue, cache and broadcasting: a built-in option, a stored service, or a missing one that is
// installed and wired in. Under the database row it shows the site's database, opens it in a client and leads to the
// database picker. Every reading and writing of the .env goes through SiteEnvFile, off the main thread, one at a
// time per site.
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/DatabaseCredentials.h"
#include "app/services/SiteEnvDialect.h"
#include "app/shell/SiteDatabasePickerSheet.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteServiceCategory.h"
#include "platform/ui/SettingsNavigator.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace plix {

class AvailableService;
class ExternalApp;
class InspectorSection;
class ServiceViewModel;
class TessikSite;

// "Database", "Queue", "Cache", "Broadcasting".
QString siteServiceCategoryLabel(SiteServiceCategory category);

class SiteServicesInspectorSection : public QWidget {
    Q_OBJECT
public:
    // settings opens the Services pane from the section's link to it.
    SiteServicesInspectorSection(std::shared_ptr<TessikSite> site, platform::ui::SettingsNavigator& settings,
                                 ServiceViewModel* serviceVM = nullptr, QWidget* parent = nullptr);
    ~SiteServicesInspectorSection() override;

    bool isSupported() const;
    void load();
    void refresh(SiteServiceCategory category);
    void refreshDatabaseApp();
    std::optional<QString> shownDatabaseName() const;
    QString selectionLabel(SiteServiceCategory category) const;
    void select(const QString& id, SiteEnvFile::CurrentSelection::Kind kind, SiteServiceCategory category);
    void install(AvailableService* entry, SiteServiceCategory category);
    void openDatabase();
    void changeDatabase();
    void openServicesSettings();

    // View state, for the layout and for tests.
    const QMap<SiteServiceCategory, SiteEnvFile::CurrentSelection>& selections() const { return selections_; }
    const QMap<SiteServiceCategory, double>& installing() const { return installing_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& databaseName() const { return databaseName_; }
    const std::optional<SiteDatabasePickerRequest>& databasePicker() const { return databasePicker_; }
    const std::optional<DatabaseCredentials>& databaseCredentials() const { return databaseCredentials_; }
    const std::shared_ptr<ExternalApp>& databaseApp() const { return databaseApp_; }
    SiteEnvDialect dialect() const { return dialect_; }
    bool isQuandor() const { return isQuandor_; }
    SiteDatabasePickerSheet* pickerSheet() const { return sheet_; }
    // The menu button of a category's row, none while it installs.
    QPushButton* menuButton(SiteServiceCategory category) const;
    // The texts of a category's menu entries in order, "-" for a divider.
    QStringList menuEntries(SiteServiceCategory category) const;
    // Runs the entry of that text of the category's menu.
    bool chooseMenuEntry(SiteServiceCategory category, const QString& text);
    // The message shown at the bottom now, empty for none.
    QString shownErrorText() const;
    // Whether background work of the section is still out (tests wait for it).
    bool isBusy() const { return pending_ > 0; }

signals:
    // After each redraw of the content.
    void redrawn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Entry {
        QString text;
        std::function<void()> action;
    };
    QList<Entry> menuFor(SiteServiceCategory category);
    // Runs the work on the site's queue; the result comes back on the main thread while the section lives.
    void inBackground(std::function<std::function<void()>()> work);
    void redraw();
    void presentPicker();

    std::shared_ptr<TessikSite> site_;
    platform::ui::SettingsNavigator& settings_;
    ServiceViewModel& serviceVM_;
    QString path_;
    QString siteName_;
    QMap<SiteServiceCategory, SiteEnvFile::CurrentSelection> selections_;
    QMap<SiteServiceCategory, double> installing_;
    bool isQuandor_ = false;
    SiteEnvDialect dialect_ = SiteEnvDialect::quandor;
    std::optional<QString> errorMessage_;
    std::optional<QString> databaseName_;
    std::optional<SiteDatabasePickerRequest> databasePicker_;
    std::optional<DatabaseCredentials> databaseCredentials_;
    std::shared_ptr<ExternalApp> databaseApp_;
    int pending_ = 0;
    // Shared with the background work, which may outlive the section.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    InspectorSection* box_;
    QPointer<SiteDatabasePickerSheet> sheet_;
    QHash<SiteServiceCategory, QPushButton*> menus_;
    QPointer<QLabel> errorLabel_;
};

}  // namespace plix
