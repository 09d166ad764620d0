/*
 * Shows the provider page by discarding its content widget and building a new one from the view
 * model each time the model reports a change; the continue button sits outside the swapped part
 * and survives. Showing the page starts the model and hiding it stops it. Typed answers take a
 * lighter path that updates the "Save" buttons in place, so the field in use is not replaced. Two
 * members carried between builds, the provider last shown open and a flag raised during a row's
 * own click, decide whether a panel is animated or simply drawn.
 */
#include "app/studio/ai/views/OnboardingAIProvidersView.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/studio/ai/views/ProviderRowPieces.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix::ai {

namespace {

// The default animation a row opens and closes with.
constexpr int rowAnimationMs = 350;

// The opacity is a fraction, so pure red at 0.3 gives "rgba(255,0,0,0.3)". QString::arg writes the
// decimal point whatever the locale, which the style sheet relies on.
QString rgba(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

// Colours through the palette and leaves the style sheet empty, which fitWrapped takes to mean
// that there is no padding to add.
QLabel* coloured(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A wrapped, centred text at most maxWidth wide, as tall as its lines need.
void fitWrapped(QLabel* label, int maxWidth) {
    label->setMaximumWidth(maxWidth);
    const QMargins margins = label->contentsMargins();
    // The 28 is the pill's 14px padding, left and right. Font metrics know nothing of it, so it
    // has to change together with the padding in pill().
    const int padding = label->styleSheet().isEmpty() ? 0 : 28;
    // Without margins, a pill text 400 wide gets 400 + 28 + 2 = 430 and stays on one line; one 900
    // wide with a limit of 600 gets 600 and wraps.
    const int width = std::min(maxWidth, label->fontMetrics().horizontalAdvance(label->text()) + padding +
                                             margins.left() + margins.right() + 2);
    label->setFixedWidth(width);
    // The height belongs to this text, font and width and is then fixed, so all styling that
    // affects size must be done before the call.
    label->setFixedHeight(label->heightForWidth(width));
}

// The pale pill under the notice and the error line.
QLabel* pill(const QString& text, const QColor& accent, int maxWidth, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 14px; padding: 6px 14px; }")
                             .arg(accent.name(), rgba(accent, 0.1)));
    // After the style sheet is set, because fitWrapped looks at it to decide on the padding.
    fitWrapped(label, maxWidth);
    return label;
}

QWidget* connectedBadge(const QColor& accent, QWidget* parent) {
    auto* badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("connectedBadge"));
    auto* layout = new QHBoxLayout(badge);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* check = new QLabel(badge);
    check->setPixmap(
        platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 16, accent, badge->devicePixelRatioF()));
    layout->addWidget(check);
    layout->addWidget(coloured(QStringLiteral("Connected"), Qt::black, badge));
    return badge;
}

}  // namespace

// The factory is called once and must return a model, since the connections and the first rebuild
// use it straight away. The model is not started here but when the page is shown, so the first
// content reflects the state of a model that has not been started by this page.
OnboardingAIProvidersView::OnboardingAIProvidersView(const QString& continueTitle, std::function<void()> onContinue,
                                                     const ModelFactory& viewModel, const QColor& bodyTextColor,
                                                     const QColor& accentColor, QWidget* parent)
    : QWidget(parent),
      continueTitle_(continueTitle),
      onContinue_(std::move(onContinue)),
      viewModel_(viewModel()),
      body_(bodyTextColor),
      accent_(accentColor) {
    // Assigned before anything can be clicked and open to replacement afterwards. pressContinue
    // calls it without a check, so a replacement must be callable.
    recordEvent = [](const QString& name) { AnalyticsClient::shared().capture(name); };
    // The host's white and its red glow show through, as under every other page of the flow.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    auto* outer = new QVBoxLayout(this);
    // The bottom button where the footer puts the other pages' buttons: 34 from the trailing edge, 30 above the
    // bottom.
    outer->setContentsMargins(40, 40, 34, 30);
    // Holds just content_, between two stretches that keep it vertically centred. rebuild() swaps
    // the widget in here and leaves the bottom row alone.
    column_ = new QVBoxLayout;
    column_->setSpacing(16);
    outer->addStretch();
    outer->addLayout(column_);
    outer->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* button = new OnboardingPrimaryButton(continueTitle_, false, this);
    button->setObjectName(QStringLiteral("continue"));
    connect(button, &QPushButton::clicked, this, &OnboardingAIProvidersView::pressContinue);
    bottom->addWidget(button);
    outer->addLayout(bottom);
    // Every field is replaced in a rebuild, so the focus and the cursor are carried over by object
    // name.
    connect(viewModel_.get(), &OnboardingAIProvidersViewModel::changed, this,
            [this] { keepingFocus(this, [this] { rebuild(); }); });
    // No rebuild here: the widgets stay and just the "Save" buttons are enabled or disabled.
    connect(viewModel_.get(), &OnboardingAIProvidersViewModel::answersChanged, this,
            [this] { refreshSaveButtons(this, *viewModel_); });
    rebuild();
}

// Members are destroyed before the QWidget base deletes the child widgets, so the rows outlive the
// model for a moment. The handlers in the connect panels hold it by QPointer, which is null by
// then.
OnboardingAIProvidersView::~OnboardingAIProvidersView() = default;

// Qt also sends show and hide events when the window is minimised and restored, so start and stop
// can run many times in the life of one page.
void OnboardingAIProvidersView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_->start();
}

void OnboardingAIProvidersView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    viewModel_->stop();
}

// The event is sent before the flow moves on, and just when no provider at all is connected; the
// connection state plays no part.
void OnboardingAIProvidersView::pressContinue() {
    // A Claude Code CLI the sidecar found counts as connected.
    if (viewModel_->connected().isEmpty()) recordEvent(QStringLiteral("onboarding_ai_skipped"));
    // An empty callback is allowed; the click then has no further effect.
    if (onContinue_) onContinue_();
}

// The frame has no parent yet: the caller puts it into a layout, whose widget becomes its owner.
QWidget* OnboardingAIProvidersView::card(bool highlighted) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    frame->setProperty("highlighted", highlighted);
    // The selector names the frame because QLabel is a QFrame too: a bare "QFrame" rule would draw
    // a border around each text in the card. The object name must therefore stay "card".
    frame->setStyleSheet(QStringLiteral("QFrame#card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                             .arg(highlighted ? QStringLiteral("rgba(128,128,128,0.1)") : QStringLiteral("transparent"),
                                  highlighted ? rgba(accent_, 0.3) : QStringLiteral("rgba(128,128,128,0.3)")));
    return frame;
}

// Compares each row with what the previous build showed, then records what this one shows.
// Returned without a parent; the scroll area in rebuild() takes it over.
QWidget* OnboardingAIProvidersView::providerList() {
    const ProviderPageLook look{false, body_, accent_};
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(12);
    OnboardingAIProvidersViewModel& model = *viewModel_;
    std::optional<QString> opened;

    // One id in common with the Claude Code set is enough.
    const bool cliConnected = model.connected().intersects(claudeCodeProviderIds);
    QWidget* cli = card(cliConnected);
    cli->setObjectName(QStringLiteral("card"));
    cli->setAccessibleName(QStringLiteral("Claude Code CLI"));
    auto* cliLayout = new QHBoxLayout(cli);
    auto* cliText = new QVBoxLayout;
    cliText->setSpacing(2);
    cliText->addWidget(coloured(QStringLiteral("Claude Code CLI"), Qt::black, cli));
    cliText->addWidget(
        coloured(QStringLiteral("Connected automatically when installed. Uses the CLI's login, either your "
                                "subscription or an API key."),
                 body_, cli));
    cliLayout->addLayout(cliText, 1);
    if (cliConnected) cliLayout->addWidget(connectedBadge(accent_, cli));
    rows->addWidget(cli);

    // A connected provider has a badge in place of its button and never a panel. If it becomes
    // connected while open, the panel is simply absent from the next build, with no closing
    // animation.
    for (const OpenCodeProvider& provider : model.providers()) {
        const QString id = provider.id;
        const bool connected = model.connected().contains(id);
        const bool expanded = model.expandedProvider() == id;
        QWidget* row = card(connected || expanded);
        row->setAccessibleName(id);
        auto* layout = new QVBoxLayout(row);
        layout->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setSpacing(15);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(coloured(provider.name, Qt::black, row));
        names->addWidget(coloured(provider.description, body_, row));
        header->addLayout(names, 1);
        if (connected) {
            header->addWidget(connectedBadge(accent_, row));
        } else {
            auto* toggle = new QPushButton(expanded ? QStringLiteral("Cancel") : QStringLiteral("Connect"), row);
            // "Connect" and "Cancel" share this name, so the keyboard focus stays on the toggle
            // across the rebuild that its click causes.
            toggle->setObjectName(QStringLiteral("toggle:") + id);
            toggle->setStyleSheet(
                QStringLiteral("QPushButton { background: palette(button); border: 1px solid rgba(128,128,128,0.4); "
                               "border-radius: 6px; padding: 4px 12px; color: black; }"));
            // The flag is up just while the model handles the click, so it marks a rebuild that
            // happens inside toggleExpanded. Later rebuilds find it down and draw an open panel at
            // full height without playing the animation again.
            connect(toggle, &QPushButton::clicked, this, [this, id] {
                animateToggle_ = true;
                viewModel_->toggleExpanded(id);
                animateToggle_ = false;
            });
            header->addWidget(toggle);
        }
        layout->addLayout(header);
        // shownExpanded_ still describes the previous build here; it is overwritten after the
        // loop. If a click moves the expansion from provider a to b, a finds wasOpen true and
        // shrinks while b finds it false and grows.
        const bool wasOpen = shownExpanded_ == id;
        // The 15 points between header and panel open and close with it.
        auto frame = [&] {
            return openingFrame(QStringLiteral("panelFrame:") + id, connectPanel(model, id, look, row), 15, row);
        };
        if (expanded && !connected) {
            QWidget* panel = frame();
            layout->addWidget(panel);
            if (animateToggle_ && !wasOpen) animateOpening(panel, true, rowAnimationMs);
            opened = id;
        } else if (animateToggle_ && wasOpen && !connected) {
            // The panel that closes is drawn once more, shrinking away.
            QWidget* panel = frame();
            layout->addWidget(panel);
            animateOpening(panel, false, rowAnimationMs);
        }
        rows->addWidget(row);
    }
    // Empty when no panel is open. A closing panel is not counted, so the build after it leaves it
    // out. Builds that show no list keep the old value.
    shownExpanded_ = opened;
    rows->addStretch();
    return list;
}

// Picks one of three bodies by connection state, between a fixed heading and an optional error
// line. The new content is complete before it enters the column.
void OnboardingAIProvidersView::rebuild() {
    // A rebuild often starts in a click of a button of the old content: that goes once the click is over.
    if (content_) retire(column_, content_);
    content_ = new QWidget(this);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* title = coloured(QStringLiteral("Connect AI Providers"), Qt::black, content_);
    title->setObjectName(QStringLiteral("title"));
    QFont big = title->font();
    big.setPointSize(26);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* subtitle =
        coloured(QStringLiteral(
                     "Plix uses OpenCode to connect with all major AI providers. Select your favorite to get started."),
                 body_, content_);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    fitWrapped(subtitle, 700);
    layout->addWidget(subtitle, 0, Qt::AlignHCenter);

    const auto state = viewModel_->state();
    if (state == OnboardingAIProvidersViewModel::ConnectionState::connecting) {
        auto* spinner = new ProgressSpinner(content_, 28);
        spinner->setObjectName(QStringLiteral("warmingUp"));
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* label = coloured(QStringLiteral("Warming up the AI engine…"), body_, content_);
        // One line: wrapped, a centred label is given the width of its longest word and loses the rest.
        label->setWordWrap(false);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label, 0, Qt::AlignHCenter);
    } else if (state == OnboardingAIProvidersViewModel::ConnectionState::ready) {
        QScrollArea* scroll = platform::ui::scrollArea(content_);
        scroll->setObjectName(QStringLiteral("providers"));
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The caps keep a long list from pushing the continue button away; further rows are
        // reached by scrolling.
        scroll->setMaximumSize(700, 380);
        scroll->setMinimumWidth(560);
        QWidget* list = providerList();
        scroll->setWidget(list);
        // Clear like the page, over the host's white.
        scroll->viewport()->setAutoFillBackground(false);
        // Must follow setWidget, which turns the list's background filling on.
        list->setAutoFillBackground(false);
        layout->addWidget(scroll, 0, Qt::AlignHCenter);
    } else {
        layout->addWidget(
            pill(QStringLiteral(
                     "Couldn't reach Plix's AI engine. You can connect providers any time from the Plix settings."),
                 accent_, 600, QStringLiteral("unreachable"), content_),
            0, Qt::AlignHCenter);
        auto* retry = new CustomButton(QStringLiteral("Retry"), accent_, content_);
        retry->setObjectName(QStringLiteral("retry"));
        retry->setIcon(QIcon(platform::ui::symbolPixmap(QStringLiteral("arrow.clockwise.circle.fill"), 18, Qt::white,
                                                        devicePixelRatioF())));
        retry->setLayoutDirection(Qt::RightToLeft);  // the symbol after the text
        connect(retry, &QPushButton::clicked, this, [this] { viewModel_->retry(); });
        layout->addWidget(retry, 0, Qt::AlignHCenter);
    }
    // The notice for the unreachable engine already points to the settings, so the hint would say
    // it twice.
    if (state != OnboardingAIProvidersViewModel::ConnectionState::unreachable) {
        auto* hint = coloured(
            QStringLiteral("Don't want to use the AI features right now? Just continue and connect providers in the "
                           "Plix settings when you're ready."),
            body_, content_);
        hint->setObjectName(QStringLiteral("hint"));
        hint->setAlignment(Qt::AlignCenter);
        fitWrapped(hint, 700);
        layout->addWidget(hint, 0, Qt::AlignHCenter);
    }
    // Independent of the state, so an error can stand below the list, the spinner or the notice.
    if (const auto& error = viewModel_->errorMessage())
        layout->addWidget(pill(*error, accent_, 700, QStringLiteral("error"), content_), 0, Qt::AlignHCenter);
    column_->addWidget(content_);
    // Qt keeps a child hidden when it is created under a parent that is already visible, which is
    // the case for rebuilds of a page on screen.
    content_->show();
}

}  // namespace plix::ai
