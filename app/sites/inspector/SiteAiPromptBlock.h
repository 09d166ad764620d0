#pragma once
// The inspector's "Build with AI" block: a prompt for a coding agent of the Studio, the model, where it runs (the
// site's folder or a new git-worktree workspace with its database mode) and a short confirmation once the request
// is queued on the Studio host. The block never waits for the host.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace plix {

class BuildModelPicker;
class SiteInspectorGeneralView;

// "cursor", "opencode", "claude" or "codex", by the model identifier's prefix.
QString agentForModel(const QString& model);

class SiteAiPromptBlock : public QWidget {
    Q_OBJECT
public:
    explicit SiteAiPromptBlock(SiteInspectorGeneralView& view, QWidget* parent = nullptr);

    bool canSubmitPrompt() const;
    bool siteHasFile(const QString& suffix) const;
    QString currentDatabaseMode() const;
    QString workspaceMenuTitle() const;
    // A new menu each time it opens; the caller owns it.
    QMenu* workspaceMenu(QWidget* parent);
    QString studioURL() const;
    void submitPrompt();
    void showFeedback(const QString& text);

    QPlainTextEdit* promptField() const { return prompt_; }
    BuildModelPicker* modelPicker() const { return model_; }
    QToolButton* runPlaceButton() const { return runPlace_; }
    QToolButton* submitButton() const { return submit_; }
    QLabel* feedbackLabel() const { return feedback_; }
    QWidget* busyBadge() const { return badge_; }

    // How the confirmation's end is scheduled (after 4000 ms); tests fire it themselves.
    static std::function<void(int ms, QObject* context, std::function<void()> work)>& scheduleAfter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    SiteInspectorGeneralView& view_;
    QWidget* badge_;
    QPlainTextEdit* prompt_;
    BuildModelPicker* model_;
    QToolButton* runPlace_ = nullptr;
    QToolButton* submit_;
    QWidget* feedbackRow_;
    QLabel* feedback_;
};

}  // namespace plix
