#pragma once
// The cloud popover of a site's inspector, a view over the site's CloudDeployController: the one next step that
// fits (connect an account, ship, deploy again, visit the site) and, while a run goes on or after it ended, its
// three stages, the CLI's questions as native controls, its raw output on demand and the result. It keeps only
// whether the raw output shows (the caller's flag, user default "cloudDeployShowRawOutput").
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/integrations/CloudDeployController.h"
#include "app/integrations/views/CloudPromptHostView.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace plix {

// The transcript as the user reads it: chunks appended at the end, a capped number of lines, no wrapping, the
// newest line kept in view.
class CloudDeployOutputView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maximumLines = 20000;
    explicit CloudDeployOutputView(QWidget* parent = nullptr);
    // The whole transcript, once, when the view is made.
    void showTranscript(const QString& transcript);
    // Catches up with the transcript; it is read only when the change reaches past the lines kept here.
    void apply(const TranscriptChange& change, const QString& transcript);
    void scrollToBottom();
};

// The current stage's dot: a ring that grows and fades, over and over, while the dot is on screen.
class PulsingStageDot : public QWidget {
    Q_OBJECT
public:
    explicit PulsingStageDot(QWidget* parent = nullptr);
    bool pulsing() const { return pulsing_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* ring_;
    bool pulsing_ = false;
};

class CloudDeployPopover : public QWidget {
    Q_OBJECT
public:
    CloudDeployPopover(CloudDeployController& controller, std::function<bool()> showRawOutput,
                       std::function<void(bool)> setShowRawOutput, std::function<void()> dismiss,
                       QWidget* parent = nullptr);

    // The size the content has, or is moving to: 560 × 500 with the output on during a run, else 360 × 420.
    QSize targetSize() const;
    bool showsRawOutput() const { return showRawOutput_; }
    void setShowRawOutput(bool on);
    // The card's title, or the run view's header status, as shown.
    QString statusText() const;

    CloudDeployOutputView* outputView() const { return output_; }
    CloudPromptHostView* promptHost() const { return host_; }

private:
    void refresh();
    void rebuildCard();
    void refreshRunView();
    void rebuildHeader();
    void rebuildStageBlock();
    void rebuildStrip();
    void refreshPrompt();
    void refreshFooter();
    void resizeToFit(bool animated);

    CloudDeployController& controller_;
    std::function<void(bool)> storeShowRawOutput_;
    std::function<void()> dismiss_;
    bool showRawOutput_ = false;

    QStackedLayout* pages_;
    QWidget* card_;
    QWidget* runView_;
    QFrame* header_;
    QStackedLayout* body_;
    QWidget* outputPage_;
    CloudDeployOutputView* output_;
    QWidget* outputError_;
    QLabel* outputErrorText_;
    QWidget* stagePage_;
    QWidget* stageBlock_ = nullptr;
    QLabel* stepLabel_ = nullptr;
    QWidget* strip_ = nullptr;
    QVBoxLayout* stageColumn_;
    QWidget* promptSection_;
    QVBoxLayout* promptColumn_;
    QPointer<CloudPromptHostView> host_;
    QPushButton* outputToggle_;
    QVariantAnimation* sizeAnimation_;
    // What the shown stage block and strip were built from.
    QString blockKey_, stripKey_;
};

}  // namespace plix
