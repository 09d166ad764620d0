#pragma once
// The trailing controls of the Mail window's toolbar: copy the mail .env lines (per runtime when more than one is
// installed), keep the Mail window above other windows, and show or hide the shown mail's inspector.
#include <QList>
#include <QWidget>

#include "app/services/SiteEnvDialect.h"

class QToolButton;

namespace plix {

class AppState;
class MailViewModel;

// The window whose identifier is "Mails" stays above other windows, or no longer; nothing without one.
void setMailWindowLevel(bool pinned);

class ToolbarViewRight : public QWidget {
    Q_OBJECT
public:
    ToolbarViewRight(MailViewModel& viewModel, AppState& appState, QList<SiteEnvDialect> runtimes,
                     QWidget* parent = nullptr);

    static constexpr int copiedResetMs = 1500;

    // The lines for the runtime, ending in a line feed, as the clipboard's only text.
    void copyMailEnv(SiteEnvDialect runtime);
    bool copiedMailEnv() const { return copied_; }

    QToolButton* copyButton() const { return copy_; }
    QToolButton* pinButton() const { return pin_; }
    QToolButton* inspectorButton() const { return inspector_; }

private:
    void refresh();

    MailViewModel& viewModel_;
    AppState& appState_;
    QList<SiteEnvDialect> runtimes_;
    bool copied_ = false;
    QToolButton *copy_, *pin_, *inspector_;
};

}  // namespace plix
