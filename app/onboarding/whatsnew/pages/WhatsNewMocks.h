#pragma once
// The drawn mock-ups on the application and AI cards of the 2.0 tour: the prompt composer that types its own
// prompts, a deployment to the cloud, a site's services, the AI providers page and a workspace created from the
// terminal. Every picture is a pure function of the clock (or, for the terminal, of the time since it was built);
// each moving view repaints on one timer while it is shown.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "app/onboarding/pieces/StudioMocks.h"

class QPainter;

namespace plix {

// The self-typing prompt after "Build an app that" at a clock time.
struct TypingPlaceholderState {
    QString suffix;
    bool caretOn = true;
    bool operator==(const TypingPlaceholderState&) const = default;
};
inline const QStringList typingPhrases{QStringLiteral(" tracks my daily workouts"),
                                       QStringLiteral(" manages my freelance invoices"),
                                       QStringLiteral(" plans meals for the week")};
// One round through the three phrases: 16.6 s.
double typingCycleSeconds();
TypingPlaceholderState typingPlaceholderAt(double clock);

// The cloud mock's spinner angle in degrees and its block cursor, at a clock time.
double cloudSpinnerDegrees(double clock);
bool cloudCursorVisible(double clock);
// The services mock's Database value at a clock time.
QString servicesDatabaseEngine(double clock);

// The terminal script at a time since the mock was built.
inline const QString terminalCommand = QStringLiteral("plix workspace");
inline const QStringList workspaceSteps{QStringLiteral("Creating Workspace"),   QStringLiteral("Cloning Directory"),
                                        QStringLiteral("Changing Branch"),      QStringLiteral("Securing Site"),
                                        QStringLiteral("Isolating to PHP 8.4"), QStringLiteral("Updating .env")};
struct TerminalFrame {
    QString command;  // typed so far
    bool cursorOn = true;  // the prompt's cursor; off for good once the command ran
    QStringList completed;  // the steps done
    std::optional<QString> progress;  // spinner frame, a space and the running step
    bool ready = false;  // the ready line shows
};
TerminalFrame terminalFrameAt(double elapsed);
// "Workspace [bubbly-goose] is ready at [https://my-site-bubbly-goose.test]."
QString terminalReadyLine();

class WhatsNewPromptMock : public ClockDrivenView {
    Q_OBJECT
public:
    explicit WhatsNewPromptMock(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class WhatsNewCloudMock : public ClockDrivenView {
    Q_OBJECT
public:
    explicit WhatsNewCloudMock(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class WhatsNewServicesMock : public ClockDrivenView {
    Q_OBJECT
public:
    explicit WhatsNewServicesMock(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// Static: no timer.
class WhatsNewAIProvidersMock : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewAIProvidersMock(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class WhatsNewTerminalMock : public ClockDrivenView {
    Q_OBJECT
public:
    // The script starts at `start` (clock seconds).
    explicit WhatsNewTerminalMock(double start, QWidget* parent = nullptr);
    double start() const { return start_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double start_;
};

// Each mock drawn at a clock time into the rectangle, as its view paints it (the benchmark's and the views' one path).
void paintPromptMock(QPainter& painter, const QRectF& area, double clock);
void paintCloudMock(QPainter& painter, const QRectF& area, double clock);
void paintServicesMock(QPainter& painter, const QRectF& area, double clock);
void paintAIProvidersMock(QPainter& painter, const QRectF& area);
void paintTerminalMock(QPainter& painter, const QRectF& area, double elapsed);

}  // namespace plix
