#pragma once
// The settings window's panes and the content that shows the chosen one. Every pane's maker is given when the
// window is put together, by the room that owns the pane; a pane's page is made the first time it is shown.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "app/base/RequiredFunction.h"

class QStackedWidget;

namespace plix {

struct SettingsPane {
    QString identifier;
    QString title;
    QString icon;  // the platform symbol of its toolbar entry
    QString accessibilityText;  // what the toolbar entry is read out as
    std::function<QWidget*()> content;
};

// The identifiers of the twelve panes, in the sidebar's order.
QStringList settingsPaneIdentifiers();
bool isSettingsPane(const QString& identifier);
// The pane of that identifier as the settings window lists it (title, icon, accessibility text), for its maker to
// give a content and change what it shows differently; an empty pane for an identifier the window does not have.
SettingsPane knownSettingsPane(const QString& identifier);

using SettingsPaneMaker = plix::RequiredFunction<SettingsPane()>;
// A maker for each of the twelve panes, in the sidebar's order: a table that leaves one out does not compile.
struct SettingsPaneMakers {
    SettingsPaneMaker general, runtimes, ai, ravlin, mails, dumps, debug, services, features, shortcuts, advanced,
        about;
};

class SettingsWindowContent : public QWidget {
    Q_OBJECT
public:
    // window is the settings window; its "pane" property names the pane to show.
    // Each maker runs here once; a pane it makes without a content, or under another identifier, ends the start.
    // dictationAvailable is whether this system can dictate, for the sidebar searches of the panes.
    SettingsWindowContent(QWidget* window, const SettingsPaneMakers& makers,
                          RequiredFunction<bool()> dictationAvailable, QWidget* parent = nullptr);
    void select(const QString& identifier);
    bool dictationAvailable() const { return dictationAvailable_(); }
    QString currentPane() const { return current_; }
    // The page of the pane, or null while it has not been shown.
    QWidget* page(const QString& identifier) const { return pages_.value(identifier); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    RequiredFunction<bool()> dictationAvailable_;
    QList<SettingsPane> panes_;
    QStackedWidget* stack_;
    QHash<QString, QWidget*> pages_;
    QString current_;
};

}  // namespace plix
