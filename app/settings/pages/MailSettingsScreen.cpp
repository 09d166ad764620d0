/*
 * Shows the mail server's state and lets the user change its port. The state is not stored here:
 * refresh() asks the service list each time, and it runs when the list changes, when the service
 * reports a new status and when the widget is shown. An accepted port goes to the configuration
 * first and then restarts the service, whose status signal brings the result back to the circle
 * and the message.
 */
#include "app/settings/pages/MailSettingsScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/PlixConfig.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "app/settings/pages/SettingsPortField.h"

namespace plix {

namespace {
// Both the lookup and the status connections go by this name, so it has to equal the service's own
// name exactly.
const QString mailServiceName = QStringLiteral("Mails");
}

// The service manager is kept by reference and by pointer in the port callback, so it has to
// outlive the widget.
MailSettingsContent::MailSettingsContent(ServicesManager& services, SettingsClock& clock,
                                         bool differentiateWithoutColor, QWidget* parent)
    : QWidget(parent), services_(services), differentiateWithoutColor_(differentiateWithoutColor) {
    setObjectName(QStringLiteral("MailSettingsContent"));
    auto* intro = settingsIntroText(QStringLiteral(
        "Plix allows you to easily test and debug emails that are sent from your application. Configure your apps to use "
        "Plix's mailserver and see all outgoing emails in Plix's mail preview."));

    circle_ = new QLabel;
    circle_->setObjectName(QStringLiteral("mailStatusCircle"));
    notRunning_ =
        new QLabel(QStringLiteral("Mail server is not running. Please make sure the port is not already in use and "
                                  "check the logs for more information."));
    notRunning_->setObjectName(QStringLiteral("mailNotRunning"));
    notRunning_->setWordWrap(true);
    setTextColor(notRunning_, statusRed());
    auto* status = new QWidget;
    auto* statusLine = new QHBoxLayout(status);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->addWidget(circle_, 0, Qt::AlignVCenter);
    statusLine->addWidget(notRunning_, 1);
    auto* statusRow = new SettingsHorizontalRow(new QLabel(QStringLiteral("Mail Server Status")), std::nullopt, status);

    field_ =
        new SettingsPortField(QString::number(PlixConfig::load().smtpPort), QStringLiteral("Default: 2525"), clock);
    field_->setObjectName(QStringLiteral("mailPort"));
    // Written and restarted once, after the last edit: a quit while typing leaves the stored port as it was.
    ServicesManager* manager = &services;
    field_->accepted = [manager](int port) {
        // Loaded afresh rather than kept from the constructor, so that saving does not write back
        // old values of other settings changed since.
        PlixConfig config = PlixConfig::load();
        // Accepting the number already stored neither writes nor restarts.
        if (config.smtpPort == port) return;
        config.smtpPort = port;
        PlixConfig::save(config);
        // The restart comes after the save, so the configuration already holds the new port when
        // the service starts again. If no mail service is listed, the port is stored and nothing
        // else happens.
        if (Service* mail = manager->firstServiceNamed(mailServiceName)) mail->restart(false);
    };
    auto* portRow =
        new SettingsHorizontalRow(new QLabel(QStringLiteral("Mail Server Port")),
                                  QStringLiteral("The port number the mail server will listen on."), field_);

    auto* panel = new SettingsSectionPanel(
        {intro, new SettingsDivider, new SettingsSearchAnchorModifier(SettingsSearchAnchor::mailStatus, statusRow),
         new SettingsDivider, new SettingsSearchAnchorModifier(SettingsSearchAnchor::mailPort, portRow)});

    learn_ = new QPushButton(QStringLiteral("Learn how to use Plix's mailserver"));
    showMails_ = new QPushButton(QStringLiteral("Show Mails"));
    connect(learn_, &QPushButton::clicked, this, [] { openSettingsLink(documentationURL()); });
    connect(showMails_, &QPushButton::clicked, this,
            [] { DefaultNotificationCenter::shared().post(QStringLiteral("openMails")); });
    QWidget* buttons = settingsButtonLine(learn_, showMails_, 20);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    layout->addWidget(buttons);

    // The status follows the service while it is listed, and the list as it changes.
    auto follow = [this] {
        // This runs again on each change of the list and meets services it has connected before;
        // UniqueConnection keeps refresh() from being called twice for one status change. It works
        // because the slot is a member function: Qt cannot recognise duplicate connections to a
        // lambda.
        for (Service* service : services_.services())
            if (service->name == mailServiceName)
                connect(service, &Service::statusChanged, this, &MailSettingsContent::refresh, Qt::UniqueConnection);
        refresh();
    };
    connect(&services, &ServicesManager::servicesChanged, this, follow);
    // The first call connects the services already listed and draws the starting state.
    follow();
}

// Looked up on each call instead of being kept, since a kept pointer could outlast the service
// when the list changes.
Service* MailSettingsContent::mailService() const { return services_.firstServiceNamed(mailServiceName); }

// No listed mail service counts as not running, as does any status other than active.
bool MailSettingsContent::showsRunning() const {
    const Service* mail = mailService();
    return mail && mail->status() == ServiceStatus::active;
}

// An empty name means no symbol, so the circle then tells the states apart by colour alone.
QString MailSettingsContent::statusSymbol() const {
    if (!differentiateWithoutColor_) return {};
    return showsRunning() ? QStringLiteral("checkmark.circle") : QStringLiteral("x.circle");
}

void MailSettingsContent::refresh() {
    const bool running = showsRunning();
    QColor faint = palette().color(QPalette::WindowText);
    // When not running, the circle takes the text colour at 20 %, so it follows the palette.
    faint.setAlphaF(0.2);
    circle_->setPixmap(statusCirclePixmap(statusSymbol(), running ? statusGreen() : faint, 10, circle_));
    notRunning_->setVisible(!running);
}

void MailSettingsContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    // Counted once for each widget, however often it is shown again.
    if (!tracked_) {
        tracked_ = true;
        trackAnalyticsEvent(QStringLiteral("open_mail_settings"));
    }
}

QUrl MailSettingsContent::documentationURL() {
    return productPage(serviceDocumentationAddress(), QStringLiteral("/docs/1/mail-server"),
                       QStringLiteral("ref=plix"));
}

QWidget* makeMailSettingsScreen(ServicesManager& services, SettingsClock& clock, bool differentiateWithoutColor) {
    return singleContentSettingsPage(new MailSettingsContent(services, clock, differentiateWithoutColor),
                                     QStringLiteral("Mails"), QStringLiteral("mails"),
                                     QStringLiteral("MailSettingsScreen"));
}

SettingsPane makeMailSettingsPane() {
    SettingsPane pane = knownSettingsPane(QStringLiteral("mails"));
    pane.accessibilityText = QStringLiteral("Mail");
    // The shared objects and the colour preference are read when the content is made, not when the
    // pane is set up.
    pane.content = [] {
        return makeMailSettingsScreen(ServicesManager::shared(), SettingsClock::system(), differentiateWithoutColor());
    };
    return pane;
}

}  // namespace plix
