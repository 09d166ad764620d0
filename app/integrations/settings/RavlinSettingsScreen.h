#pragma once
// Settings → Sharing: the tunnel-service account (connect through the browser), its plan, and the client's default
// server and custom domain, each change of a picker run as the client's command. A load that completes after the
// user changed a picker updates the lists and the plan but leaves the selections alone.
#include <QWidget>

#include <optional>

#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinPlatform.h"
#include "app/settings/SettingsWindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace plix {

// The two picker rows of a connected account.
class RavlinConfigurationView : public QWidget {
    Q_OBJECT
public:
    RavlinConfigurationView(bool disabled, const RavlinConfiguration& configuration, const QString& serverKey,
                            const std::optional<QString>& customDomain, std::function<void(QString)> onServerChosen,
                            std::function<void(std::optional<QString>)> onDomainChosen, QWidget* parent = nullptr);
    QComboBox* serverPicker() const { return servers_; }
    QComboBox* domainPicker() const { return domains_; }
    QLabel* domainHelp() const { return domainHelp_; }

private:
    QComboBox* servers_;
    QComboBox* domains_;
    QLabel* domainHelp_;
};

class RavlinScreen : public QWidget {
    Q_OBJECT
public:
    explicit RavlinScreen(RavlinPlatform& platform = RavlinPlatform::shared(), QWidget* parent = nullptr);

    const RavlinConfiguration& configuration() const { return configuration_; }
    const QString& serverKey() const { return serverKey_; }
    const std::optional<QString>& customDomain() const { return customDomain_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The client's own text behind a short error sentence, shown under a disclosure.
    const std::optional<QString>& errorDetails() const { return errorDetails_; }
    bool connected() const { return !configuration_.token.isEmpty(); }
    // Null while not connected.
    RavlinConfigurationView* configurationView() const { return configurationView_; }

    void loadConfiguration();
    // What the pickers do when the user chooses.
    void chooseServer(const QString& key);
    void chooseDomain(const std::optional<QString>& name);

    static QUrl upgradeAddress();
    static QUrl documentationAddress();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyConfiguration(const RavlinConfiguration& configuration, bool reset);
    void showError(const RavlinError& error);
    void clearError();
    void serverChanged();
    void commitServerChange();
    void customDomainChanged();
    void commitCustomDomain();
    void clearCustomDomain();
    void platformStatusChanged(const RavlinPlatform::Status& status);
    void startSignIn();
    void openAccountSettings();
    void rebuild();
    QWidget* accountControl();
    QWidget* planControl();

    RavlinPlatform& platform_;
    QString serverKey_ = QStringLiteral("eu-1");
    QString originalServerKey_ = QStringLiteral("eu-1");
    std::optional<QString> customDomain_;
    std::optional<QString> originalCustomDomain_;
    RavlinConfiguration configuration_;
    bool loading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> errorDetails_;
    qint64 userEditGeneration_ = 0;

    QVBoxLayout* rows_;
    QPushButton* manageAccount_;
    RavlinConfigurationView* configurationView_ = nullptr;
};

// The settings window's "ravlin" pane.
SettingsPane makeRavlinSettingsPane();

}  // namespace plix
