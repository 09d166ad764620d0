/*
 * Turns the wizard's state flags into one of four looks and keeps a single set of widgets up to
 * date for it. The constructor builds the widgets once and connects the wizard's change signals,
 * and the output's open state, to refresh(), which picks the look, toggles visibility, writes the
 * texts and passes the matching captions to setButtons(). Because refresh() works from the current
 * state and not from what a signal carried, repeated signals do no harm. The icon's entrance and
 * the confetti hang on the finish signal itself, so a page built for a job that has already
 * finished shows its icon at rest.
 */
#include "app/newsite/views/PromptStatusView.h"

#include <QEvent>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/ConfettiView.h"
#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/newsite/views/InstallerOutputDisclosureView.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/sites/browser/SitesViewModel.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

const QColor warningOrange(255, 149, 0);

// Rasterises the artwork straight at device pixels, so that it stays sharp: side 52 at ratio 2 is
// read as 104 by 104 pixels and then tagged with ratio 2, which makes it 52 points wide again. A
// name that is not in the table gives an empty path, hence a null image that paints nothing.
QImage artwork(const QString& name, int side, qreal ratio) {
    static const QHash<QString, QString> files{
        {QStringLiteral("QuandorIcon"), QStringLiteral(":/newsite/sites/QuandorIcon.svg")},
        {QStringLiteral("PlixIcon"), QStringLiteral(":/newsite/desktop/plix.svg")}};
    QImageReader reader(files.value(name));
    reader.setScaledSize(QSize(side, side) * ratio);
    QImage image = reader.read();
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

// The done icon: the framework logo or a folder in a 52-point frame, a check badge over its bottom-trailing
// corner, scaled up from half its size while it fades in.
class DoneIcon : public QWidget {
public:
    // The extra 8 and 5 points are the room by which the badge sticks out of the 52-point frame,
    // so these figures and those of the badge rectangle in paintEvent have to change together.
    explicit DoneIcon(QWidget* parent) : QWidget(parent) { setFixedSize(52 + 8, 52 + 5); }
    const QString& iconName() const { return name_; }
    void setIcon(const QString& name) {
        if (name_ == name) return;
        name_ = name;
        update();
    }
    void setEntrance(double progress) {
        // The value comes from an overshooting curve and may pass 1 for a moment; paintEvent lets
        // the scale follow it and clamps the opacity.
        entrance_ = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF centre(width() / 2.0, height() / 2.0);
        painter.translate(centre);
        // An entrance of 0 draws at half size, 0.5 at three quarters and 1.1 at 1.05. The
        // translations around the scaling keep the widget's centre fixed; without them the icon
        // would grow out of its top-left corner.
        const double scale = 0.5 + 0.5 * entrance_;
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.setOpacity(std::clamp(entrance_, 0.0, 1.0));
        const qreal ratio = devicePixelRatioF();
        if (name_ == QLatin1String("folder.fill")) {
            // A 44-point symbol placed at 4, 4 leaves the same margin on all sides of the 52-point
            // frame.
            const QPixmap folder = platform::ui::symbolPixmap(name_, 44, wizardAccentColor(), ratio);
            painter.drawPixmap(QPointF(4, 4), folder);
        } else {
            painter.drawImage(QRectF(0, 0, 52, 52), artwork(name_, 52, ratio));
        }
        // The badge spans 40 to 60 across and 37 to 57 down, which ends exactly on the widget's
        // bottom-right corner.
        const QRectF badge(52 - 20 + 8, 52 - 20 + 5, 20, 20);
        painter.setPen(Qt::NoPen);
        // The white disc lies under the check symbol, so that the icon behind does not show
        // through where the symbol is transparent.
        painter.setBrush(Qt::white);
        painter.drawEllipse(badge);
        painter.drawPixmap(badge.topLeft(), platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 20,
                                                                       wizardAccentColor(), ratio));
    }

private:
    QString name_;
    // Starts at 1, so the icon is at full size and opaque unless a finish sets it to 0 and plays
    // the entrance.
    double entrance_ = 1;
};

// A line of text whose changes cross-fade.
class CrossFadeLabel : public QWidget {
public:
    explicit CrossFadeLabel(QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this)) {
        fade_->setDuration(250);
        fade_->setEasingCurve(QEasingCurve::InOutQuad);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            progress_ = value.toDouble();
            update();
        });
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    const QString& text() const { return current_; }
    void setText(const QString& text) {
        // The page passes the step on each refresh, whatever the cause. Returning on equal text
        // keeps such a call from replacing the outgoing text and resetting a fade under way.
        if (current_ == text) return;
        previous_ = std::exchange(current_, text);
        progress_ = 0;
        updateGeometry();
        // A hidden label has nobody to fade for, so it goes straight to the end state and shows
        // the new text complete when it next appears.
        if (isVisible())
            fade_->start();
        else
            progress_ = 1;
        update();
    }
    // Reserves the width of the wider of the two texts, because both are drawn during the fade:
    // advances of 90 and 120 give 124 with the 4 points of slack. The outgoing text is kept after
    // the fade, so it counts until the next change.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {std::max(metrics.horizontalAdvance(current_), metrics.horizontalAdvance(previous_)) + 4,
                metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(primaryColor(*this, 0.6));
        // The two opacities add up to 1: at progress 0.25 the old text is drawn at 0.75 and the
        // new one at 0.25. At progress 1 the old text is left out altogether.
        painter.setOpacity(1 - progress_);
        if (progress_ < 1) painter.drawText(rect(), Qt::AlignCenter, previous_);
        painter.setOpacity(progress_);
        painter.drawText(rect(), Qt::AlignCenter, current_);
    }

private:
    QVariantAnimation* fade_;
    QString previous_;
    QString current_;
    double progress_ = 1;
};

// The wizard and the sites model are borrowed, and alive_ tells whether the wizard still exists.
// The widgets and helpers made here are owned through their Qt parents. Both looks' icons, the
// smoke and the texts exist from the start; refresh() decides which of them are visible.
PromptStatusView::PromptStatusView(WizardViewModel& wizard, std::function<void()> onOpen, std::function<void()> onClose,
                                   SitesViewModel& sites, QWidget* parent)
    : QWidget(parent),
      wizard_(wizard),
      alive_(&wizard),
      onOpen_(std::move(onOpen)),
      onClose_(std::move(onClose)),
      sites_(sites),
      showOutput_(new OutputExpansion(this)),
      finishSpring_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("PromptStatusView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    column->addStretch(1);

    upper_ = new QWidget(this);
    auto* upper = new QVBoxLayout(upper_);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(14);
    warning_ = new QLabel(upper_);
    warning_->setObjectName(QStringLiteral("exclamationmark.triangle.fill"));
    warning_->setAccessibleName(QStringLiteral("Warning"));
    warning_->setPixmap(platform::ui::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 44, warningOrange,
                                                   devicePixelRatioF()));
    upper->addWidget(warning_, 0, Qt::AlignHCenter);
    doneIcon_ = new DoneIcon(upper_);
    upper->addWidget(doneIcon_, 0, Qt::AlignHCenter);
    // Remembers which appearance the smoke was made for, so that changeEvent can tell a switch
    // between light and dark from other palette changes.
    smokeDark_ = isDark();
    smoke_ = new GemSmokeView(artwork(QStringLiteral("PlixIcon"), 96, devicePixelRatioF()), smokeParameters(smokeDark_),
                              QStringLiteral("GemSmokePlix"), upper_);
    smoke_->setFixedSize(260, 150);
    smoke_->setVerticalMask({{0.0, 0.0}, {0.18, 1.0}, {0.82, 1.0}, {1.0, 0.0}});
    upper->addWidget(smoke_, 0, Qt::AlignHCenter);
    title_ = new QLabel(upper_);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(sizedFont(font(), 18, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    upper->addWidget(title_);
    message_ = new QLabel(upper_);
    message_->setObjectName(QStringLiteral("message"));
    message_->setFont(sizedFont(font(), 13, QFont::Normal));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    QPalette secondary = message_->palette();
    secondary.setColor(QPalette::WindowText, primaryColor(*this, 0.6));
    message_->setPalette(secondary);
    // Centred, as wide as the column allows up to its limit, and as tall as its wrapped lines.
    auto* messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    // With factors 1, 100 and 1 the label takes nearly the whole row until its maximum width stops
    // it; the two equal stretches then share what is left, which keeps it in the middle.
    messageRow->addWidget(message_, 100);
    messageRow->addStretch(1);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // setSizePolicy replaces the label's whole policy, including the height-for-width flag that
    // word wrap needs. Without setting it here again, the layout would not ask how tall the
    // wrapped lines are.
    policy.setHeightForWidth(true);
    message_->setSizePolicy(policy);
    upper->addLayout(messageRow);
    step_ = new CrossFadeLabel(upper_);
    step_->setObjectName(QStringLiteral("step"));
    step_->setFont(sizedFont(font(), 13, QFont::Normal));
    upper->addWidget(step_);
    column->addWidget(upper_);

    // The page and the disclosure share showOutput_: opening the output there changes the value,
    // and refresh() hears of it through valueChanged and hides the smoke.
    disclosure_ = new InstallerOutputDisclosureView(wizard_.installerOutput(), 540, 220, showOutput_, this);
    column->addWidget(disclosure_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The row starts empty; setButtons() fills it and replaces its contents as the outcome
    // changes.
    buttonRow_ = new QHBoxLayout;
    buttonRow_->setSpacing(10);
    column->addLayout(buttonRow_);
    column->setAlignment(buttonRow_, Qt::AlignHCenter);

    ConfettiSettings confetti;  // the defaults are this page's settings
    confettiView_ = new ConfettiView(confetti, this);

    // Springs in like a release with response 0.4 s and damping 0.65: a short overshoot.
    finishSpring_->setDuration(550);
    // The curve runs past 1 before it settles there, which gives the overshoot that DoneIcon turns
    // into a slightly larger icon.
    finishSpring_->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    finishSpring_->setStartValue(0.0);
    finishSpring_->setEndValue(1.0);
    connect(finishSpring_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { doneIcon_->setEntrance(value.toDouble()); });

    // The entrance is set to 0 before refresh() makes the icon visible; the other way round, the
    // icon could flash at full size before it starts to grow. The counter goes up with each
    // finish, so that the confetti view is handed a new trigger value.
    connect(&wizard_, &WizardViewModel::isFinishedChanged, this, [this](bool finished) {
        if (finished) {
            doneIcon_->setEntrance(0);
            finishSpring_->start();
            ++confetti_;
            confettiView_->setTrigger(confetti_);
        }
        refresh();
    });
    // A braced list holds member pointers of one type, so signals are grouped by signature. A new
    // signal has to go into the loop whose signature it shares, or get its own connect as
    // cloneStageChanged does.
    for (auto signal : {&WizardViewModel::hasErrorChanged, &WizardViewModel::cloneProjectChanged,
                        &WizardViewModel::builtWithPromptChanged, &WizardViewModel::isBusyChanged})
        connect(&wizard_, signal, this, &PromptStatusView::refresh);
    for (auto signal : {&WizardViewModel::nameChanged, &WizardViewModel::createdHostChanged,
                        &WizardViewModel::currentStepLabelChanged})
        connect(&wizard_, signal, this, &PromptStatusView::refresh);
    for (auto signal : {&WizardViewModel::cloneSetupPlanChanged, &WizardViewModel::cloneHintChanged})
        connect(&wizard_, signal, this, &PromptStatusView::refresh);
    connect(&wizard_, &WizardViewModel::cloneStageChanged, this, &PromptStatusView::refresh);
    connect(showOutput_, &OutputExpansion::valueChanged, this, &PromptStatusView::refresh);
    // Brings the widgets in line with the state the wizard is already in, since the page is
    // usually made when a job has begun and no signal will repeat that.
    refresh();
}

PromptStatusView::~PromptStatusView() = default;

// A link job has its own busy, error and success pages in SiteWizardView, hence the first test.
// SiteWizardView::showsStatusScreen applies the same condition, so a change to one needs the same
// change in the other.
bool PromptStatusView::showsFor(const WizardViewModel& wizard) {
    return !wizard.linkProject() && (wizard.isBusy() || wizard.isFinished() || wizard.hasError());
}

QString PromptStatusView::applicationName(const WizardViewModel& wizard) {
    const QString name = wizard.siteHost();
    return name.isEmpty() ? QStringLiteral("your app") : name;
}

// Starts from the defaults and changes the scale for both appearances, but the inner colour for
// the dark one alone, so a switch back to light restores the default colour.
GemSmokeParameters PromptStatusView::smokeParameters(bool dark) {
    GemSmokeParameters parameters = GemSmokeParameters::defaults();
    parameters.scale = 0.45f;
    if (dark) parameters.colorInner = {0.45f, 0.10f, 0.09f, 0.75f};
    return parameters;
}

QString PromptStatusView::titleText() const { return title_->text(); }

// While working, message_ is hidden and may still hold the text of an earlier look, so the step
// label is the one to read.
QString PromptStatusView::messageText() const { return look_ == Look::working ? step_->text() : message_->text(); }

QString PromptStatusView::doneIconName() const { return doneIcon_->iconName(); }

// Compares the exact caption and returns null when the current outcome has no such button. The
// pointer is good only until setButtons() next replaces the row.
QPushButton* PromptStatusView::button(const QString& text) const {
    for (QPushButton* b : buttons_)
        if (b->text() == text) return b;
    return nullptr;
}

// Judged by the window colour's lightness, which runs from 0 to 255, with the lower half counting
// as dark.
bool PromptStatusView::isDark() const { return palette().color(QPalette::Window).lightness() < 128; }

void PromptStatusView::startOver() {
    if (!alive_) return;
    sites_.startPendingBuild(wizard_, &WizardViewModel::startOver);
}

void PromptStatusView::refresh() {
    if (!alive_) return;
    const bool error = wizard_.hasError(), finished = wizard_.isFinished(), clone = wizard_.cloneProject();
    const bool setup = wizard_.cloneStage() == WizardViewModel::CloneStage::setup;
    const QString name = applicationName(wizard_);
    // A failure outranks the finished flag here: with both set on a clone, the look is
    // cloneFailure and not done. Working is what remains when neither is set, so it is also the
    // look of an idle wizard.
    look_ = error && clone ? Look::cloneFailure : error ? Look::creationFailure : finished ? Look::done : Look::working;

    warning_->setVisible(look_ == Look::cloneFailure || look_ == Look::creationFailure);
    doneIcon_->setVisible(look_ == Look::done);
    // The smoke gives its place to the installer output while that is open, and comes back when it
    // is closed.
    smoke_->setVisible(look_ == Look::working && !showOutput_->value());
    step_->setVisible(look_ == Look::working);
    message_->setVisible(look_ != Look::working);
    // A failure's cause may be a long line of the installer's.
    message_->setMaximumWidth(look_ == Look::cloneFailure || look_ == Look::creationFailure ? 480 : QWIDGETSIZE_MAX);
    switch (look_) {
    case Look::cloneFailure:
        title_->setText(setup ? QStringLiteral("Setup didn't finish")
                              : QStringLiteral("Couldn't clone the repository"));
        // The hint is optional, so a clone that failed without one still gets a sentence.
        message_->setText(
            wizard_.cloneHint().value_or(QStringLiteral("Something went wrong while cloning or setting up the app.")));
        break;
    case Look::creationFailure:
        title_->setText(QStringLiteral("Couldn't create the app"));
        message_->setText(
            wizard_.creationFailure().value_or(QStringLiteral("Something went wrong while running the installer.")));
        break;
    case Look::done: {
        // The plan may be null, and is for this reason tested before its fields are read; the icon
        // is then QuandorIcon.
        const CloneSetupPlan* plan = wizard_.cloneSetupPlan();
        const bool folder = clone && plan && !plan->isQuandor && plan->dialect == SiteEnvDialect::quandor;
        doneIcon_->setIcon(folder ? QStringLiteral("folder.fill") : QStringLiteral("QuandorIcon"));
        title_->setText(name + QStringLiteral(" is ready"));
        message_->setText(wizard_.builtWithPrompt()
                              ? QStringLiteral("Your agent is building in the background — open the studio to watch.")
                          : clone ? QStringLiteral("The repository is cloned and ready in Plix.")
                                  : QStringLiteral("Your new Quandor app is ready."));
        break;
    }
    case Look::working:
        // For a site called blog this reads "Building blog", "Cloning blog" or "Setting up blog",
        // the last two told apart by the clone stage.
        title_->setText((clone ? (setup ? QStringLiteral("Setting up ") : QStringLiteral("Cloning "))
                               : QStringLiteral("Building ")) +
                        name);
        step_->setText(wizard_.currentStepLabel());
        break;
    }

    // The row tests the finished flag first, the upper part the failures.
    if (finished)
        setButtons({{wizard_.builtWithPrompt() ? QStringLiteral("Open Studio") : QStringLiteral("Open Site"), true},
                    {QStringLiteral("Done"), false}});
    else if (error && clone && setup)
        setButtons({{QStringLiteral("Start Over"), true}, {QStringLiteral("Keep Clone"), false}});
    else if (error && clone)
        setButtons({{QStringLiteral("Back"), false}, {QStringLiteral("Close"), false}});
    else if (error)
        setButtons({{QStringLiteral("Close"), false}});
    else
        setButtons({});
}

void PromptStatusView::setButtons(const QList<std::pair<QString, bool>>& wanted) {
    // refresh() also runs for mere step changes. Leaving an unchanged row alone keeps its buttons
    // alive, along with their focus and pressed state.
    if (wanted == shownButtons_) return;
    shownButtons_ = wanted;
    qDeleteAll(std::exchange(buttons_, {}));
    for (const auto& [text, primary] : wanted) {
        QPushButton* b = makeWizardButton(text, primary, this);
        b->setObjectName(text);
        // The caption decides what a button does, so the texts compared here have to match those
        // that refresh() passes.
        if (text == QLatin1String("Open Site") || text == QLatin1String("Open Studio")) {
            connect(b, &QPushButton::clicked, this, [this] {
                if (onOpen_) onOpen_();
            });
        } else if (text == QLatin1String("Start Over")) {
            b->setToolTip(QStringLiteral("Delete the clone, clone it again and go back to the setup"));
            connect(b, &QPushButton::clicked, this, &PromptStatusView::startOver);
        } else if (text == QLatin1String("Back")) {
            // The sheet then shows the repository form again, its inputs kept.
            connect(b, &QPushButton::clicked, this, [this] {
                if (alive_) wizard_.setHasError(false);
            });
        } else {
            // Done, Close and Keep Clone all end here. What closing means for the site is up to
            // the callback, which reads the wizard's state itself.
            connect(b, &QPushButton::clicked, this, [this] {
                if (onClose_) onClose_();
            });
        }
        buttonRow_->addWidget(b);
        buttons_ << b;
    }
}

void PromptStatusView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised; the page
    // then keeps its confetti count and open output for the return.
    if (event->spontaneous()) return;
    confetti_ = 0;
    confettiView_->resetTrigger();
    showOutput_->setValue(false);
}

void PromptStatusView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Many palette changes leave light or dark as it was. Comparing with the remembered value
    // spares the smoke new parameters in those cases.
    if (event->type() != QEvent::PaletteChange || isDark() == smokeDark_) return;
    smokeDark_ = isDark();
    smoke_->setParameters(smokeParameters(smokeDark_));
}

void PromptStatusView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The page's own clip: a rounded card of radius 18.
    QPainterPath shape;
    // The mask is made of fixed points, so it has to be rebuilt for each new size. It also cuts
    // off the child widgets at the corners, the confetti among them.
    shape.addRoundedRect(QRectF(rect()), 18, 18);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

}  // namespace plix
