#pragma once
// The inspector's deployment section for one provider: where the site is deployed on Quandor Cloud, or its
// linked Ostrel sites with the chosen one's details, the SSH and Ostrel shortcuts, and the menus and popover
// through which links are chosen, added and removed. The selected Ostrel domain belongs to the inspector.
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/integrations/CloudDeployController.h"
#include "app/integrations/views/DeploymentDetails.h"
#include "app/integrations/views/OstrelDeployPopover.h"
#include "app/newsite/views/ComposerMenus.h"
#include "platform/ui/SettingsNavigator.h"

class QVBoxLayout;

namespace plix {

// A text owned elsewhere, read and written through the two functions.
struct TextBinding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

// Opens the text as a URL in the default handler; a text that is not a URL is ignored.
void openInBrowser(const QString& text);

class SiteDeploymentSection : public QWidget {
    Q_OBJECT
public:
    // The SSH login's launcher (the terminal launcher unless a test records it).
    static inline std::function<void(const QString& user, const QString& host, const QString& directory)> sshLauncher;
    static inline std::function<void(const QUrl&)> openURL;

    // settings is what the deployment popover brings Settings → Integrations up with.
    SiteDeploymentSection(CloudDeployController& cloud, OstrelDeployController& ostrel,
                          platform::ui::SettingsNavigator& settings, DeployProvider provider,
                          TextBinding selectedOstrelDomain, QWidget* parent = nullptr);

    DeployProvider provider() const { return provider_; }
    QString selectedOstrelDomain() const { return selected_.get(); }
    void setSelectedOstrelDomain(const QString& domain);
    const std::optional<OstrelManageIntent>& manageIntent() const { return manageIntent_; }
    void setManageIntent(std::optional<OstrelManageIntent> intent);

    void syncSelectedOstrelDomain();
    // The owner of the selected domain may have changed it: its details load and the rows follow.
    void selectionMayHaveChanged();
    void openSSHSession(const OstrelSiteDetails& details);
    void openOnOstrel(const OstrelSiteDetails& details);
    QMenu* linkedSitesMenu();
    QMenu* manageLinksMenu();

    // What is shown, for tests and the desktop run.
    QWidget* content() const { return content_; }
    QPushButton* sshButton() const { return ssh_; }
    QPushButton* openOnOstrelButton() const { return onOstrel_; }
    PopUpMenuButton* domainPicker() const { return domainPicker_; }
    PopUpMenuButton* manageButton() const { return manageButton_; }
    QPushButton* linkButton() const { return link_; }
    OstrelDeployPopover* managementPopover() const;

    // Rebuilds the shown rows now (otherwise on the next turn of the event loop after a change).
    void rebuild();

private:
    void scheduleRebuild();
    void controllerChanged();
    void presentManagement();
    void closeManagement();
    QWidget* siteLinkRow(const QString& title, const QString& url, QWidget* parent);
    QWidget* detailBox(const QList<DetailRow>& rows, QWidget* parent);
    void buildCloud(QVBoxLayout* column, QWidget* page);
    void buildOstrel(QVBoxLayout* column, QWidget* page);

    CloudDeployController& cloud_;
    OstrelDeployController& ostrel_;
    platform::ui::SettingsNavigator& settings_;
    DeployProvider provider_;
    TextBinding selected_;
    std::optional<OstrelManageIntent> manageIntent_;
    QList<OstrelRemoteLink> seenLinks_;
    QString seenDomain_;
    bool appeared_ = false;
    bool rebuildPending_ = false;

    QVBoxLayout* frame_;
    QPointer<QWidget> content_;
    QPointer<QPushButton> ssh_, onOstrel_, link_;
    QPointer<PopUpMenuButton> domainPicker_, manageButton_;
    QPointer<QFrame> management_;
};

}  // namespace plix
