#pragma once
// Settings → Runtimes → Rust and Go: each page shows its shared toolchain model (where the toolchain is, its
// version, whether Plix can update it), starts the model's install and update, and shows its last failure with
// "Copy Output". The pages keep no state: they refresh the model when first shown and whenever the application
// becomes active.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/settings/SettingsNavigationLocation.h"
#include "app/settings/SettingsSearchAnchor.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace plix {

class SettingsPageView;

// What the toolchain row shows.
struct ToolchainRow {
    enum class Trailing { activity, spinner, button, installed };
    enum class Update { none, checking, available };
    QString title;
    QString subtitle;  // empty: none
    Trailing trailing = Trailing::spinner;
    QString phase;  // activity
    QString buttonTitle;  // button
    Update update = Update::none;
    QString updateVersion;  // available
    bool operator==(const ToolchainRow&) const = default;
};

// The path with the home folder written as "~".
QString abbreviatingHome(const QString& path, const QString& home);

ToolchainRow rustToolchainRow(RustRuntime::Activity activity, const std::optional<QString>& phase,
                              const RustRuntime::Installation& installation, const ToolchainUpdateCheck& updateCheck,
                              const QString& home);
// official: the go binary, links resolved, lies in the folder Plix installs Go into; installFolder names that
// folder in the offer; host is the Go project's download site.
ToolchainRow goToolchainRow(GoRuntime::Activity activity, const std::optional<QString>& phase,
                            const GoRuntime::Installation& installation, const std::optional<QString>& openedInstaller,
                            const ToolchainUpdateCheck& updateCheck, bool official, const QString& host,
                            const QString& installFolder, const QString& home);
// Whether the toolchain's go, links resolved, lies below the folder.
bool isOfficialGoInstallation(const GoToolchain& toolchain, const QString& officialInstallFolder);

// Clears the clipboard and puts the failure's output on it as plain text.
void copyFailureOutput(const ToolchainFailure& failure);

class ToolchainRowView : public QWidget {
    Q_OBJECT
public:
    ToolchainRowView(std::function<void()> button, std::function<void()> update, QWidget* parent = nullptr);
    void setRow(const ToolchainRow& row);
    const ToolchainRow& row() const { return row_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QPushButton* button() const { return button_; }
    QPushButton* updateButton() const { return update_; }
    QLabel* installedLabel() const { return installed_; }
    QLabel* phaseLabel() const { return phase_; }
    QProgressBar* spinner() const { return spinner_; }

private:
    ToolchainRow row_;
    QLabel *title_, *subtitle_, *phase_, *installed_;
    QPushButton *button_, *update_;
    QProgressBar* spinner_;
};

// The red failure line with its "Copy Output" button; hidden while there is no failure.
class ToolchainFailureLine : public QWidget {
    Q_OBJECT
public:
    explicit ToolchainFailureLine(QWidget* parent = nullptr);
    void setFailure(const std::optional<ToolchainFailure>& failure);
    QLabel* messageLabel() const { return message_; }
    QPushButton* copyButton() const { return copy_; }

private:
    std::optional<ToolchainFailure> failure_;
    QLabel* message_;
    QPushButton* copy_;
};

// The frame both pages share: intro card, the row with its failure line, and any panels below.
class ToolchainScreen : public QWidget {
    Q_OBJECT
public:
    ToolchainRowView* rowView() const { return row_; }
    ToolchainFailureLine* failureLine() const { return failure_; }
    SettingsPageView* page() const { return page_; }

protected:
    ToolchainScreen(RuntimeSettingsDestination destination, const QString& description, SettingsSearchAnchor anchor,
                    std::function<void()> button, std::function<void()> update, QWidget* parent);
    // The column under the toolchain's panel, for a page's further panels.
    QWidget* below() const { return below_; }
    void showEvent(QShowEvent* event) override;
    // Called the first time the page is shown, and on every return to the application.
    virtual void firstShown() = 0;
    virtual void becameActive() = 0;
    virtual QString openEvent() const = 0;

private:
    ToolchainRowView* row_;
    ToolchainFailureLine* failure_;
    SettingsPageView* page_;
    QWidget* below_;
    bool shown_ = false;
};

class RustSettingsScreen : public ToolchainScreen {
    Q_OBJECT
public:
    explicit RustSettingsScreen(RustRuntime& rust, QWidget* parent = nullptr);
    QWidget* buildToolsPanel() const { return buildTools_; }
    QPushButton* buildToolsButton() const { return buildToolsButton_; }

    // What the build-tools "Install" runs: the distribution's installer of the C compiler, behind its own
    // password prompt. Its outcome is not watched; the next refresh finds the tools.
    static inline QStringList buildToolsInstallCommand{QStringLiteral("pkexec"), QStringLiteral("apt-get"),
                                                       QStringLiteral("install"), QStringLiteral("-y"),
                                                       QStringLiteral("build-essential")};

protected:
    void firstShown() override;
    void becameActive() override;
    QString openEvent() const override { return QStringLiteral("open_rust_settings"); }

private:
    void follow();

    RustRuntime& rust_;
    QWidget* buildTools_;
    QPushButton* buildToolsButton_;
};

class GoSettingsScreen : public ToolchainScreen {
    Q_OBJECT
public:
    explicit GoSettingsScreen(GoRuntime& go, QWidget* parent = nullptr);

protected:
    void firstShown() override;
    void becameActive() override;
    QString openEvent() const override { return QStringLiteral("open_go_settings"); }

private:
    void follow();

    GoRuntime& go_;
};

}  // namespace plix
