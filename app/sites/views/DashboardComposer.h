#pragma once
// The add-site wizard inline on the dashboard: the slot that decides when its card shows and lets it drop in and
// out, the card with its close button and brief attention ring, the card of the application being built with
// its status line and a popover of the installer's output, and the one-line status text whose trailing ellipsis
// hangs outside the centring. Every delay and animation runs on a DashboardClock, so tests move time themselves.
#include <QGraphicsEffect>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/sites/views/WizardCardHost.h"

class QAbstractButton;
class QFrame;
class QLabel;
class QVBoxLayout;

namespace plix {

class InstallerOutputBuffer;
class SitesViewModel;
class TerminalOutputView;
class WizardViewModel;

class DashboardClock {
public:
    virtual ~DashboardClock() = default;
    virtual qint64 nowMs() const = 0;
    // Runs the work later on the main thread, unless the context is gone by then.
    virtual void schedule(int milliseconds, QObject* context, std::function<void()> work) = 0;
    // Main-loop timers; a test puts its own in place.
    static DashboardClock& shared();
    static void setShared(DashboardClock* clock);
};

// A value moving from one end to the other on the clock, by frames about 16 ms apart.
class DashboardAnimation : public QObject {
    Q_OBJECT
public:
    enum class Curve { closingSpring, easeOut, easeInOut };
    DashboardAnimation(Curve curve, int durationMs, QObject* parent = nullptr);
    double value() const { return value_; }
    bool isRunning() const { return running_; }
    // From the current value to the target; a value already there ends at once.
    void animateTo(double target);
    void jumpTo(double value);
    void setCurve(Curve curve, int durationMs);
    // The curve's share of the way at that fraction of the time (the spring may overshoot a little).
    static double curveAt(Curve curve, double fraction);

signals:
    void valueChanged(double value);
    void finished();

private:
    void frame(quint64 generation);
    Curve curve_;
    int durationMs_;
    double value_ = 0, from_ = 0, to_ = 0;
    qint64 startedAt_ = 0;
    bool running_ = false;
    quint64 generation_ = 0;
};

// The card's way in and out at a progress from 0 (hidden) to 1 (shown): 12 points higher, blurred by 14 points
// and transparent at 0.
class GlassMaterializeEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit GlassMaterializeEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}
    double progress() const { return progress_; }
    void setProgress(double progress);
    double verticalOffset() const { return (progress_ - 1) * 12; }
    double blurRadius() const { return (1 - progress_) * 14; }
    double opacity() const { return progress_; }
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    double progress_ = 1;
};

// One line of text centred in its width; a trailing "…" is left out of the centring and drawn right after the
// words. A new text cross-fades with the old one over 0.25 s.
class EllipsisCenteredText : public QWidget {
    Q_OBJECT
public:
    explicit EllipsisCenteredText(const QString& text = {}, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    // Where the centred part starts and ends, in the view's coordinates.
    QRectF centredTextRect() const;
    QRectF ellipsisRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void drawText(QPainter& p, const QString& text) const;
    QString text_, previous_;
    DashboardAnimation* fade_;
};

// "Finishing up…" once the wizard is no longer busy, "Linking project…" while it links, else its current step.
QString pendingBuildStatusLabel(const WizardViewModel& wizard);

// The popover's content: the status, then the installer's output live, or a note while there is none yet.
class PendingBuildOutputView : public QWidget {
    Q_OBJECT
public:
    PendingBuildOutputView(WizardViewModel& wizard, const QString& statusLabel, QWidget* parent = nullptr);
    TerminalOutputView* terminal() const { return terminal_; }
    QLabel* waitingLabel() const { return waiting_; }

private:
    void refresh();
    QPointer<WizardViewModel> wizard_;
    InstallerOutputBuffer& output_;
    QVBoxLayout* column_;
    QWidget* terminalFrame_ = nullptr;
    TerminalOutputView* terminal_ = nullptr;
    QLabel* waiting_ = nullptr;
};

// The card of the application being built: a dashed 16:9 frame with a spinner and the status, its title.
class PendingBuildCardView : public QWidget {
    Q_OBJECT
public:
    PendingBuildCardView(WizardViewModel& wizard, const QString& host, QWidget* parent = nullptr);
    ~PendingBuildCardView() override;
    QString title() const;
    EllipsisCenteredText* status() const { return status_; }
    QWidget* thumbnail() const { return thumbnail_; }
    bool showsOutput() const { return popover_ != nullptr; }
    // The popover, with the status at this moment.
    void showOutput();
    QFrame* popover() const { return popover_; }

protected:
    void hideEvent(QHideEvent*) override;

private:
    QPointer<WizardViewModel> wizard_;
    QString host_;
    QWidget* thumbnail_;
    EllipsisCenteredText* status_;
    QLabel* title_;
    QPointer<QFrame> popover_;
};

class DashboardWizardCardContent : public QWidget {
    Q_OBJECT
public:
    DashboardWizardCardContent(SitesViewModel& viewModel, const WizardViewMaker& makeWizardView, int composerMaxHeight,
                               QWidget* parent = nullptr);
    bool highlighted() const { return highlighted_; }
    double ringOpacity() const { return ring_->value(); }
    QWidget* wizardView() const { return wizardView_; }
    void setComposerMaxHeight(int height);
    // The wizard's own request to close: ignored while it is busy.
    void requestClose();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void flashHighlight();
    SitesViewModel& viewModel_;
    bool highlighted_ = false;
    DashboardAnimation* ring_;
    QWidget* wizardView_ = nullptr;
};

class DashboardComposerSlot : public QWidget {
    Q_OBJECT
public:
    DashboardComposerSlot(SitesViewModel& viewModel, WizardViewMaker makeWizardView, bool hasApplications,
                          QMargins insets, QWidget* parent = nullptr);
    void setHasApplications(bool hasApplications);
    void setComposerMaxHeight(int height);
    bool showsComposer() const;
    bool isWizardActive() const;
    // The card while it shows or leaves; null once it has left.
    DashboardWizardCardContent* card() const { return card_; }
    QAbstractButton* closeButton() const { return close_; }
    GlassMaterializeEffect* materialize() const { return effect_; }
    bool isLeaving() const { return leaving_; }
    void pressClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void placeClose();
    SitesViewModel& viewModel_;
    const WizardViewMaker makeWizardView_;
    bool hasApplications_;
    QMargins insets_;
    int composerMaxHeight_ = 0;
    QWidget* holder_ = nullptr;
    DashboardWizardCardContent* card_ = nullptr;
    QAbstractButton* close_ = nullptr;
    GlassMaterializeEffect* effect_ = nullptr;
    DashboardAnimation* progress_;
    bool leaving_ = false;
    QVBoxLayout* layout_;
};

}  // namespace plix
