/*
 * Builds the onboarding pages as widget trees from values and callbacks handed to their
 * constructors. The permissions page can be updated in place: setState picks the helper row's
 * accessory and the error line from one State value. The runtimes page is a snapshot of a set-up
 * outcome, so a new outcome needs a new page. User actions leave through the callbacks, and the
 * Studio choice through a binding. The launch switch instead works directly on the LaunchAtLogin
 * object, which must outlive the page.
 */
#include "app/onboarding/flow/OnboardingPages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/php/views/RuntimeCards.h"
#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/PermissionRow.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"
#include "app/settings/pages/LaunchAtLogin.h"
#include "app/onboarding/flow/Logging.h"

namespace plix {

namespace {

// Plain pointers, so that the perks can be written as literals in an initializer list; perkColumn
// decodes them as UTF-8 and keeps none of them.
struct Perk {
    const char* symbol;
    const char* title;
    const char* subtitle;
};

// Stacks one row per perk in the order given, with no outer margins, so the caller alone decides
// the column's place and the gap between rows.
QWidget* perkColumn(std::initializer_list<Perk> perks, int spacing, QWidget* parent = nullptr) {
    auto* column = new QWidget(parent);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(spacing);
    for (const Perk& perk : perks)
        rows->addWidget(new StudioPerkRow(QString::fromUtf8(perk.symbol), QString::fromUtf8(perk.title),
                                          QString::fromUtf8(perk.subtitle), column));
    return column;
}

// The pill that says an installation is running: a small turning arc and "Installing" on black at 8 %.
class InstallingPill : public QWidget {
public:
    explicit InstallingPill(QWidget* parent) : QWidget(parent) {
        setFixedSize(180, 44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addStretch(1);
        // The arc is painted and takes no part in the layout, so this gap, as wide as the arc,
        // shifts the label to the right to make up for it.
        row->addSpacing(13);
        row->addWidget(onboardingLabel(QStringLiteral("Installing"), 15, QFont::DemiBold, Qt::black, false, this), 0,
                       Qt::AlignVCenter);
        row->addStretch(1);
        turn_.setInterval(50);
        connect(&turn_, &QTimer::timeout, this, [this] {
            // A step of 30 degrees each 50 ms gives a full turn in 12 ticks, or 600 ms. The
            // remainder keeps the phase between 0 and 330, so it never grows however long an
            // installation runs.
            phase_ = (phase_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer follows visibility: the pill sits in a stack that hides it while another accessory
    // shows, and a hidden pill needs no ticks.
    void showEvent(QShowEvent*) override { turn_.start(); }
    void hideEvent(QHideEvent*) override { turn_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(onboardingInk(0.08));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        // The spinner, at 65 % of its regular size, just before the label.
        const QWidget* label = findChild<QLabel*>();
        // Measured from the label's laid-out position at each paint: 13 px for the arc and 10 px
        // of gap to its left, and half of 13 above the middle line. With the fixed height of 44
        // the top is at 22 - 6.5 = 15.5.
        const QRectF ring(label->x() - 10 - 13, height() / 2.0 - 6.5, 13, 13);
        painter.setPen(QPen(onboardingInk(0.15), 2));
        painter.drawEllipse(ring);
        painter.setPen(QPen(onboardingInk(0.6), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The negated phase therefore turns the arc clockwise, and 90 * 16 makes it a quarter of
        // the ring.
        painter.drawArc(ring, -phase_ * 16, 90 * 16);
    }

private:
    QTimer turn_;
    int phase_ = 0;
};

}  // namespace

WelcomeIntroView::WelcomeIntroView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(50, 0, 50, 0);
    column->setSpacing(0);
    // This stretch and its equal at the end share the spare height, which keeps the block in the
    // middle of the page.
    column->addStretch(1);
    column->addWidget(new GemSmokeHeroView(this), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* title = onboardingLabel(QStringLiteral("Welcome to Plix"), 48, QFont::DemiBold, Qt::black, false, this);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    auto* text = onboardingLabel(QString(), 20, QFont::Light, onboardingBodyGrey, true, this);
    // The line height comes from the markup, so the label is set to rich text before the sentence
    // goes in.
    text->setTextFormat(Qt::RichText);
    text->setAlignment(Qt::AlignCenter);
    text->setText(
        QStringLiteral("<div style=\"line-height: 130%\">The local development environment that more than 90,000 PHP "
                       "and Quandor developers trust every day.</div>"));
    // A fixed width gives the wrapped text a known height to lay out, whatever the window's width.
    text->setFixedWidth(780);
    // Centred by stretches: with an alignment the label would get one line's height.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(text);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(1);
}

namespace {
// Used when a failure brings no reason of its own: as the error line's first text and again in
// setState.
const QString genericHelperError = QStringLiteral("We couldn't install the helper. Please try again.");
}  // namespace

HelperPermissionsView::HelperPermissionsView(State state, std::function<void()> onInstallHelper,
                                             LaunchAtLogin& launchAtLogin, QWidget* parent)
    : QWidget(parent), onInstallHelper_(std::move(onInstallHelper)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(90, 0, 90, 0);
    row->setSpacing(100);
    row->addStretch(1);
    addCentredVertically(
        row, stepHeaderColumn(this, QStringLiteral("Permissions"), QStringLiteral("Set up Plix"),
                              QStringLiteral("Plix requires a small background helper to serve local domains "
                                             "and manage services.")));

    auto* right = new QWidget(this);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Launch at login: the switch shows the desktop's autostart entry and writes it at once.
    launch_ = new WhatsNewSwitch(right);
    launch_->setAccessibleName(QStringLiteral("Launch at Login"));
    // Set before the signals are connected, so showing the present state cannot count as a user's
    // choice.
    launch_->setChecked(launchAtLogin.isEnabled());
    connect(launch_, &QAbstractButton::clicked, this, [this, &launchAtLogin](bool on) {
        if (auto written = launchAtLogin.setEnabled(on); !written)
            qCInfo(lcOnboardingFlow).noquote() << QStringLiteral("Launch at login: ") + written.error();
        const QSignalBlocker quiet(launch_);
        // The state is read back instead of trusting the click: if the write failed, the switch
        // returns to what really holds. The blocker keeps this correction from being announced as
        // another change, and setChecked does not emit clicked, so it cannot start a second write.
        launch_->setChecked(launchAtLogin.isEnabled());
    });
    // Brings in changes made elsewhere while the page is open. The switch is the connection's
    // context, so the connection ends with it although the LaunchAtLogin object lives on.
    connect(&launchAtLogin, &LaunchAtLogin::enabledChanged, launch_, [this](bool on) {
        const QSignalBlocker quiet(launch_);
        launch_->setChecked(on);
    });
    const QString launchSubtitle = QStringLiteral(
        "We recommend to automatically start Plix in the background so that "
        "your development environment just works.");
    auto* launchRow = new PermissionRow(new PermissionIcon(QStringLiteral("power.circle.fill"), onboardingAccent),
                                        QStringLiteral("Launch at Login"), launchSubtitle, launch_, right);
    // The long subtitle takes two lines beside the switch.
    for (QLabel* label : launchRow->findChildren<QLabel*>())
        if (label->text() == launchSubtitle) {
            // The label is recognised by its text, so the row and this comparison must use the
            // same string; otherwise the subtitle would stay unwrapped.
            label->setWordWrap(true);
            label->setFixedWidth(420);
        }
    column->addWidget(launchRow);
    column->addWidget(new PermissionDivider(right));

    accessory_ = new QStackedWidget(right);
    accessory_->setFixedSize(180, 44);
    // The order of the three addWidget calls is the order of the Accessory enum: 0 granted, 1
    // installing, 2 grantAccess. setState and shownAccessory convert between index and enum by a
    // plain cast, so a new accessory must take the same place in both.
    accessory_->addWidget(
        new PermissionStatusButton(QStringLiteral("Access Granted"), QStringLiteral("checkmark"), accessory_));
    accessory_->addWidget(new InstallingPill(accessory_));
    grant_ = new PermissionActionButton(QStringLiteral("Grant Access"), accessory_);
    grant_->setObjectName(QStringLiteral("GrantAccess"));
    connect(grant_, &QPushButton::clicked, this, [this] {
        // Installing is left to the owner, which answers by calling setState; the button changes
        // nothing on the page itself. An empty callback makes the click do nothing.
        if (onInstallHelper_) onInstallHelper_();
    });
    accessory_->addWidget(grant_);
    column->addWidget(new PermissionRow(new PermissionIcon(QStringLiteral("gearshape.2.fill"), Qt::black),
                                        QStringLiteral("Install Helper Service"),
                                        QStringLiteral("Required for local domains and services."), accessory_, right));
    error_ = onboardingLabel(genericHelperError, 13, QFont::Medium, onboardingAccent, false, right);
    // A reason takes up to three lines under the row; the column keeps that room.
    error_->setWordWrap(true);
    error_->setMinimumHeight(3 * error_->fontMetrics().lineSpacing());
    error_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    column->addSpacing(12);
    column->addWidget(error_);
    // The column keeps its height when the error line comes and goes.
    QSizePolicy keep = error_->sizePolicy();
    // Takes effect when setState hides the line, so the rows above do not jump when an error
    // appears.
    keep.setRetainSizeWhenHidden(true);
    error_->setSizePolicy(keep);
    addCentredVertically(row, right, 1);
    row->addStretch(1);
    // setState returns early for an equal state, so the stored one is first made different from
    // the one to show. For a state with all flags false this stores three true flags and "-", the
    // comparison fails, and the accessory and error line are really set.
    state_ = State{!state.showError, !state.helperInstalled, !state.isInstallingHelper, QStringLiteral("-")};
    setState(state);
}

// An installed helper wins over a running installation: with both flags set the row says granted.
// Only when neither holds can the user press the button.
HelperPermissionsView::Accessory HelperPermissionsView::accessoryFor(State state) {
    if (state.helperInstalled) return Accessory::granted;
    if (state.isInstallingHelper) return Accessory::installing;
    return Accessory::grantAccess;
}

HelperPermissionsView::Accessory HelperPermissionsView::shownAccessory() const {
    // Valid because the stack's pages were added in enum order.
    return Accessory(accessory_->currentIndex());
}

void HelperPermissionsView::setState(State state) {
    // The owner sends its state at each refresh, often unchanged, so an equal one leaves the
    // widgets alone.
    if (state == state_) return;
    state_ = state;
    accessory_->setCurrentIndex(int(accessoryFor(state)));
    // The text is set even while the line is hidden, so it is right once shown. With showError
    // true and an empty errorText the general sentence appears; with a reason, the reason replaces
    // it.
    error_->setText(state.errorText.isEmpty() ? genericHelperError : state.errorText);
    error_->setVisible(state.showError);
}

// The outcome is read during construction and not kept. Both buttons depend on it and may be
// missing, in which case their accessors return null.
OnboardingRuntimesView::OnboardingRuntimesView(const SetupOutcome& outcome, std::function<void()> onRetry,
                                               std::function<void()> onUseSystemNode, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* perks = perkColumn(
        {{"bolt.fill", "Served like your PHP sites",
          "Rust and Go apps in your Plix folder open at their .test domain."},
         {"hammer.fill", "No commands to learn",
          "Plix builds and starts an app on its first visit and shows the build in the browser."},
         {"moon.zzz.fill", "Only runs while you use it", "Plix stops an app after a few minutes without requests."}},
        14);
    intro_ = new RuntimesIntroView(
        QStringLiteral("Optional"), QStringLiteral("Plix runs Rust and Go, too"),
        setupOutcomeText(outcome) +
            QStringLiteral(" If you also build Rust or Go apps, such as with Quandor for Rust or Quandor "
                           "for Go, Plix can install them for you."),
        QStringLiteral("onboarding_rust_install"), QStringLiteral("onboarding_go_install"), perks, 360, 460, 70, this);
    // The window's white and its backdrop show through.
    intro_->setAutoFillBackground(false);
    layout->addWidget(intro_, 1);
    auto* warnings = new QHBoxLayout;
    warnings->setContentsMargins(90, 0, 90, 0);
    warnings->addWidget(setupWarningsLabel(this));
    layout->addLayout(warnings);
    // The system Node.js button is nested in this case too: it needs both an outcome that a retry
    // could help and a Node.js found on the system.
    if (outcome.retryHelps()) {
        retry_ = new PermissionActionButton(QStringLiteral("Try Again"), this);
        retry_->setObjectName(QStringLiteral("RetrySetup"));
        retry_->setFixedSize(180, 44);
        // The callback is moved into the handler. systemNode_ is read through this at click time,
        // so it does not matter that the second button is made further down.
        connect(retry_, &QPushButton::clicked, this, [this, onRetry = std::move(onRetry)] {
            // Checked before the buttons are touched, because without a callback nothing would
            // ever bring a new page and they would stay disabled.
            if (!onRetry) return;
            // Only what failed runs again; the page comes back with what it left.
            retry_->setEnabled(false);
            retry_->setText(QStringLiteral("Installing Node.js…"));
            if (systemNode_) systemNode_->setEnabled(false);
            // Runs last, so the page already shows the work in progress, and the second choice is
            // locked, before the retry starts.
            onRetry();
        });
        // Under the perks and the red lines.
        auto* line = new QHBoxLayout;
        line->setContentsMargins(90, 0, 0, 0);
        line->addWidget(retry_);
        if (!outcome.systemNode.isEmpty()) {
            systemNode_ = new PermissionActionButton(QStringLiteral("Use This System's Node.js"), this);
            systemNode_->setObjectName(QStringLiteral("UseSystemNode"));
            systemNode_->setFixedSize(260, 44);
            connect(systemNode_, &QPushButton::clicked, this, [onUseSystemNode = std::move(onUseSystemNode)] {
                if (onUseSystemNode) onUseSystemNode();
            });
            line->addSpacing(12);
            line->addWidget(systemNode_);
        }
        line->addStretch(1);
        layout->addSpacing(8);
        layout->addLayout(line);
    }
    // The red lines and the buttons stay clear of the footer that the window lays over the page's bottom (its
    // progress dashes and buttons, 30 px above the edge).
    layout->addSpacing(onboardingFooterClearance);
}

// The perks go into the header column's own layout, under its texts, so that column must come with
// a layout. The choice panel is handed back through the pointer to choice_, which stays null if
// none is set; the binding lets the panel read and change a value that the flow owns.
OnboardingStudioView::OnboardingStudioView(BoolBinding keepStudio, QWidget* parent) : QWidget(parent) {
    QWidget* column = stepHeaderColumn(this, QStringLiteral("Free with Plix"), QStringLiteral("Plix Studio"),
                                       QStringLiteral("Use the integrated agentic coding platform."));
    column->layout()->addWidget(perkColumn(
        {{"brain.head.profile", "Bring your own AI", "Use the provider you already have, powered by OpenCode."},
         {"arrow.triangle.branch", "Parallel workspaces", "Let several agents work on the same app side by side."},
         {"terminal.fill", "Terminals, Vite and other dev processes", "Run them in Studio, right next to your site."}},
        14, column));
    demo_ = addStudioDemonstration(this, column, std::move(keepStudio), &choice_);
}

}  // namespace plix
