#pragma once
// Settings → Advanced: the port of the internal API server and the branch new workspaces start from. An accepted
// port is written to the configuration, the web server's pieces that carry it are rewritten and nginx reloaded;
// 1.5 s later the server is restarted on it and the Dumps window and the mail service are told.
#include <QWidget>

#include "app/settings/SettingsClock.h"
#include "app/settings/SettingsWindow.h"

class QComboBox;
class QLabel;
class QStackedWidget;

namespace plix {

class AppState;
class Bootstrap;
class DumpViewModel;
class InternalAPIServer;
class ServicesManager;
class SettingsHorizontalRow;
class SettingsPortField;

// What the port row acts on; the shared instances in the application.
struct ServerPortTargets {
    InternalAPIServer& server;
    ServicesManager& services;
    DumpViewModel& dumps;
    SettingsClock& clock;
    // Writes the error pages with the app servers' pieces, which carry the port.
    const Bootstrap& bootstrap;
};

class PlixServerPortRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int restartingPeriod = 2000;
    enum class Indicator { restarting, notRunning, running };

    PlixServerPortRow(ServerPortTargets targets, bool differentiateWithoutColor, QWidget* parent = nullptr);
    SettingsPortField* field() const { return field_; }
    bool isRestarting() const { return restarting_; }
    Indicator indicator() const;
    // The symbol shown in place of the coloured circle; empty when the circle is drawn or while restarting.
    QString indicatorSymbol() const;
    QString helpText() const;

private:
    void setRestarting(bool restarting);
    void refresh();

    ServerPortTargets targets_;
    bool differentiateWithoutColor_;
    bool restarting_ = false;
    SettingsPortField* field_;
    QStackedWidget* indicator_;
    QLabel* circle_;
    SettingsHorizontalRow* row_;
};

class AdvancedScreen : public QWidget {
    Q_OBJECT
public:
    AdvancedScreen(AppState& appState, ServerPortTargets targets, bool differentiateWithoutColor,
                   QWidget* parent = nullptr);
    PlixServerPortRow* portRow() const { return portRow_; }
    QComboBox* workspaceBase() const { return workspaceBase_; }

private:
    PlixServerPortRow* portRow_;
    QComboBox* workspaceBase_;
};

SettingsPane makeAdvancedSettingsPane(InternalAPIServer& api, const Bootstrap& bootstrap);

}  // namespace plix
