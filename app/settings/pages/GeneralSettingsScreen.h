#pragma once
// Settings → General: the folders whose sub-folders are served as sites, the application's preferences (launch at
// login, the Dock icon's stand-in, automatic updates, editor, terminal, theme), the way to Integrations and the
// configuration folder.
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/base/TessikConfig.h"
#include "app/settings/SettingsWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace plix {

class AppState;
class LaunchAtLogin;
class SettingsLinkRow;

// The software updater's automatic-check flag, read once and written on change.
struct AutomaticUpdateFlag {
    std::function<bool()> read;
    std::function<void(bool)> write;
};

// The entries shown: every stored one whose normalised form (tilde expanded, "." and ".." resolved, one trailing
// "/") is not the site tool's own Sites folder, as stored.
QStringList visibleServedFolders(const QStringList& paths, const QString& sitesFolder);
QString normalisedServedFolder(const QString& path);

class GeneralSettingsScreen : public QWidget {
    Q_OBJECT
public:
    // integrations makes the Integrations page's content, the first time that page is shown.
    using IntegrationsContent = plix::RequiredFunction<QWidget*()>;
    GeneralSettingsScreen(AutomaticUpdateFlag updates, IntegrationsContent integrations, AppState& appState,
                          LaunchAtLogin& launchAtLogin, QWidget* parent = nullptr);

    QTableWidget* servedFoldersTable() const { return table_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    QLabel* errorLine() const { return error_; }
    QCheckBox* launchAtLoginSwitch() const { return launch_; }
    QCheckBox* dockIconSwitch() const { return dock_; }
    QCheckBox* automaticUpdateSwitch() const { return update_; }
    QComboBox* idePicker() const { return ide_; }
    QComboBox* terminalPicker() const { return terminal_; }
    QComboBox* themePicker() const { return theme_; }
    SettingsLinkRow* integrationsRow() const { return integrations_; }
    SettingsLinkRow* configurationFilesRow() const { return configFiles_; }
    // The page shown now: the main page or the Integrations page.
    QWidget* currentPage() const;
    QWidget* mainPage() const { return main_; }
    const TessikConfig& tessikConfig() const { return config_; }
    std::optional<QString> selectedFolder() const { return selected_; }

    void addServedFolder();
    void removeSelectedFolder();
    void reloadServedFolders();
    void openIntegrations();
    void openConfigurationFolder();

    // The folder panel ("Choose a folder"); none when cancelled. Tests answer it themselves.
    static inline std::function<std::optional<QString>(QWidget* parent)> folderChooser;
    // Opens a folder in the file manager; xdg-open unless set.
    static inline std::function<void(const QString& folder)> folderOpener;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeMainPage();
    QWidget* makeFoldersPanel();
    QWidget* makeFoldersColumn();
    QWidget* makePreferencesPanel();
    void wirePreferences();
    void makeLinkRows();
    void showTable();
    void save(TessikConfig changed, const QString& event);
    void followRouter();

    AutomaticUpdateFlag updates_;
    IntegrationsContent integrationsContent_;
    AppState& appState_;
    LaunchAtLogin& launchAtLogin_;
    TessikConfig config_;
    std::optional<QString> selected_;
    QStackedWidget* pages_;
    QWidget* main_;
    QWidget* integrationsPage_ = nullptr;
    QTableWidget* table_;
    QToolButton* add_;
    QToolButton* remove_;
    QLabel* error_;
    QCheckBox* launch_;
    QCheckBox* dock_;
    QCheckBox* update_;
    QComboBox* ide_;
    QComboBox* terminal_;
    QComboBox* theme_;
    SettingsLinkRow* integrations_;
    SettingsLinkRow* configFiles_;
};

SettingsPane makeGeneralSettingsPane(AutomaticUpdateFlag updates,
                                     GeneralSettingsScreen::IntegrationsContent integrations);

}  // namespace plix
