#pragma once
// Settings → Debugger: the switch for detecting IDE breakpoints, and the clearing of the data the PHP profiler
// collected in its folder.
#include <QString>
#include <QWidget>

#include <expected>

#include "app/settings/SettingsWindow.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace plix {

class AppState;

inline const QString profilerFolderDefaultsKey = QStringLiteral("profilerDataFolder");
// The profiler's data folder: the user default, "/tmp/spx" unless set.
QString profilerDataFolder();

// Removes the folder's non-hidden files, then its non-hidden subfolders with all they hold; the folder and its
// hidden entries stay. Links are never followed. A missing folder, or an entry that cannot be removed, ends the
// clearing without a word. The error: the folder is a link, no folder, or not the user's own; nothing was removed.
std::expected<void, QString> clearProfilerFolder(const QString& path);

class DebugSettingsContent : public QWidget {
    Q_OBJECT
public:
    DebugSettingsContent(AppState& appState, QString profilerFolder, QWidget* parent = nullptr);
    QCheckBox* breakpointsSwitch() const { return breakpoints_; }
    QPushButton* clearButton() const { return clear_; }
    // Says why a clearing was refused; hidden otherwise.
    QLabel* clearMessage() const { return message_; }
    QPushButton* xdebugButton() const { return xdebug_; }
    QPushButton* profilerButton() const { return profiler_; }
    static QUrl xdebugDocumentationURL();
    static QUrl profilerDocumentationURL();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString profilerFolder_;
    QCheckBox* breakpoints_;
    QPushButton *clear_, *xdebug_, *profiler_;
    QLabel* message_;
};

QWidget* makeDebugSettingsScreen(AppState& appState, const QString& profilerFolder);
SettingsPane makeDebugSettingsPane();

}  // namespace plix
