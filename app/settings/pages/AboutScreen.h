#pragma once
// Settings → About: the icon, name and version, the two links, and a red note while debug mode is on. Ten quick
// clicks on the icon (each within 0.5 s of the last) open the developer sheet.
#include <QDialog>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/settings/SettingsClock.h"
#include "app/settings/SettingsWindow.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace platform {
class UserDefaults;
}

namespace plix {

class AppState;
class WhatsNewWindowManager;

// "Version: 1.0 (Build: 7)", or "Unknown Version" when either part is missing or empty.
QString aboutVersionLine(const std::optional<QString>& version, const std::optional<QString>& build);
// The line of this build's constants.
QString buildVersionLine();

class AboutScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int debounceInterval = 500;

    AboutScreen(AppState& appState, platform::UserDefaults& defaults, SettingsClock& clock,
                WhatsNewWindowManager& whatsNew, const QString& versionLine, QWidget* parent = nullptr);
    QLabel* icon() const { return icon_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* debugLabel() const { return debug_; }
    QPushButton* acknowledgementsButton() const { return acknowledgements_; }
    QPushButton* websiteButton() const { return website_; }
    int iconClicks() const { return clicks_; }
    // The developer sheet while it is shown, else null.
    QDialog* debugSheet() const { return sheet_; }
    void iconClicked();
    static QUrl acknowledgementsURL();
    static QUrl websiteURL();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDebugInfo();

    AppState& appState_;
    platform::UserDefaults& defaults_;
    SettingsClock& clock_;
    WhatsNewWindowManager& whatsNew_;
    QLabel *icon_, *version_, *debug_;
    QPushButton *acknowledgements_, *website_;
    int clicks_ = 0;
    std::shared_ptr<SettingsScheduledWork> burstEnd_;
    QDialog* sheet_ = nullptr;
};

SettingsPane makeAboutSettingsPane(WhatsNewWindowManager& whatsNew);

}  // namespace plix
