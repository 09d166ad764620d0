/*
 * Implements the microphone button and the language row that decides what it listens for. A press
 * on the button either stops the run or stores the prompt as the base and starts the service; each
 * transcript is then merged into that base and written back to the host. The service's state
 * drives the icon, colour, tooltip and spinner through refresh. The row stores its choice in the
 * user defaults, and the button reads the defaults anew at each start, so the two need no link.
 */
#include "app/studio/ai/views/DictationControls.h"

#include <QCollator>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/settings/SettingsPageComponents.h"
#include "app/studio/ai/dictation/SpeechRecognizer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

using Kind = DictationService::State::Kind;

// The row writes its choice here, and AIScreen reads the same key for the row's initial selection.
const QString languageKey = QStringLiteral("ai_dictation_language");

// Preparing counts as running, so a press during preparation stops the run instead of starting a
// second one.
bool isRunning(const DictationService& service) {
    const Kind kind = service.state().kind;
    return kind == Kind::preparing || kind == Kind::recording;
}

}  // namespace

DictationButton::DictationButton(Prompt prompt, ServiceMaker makeService, QWidget* parent)
    : QAbstractButton(parent), prompt_(std::move(prompt)), makeService_(std::move(makeService)) {
    setObjectName(QStringLiteral("dictationButton"));
    setFixedSize(frameSize());
    setCursor(Qt::PointingHandCursor);
    progress_ = platform::ui::spinner(QSize(16, 4), this);
    // Centred by hand, as no layout is involved: in the 26 by 26 button a 16 by 4 spinner lands at
    // (5, 11).
    progress_->move((width() - progress_->width()) / 2, (height() - progress_->height()) / 2);
    // Lets a click on the spinner reach the button, so a run can be stopped while it is still
    // preparing.
    progress_->setAttribute(Qt::WA_TransparentForMouseEvents);
    progress_->hide();
    connect(this, &QAbstractButton::clicked, this, &DictationButton::pressed);
    refresh();
}

DictationButton::~DictationButton() {
    if (service_ && isRunning(*service_)) {
        // The callbacks are cleared before stop, so nothing reported while stopping can redraw a
        // button being destroyed or write to the host's prompt.
        service_->onState = nullptr;
        service_->onTranscript = nullptr;
        service_->onLevel = nullptr;
        service_->stop();
    }
}

// Makes the service once and connects it; later calls return at once. makeService_ must deliver a
// service, since the result is used without a check.
void DictationButton::ensureService() {
    if (service_) return;
    service_ = makeService_();
    service_->onState = [this](const DictationService::State&) { refresh(); };
    service_->onTranscript = [this](const QString& text) {
        // A transcript that arrives after the run has ended is dropped, so it cannot overwrite
        // what the user has typed since.
        if (!isRunning(*service_)) return;
        // Merges into the prompt as it was at the start, not as it is now, so each transcript
        // replaces the one before. With the base "Add", "a" and then "a page" give "Add a" and
        // then "Add a page".
        if (prompt_.write) prompt_.write(mergedPrompt(basePrompt_, text));
    };
    refresh();
}

void DictationButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    ensureService();
}

QString DictationButton::mergedPrompt(const QString& base, const QString& transcript) {
    // Nothing said yet leaves the prompt exactly as it was, with no trailing blank.
    if (transcript.isEmpty()) return base;
    const bool blank = !base.isEmpty() && !base.endsWith(QLatin1Char(' ')) && !base.endsWith(QLatin1Char('\n'));
    return base + (blank ? QStringLiteral(" ") : QString()) + transcript;
}

// Toggles the run. From idle or after an error it starts a new one; the service is ensured first
// because a click from code can come before the first show.
void DictationButton::pressed() {
    ensureService();
    if (isRunning(*service_)) return service_->stop();
    // Has to be read before start, because the transcript callback builds on it.
    basePrompt_ = prompt_.read ? prompt_.read() : QString();
    const platform::UserDefaults& defaults = platform::UserDefaults::standard();
    service_->start(dictationLanguage(defaults), preferredDictationInputDevice(defaults));
}

// An empty name means preparing: refresh then shows the spinner and paintEvent draws no icon. An
// error shows the microphone again, as the next press starts a new run.
QString DictationButton::symbol() const {
    const Kind kind = service_ ? service_->state().kind : Kind::idle;
    if (kind == Kind::preparing) return {};
    return kind == Kind::recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill");
}

QString DictationButton::helpText() const {
    const DictationService::State state = service_ ? service_->state() : DictationService::State{};
    switch (state.kind) {
    case Kind::idle: return QStringLiteral("Dictate your prompt");
    case Kind::preparing: return QStringLiteral("Preparing dictation…");
    case Kind::recording: return QStringLiteral("Stop dictation");
    case Kind::error: return state.message;
    }
    return {};
}

QColor DictationButton::foreground() const {
    const Kind kind = service_ ? service_->state().kind : Kind::idle;
    if (kind == Kind::recording) return QColor(255, 59, 48);
    if (kind == Kind::error) return QColor(255, 149, 0);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    return secondary;
}

// Runs on each state change of the service, and also before there is one, when the button looks
// idle.
void DictationButton::refresh() {
    setToolTip(helpText());
    setAccessibleName(helpText());
    progress_->setVisible(symbol().isEmpty());
    update();
}

void DictationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (service_ && service_->state().kind == Kind::recording) {
        QColor wash(255, 59, 48);
        wash.setAlphaF(0.15);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(shape, wash);
    }
    const QString name = symbol();
    if (name.isEmpty()) return;
    QColor color = foreground();
    // Dims whatever colour applies: the idle 0.55 becomes 0.22.
    if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.4);
    const QPixmap image = platform::ui::symbolPixmap(name, 13, color, devicePixelRatioF());
    // The pixmap is made for the screen's pixel ratio, so centring needs its logical size: 26
    // pixels wide at ratio 2 counts as 13 and starts at x = 6.5.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

DictationLanguageRow::DictationLanguageRow(const QString& selection, const QStringList& locales, QWidget* parent)
    : QWidget(parent), selection_(selection), locales_(locales) {
    setObjectName(QStringLiteral("dictationLanguageRow"));
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("dictationLanguage"));
    picker_->setFixedWidth(200);
    picker_->setAccessibleName(QStringLiteral("Dictation Language"));
    auto* row = new SettingsHorizontalRow(
        new QLabel(QStringLiteral("Dictation Language")),
        QStringLiteral(
            "Language used when dictating your “Build with AI” prompt. Transcription runs on-device with the "
            "installed speech model; nothing is downloaded."),
        picker_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    // activated comes only from a user's choice, so filling the list stores nothing. "System
    // Default" stores an empty string.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        selection_ = picker_->itemData(index).toString();
        platform::UserDefaults::standard().set(languageKey, selection_);
    });
    fill();
}

QString DictationLanguageRow::displayName(const QString& identifier) {
    const QLocale locale(identifier);
    // QLocale turns a name it does not recognise into the C locale; the identifier itself is then
    // shown instead of "C".
    if (identifier.isEmpty() || locale.language() == QLocale::C) return identifier;
    QString name = QLocale::languageToString(locale.language());
    if (locale.territory() != QLocale::AnyTerritory)
        name += QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
    return name;
}

// Sorts its own copy, by the names the user sees rather than by the identifiers.
QStringList DictationLanguageRow::sortedByDisplayName(QStringList identifiers) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(identifiers.begin(), identifiers.end(), [&](const QString& a, const QString& b) {
        return collator.compare(displayName(a), displayName(b)) < 0;
    });
    return identifiers;
}

void DictationLanguageRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Replaces the languages passed to the constructor. The stored selection stays, even when it
    // is not among the new ones.
    locales_ = sortedByDisplayName(supportedDictationLocales());
    fill();
}

// Rebuilds the list from locales_ and selection_, so the choice survives clearing the picker.
void DictationLanguageRow::fill() {
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("System Default"), QString());
    for (const QString& identifier : std::as_const(locales_)) picker_->addItem(displayName(identifier), identifier);
    // A stored language the recogniser does not know still shows: dictating in it says why it cannot.
    if (!selection_.isEmpty() && picker_->findData(selection_) < 0)
        picker_->addItem(displayName(selection_), selection_);
    // findData gives -1 for no match, which would leave the picker blank; max falls back to
    // "System Default" at index 0. With two known languages and a stored third, the third is
    // appended and selected at index 3.
    picker_->setCurrentIndex(std::max(0, picker_->findData(selection_)));
}

}  // namespace plix
