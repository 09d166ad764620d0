#pragma once
// The settings window's panes and the content that shows the chosen one. A pane's page is made the first time
// the pane is shown; a pane whose page another part of the application has not given yet says so.
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace plix {

struct SettingsPane {
    QString identifier;
    QString title;
    QString icon;  // the platform symbol of its toolbar entry
    QString accessibilityText;  // what the toolbar entry is read out as
    std::function<QWidget*()> content;
};

// The twelve panes in their order; each content factory makes the page that is not part of this build yet.
QList<SettingsPane> settingsPanes();
bool isSettingsPane(const QString& identifier);
// The page of a pane that is not built yet: a standard page with its title and a line saying so.
QWidget* settingsPanePlaceholder(const QString& identifier, const QString& title);

class SettingsWindowContent : public QWidget {
    Q_OBJECT
public:
    // window is the settings window; its "pane" property names the pane to show.
    explicit SettingsWindowContent(QWidget* window, QList<SettingsPane> panes = settingsPanes(),
                                   QWidget* parent = nullptr);
    void select(const QString& identifier);
    QString currentPane() const { return current_; }
    // The page of the pane, or null while it has not been shown.
    QWidget* page(const QString& identifier) const { return pages_.value(identifier); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QList<SettingsPane> panes_;
    QStackedWidget* stack_;
    QHash<QString, QWidget*> pages_;
    QString current_;
};

}  // namespace plix
