#pragma once
// How the inspector presents a workspace's database mode: the segmented picker of the create popover, the
// cylinder icon with its badge on a workspace row, the short label of a workspace's database and the small
// "· text" caption item of the rows. "clone" and "empty" are modes of their own; any other text reads as "shared".
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/workspaces/WorkspaceRegistry.h"

class QButtonGroup;
class QPushButton;

namespace plix {

// The three modes in the picker's order.
const QStringList& workspaceDatabasePickerModes();
QString workspaceDatabaseModeLabel(const QString& mode);
QString workspaceDatabaseModeDescription(const QString& mode);
// "doc.on.doc.fill" for "clone", none for "empty", "link" for anything else (no mode included).
std::optional<QString> badgeSymbol(const std::optional<QString>& mode);
// The mode's label, then " · " and the database's name (only its file name for SQLite).
QString databaseLabel(const SiteWorkspace& workspace);

class WorkspaceDatabasePicker : public QWidget {
    Q_OBJECT
public:
    // The chosen mode is the caller's (empty while none is chosen); choosing a segment writes it.
    WorkspaceDatabasePicker(std::function<QString()> mode, std::function<void(const QString&)> setMode,
                            std::optional<QString> projectDefault, QWidget* parent = nullptr);
    // The chosen mode, else the project's default, else "shared"; not checked against the three modes.
    QString effectiveMode() const;
    // The mode of the selected segment, empty when none is.
    QString selectedSegment() const;
    QString descriptionText() const;
    QPushButton* segment(const QString& mode) const;
    void refresh();

private:
    std::function<QString()> mode_;
    std::function<void(const QString&)> setMode_;
    std::optional<QString> projectDefault_;
    QButtonGroup* group_;
    QLabel* description_;
};

class WorkspaceDatabaseIcon : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceDatabaseIcon(std::optional<QString> mode, QWidget* parent = nullptr);
    std::optional<QString> badge() const { return badgeSymbol(mode_); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> mode_;
};

class WorkspaceCaptionDetail : public QLabel {
    Q_OBJECT
public:
    WorkspaceCaptionDetail(const QString& text, const QString& help, QWidget* parent = nullptr);
};

}  // namespace plix
