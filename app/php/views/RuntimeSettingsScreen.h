#pragma once
// Settings → Runtimes: the pane shows the page the runtime router names (the overview when it names none). The
// overview lists PHP, Rust, Go and JavaScript, each row leading to its page through the settings history, and
// the project tool's row with its update.
#include <QPushButton>
#include <QWidget>

#include "app/settings/SettingsNavigationLocation.h"
#include "app/settings/SettingsRouters.h"
#include "app/settings/SettingsWindow.h"

class QLabel;
class QProgressBar;
class QStackedWidget;

namespace plix {

class ServiceRestarter;

class QuandorInstallerManager;
class SettingsDivider;

// A runtime page's place in the settings.
SettingsNavigationLocation runtimeLocation(std::optional<RuntimeSettingsDestination> destination);

class RuntimeSettingsNavigationRow : public QPushButton {
    Q_OBJECT
public:
    RuntimeSettingsNavigationRow(RuntimeSettingsDestination destination, std::function<void()> action,
                                 QWidget* parent = nullptr);
    RuntimeSettingsDestination destination() const { return destination_; }

private:
    RuntimeSettingsDestination destination_;
};

// What the project tool's row shows for the manager's fields.
struct QuandorInstallerRowState {
    enum class Control { none, update, progress };
    QString subtitle;
    Control control = Control::none;
    bool operator==(const QuandorInstallerRowState&) const = default;
};
// A check that failed says so: the installed version may not be the latest.
QuandorInstallerRowState quandorInstallerRowState(bool updateAvailable, bool downloading,
                                                  const std::optional<QString>& installedVersion,
                                                  const std::optional<QString>& checkFailure = std::nullopt);

class QuandorInstallerRow : public QWidget {
    Q_OBJECT
public:
    explicit QuandorInstallerRow(QuandorInstallerManager& manager, QWidget* parent = nullptr);
    QLabel* subtitleLabel() const { return subtitle_; }
    QPushButton* updateButton() const { return update_; }
    QProgressBar* progress() const { return progress_; }

protected:
    // Every showing checks for an update in the background.
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    QuandorInstallerManager& manager_;
    QLabel* subtitle_;
    QPushButton* update_;
    QProgressBar* progress_;
};

class RuntimeOverview : public QWidget {
    Q_OBJECT
public:
    explicit RuntimeOverview(QWidget* parent = nullptr);
    const QList<RuntimeSettingsNavigationRow*>& rows() const { return rows_; }
    const QList<SettingsDivider*>& dividers() const { return dividers_; }
    QuandorInstallerRow* quandorRow() const { return quandor_; }

    // Records the runtime's page in the history (unless it is the current place) and shows it.
    static void open(RuntimeSettingsDestination destination);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QList<RuntimeSettingsNavigationRow*> rows_;
    QList<SettingsDivider*> dividers_;
    QuandorInstallerRow* quandor_;
};

// The pane's content: the page the router names, made anew each time it is shown.
class RuntimeSettingsScreen : public QWidget {
    Q_OBJECT
public:
    // The PHP page's limits restart the pools through the restarter.
    explicit RuntimeSettingsScreen(ServiceRestarter& restarter,
                                   RuntimeSettingsRouter& router = RuntimeSettingsRouter::shared(),
                                   QWidget* parent = nullptr);
    // The page shown now.
    QWidget* currentPage() const;
    RuntimeOverview* overview() const { return overview_; }

private:
    void follow();

    ServiceRestarter& restarter_;
    RuntimeSettingsRouter& router_;
    QStackedWidget* pages_;
    RuntimeOverview* overview_;
    QWidget* runtimePage_ = nullptr;
    std::optional<std::optional<RuntimeSettingsDestination>> shown_;
};

// Settings → Runtimes.
SettingsPane makeRuntimesSettingsPane(ServiceRestarter& restarter);

}  // namespace plix
