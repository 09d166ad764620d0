#pragma once
// Settings → Shortcuts: the eight global shortcuts in a table, each with a recorder. What is recorded is stored
// and bound by the global-shortcuts facility under the shortcut's name, so it acts at once.
#include <QKeySequenceEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include "app/settings/SettingsWindow.h"

class QLabel;
class QTableWidget;
class QToolButton;

namespace platform::shortcuts {
class GlobalShortcuts;
}

namespace plix {

struct ShortcutSetting {
    QString label;  // the "Type" column
    QString shortcut;  // the name the combination is stored and its handler attached under
    bool operator==(const ShortcutSetting& other) const { return shortcut == other.shortcut; }
};

// The rows, in the page's order.
const QList<ShortcutSetting>& availableShortcuts();

// The recorder of one name: the stored combination, recording a new one (one key with Ctrl, Alt or Super) and
// forgetting it. A refused combination keeps the stored one and says why.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    ShortcutRecorder(platform::shortcuts::GlobalShortcuts& shortcuts, const QString& name, QWidget* parent = nullptr);
    QKeySequenceEdit* editor() const { return editor_; }
    QToolButton* clearButton() const { return clear_; }
    QLabel* note() const { return note_; }

private:
    QKeySequenceEdit* editor_;
    QToolButton* clear_;
    QLabel* note_;
};

class ShortcutScreen : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutScreen(platform::shortcuts::GlobalShortcuts& shortcuts, QWidget* parent = nullptr);
    QTableWidget* table() const { return table_; }
    ShortcutRecorder* recorder(const QString& name) const;
    // Why the rows are off, or the portal's remark; null when there is nothing to say.
    QLabel* note() const { return note_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTableWidget* table_;
    QLabel* note_ = nullptr;
};

SettingsPane makeShortcutsSettingsPane(platform::shortcuts::GlobalShortcuts& shortcuts);

}  // namespace plix
