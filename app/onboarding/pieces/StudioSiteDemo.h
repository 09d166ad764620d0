#pragma once
// The looping demonstration of Studio: a small browser window with the user's site, the framework's dev panel and
// the Studio badge; a pointer clicks the badge, the window turns into Studio, the agent types its answer to "Add a
// pricing page", three plan cards grow in, and everything turns back; every 7.87 s. Every frame is computed from
// the time since the view appeared, nothing else.
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

#include "app/onboarding/pieces/StudioMocks.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"

class QBoxLayout;
class QPainter;

namespace plix {

inline constexpr double siteDemoLoopSeconds = 7.87;
inline const QString siteDemoReply = QStringLiteral("I'll add a pricing section to the welcome page.");

// Everything that moves, at one time since the start.
struct SiteDemoFrame {
    double t = 0;  // loop time
    double studio = 0;  // P: 0 the browser, 1 Studio
    double pointerTravel = 0;  // M
    double pointerOpacity = 0;
    double badgeScale = 1;  // K
    QString reply;  // the typed part of the agent's answer
    double pricing = 0;  // R
    std::array<double, 3> cards{};
    std::array<double, 3> typingDots{};
    bool showsPricing() const { return pricing > 0.01; }
};
SiteDemoFrame siteDemoFrame(double secondsSinceStart);

// The whole demonstration at that frame into the rectangle (hosts give 520 × 380).
void paintSiteDemo(QPainter& painter, const QRectF& rect, const SiteDemoFrame& frame, double clock);

class WhatsNewDevtoolsSiteMock : public ClockDrivenView {
    Q_OBJECT
public:
    // The script starts now.
    explicit WhatsNewDevtoolsSiteMock(QWidget* parent = nullptr);
    double start() const { return start_; }
    // Declined Studio shows the demonstration grey and faded; a change eases over 0.3 s unless `animated` is false.
    void setKept(bool kept, bool animated = true);
    // 1 in full colour and opaque, 0 grey at 55 %.
    double presentation() const { return presentation_; }
    QSize sizeHint() const override { return {520, 380}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double start_;
    double presentation_ = 1;
    QVariantAnimation fade_;
};

// The Studio page of the What's New tour: header and the Studio choice beside the demonstration.
class WhatsNewDevtoolsView : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewDevtoolsView(BoolBinding keepStudio, QWidget* parent = nullptr);
    WhatsNewDevtoolsSiteMock* demonstration() const { return demo_; }

private:
    WhatsNewDevtoolsSiteMock* demo_;
};

// Adds the item centred in the row's height, as tall as its width needs.
void addCentredVertically(QBoxLayout* row, QWidget* item, int stretch = 0);

// The header column, the choice and the demonstration that follows the choice, as both Studio pages lay them out.
WhatsNewDevtoolsSiteMock* addStudioDemonstration(QWidget* page, QWidget* column, BoolBinding keepStudio,
                                                 StudioChoicePanel** choice = nullptr);

}  // namespace plix
