/*
 * Shows the popover that connects an account, ships a site to Quandor Cloud and follows the run,
 * drawing its state from a CloudDeployController that has to outlive it. The controller's changed
 * signal leads to refresh(), which picks the card or the run view by phase, fills that page and
 * then fits the size. The card and the header are rebuilt each time, while the stage block, the
 * strip and the prompt stay until their key or request id changes. Output travels separately, as
 * small edits to the text view. Buttons call the controller, or switch between stages and raw
 * output.
 */
#include "app/integrations/views/CloudDeployPopover.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>

#include "app/integrations/RavlinShare.h"
#include "app/integrations/views/CloudPromptHostView.h"
#include "app/integrations/views/IntegrationViews.h"
#include "app/integrations/views/PopoverStyle.h"
#include "app/sites/TessikSite.h"
#include "platform/ui/Symbols.h"

namespace plix {
namespace {

using Phase = DeployPhase;
using Stage = CloudDeployStepTracker::Stage;
using namespace popover;

const QColor green(0x28, 0xa7, 0x45), red(0xd7, 0x00, 0x15);
// The order has to follow the Stage values, because rebuildStrip() compares them as integers to
// tell passed stages from coming ones. The names also end up in object names, such as
// "CloudDeployStageBuild".
constexpr std::array<std::pair<Stage, const char*>, 3> stages{
    {{Stage::preparing, "Prepare"}, {Stage::building, "Build"}, {Stage::releasing, "Release"}}};

// The phases that show the run view. Any other phase, connecting included, shows the card.
bool runFamily(Phase phase) { return phase == Phase::deploying || phase == Phase::finished || phase == Phase::failed; }

// A filled circle with a cross cut out, as the failure symbol "xmark.circle.fill" draws.
QPixmap crossedCircle(int size, const QColor& color, qreal ratio) {
    // The pixmap is allocated in device pixels but painted in logical ones: size 14 at ratio 2
    // gives 28 by 28 pixels, and the drawing below still works with 14.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    // The cross is a white stroke on the circle that grows with the size: about 1.6 wide at 14 and
    // 4.4 at 40, and never thinner than 1.2.
    painter.setPen(QPen(Qt::white, std::max(1.2, size / 9.0), Qt::SolidLine, Qt::RoundCap));
    const qreal inset = size * 0.32;
    painter.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
    painter.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
    return pixmap;
}

// The failure symbol is drawn here and the others come from the platform. The parent must not be
// null, since its pixel ratio is read, and the symbol's name becomes the object name.
QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(name == QLatin1String("xmark.circle.fill")
                         ? crossedCircle(size, color, parent->devicePixelRatioF())
                         : platform::ui::symbolPixmap(name, size, color, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setObjectName(name);
    return label;
}

QLabel* semibold(QLabel* label) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// One line, cut in the middle when it does not fit the width.
QLabel* oneLine(const QString& content, int size, int width, QWidget* parent) {
    // Created empty, because the label's own font metrics are needed to shorten the content. The
    // full text stays in the tooltip.
    QLabel* label = text(QString(), size, parent);
    label->setWordWrap(false);
    label->setText(label->fontMetrics().elidedText(content, Qt::ElideMiddle, width));
    label->setToolTip(content);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.35);"));
    return line;
}

// The bars' material: the window colour, a little darker.
void barMaterial(QWidget* bar) {
    // Without this a plain child widget does not paint its Window colour, and the darker shade
    // below would not show.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Window).darker(104));
    bar->setPalette(palette);
}

// Out of the tree at once (so no one finds it there), deleted later: it may be the button being pressed.
void discard(QWidget* widget) {
    // Hidden first, since a widget without a parent counts as a window of its own.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Empties a layout so that it can be filled again. takeAt() hands the item over, so it is deleted
// here; spacers hold neither widget nor layout and simply go.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) discard(widget);
        // A nested layout is the item itself: the recursion empties it and the delete below frees
        // it.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// A small indeterminate spinner: an arc going round.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("CloudDeploySpinner"));
        setFixedSize(14, 14);
        // The animation is a child of the spinner and repeats without end, so it stops when the
        // spinner is deleted.
        auto* turn = new QVariantAnimation(this);
        turn->setStartValue(0);
        turn->setEndValue(360);
        turn->setDuration(900);
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            angle_ = value.toInt();
            update();
        });
        turn->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::WindowText), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arcs in sixteenths of a degree, counterclockwise. The negative start makes the
        // arc turn clockwise, so angle 90 starts at -1440, and the span of 270 degrees leaves a
        // quarter open.
        painter.drawArc(QRectF(2, 2, 10, 10), -angle_ * 16, 270 * 16);
    }

private:
    int angle_ = 0;
};

}  // namespace

CloudDeployOutputView::CloudDeployOutputView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("CloudDeployOutput"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this count the document drops lines from its front, so it can hold less than the
    // controller's transcript. apply() has to allow for that.
    setMaximumBlockCount(maximumLines);
    setUndoRedoEnabled(false);
    setPlaceholderText(QStringLiteral("Starting deploy…"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(captionSize + 1);
    setFont(mono);
    document()->setDocumentMargin(10);
    setBackgroundRole(QPalette::Base);
}

// Replaces the whole text. "\r\n" becomes "\n" in a copy, so that a line break counts as one
// character here as it does in the document positions that apply() works with.
void CloudDeployOutputView::showTranscript(const QString& transcript) {
    QString shown = transcript;
    setPlainText(shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    scrollToBottom();
}

// Edits the end of the document instead of setting the text anew: first clear or remove, then
// append. With "abc 10%" shown, removing 3 and appending "20%" selects positions 4 to 7, deletes
// them and leaves "abc 20%". The transcript must already include the change, as it is the source
// when the document is too short.
void CloudDeployOutputView::apply(const TranscriptChange& change, const QString& transcript) {
    QTextCursor cursor(document());
    if (change.cleared) {
        clear();
    } else if (change.removed > 0) {
        cursor.movePosition(QTextCursor::End);
        const int end = cursor.position();
        // The lines cut away from the front held some of what goes: the kept tail is shown afresh.
        if (change.removed > end) {
            // This way out skips the append below, because the transcript's tail already ends with
            // the new text. The tail is bounded at 256 characters for each line allowed, and the
            // block limit cuts it further.
            QString tail = transcript.right(qsizetype(maximumLines) * 256);
            return showTranscript(tail);
        }
        // The anchor stays at the end while the position moves back, which selects exactly the
        // characters to remove.
        cursor.setPosition(end - int(change.removed), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (!change.appended.isEmpty()) {
        // Needed in each case: the cursor still stands at the start when nothing was removed.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(change.appended);
    }
    scrollToBottom();
}

void CloudDeployOutputView::scrollToBottom() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

PulsingStageDot::PulsingStageDot(QWidget* parent) : QWidget(parent), ring_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("PulsingStageDot"));
    // Room for the ring at its widest, 2.1 times the 12-point dot.
    setFixedSize(26, 26);
    // The value runs from 0 to 1 in 1.4 seconds, over and over, and only asks for a repaint;
    // paintEvent() reads it. showEvent() starts it, not the constructor.
    ring_->setStartValue(0.0);
    ring_->setEndValue(1.0);
    ring_->setDuration(1400);
    ring_->setEasingCurve(QEasingCurve::OutQuad);
    ring_->setLoopCount(-1);
    connect(ring_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void PulsingStageDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    pulsing_ = true;
    ring_->start();
}

void PulsingStageDot::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen it does not pulse.
    pulsing_ = false;
    ring_->stop();
}

void PulsingStageDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette().color(QPalette::Highlight);
    // At rest the halo is drawn as at the start of a pulse: radius 6 at opacity 0.45.
    const double t = pulsing_ ? ring_->currentValue().toDouble() : 0.0;
    // The ring grows from 1.0 to 2.1 times the dot and fades from 0.45 to nothing.
    const double scale = 1.0 + 1.1 * t, opacity = 0.45 * (1.0 - t);
    QColor back = color;
    back.setAlphaF(float(opacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    const QPointF centre(13, 13);
    // Halfway, at t = 0.5, the radius is 6 × 1.55 = 9.3 and the opacity 0.225. At its widest the
    // radius is 12.6, which still fits the 13 points from the centre to the edge.
    painter.drawEllipse(centre, 6 * scale, 6 * scale);
    // The front: a ring around a filled centre.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.4));
    // Half of the 1.4 stroke lies outside radius 5.3, so the outer edge falls at 6, where the halo
    // begins.
    painter.drawEllipse(centre, 5.3, 5.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, 3.0, 3.0);
}

// The stored choice between raw output and stages is read once here, and an empty function counts
// as false. From then on showRawOutput_ holds the choice and the setter is told of changes. Both
// widget trees are built here, while refresh() fills in what depends on the controller.
CloudDeployPopover::CloudDeployPopover(CloudDeployController& controller, std::function<bool()> showRawOutput,
                                       std::function<void(bool)> setShowRawOutput, std::function<void()> dismiss,
                                       QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      storeShowRawOutput_(std::move(setShowRawOutput)),
      dismiss_(std::move(dismiss)),
      showRawOutput_(showRawOutput ? showRawOutput() : false) {
    setObjectName(QStringLiteral("CloudDeployPopover"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    // Only the empty column is made here; rebuildCard() fills it and relies on its being a
    // QVBoxLayout.
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("CloudDeployCard"));
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    cardColumn->setSpacing(14);
    pages_->addWidget(card_);

    runView_ = new QWidget(this);
    runView_->setObjectName(QStringLiteral("CloudDeployRunView"));
    auto* run = new QVBoxLayout(runView_);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(0);
    header_ = new QFrame(runView_);
    header_->setObjectName(QStringLiteral("CloudDeployHeader"));
    barMaterial(header_);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(10, 10, 10, 10);
    headerRow->setSpacing(8);
    run->addWidget(header_);

    auto* body = new QWidget(runView_);
    body_ = new QStackedLayout(body);
    outputPage_ = new QWidget(body);
    auto* outputColumn = new QVBoxLayout(outputPage_);
    outputColumn->setContentsMargins(0, 0, 0, 0);
    outputColumn->setSpacing(0);
    output_ = new CloudDeployOutputView(outputPage_);
    // outputChanged reports changes only, so a popover opened in the middle of a run has to take
    // over the text collected so far.
    output_->showTranscript(controller_.output());
    outputColumn->addWidget(output_, 1);
    // Shows the error below the raw output, where the stage block with its own message is out of
    // sight.
    outputError_ = new QWidget(outputPage_);
    auto* errorColumn = new QVBoxLayout(outputError_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(0);
    errorColumn->addWidget(divider(outputError_));
    outputErrorText_ = popover::colored(text(QString(), captionSize, outputError_), red);
    outputErrorText_->setObjectName(QStringLiteral("CloudDeployOutputError"));
    outputErrorText_->setAlignment(Qt::AlignLeft);
    outputErrorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outputErrorText_->setContentsMargins(10, 8, 10, 8);
    errorColumn->addWidget(outputErrorText_);
    outputColumn->addWidget(outputError_);
    body_->addWidget(outputPage_);
    stagePage_ = new QWidget(body);
    stagePage_->setObjectName(QStringLiteral("CloudDeployStages"));
    stageColumn_ = new QVBoxLayout(stagePage_);
    stageColumn_->setContentsMargins(20, 20, 20, 20);
    stageColumn_->setSpacing(14);
    body_->addWidget(stagePage_);
    run->addWidget(body, 1);

    // The divider stays in this section for good. refreshPrompt() adds and removes the prompt
    // below it and hides the whole section when there is none.
    promptSection_ = new QWidget(runView_);
    promptSection_->setObjectName(QStringLiteral("CloudDeployPrompt"));
    promptColumn_ = new QVBoxLayout(promptSection_);
    promptColumn_->setContentsMargins(0, 0, 0, 0);
    promptColumn_->setSpacing(0);
    promptColumn_->addWidget(divider(promptSection_));
    run->addWidget(promptSection_);

    auto* footer = new QWidget(runView_);
    footer->setObjectName(QStringLiteral("CloudDeployFooter"));
    barMaterial(footer);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    footerColumn->addWidget(divider(footer));
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(10, 6, 10, 6);
    outputToggle_ = new QPushButton(footer);
    outputToggle_->setObjectName(QStringLiteral("CloudDeployOutputToggle"));
    outputToggle_->setFlat(true);
    outputToggle_->setCursor(Qt::PointingHandCursor);
    QFont small = outputToggle_->font();
    small.setPixelSize(captionSize);
    outputToggle_->setFont(small);
    outputToggle_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: rgba(%1, %2, %3, %4); }")
            .arg(secondary(this).red())
            .arg(secondary(this).green())
            .arg(secondary(this).blue())
            .arg(secondary(this).alphaF()));
    outputToggle_->setIconSize(QSize(9, 9));
    // The "this->" is needed: the constructor's parameter has the same name and would hide the
    // method.
    connect(outputToggle_, &QPushButton::clicked, this, [this] { this->setShowRawOutput(!showRawOutput_); });
    footerRow->addWidget(outputToggle_);
    footerRow->addStretch();
    footerColumn->addLayout(footerRow);
    run->addWidget(footer);
    pages_->addWidget(runView_);

    // Animates between the two sizes of targetSize(), fixing the size at each step so that no
    // layout can pull it elsewhere.
    sizeAnimation_ = new QVariantAnimation(this);
    sizeAnimation_->setDuration(250);
    sizeAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(sizeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setFixedSize(value.toSize());
        // The popover's window follows its content.
        if (window() != this) window()->adjustSize();
    });

    connect(&controller_, &CloudDeployController::changed, this, &CloudDeployPopover::refresh);
    // Kept apart from refresh(), so new output does not rebuild the header or the stages. The full
    // transcript goes along for the case where the view has already dropped the lines concerned.
    connect(&controller_, &CloudDeployController::outputChanged, this,
            [this](const TranscriptChange& change) { output_->apply(change, controller_.output()); });
    // Set before the first refresh, so that resizeToFit() finds the size already right and does
    // not animate the opening.
    setFixedSize(targetSize());
    refresh();
}

// The large size needs both the raw output choice and a run phase; the card keeps 360 by 420 even
// when raw output is chosen.
QSize CloudDeployPopover::targetSize() const {
    return showRawOutput_ && runFamily(controller_.phase()) ? QSize(560, 500) : QSize(360, 420);
}

void CloudDeployPopover::resizeToFit(bool animated) {
    const QSize target = targetSize();
    // A refresh during the animation must not start it over when the target is the same. When the
    // target differs, the animation stops and a new one sets out from the size reached so far.
    if (sizeAnimation_->state() == QAbstractAnimation::Running && sizeAnimation_->endValue().toSize() == target) return;
    sizeAnimation_->stop();
    if (size() == target) return;
    // A popover that is not on screen takes the new size at once.
    if (!animated || !isVisible()) {
        setFixedSize(target);
        if (window() != this) window()->adjustSize();
        return;
    }
    sizeAnimation_->setStartValue(size());
    sizeAnimation_->setEndValue(target);
    sizeAnimation_->start();
}

// Leaves early when nothing changes, so the stored choice is written only on a real switch. The
// refresh then changes page, footer and size together.
void CloudDeployPopover::setShowRawOutput(bool on) {
    if (showRawOutput_ == on) return;
    showRawOutput_ = on;
    if (storeShowRawOutput_) storeShowRawOutput_(on);
    refresh();
}

// Finds the headline by object name, the status in a run and the title on the card: a finished run
// gives "Deploy finished". The lookup relies on discard() detaching replaced labels at once, or it
// could find an old one.
QString CloudDeployPopover::statusText() const {
    const QString name =
        runFamily(controller_.phase()) ? QStringLiteral("CloudDeployStatus") : QStringLiteral("CloudDeployTitle");
    const auto* label = findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

// Brings only the page for the current phase up to date, and does so before showing it. The other
// page keeps its old content until its phase comes.
void CloudDeployPopover::refresh() {
    const bool running = runFamily(controller_.phase());
    if (running) {
        refreshRunView();
        pages_->setCurrentWidget(runView_);
    } else {
        rebuildCard();
        pages_->setCurrentWidget(card_);
    }
    resizeToFit(true);
}

// Builds the card anew for one of three cases, tested in order: no account, an account without
// link or address, and a deployed or linked site. A known address is enough for the third case
// even when the link is not known.
void CloudDeployPopover::rebuildCard() {
    auto* column = static_cast<QVBoxLayout*>(card_->layout());
    clearLayout(column);
    // The card's width less its margins, 360 - 40 = 320, is the room for the address.
    const int width = 360 - 2 * 20;
    const bool hasURL = !controller_.deployedURL().isEmpty();
    QString title, description, primary;
    std::function<void()> primaryAction;
    std::optional<std::pair<QString, std::function<void()>>> secondaryAction;
    CloudDeployController* controller = &controller_;
    if (!controller_.connected()) {
        title = QStringLiteral("Connect your Quandor Cloud account");
        description = QStringLiteral(
            "Connect a Quandor Cloud account to ship this site straight from Plix — managed PHP, Postgres, Redis, "
            "queues, and a CDN, with no infra to wire up.");
        // While the browser step is pending only the wording changes; a press still calls
        // connect().
        primary = controller_.phase() == Phase::connecting ? QStringLiteral("Waiting for browser…")
                                                           : QStringLiteral("Connect Quandor Cloud");
        primaryAction = [controller] { controller->connect(); };
        secondaryAction = std::pair{QStringLiteral("I've connected — refresh"),
                                    std::function<void()>([controller] { controller->refreshLinkStatus(true); })};
    } else if (!controller_.linked() && !hasURL) {
        title = QStringLiteral("Ship this site to Quandor Cloud");
        description = QStringLiteral("Plix will create a Quandor Cloud application for this project and deploy it.");
        primary = QStringLiteral("Ship to Quandor Cloud");
        primaryAction = [controller] { controller->ship(); };
    } else {
        title = QStringLiteral("Deployed to Quandor Cloud");
        description = QStringLiteral(
            "This project is linked to a Quandor Cloud application. Deploy again to push your latest changes.");
        // With an address the main button visits the site and deploying moves to the second place.
        // A linked site without an address offers only the deploy.
        if (hasURL) {
            const QString url = controller_.deployedURL();
            primary = QStringLiteral("Visit site");
            primaryAction = [url] { openURLString(url); };
            secondaryAction =
                std::pair{QStringLiteral("Deploy again"), std::function<void()>([controller] { controller->ship(); })};
        } else {
            primary = QStringLiteral("Deploy");
            primaryAction = [controller] { controller->ship(); };
        }
    }
    // This stretch and the one at the end centre the content vertically. clearLayout() deletes
    // both, so they are added again with each rebuild.
    column->addStretch(1);
    auto* logo = new QLabel(card_);
    logo->setObjectName(QStringLiteral("QuandorCloudIcon"));
    logo->setPixmap(deployProviderIcon(DeployProvider::cloud, 40, secondary(this)));
    logo->setFixedSize(40, 40);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    QLabel* heading = semibold(text(title, title3Size, card_));
    heading->setObjectName(QStringLiteral("CloudDeployTitle"));
    column->addWidget(heading);
    QLabel* about = secondaryText(description, card_);
    about->setObjectName(QStringLiteral("CloudDeployDescription"));
    column->addWidget(about);
    QPushButton* button = prominentButton(primary, card_, true);
    button->setObjectName(QStringLiteral("CloudDeployPrimary"));
    connect(button, &QPushButton::clicked, this, [primaryAction] { primaryAction(); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    if (secondaryAction) {
        QPushButton* link = linkButton(secondaryAction->first, card_);
        link->setObjectName(QStringLiteral("CloudDeploySecondary"));
        connect(link, &QPushButton::clicked, this, [action = secondaryAction->second] { action(); });
        column->addWidget(link, 0, Qt::AlignHCenter);
    }
    if (hasURL) {
        QLabel* address =
            popover::colored(oneLine(controller_.deployedURL(), captionSize, width, card_), secondary(this));
        address->setObjectName(QStringLiteral("CloudDeployAddress"));
        column->addWidget(address);
    }
    // Stands outside the three cases, so an error appears on whichever card is shown.
    if (const std::optional<QString>& error = controller_.errorMessage()) {
        QLabel* message = popover::colored(text(*error, captionSize, card_), red);
        message->setObjectName(QStringLiteral("CloudDeployError"));
        column->addWidget(message);
    }
    column->addStretch(1);
}

void CloudDeployPopover::rebuildHeader() {
    auto* row = static_cast<QHBoxLayout*>(header_->layout());
    clearLayout(row);
    const Phase phase = controller_.phase();
    QFont callout = font();
    callout.setPixelSize(calloutSize);
    QString status;
    if (phase == Phase::deploying) {
        row->addWidget(new Spinner(header_));
        status = QStringLiteral("Shipping to Quandor Cloud…");
    } else if (phase == Phase::finished) {
        row->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 14, green, header_));
        // The remaining branch is the failed phase, since refresh() leads here only for deploying,
        // finished and failed.
        status = QStringLiteral("Deploy finished");
    } else {
        row->addWidget(symbol(QStringLiteral("xmark.circle.fill"), 14, red, header_));
        status = QStringLiteral("Deploy ended");
        // The exit code is optional: code 1 gives "Deploy ended (exit 1)", and without a code the
        // text stays short.
        if (const auto code = controller_.exitCode()) status += QStringLiteral(" (exit %1)").arg(*code);
    }
    auto* label = new QLabel(status, header_);
    label->setObjectName(QStringLiteral("CloudDeployStatus"));
    label->setFont(callout);
    row->addWidget(label);
    row->addStretch(1);
    auto addButton = [&](const QString& title, std::function<void()> action) {
        auto* button = new QPushButton(title, header_);
        // The object name is the title without its spaces, so "Visit site" becomes
        // "CloudDeployVisitsite". The copy is needed because remove() changes the string in place.
        button->setObjectName(QStringLiteral("CloudDeploy") + QString(title).remove(QLatin1Char(' ')));
        button->setFont(callout);
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        row->addWidget(button);
    };
    CloudDeployController* controller = &controller_;
    if (phase == Phase::deploying) {
        // A running deploy can only be stopped; the return below keeps Back, and with it reset(),
        // out of reach until the run has ended.
        addButton(QStringLiteral("Stop"), [controller] { controller->cancel(); });
        return;
    }
    if (const QString url = controller_.deployedURL(); !url.isEmpty())
        addButton(QStringLiteral("Visit site"), [url] { openURLString(url); });
    // Works on its own copies of the pointer and the callback, so it does not need the popover
    // after reset() or dismiss(). The controller is reset before the popover is asked to close,
    // and an empty callback is allowed.
    addButton(QStringLiteral("Back"), [controller, dismiss = dismiss_] {
        controller->reset();
        if (dismiss) dismiss();
    });
}

// Replaces the block only when a value in the key changes. The step and the elapsed time change
// during a run, so they stay out of the key and are updated in place. Anything new that the block
// shows has to join the key or be updated in the same way, or it will go stale.
void CloudDeployPopover::rebuildStageBlock() {
    const Phase phase = controller_.phase();
    const QString key = QString::number(int(phase)) + QLatin1Char('|') + controller_.site()->site() + QLatin1Char('|') +
                        controller_.deployedURL() + QLatin1Char('|') +
                        controller_.deployDuration().value_or(QString()) + QLatin1Char('|') +
                        controller_.errorMessage().value_or(QString());
    if (stageBlock_ && key == blockKey_) {
        if (stepLabel_ && stepLabel_->text() != controller_.currentStepLabel()) {
            // The new step fades in.
            stepLabel_->setText(controller_.currentStepLabel());
            // The label takes over the effect and deletes the one it had, together with the
            // animation that is its child. A step that changes during a fade therefore starts a
            // clean new fade.
            auto* effect = new QGraphicsOpacityEffect(stepLabel_);
            stepLabel_->setGraphicsEffect(effect);
            auto* fade = new QPropertyAnimation(effect, "opacity", effect);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            fade->setDuration(250);
            fade->setEasingCurve(QEasingCurve::InOutQuad);
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
        // This label exists only in the deploying block, so in the other phases the lookup finds
        // nothing.
        if (auto* elapsed = stageBlock_->findChild<QLabel*>(QStringLiteral("CloudDeployElapsed"))) {
            elapsed->setText(controller_.stepElapsed().value_or(QString()));
            elapsed->setVisible(controller_.stepElapsed().has_value());
        }
        return;
    }
    blockKey_ = key;
    if (stageBlock_) {
        stageColumn_->removeWidget(stageBlock_);
        discard(stageBlock_);
    }
    // The old label goes with its block, and only the deploying branch makes a new one. A pointer
    // kept here would lead the next refresh to a deleted widget.
    stepLabel_ = nullptr;
    stageBlock_ = new QWidget(stagePage_);
    stageBlock_->setObjectName(QStringLiteral("CloudDeployStageBlock"));
    auto* column = new QVBoxLayout(stageBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The room between the margins: 320 at the small size and 520 at the large one.
    const int width = targetSize().width() - 2 * 20;
    if (phase == Phase::deploying) {
        auto* logo = new QLabel(stageBlock_);
        logo->setPixmap(deployProviderIcon(DeployProvider::cloud, 40, secondary(this)));
        logo->setFixedSize(40, 40);
        column->addWidget(logo, 0, Qt::AlignHCenter);
        QLabel* title = semibold(
            oneLine(QStringLiteral("Deploying ") + controller_.site()->site(), title3Size, width, stageBlock_));
        title->setObjectName(QStringLiteral("CloudDeployBlockTitle"));
        column->addWidget(title);
        stepLabel_ = secondaryText(controller_.currentStepLabel(), stageBlock_);
        stepLabel_->setObjectName(QStringLiteral("CloudDeployStep"));
        column->addWidget(stepLabel_);
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPixelSize(captionSize);
        auto* elapsed = popover::colored(text(controller_.stepElapsed().value_or(QString()), captionSize, stageBlock_),
                                         shade(this, 0.3f));
        elapsed->setObjectName(QStringLiteral("CloudDeployElapsed"));
        // Digits of equal width keep the line from changing its width as the time counts up.
        elapsed->setFont(digits);
        // Hidden rather than left out when there is no time yet, so that the update in place can
        // find it and show it later.
        elapsed->setVisible(controller_.stepElapsed().has_value());
        column->addWidget(elapsed);
    } else if (phase == Phase::finished) {
        column->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 40, green, stageBlock_), 0, Qt::AlignHCenter);
        QLabel* title = semibold(text(QStringLiteral("Your app is live"), title3Size, stageBlock_));
        title->setObjectName(QStringLiteral("CloudDeployBlockTitle"));
        column->addWidget(title);
        if (const QString url = controller_.deployedURL(); !url.isEmpty()) {
            QPushButton* link = linkButton(QString(), stageBlock_);
            link->setObjectName(QStringLiteral("CloudDeployURL"));
            // The text is set after the button is made because its font decides where to cut. The
            // tooltip and the click keep the full address.
            link->setText(link->fontMetrics().elidedText(url, Qt::ElideMiddle, width));
            link->setToolTip(url);
            connect(link, &QPushButton::clicked, this, [url] { openURLString(url); });
            column->addWidget(link, 0, Qt::AlignHCenter);
        }
        if (const auto duration = controller_.deployDuration()) {
            QLabel* line = popover::colored(text(QStringLiteral("Deployed in ") + *duration, captionSize, stageBlock_),
                                            secondary(this));
            line->setObjectName(QStringLiteral("CloudDeployDuration"));
            column->addWidget(line);
        }
    } else {
        column->addWidget(symbol(QStringLiteral("xmark.circle.fill"), 40, red, stageBlock_), 0, Qt::AlignHCenter);
        QLabel* title = semibold(text(QStringLiteral("Deployment failed"), title3Size, stageBlock_));
        title->setObjectName(QStringLiteral("CloudDeployBlockTitle"));
        column->addWidget(title);
        if (const auto& error = controller_.errorMessage()) {
            QLabel* message = popover::colored(text(*error, calloutSize, stageBlock_), red);
            message->setObjectName(QStringLiteral("CloudDeployFailure"));
            message->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The width is fixed before the height is measured, because the height of wrapped text
            // depends on it. At the small size that is 316, and a message longer than the scroll
            // area's height limit scrolls vertically.
            message->setFixedWidth(width - 4);
            auto* scroll = new QScrollArea(stageBlock_);
            scroll->setObjectName(QStringLiteral("CloudDeployFailureScroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidget(message);
            scroll->setWidgetResizable(false);
            message->adjustSize();
            // As tall as the text, at most 120.
            scroll->setFixedHeight(std::min(120, message->heightForWidth(message->width())));
            scroll->viewport()->setAutoFillBackground(false);
            column->addWidget(scroll);
        } else {
            QLabel* hint =
                popover::colored(text(QStringLiteral("The full CLI output has the details."), captionSize, stageBlock_),
                                 secondary(this));
            hint->setObjectName(QStringLiteral("CloudDeployFailureHint"));
            column->addWidget(hint);
        }
    }
    // Index 1 lies just behind the leading stretch that refreshRunView() adds. A strip already in
    // the column moves back to index 2.
    stageColumn_->insertWidget(1, stageBlock_);
}

// Depends on phase and stage alone and is left in place while both are the same, since a new strip
// would start the dot's pulse from the beginning.
void CloudDeployPopover::rebuildStrip() {
    const Phase phase = controller_.phase();
    const Stage current = controller_.stage();
    const QString key = QString::number(int(phase)) + QLatin1Char('|') + QString::number(int(current));
    if (strip_ && key == stripKey_) return;
    stripKey_ = key;
    if (strip_) {
        stageColumn_->removeWidget(strip_);
        discard(strip_);
    }
    strip_ = new QWidget(stagePage_);
    strip_->setObjectName(QStringLiteral("CloudDeployStageStrip"));
    auto* row = new QHBoxLayout(strip_);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(8);
    row->addStretch(1);
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const auto& [stage, name] = stages[i];
        auto* item = new QWidget(strip_);
        item->setObjectName(QStringLiteral("CloudDeployStage") + QLatin1String(name));
        auto* line = new QHBoxLayout(item);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        QWidget* indicator = nullptr;
        // The order of the tests matters. While Build is under way Prepare gets the check, Build
        // the pulsing dot and Release the empty circle; after a failure Build gets the cross. A
        // finished run checks all three, whatever stage was reported last, because that test comes
        // first.
        if (int(stage) < int(current) || phase == Phase::finished)
            indicator = symbol(QStringLiteral("checkmark.circle.fill"), 12, green, item);
        else if (stage == current && phase == Phase::failed)
            indicator = symbol(QStringLiteral("xmark.circle.fill"), 12, red, item);
        else if (stage == current)
            indicator = new PulsingStageDot(item);
        else
            indicator = symbol(QStringLiteral("circle"), 12, shade(this, 0.18f), item);
        line->addWidget(indicator);
        auto* label = new QLabel(QString::fromLatin1(name), item);
        label->setObjectName(QStringLiteral("CloudDeployStageName"));
        QFont caption = label->font();
        caption.setPixelSize(captionSize);
        label->setFont(caption);
        // Stages reached so far, the current one included, are in the full text colour and coming
        // ones are dimmed.
        popover::colored(label, int(current) < int(stage) ? secondary(this) : palette().color(QPalette::WindowText));
        line->addWidget(label);
        row->addWidget(item);
        // A connector follows the first and the second stage but not the last of the three.
        if (i < 2) {
            auto* connector = new QFrame(strip_);
            connector->setFixedSize(24, 1);
            connector->setAutoFillBackground(true);
            QPalette palette = connector->palette();
            palette.setColor(QPalette::Window, shade(this, 0.18f));
            connector->setPalette(palette);
            row->addWidget(connector, 0, Qt::AlignVCenter);
        }
    }
    row->addStretch(1);
    // Index 2 is the place after the stage block, so rebuildStageBlock() has to run before this
    // method.
    stageColumn_->insertWidget(2, strip_);
}

// Keeps the prompt's view while the request id stays the same, so that a refresh does not throw
// away an answer being entered. A new id, an answered request or the end of the deploying phase
// removes the view.
void CloudDeployPopover::refreshPrompt() {
    const std::optional<CloudPromptRequest>& pending = controller_.pending();
    const bool shown = pending && controller_.phase() == Phase::deploying;
    if (!shown || !host_ || host_->request().requestId != pending->requestId) {
        if (host_) {
            promptColumn_->removeWidget(host_);
            // The view may be the sender of the answer that led here, so it is detached now and
            // deleted later.
            discard(host_);
            host_ = nullptr;
        }
        if (shown) {
            CloudDeployController* controller = &controller_;
            // The first callback passes the answer on; the second passes no answer and sets the
            // flag instead. Both hold the controller and not the popover.
            host_ = new CloudPromptHostView(
                *pending, [controller](const platform::json::Value& answer) { controller->respond(answer, false); },
                [controller] { controller->respond(std::nullopt, true); }, promptSection_);
            promptColumn_->addWidget(host_);
        }
    }
    promptSection_->setVisible(shown);
}

void CloudDeployPopover::refreshFooter() {
    QPixmap chevron =
        platform::ui::symbolPixmap(QStringLiteral("chevron.right"), 9, secondary(this), devicePixelRatioF());
    // The symbol points right, and a quarter turn clockwise makes it point down while the output
    // is open. A null pixmap is left as it is.
    if (showRawOutput_ && !chevron.isNull()) chevron = chevron.transformed(QTransform().rotate(90));
    outputToggle_->setIcon(QIcon(chevron));
    outputToggle_->setText(showRawOutput_ ? QStringLiteral("Hide output") : QStringLiteral("Show output"));
}

void CloudDeployPopover::refreshRunView() {
    // Happens once, on the first run shown. The block and the strip go between the two stretches,
    // which gives stretch, block, strip, stretch and centres them vertically.
    if (stageColumn_->count() == 0) {
        stageColumn_->addStretch(1);
        stageColumn_->addStretch(1);
    }
    rebuildHeader();
    rebuildStageBlock();
    rebuildStrip();
    const std::optional<QString>& error = controller_.errorMessage();
    outputErrorText_->setText(error.value_or(QString()));
    // A failure without a message leaves this strip hidden; the stage block gives a hint in that
    // case.
    outputError_->setVisible(controller_.phase() == Phase::failed && error.has_value());
    body_->setCurrentWidget(showRawOutput_ ? outputPage_ : stagePage_);
    // The output page has just become the current one, so the view is moved to the newest line
    // again.
    if (showRawOutput_) output_->scrollToBottom();
    refreshPrompt();
    refreshFooter();
}

}  // namespace plix
