/*
 * Shows whether Rust and Go are installed, offers to install them, and lays both cards out on an
 * introduction page. Data runs one way: a runtime object emits a change signal, its card copies
 * the runtime's fields into a facts struct, a plain function turns the facts into a Model, and
 * setModel() puts the Model on screen. A press on the button runs the other way: it reports an
 * event, then calls install() on the runtime, whose signals bring the card up to date. The cards
 * hold their runtimes by reference, so the runtimes must outlive them.
 */
#include "app/php/views/RuntimeCards.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/php/views/RuntimeSettingsDestinations.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsRouters.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {
namespace {

const QColor accentRed = QColor::fromRgbF(0.976f, 0.2f, 0.169f);
const QColor secondaryGrey = QColor::fromRgbF(0.337f, 0.329f, 0.329f);

// A label that takes the height of all its lines at the width it is given: a wrapped label's own size hint guesses a
// wider line, and a card laid out from it cut the longer texts to their first lines.
class WholeTextLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Asks for the height at the current width, so it has to run again whenever the width or the
    // text changes: resizeEvent() covers the first, RuntimeInstallCard::setModel() the second.
    void fitHeight() {
        const int height = heightForWidth(width());
        // A height of zero or less means there is nothing to fit. The equality test ends a cycle:
        // a new minimum height makes the layout resize the label, which calls this method again,
        // and the second pass finds the height unchanged.
        if (height <= 0 || height == minimumHeight()) return;
        setMinimumHeight(height);
        updateGeometry();
    }
    // As tall as the lines are at the width it has, so that a shorter text gives its room back.
    QSize sizeHint() const override {
        QSize hint = QLabel::sizeHint();
        // heightForWidth() can give -1, for example on a label without text, so the hint is held
        // at 0 or more.
        if (width() > 0) hint.setHeight(std::max(heightForWidth(width()), 0));
        return hint;
    }

protected:
    // The base class handles the event first; by then width() is already the new one that
    // fitHeight() measures with.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fitHeight();
    }
};

// The label comes back without a parent, so the caller must put it into a layout or it stays
// unowned. The colour goes into the label's own palette and leaves the surrounding widgets alone.
WholeTextLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new WholeTextLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void sendInstallEvent(const QString& name) {
    // Straight to the client: the repeat filter of the shared event function does not apply to a press.
    AnalyticsClient::shared().capture(name);
}

}  // namespace

// Taken from the destination table, so the name on a card and the title of the runtime's settings
// row are the same text.
QString RuntimeBadge::name(RuntimeSettingsDestination destination) { return runtimeDestinationInfo(destination).title; }

// The icon is chosen and rendered once here, and paintEvent() only places it. A 44 point badge
// gets a corner radius of about 9.4, an artwork of 25 points (25.14 rounded) or a symbol of 20
// points (20.43 rounded).
RuntimeBadge::RuntimeBadge(RuntimeSettingsDestination destination, int size, QWidget* parent)
    : QWidget(parent), destination_(destination) {
    setFixedSize(size, size);
    const RuntimeDestinationInfo& info = runtimeDestinationInfo(destination);
    const RuntimeBadgeMetrics metrics = RuntimeBadgeMetrics::forSize(size);
    // Go names an artwork and gets it here if it loads; Rust names none, so icon_ stays null and
    // the block below draws its symbol instead.
    if (info.badgeImage) icon_ = settingsArtwork(*info.badgeImage, qRound(metrics.imageSize));
    // A missing artwork is stood in for by the code-brackets symbol.
    if (icon_.isNull()) {
        iconSymbol_ = info.badgeImage ? QStringLiteral("chevron.left.forwardslash.chevron.right") : info.badgeSymbol;
        icon_ = platform::ui::symbolPixmap(iconSymbol_, qRound(metrics.symbolPointSize), Qt::white);
    }
}

void RuntimeBadge::paintEvent(QPaintEvent*) {
    const RuntimeDestinationInfo& info = runtimeDestinationInfo(destination_);
    // The fixed size is square, so the width alone gives the same metrics the constructor used.
    const RuntimeBadgeMetrics metrics = RuntimeBadgeMetrics::forSize(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs straight down from the first colour to the second, so the table must hold two colours
    // for each destination.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, info.gradientColors[0]);
    gradient.setColorAt(1, info.gradientColors[1]);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), metrics.cornerRadius, metrics.cornerRadius);
    painter.fillPath(tile, gradient);
    if (icon_.isNull()) return;
    // The size in logical units, not in pixels: on a high-density screen the pixmap holds more
    // pixels than points, and centring by pixels would shift the icon up and to the left.
    const QSizeF drawn = icon_.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), icon_);
}

// Builds the widgets once; later changes go through setModel(), which only alters texts and
// visibility. The install function is copied into the click handler, so whatever it refers to must
// live as long as the card.
RuntimeInstallCard::RuntimeInstallCard(RuntimeSettingsDestination destination, std::function<void()> install,
                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("RuntimeInstallCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(new RuntimeBadge(destination, 44), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = new QLabel(RuntimeBadge::name(destination));
    name->setFont(settingsFont(font(), 18, QFont::DemiBold));
    QPalette black = name->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    name->setPalette(black);
    texts->addWidget(name);
    // The single blank keeps one line of height while nothing is known yet, so the card does not
    // jump when the first status arrives. Both this label and failure_ must come from
    // wrappingLabel(), because setModel() casts them to WholeTextLabel.
    status_ = wrappingLabel(QStringLiteral(" "), settingsFont(font(), 12, QFont::Light), secondaryGrey);
    status_->setObjectName(QStringLiteral("status"));
    texts->addWidget(status_);
    row->addLayout(texts, 1);

    check_ = new QLabel;
    check_->setPixmap(platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 22, QColor(0x28, 0xa7, 0x45),
                                                 devicePixelRatioF()));
    check_->setAccessibleName(QStringLiteral("Installed"));
    spinner_ = platform::ui::spinner(QSize(40, 6));
    button_ = new QPushButton(QStringLiteral("Install"));
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFont(settingsFont(font(), 13, QFont::DemiBold));
    // The style sheet takes the colour as text: name() turns accentRed into "#f9332b".
    button_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 14px;"
                       " padding: 7px 16px; }")
            .arg(accentRed.name()));
    connect(button_, &QPushButton::clicked, this, [install] { install(); });
    // All three share the right end of the row, and setModel() shows exactly one of them. The
    // casts give the braced list a single element type.
    for (QWidget* control :
         {static_cast<QWidget*>(check_), static_cast<QWidget*>(spinner_), static_cast<QWidget*>(button_)})
        row->addWidget(control, 0, Qt::AlignVCenter);
    column->addLayout(row);

    // The warning sign and the text sit in a widget of their own, so that hiding this one widget
    // also gives back the room of the whole line.
    failureRow_ = new QWidget;
    auto* failure = new QHBoxLayout(failureRow_);
    failure->setContentsMargins(0, 0, 0, 0);
    failure->setSpacing(6);
    auto* warning = new QLabel;
    warning->setPixmap(platform::ui::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, accentRed,
                                                  devicePixelRatioF()));
    failure->addWidget(warning, 0, Qt::AlignTop);
    failure_ = wrappingLabel({}, settingsFont(font(), 12, QFont::Medium), accentRed);
    failure_->setObjectName(QStringLiteral("failure"));
    failure->addWidget(failure_, 1);
    column->addWidget(failureRow_);
    // Comes last because setModel() touches every widget made above. They also need their parent
    // by now, which the layouts gave them: making a widget without a parent visible would open it
    // as a separate window.
    setModel({QStringLiteral(" "), State::busy(), std::nullopt});
}

// Replaces everything the card shows, so callers pass a complete Model and need not know the
// previous one.
void RuntimeInstallCard::setModel(const Model& model) {
    model_ = model;
    status_->setText(model.status);
    check_->setVisible(model.state.kind == State::Kind::installed);
    spinner_->setVisible(model.state.kind == State::Kind::busy);
    button_->setVisible(model.state.kind == State::Kind::missing);
    button_->setText(model.state.retry ? QStringLiteral("Try again") : QStringLiteral("Install"));
    // A failure kept from an earlier attempt is hidden while new work runs and returns if it is
    // still in the Model afterwards. model() keeps reporting it in the meantime.
    const bool showFailure = model.failure && model.state.kind != State::Kind::busy;
    failure_->setText(showFailure ? *model.failure : QString());
    failureRow_->setVisible(showFailure);
    // A new text need not change the label's width, and without a resize nothing else would
    // measure the lines again.
    for (QLabel* label : {status_, failure_}) static_cast<WholeTextLabel*>(label)->fitHeight();
}

void RuntimeInstallCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card is drawn smaller than the widget, because painting is clipped to the widget's edges
    // and the shadow needs space. The widest gap, 8 points, is at the bottom, where the shadow
    // falls.
    const QRectF card = QRectF(rect()).adjusted(4, 2, -4, -8);
    // The shadow: black at 7 %, a few soft layers 6 points down.
    for (int i = 0; i < 4; ++i) {
        QPainterPath shadow;
        // Each layer is one point larger on every side than the one before, with its radius grown
        // from 14 to 17 to match. The layers overlap in the middle and thin out towards the edge,
        // which gives the soft border.
        shadow.addRoundedRect(card.translated(0, 6).adjusted(-i, -i, i, i), 14 + i, 14 + i);
        painter.fillPath(shadow, QColor(0, 0, 0, 5));
    }
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    painter.fillPath(path, Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.drawPath(path);
}

// Takes a copy of the runtime's fields at this moment; the copy does not follow later changes, so
// the card calls this again on each signal.
RustCardFacts RustCardFacts::of(const RustRuntime& rust) {
    using Kind = RustRuntime::Installation::Kind;
    const Kind kind = rust.installation().kind;
    // Any activity other than idle counts as busy. Likewise, any installation kind other than
    // unknown and missing counts as installed, so a kind added to the runtime would show the check
    // mark until it is handled here.
    return {rust.activity() == RustRuntime::Activity::idle, rust.phase(),
            kind == Kind::unknown   ? Installation::unknown
            : kind == Kind::missing ? Installation::missing
                                    : Installation::installed,
            rust.hasBuildTools(), rust.failure() ? std::optional(rust.failure()->message) : std::nullopt};
}

// Works like its Rust counterpart, with two extra fields: the installer that was opened, and the
// host name, which is read from the user defaults on each call.
GoCardFacts GoCardFacts::of(const GoRuntime& go) {
    using Kind = GoRuntime::Installation::Kind;
    const Kind kind = go.installation().kind;
    return {go.activity() == GoRuntime::Activity::idle,
            go.phase(),
            kind == Kind::unknown   ? Installation::unknown
            : kind == Kind::missing ? Installation::missing
                                    : Installation::installed,
            go.openedInstaller(),
            go.failure() ? std::optional(go.failure()->message) : std::nullopt,
            goDownloadSiteHost()};
}

// A stored site that is absent or only blanks falls back to the built-in one. The stored value
// must include its scheme, since QUrl finds no host in a bare name.
QString goDownloadSiteHost() {
    const auto stored = platform::UserDefaults::standard().string(GoRuntime::downloadSiteDefaultsKey);
    return QUrl(stored && !stored->trimmed().isEmpty() ? *stored : QStringLiteral("https://go.dev")).host();
}

// Depends on the facts alone, so each state of the card can be produced without a runtime object.
RuntimeInstallCard::Model rustCardModel(const RustCardFacts& rust) {
    using State = RuntimeInstallCard::State;
    using Kind = RustCardFacts::Installation;
    // Running work outranks the installation state: updating a Rust that is already installed
    // shows the spinner, not the check mark. Without a phase text the status reads "Installing
    // Rust".
    if (!rust.idle) return {rust.phase.value_or(QStringLiteral("Installing Rust")), State::busy(), rust.failure};
    switch (rust.installation) {
    // Not yet looked up: the spinner shows with a blank status, so no Install button appears for a
    // runtime that may turn out to be present.
    case Kind::unknown: return {QStringLiteral(" "), State::busy(), rust.failure};
    case Kind::missing: {
        QString status = QStringLiteral("Installs the latest Rust with rustup, the official installer. About 540 MB.");
        // A missing compiler does not block the installation; the button stays and the status only
        // gains a sentence.
        if (!rust.hasBuildTools)
            status += QStringLiteral(
                " Rust also needs a C compiler to build with: install Debian's build-essential package.");
        // A recorded failure doubles as the retry flag: with one, the button reads "Try again" and
        // the text appears below; without one, it reads "Install".
        return {status, State::missing(rust.failure.has_value()), rust.failure};
    }
    case Kind::installed:
        return {
            rust.hasBuildTools
                ? QStringLiteral("Installed and ready for your Rust apps.")
                : QStringLiteral(
                      "Installed. Rust builds with a C compiler, which is still missing: install Debian's build-essential package."),
            State::installed(), rust.failure};
    }
    // Reached only by a value outside the enumeration, since each case above returns. The default
    // Model is a busy card with an empty status.
    return {};
}

// Follows the same order as rustCardModel(): running work first, then the installation state.
RuntimeInstallCard::Model goCardModel(const GoCardFacts& go) {
    using State = RuntimeInstallCard::State;
    using Kind = GoCardFacts::Installation;
    if (!go.idle) return {go.phase.value_or(QStringLiteral("Installing Go")), State::busy(), go.failure};
    switch (go.installation) {
    case Kind::unknown: return {QStringLiteral(" "), State::busy(), go.failure};
    case Kind::installed:
        return {QStringLiteral("Installed and ready for your Go apps."), State::installed(), go.failure};
    case Kind::missing:
        // Looked at only while Go is missing, so the hint gives way as soon as the installation is
        // found. The retry flag is set even without a failure: the button reads "Try again" and
        // lets the user start over.
        if (go.openedInstaller)
            return {QStringLiteral("Finish installing Go ") + *go.openedInstaller +
                        QStringLiteral(" in the Installer window."),
                    State::missing(true), go.failure};
        return {QStringLiteral("Installs the latest Go with the official installer from ") + go.downloadHost +
                    QStringLiteral(". About 240 MB."),
                State::missing(go.failure.has_value()), go.failure};
    }
    return {};
}

// Hiding and showing the card again does not repeat the refresh. A refresh function must be set
// before the first showing, because shown_ is set either way and a later one would not run.
void RuntimeInstallCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (refresh_) refresh_();
}

// The click handler captures the parameter and not rust_, because the base class is constructed
// before that member is bound.
RustInstallCard::RustInstallCard(QString installEvent, RustRuntime& rust, QWidget* parent)
    : RuntimeInstallCard(
          RuntimeSettingsDestination::rust,
          [installEvent, &rust] {
              sendInstallEvent(installEvent);
              rust.install();
          },
          parent),
      rust_(rust) {
    setObjectName(QStringLiteral("RustInstallCard"));
    setRefresh([this] { rust_.refresh(); });
    auto follow = [this] { setModel(rustCardModel(RustCardFacts::of(rust_))); };
    // The signals can stand in one list only as long as they share one signature, since a braced
    // list has one element type. With the card as context object, the connections end when it is
    // destroyed.
    for (auto signal :
         {&RustRuntime::installationChanged, &RustRuntime::activityChanged, &RustRuntime::phaseChanged,
          &RustRuntime::updateCheckChanged, &RustRuntime::failureChanged, &RustRuntime::hasBuildToolsChanged})
        connect(&rust_, signal, this, follow);
    // Signals report changes only, so the present state is read once here; otherwise the card
    // would keep its placeholder spinner until something changed.
    follow();
}

// Built like RustInstallCard, with one more reason to refresh: the application becoming active
// again.
GoInstallCard::GoInstallCard(QString installEvent, GoRuntime& go, QWidget* parent)
    : RuntimeInstallCard(
          RuntimeSettingsDestination::go,
          [installEvent, &go] {
              sendInstallEvent(installEvent);
              go.install();
          },
          parent),
      go_(go) {
    setObjectName(QStringLiteral("GoInstallCard"));
    setRefresh([this] { go_.refresh(); });
    auto follow = [this] { setModel(goCardModel(GoCardFacts::of(go_))); };
    for (auto signal : {&GoRuntime::installationChanged, &GoRuntime::activityChanged, &GoRuntime::phaseChanged,
                        &GoRuntime::openedInstallerChanged, &GoRuntime::updateCheckChanged, &GoRuntime::failureChanged})
        connect(&go_, signal, this, follow);
    // An installation finished elsewhere shows as soon as the user comes back.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // A card that was not shown yet stays quiet here, because its first showing refreshes
            // anyway.
            if (state == Qt::ApplicationActive && wasShown()) go_.refresh();
        });
    follow();
}

// Takes over the perks widget, which must not be null: it gets a fixed width here and its parent
// through the layout.
RuntimesIntroView::RuntimesIntroView(const QString& badge, const QString& title, const QString& description,
                                     const QString& rustInstallEvent, const QString& goInstallEvent, QWidget* perks,
                                     int perksWidth, int installWidth, int columnSpacing, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("RuntimesIntroView"));
    // Without this the window colour set below would not be painted, as a child widget does not
    // fill its own background by default.
    setAutoFillBackground(true);
    QPalette light = palette();
    light.setColor(QPalette::Window, QColor(0xf6, 0xf6, 0xf6));
    setPalette(light);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(90, 0, 90, 0);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(30);
    // The header spans both columns and the gap between them: widths of 400 and 360 with a spacing
    // of 40 give 800.
    column->addWidget(new WhatsNewStepHeader(badge, title, description, perksWidth + columnSpacing + installWidth));
    auto* row = new QHBoxLayout;
    row->setSpacing(columnSpacing);
    perks->setFixedWidth(perksWidth);
    row->addWidget(perks, 0, Qt::AlignTop);
    auto* installs = new QWidget;
    installs->setFixedWidth(installWidth);
    auto* installColumn = new QVBoxLayout(installs);
    installColumn->setContentsMargins(0, 0, 0, 0);
    installColumn->setSpacing(14);
    // Both cards use the shared runtimes, so an installation started here goes on after the page
    // is closed and shows on other views of the same objects.
    rust_ = new RustInstallCard(rustInstallEvent, RustRuntime::shared());
    go_ = new GoInstallCard(goInstallEvent, GoRuntime::shared());
    installColumn->addWidget(rust_);
    installColumn->addWidget(go_);
    installColumn->addWidget(wrappingLabel(
        QStringLiteral("Both are optional. You can install and update them any time in Settings → Runtimes."),
        settingsFont(font(), 12, QFont::Light), secondaryGrey));
    row->addWidget(installs, 0, Qt::AlignTop);
    // Takes the spare width, so both columns keep their fixed widths and stay at the left under
    // the header.
    row->addStretch(1);
    column->addLayout(row);
    outer->addLayout(column);
    outer->addStretch(1);
}

}  // namespace plix
