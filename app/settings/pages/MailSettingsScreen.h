#pragma once
// Settings → Mail: whether the mail server runs and the SMTP port it listens on. An accepted port is written once,
// 1.5 s after the last edit, and the "Mails" service restarted on it then.
#include <QWidget>

#include "app/settings/SettingsClock.h"
#include "app/settings/SettingsWindow.h"

class QLabel;
class QPushButton;

namespace plix {

class Service;
class ServicesManager;
class SettingsPortField;

class MailSettingsContent : public QWidget {
    Q_OBJECT
public:
    MailSettingsContent(ServicesManager& services, SettingsClock& clock, bool differentiateWithoutColor,
                        QWidget* parent = nullptr);
    SettingsPortField* field() const { return field_; }
    bool showsRunning() const;
    // The symbol shown in place of the circle; empty when the circle is drawn.
    QString statusSymbol() const;
    QLabel* notRunningText() const { return notRunning_; }
    QPushButton* learnButton() const { return learn_; }
    QPushButton* showMailsButton() const { return showMails_; }
    static QUrl documentationURL();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    Service* mailService() const;

    ServicesManager& services_;
    bool differentiateWithoutColor_;
    SettingsPortField* field_;
    QLabel* circle_;
    QLabel* notRunning_;
    QPushButton *learn_, *showMails_;
    bool tracked_ = false;
};

QWidget* makeMailSettingsScreen(ServicesManager& services, SettingsClock& clock, bool differentiateWithoutColor);
SettingsPane makeMailSettingsPane();

}  // namespace plix
