/*
 * Builds the composer for a new app: a name row, a prompt editor or starter kit cards, and a row
 * of controls ending in the create button. Input goes to the wizard model, whose change signals
 * lead to refresh(), and that redraws the widgets from the model; texts are compared before
 * writing, to avoid loops and caret jumps. Showing the view rereads its environment and starts an
 * application-wide key filter for the prompt history, and hiding it stops the filter. The options
 * popover comes and goes with the wizard's optionsPresented flag.
 */
#include "app/newsite/views/PromptBuildView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/ComposerMenus.h"
#include "app/newsite/views/InstallerOptionsForm.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/sites/browser/SitesViewModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/MiddleElidedLabel.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

using Language = ProjectScaffolder::Language;

const QColor noteOrange(255, 149, 0);
// Stands for a kit the user names. It is not among the standard kits, so the cards page and the
// kit menu add it themselves, and canCreate() asks for its text.
const QString customKit = QStringLiteral("custom");
constexpr int contentHeight = 84;
// The layout of the control row and the width sums in refreshLabels() share these numbers; if they
// differed, labels would be dropped too early or too late.
constexpr int controlsSpacing = 16;
constexpr int controlsInset = 16;
constexpr int minimumGap = 8;

// Labels draw with WindowText and entry fields with Text, so setting both lets one helper serve
// either kind of widget.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QColor tertiaryColor(const QWidget& widget) { return primaryColor(widget, 0.35); }
QColor secondaryColor(const QWidget& widget) { return primaryColor(widget, 0.6); }

// Unlike QString::trimmed(), this keeps line breaks. For a text of one space and one tab, start
// runs to 2 and meets end, so the result is empty.
QString trimmedOfSpacesAndTabs(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(start, end - start);
}

// A hairline across, at 40 % of the separator colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), primaryColor(*this, 0.25 * 0.4));
    }
};

// Reads the SVG at device pixels and then marks the ratio, which keeps it sharp: side 22 at ratio
// 2 gives 44 by 44 pixels that still take up 22 points. A name that cannot be read gives a null
// image, so the caller tests for that.
QImage kitArtwork(const QString& name, int side, qreal ratio) {
    QImageReader reader(QStringLiteral(":/newsite/sites/") + name + QStringLiteral(".svg"));
    reader.setScaledSize(QSize(side, side) * ratio);
    QImage image = reader.read();
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

// --- Controls ----------------------------------------------------------------------------------------------------

// "Create App" or "Build", with Ctrl and Return after it while the row shows labels, on the accent colour while
// it can create.
class PromptBuildView::CreateButton : public QAbstractButton {
public:
    explicit CreateButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_Hover);
    }
    // Qt delivers enter and leave events to disabled widgets too. The reason bubble depends on
    // this, since it is wanted just when the button cannot be pressed.
    std::function<void(bool)> onHover;
    // Called on each remeasuring of the row, so an unchanged value returns early. A change alters
    // sizeHint(), which the layout learns about through updateGeometry().
    void setLabels(bool labels) {
        if (labels_ == labels) return;
        labels_ = labels;
        updateGeometry();
        update();
    }
    bool showsLabels() const { return labels_; }
    // Gives the width of either state without switching to it, so that refreshLabels() can compare
    // first. A title 70 wide and a hint 30 wide take 70 + 6 + 30 + 2 × 14 = 134 with labels, and
    // 70 + 2 × 4 = 78 without.
    int widthWith(bool labels) const {
        const QFontMetrics title(titleFont());
        int width = title.horizontalAdvance(text());
        if (labels) width += 6 + QFontMetrics(hintFont()).horizontalAdvance(hintText());
        return width + 2 * (labels ? 14 : 4);
    }
    QSize sizeHint() const override {
        const int vertical = labels_ ? 7 : 4;
        return {widthWith(labels_), QFontMetrics(titleFont()).height() + 2 * vertical};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QString hintText() { return QStringLiteral("Ctrl ↵"); }

protected:
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        if (onHover) onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        if (onHover) onHover(false);
    }
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::EnabledChange) update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool enabled = isEnabled();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        p.fillPath(shape, enabled ? wizardAccentColor() : primaryColor(*this, 0.08));
        const QColor text = enabled ? QColor(Qt::white) : secondaryColor(*this);
        // The insets here and the gap of 6 before the hint repeat those in widthWith(); changing
        // one place alone would cut off the text or leave it off centre.
        const int inset = labels_ ? 14 : 4;
        p.setPen(text);
        p.setFont(titleFont());
        const int titleWidth = QFontMetrics(titleFont()).horizontalAdvance(this->text());
        p.drawText(QRect(inset, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, this->text());
        if (!labels_) return;
        QColor hint = text;
        hint.setAlphaF(0.65f);
        p.setPen(hint);
        p.setFont(hintFont());
        p.drawText(QRect(inset + titleWidth + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, hintText());
    }

private:
    QFont titleFont() const { return sizedFont(font(), 13, QFont::DemiBold); }
    QFont hintFont() const { return sizedFont(font(), 11, QFont::DemiBold); }
    bool labels_ = true;
};

// The installer options' face: the sliders symbol and "Options", in the accent colour while they are open.
class PromptBuildView::OptionsButton : public QAbstractButton {
public:
    explicit OptionsButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setLabels(bool labels) {
        if (labels_ == labels) return;
        labels_ = labels;
        updateGeometry();
        update();
    }
    void setOpen(bool open) {
        if (open_ == open) return;
        open_ = open;
        update();
    }
    bool showsLabels() const { return labels_; }
    // The symbol takes 11 points and the gap 5, so the word begins at 16, which is where
    // paintEvent() draws it.
    int widthWith(bool labels) const {
        return 11 + (labels ? 5 + QFontMetrics(titleFont()).horizontalAdvance(QStringLiteral("Options")) : 0);
    }
    QSize sizeHint() const override { return {widthWith(labels_), QFontMetrics(titleFont()).height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor color = open_ ? wizardAccentColor() : primaryColor(*this);
        const QPixmap symbol =
            platform::ui::symbolPixmap(QStringLiteral("slider.horizontal.3"), 11, color, devicePixelRatioF());
        // Without a symbol its space stays empty, and the word keeps its place.
        if (!symbol.isNull()) p.drawPixmap(QPointF(0, (height() - 11) / 2.0), symbol);
        if (!labels_) return;
        p.setPen(color);
        p.setFont(titleFont());
        p.drawText(QRect(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Options"));
    }

private:
    QFont titleFont() const { return sizedFont(font(), 13, QFont::Medium); }
    bool labels_ = true;
    bool open_ = false;
};

// Why the create button cannot create, floating over its top-trailing corner; it fades in and out and takes no
// clicks.
class PromptBuildView::ReasonBubble : public QWidget {
public:
    explicit ReasonBubble(QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        fade_->setDuration(120);
        fade_->setEasingCurve(QEasingCurve::OutCubic);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            opacity_ = value.toDouble();
            update();
        });
        // The signal also comes at the end of a fade-in, so the widget is hidden only if nobody
        // wants it by then.
        connect(fade_, &QVariantAnimation::finished, this, [this] {
            if (!wanted_) hide();
        });
        hide();
    }
    const QString& text() const { return text_; }
    bool isWanted() const { return wanted_; }
    // Takes the reason to show, or nothing to fade out. The old text is kept in the second case,
    // so that it stays readable while it disappears.
    void present(const std::optional<QString>& text) {
        const bool wanted = text.has_value();
        if (text) {
            text_ = *text;
            resize(sizeHint());
            update();
        }
        // refresh() comes through here often; when the wish is unchanged, a running fade carries
        // on instead of starting again.
        if (wanted == wanted_) return;
        wanted_ = wanted;
        if (wanted) {
            show();
            raise();
        }
        // The fade starts from the present opacity, not from an end point: if the pointer leaves
        // at 0.4 on the way in, it runs from 0.4 down to 0 without a jump.
        fade_->stop();
        fade_->setStartValue(opacity_);
        fade_->setEndValue(wanted ? 1.0 : 0.0);
        fade_->start();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(textFont());
        // Room below for the shadow.
        return {metrics.horizontalAdvance(text_) + 20 + 2, metrics.height() + 12 + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        // Leaves out the same 2 points of width and 8 of height that sizeHint() adds. A text of
        // 100 by 15 gives a widget of 122 by 35 and a box of 120 by 27.
        const QRectF box(1, 0, width() - 2, height() - 8);
        // A soft shadow of black at 12 %, 2 points down.
        for (int i = 3; i >= 1; --i) {
            // Three shapes lie on each other, the largest first, each with an alpha of int(255 ×
            // 0.12 / 3) = 10. The middle gets all three and the rim just the largest, which makes
            // the edge soft.
            QPainterPath shadow;
            shadow.addRoundedRect(box.translated(0, 2).adjusted(-i, -i + 1, i, i), 8 + i, 8 + i);
            p.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.12 / 3)));
        }
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.97f);
        p.fillPath(shape, material);
        p.setPen(QPen(primaryColor(*this, 0.10), 1));
        p.drawPath(shape);
        p.setPen(primaryColor(*this));
        p.setFont(textFont());
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text_);
    }

private:
    QFont textFont() const { return sizedFont(font(), 12, QFont::Medium); }
    QVariantAnimation* fade_;
    QString text_;
    bool wanted_ = false;
    double opacity_ = 0;
};

// A starter kit's card: its image and name on a rounded shape, tinted with the accent colour when chosen.
class PromptBuildView::StarterKitCard : public QAbstractButton {
public:
    StarterKitCard(const QString& value, const QString& label, QWidget* parent)
        : QAbstractButton(parent), value_(value) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        // The checked state is the card's "selected" trait; the composer sets it.
        setCheckable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    const QString& value() const { return value_; }
    QSize sizeHint() const override { return {60, 60}; }
    QSize minimumSizeHint() const override { return {24, 40}; }

protected:
    // A click must not flip the check by itself. It sends the kit to the wizard, and refresh()
    // then sets the cards from there; otherwise a second click on the chosen card would uncheck
    // it.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool selected = isChecked();
        QPainterPath shape;
        // The inset of 0.75 is half the width of the 1.5 outline, which therefore stays wholly
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        shape.addRoundedRect(box, 9, 9);
        QColor fill = selected ? wizardAccentColor() : primaryColor(*this);
        fill.setAlphaF(selected ? 0.12f : 0.04f);
        p.fillPath(shape, fill);
        if (selected) {
            p.setPen(QPen(wizardAccentColor(), 1.5));
            p.drawPath(shape);
        }
        // The image and the name, 6 points apart, centred.
        QFont font = sizedFont(this->font(), 12, QFont::Medium);
        // A long name shrinks first, to no less than 80 %, and is elided after that. With 50
        // points available, a natural width of 55 gives int(12 × 50 / 55) = 10 pixels; a width of
        // 100 stops at int(12 × 0.8) = 9, and elidedText() cuts the rest.
        const int available = width() - 8;
        const int natural = QFontMetrics(font).horizontalAdvance(text());
        if (natural > available) font.setPixelSize(std::max(1, int(12 * std::max(0.8, double(available) / natural))));
        const QFontMetrics metrics(font);
        // Image, gap and text are centred as one block: in a card 60 high with text 15 high, the
        // block is 43 and starts at 8.5. The offset of 28 used for the name below is the same 22 +
        // 6.
        const int stack = 22 + 6 + metrics.height();
        const qreal top = (height() - stack) / 2.0;
        const QRectF frame((width() - 22) / 2.0, top, 22, 22);
        // The custom kit has no artwork of its own and takes a symbol; 8.5 is half its size of 17,
        // so it sits in the middle of the frame.
        if (value_ == customKit) {
            const QPixmap symbol =
                platform::ui::symbolPixmap(QStringLiteral("puzzlepiece"), 17, primaryColor(*this), devicePixelRatioF());
            if (!symbol.isNull()) p.drawPixmap(frame.center() - QPointF(8.5, 8.5), symbol);
        } else {
            const QImage image = kitArtwork(starterKitImage(value_), 22, devicePixelRatioF());
            if (!image.isNull()) p.drawImage(frame, image);
        }
        p.setFont(font);
        p.setPen(primaryColor(*this));
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, available);
        p.drawText(QRectF(4, top + 28, width() - 8, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, shown);
    }

private:
    QString value_;
};

// --- History keys ------------------------------------------------------------------------------------------------

void PromptHistoryKeys::start() {
    if (started_) return;
    started_ = true;
    qApp->installEventFilter(this);
}

void PromptHistoryKeys::stop() {
    if (!started_) return;
    started_ = false;
    // The composer's destructor calls stop() as well, and by then the application object may be
    // gone, which leaves qApp null.
    if (qApp) qApp->removeEventFilter(this);
}

QPlainTextEdit* PromptHistoryKeys::promptEditor() const {
    // Only the focused text editor showing the wizard's prompt: the composer's own.
    auto* editor = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
    // The comparison works because the composer copies each edit into the wizard at once, so its
    // editor and the wizard hold the same text.
    if (!editor || !wizard_ || editor->toPlainText() != wizard_->prompt()) return nullptr;
    return editor;
}

// Returns true for a key that has been used up, and the event filter then withholds it from the
// editor. Tab without a preview, or an arrow that the history declines, returns false and edits as
// usual.
bool PromptHistoryKeys::handleKeyDown(QKeyEvent& event) {
    if (!isPromptFocused_ || !wizard_) return false;
    // Shift+Tab or Ctrl+Up thus keep their usual meaning. The keypad modifier is left out of the
    // mask, so arrows on the keypad count as well.
    constexpr auto taken = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event.modifiers() & taken) return false;
    QPlainTextEdit* editor = promptEditor();
    if (!editor) return false;
    switch (event.key()) {
    case Qt::Key_Tab: {
        if (!wizard_->acceptPromptPreview()) return false;
        // After the editor has taken the new text: the caret behind it.
        QTimer::singleShot(0, editor, [editor] {
            // The editor is the timer's context object, so this call is dropped if the editor is
            // destroyed first.
            QTextCursor cursor = editor->textCursor();
            cursor.movePosition(QTextCursor::End);
            editor->setTextCursor(cursor);
        });
        return true;
    }
    case Qt::Key_Escape:
        if (!wizard_->promptPreview()) return false;
        wizard_->dismissPromptPreview();
        return true;
    case Qt::Key_Up: return wizard_->stepPromptHistory(true);
    case Qt::Key_Down: return wizard_->stepPromptHistory(false);
    default: return false;
    }
}

bool PromptHistoryKeys::eventFilter(QObject* watched, QEvent* event) {
    // A key event travels up from the focused widget; it is looked at once, where it starts.
    if (watched != QApplication::focusWidget()) return false;
    // Qt sends ShortcutOverride before it tries shortcuts. Accepting it makes Escape arrive as an
    // ordinary KeyPress, which handleKeyDown() then uses to dismiss the preview.
    if (event->type() == QEvent::ShortcutOverride) {
        // Escape dismissing a preview wins over a window's Escape shortcut.
        auto& key = static_cast<QKeyEvent&>(*event);
        // These conditions match the ones under which handleKeyDown() uses Escape. Claiming the
        // key more widely would take it from a window's shortcut with nothing to dismiss.
        if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier && isPromptFocused_ && wizard_ &&
            wizard_->promptPreview() && promptEditor()) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    return handleKeyDown(static_cast<QKeyEvent&>(*event));
}

// --- Composer ----------------------------------------------------------------------------------------------------

PromptBuildView::StarterKits PromptBuildView::standardStarterKits() {
    // The first text of a pair is the value that the wizard holds, the second the label on screen;
    // the cards and the menu both keep this order.
    return {{QStringLiteral("none"), QStringLiteral("No Starter Kit")},
            {QStringLiteral("react"), QStringLiteral("React")},
            {QStringLiteral("vue"), QStringLiteral("Vue")},
            {QStringLiteral("svelte"), QStringLiteral("Svelte")},
            {QStringLiteral("livewire"), QStringLiteral("Livewire")}};
}

QString PromptBuildView::starterKitImage(const QString& kit) {
    static const QHash<QString, QString> images{{QStringLiteral("none"), QStringLiteral("QuandorIcon")},
                                                {QStringLiteral("react"), QStringLiteral("ReactIcon")},
                                                {QStringLiteral("vue"), QStringLiteral("VueIcon")},
                                                {QStringLiteral("svelte"), QStringLiteral("SvelteIcon")},
                                                {QStringLiteral("livewire"), QStringLiteral("LivewireIcon")}};
    // A kit that is not in the table gets the same image as "none".
    return images.value(kit, QStringLiteral("QuandorIcon"));
}

QString PromptBuildView::languageTitle(Language language) {
    switch (language) {
    case Language::php: return QStringLiteral("PHP");
    case Language::rust: return QStringLiteral("Rust");
    case Language::go: return QStringLiteral("Go");
    }
    // Reached only with a value outside the enumeration, as each case above returns.
    return QStringLiteral("PHP");
}

PromptBuildView::Environment PromptBuildView::Environment::standard() {
    // These are functions rather than stored values because composerDidAppear() calls them again,
    // so a changed list of languages or a changed domain shows up the next time the composer
    // appears.
    return {[] { return ProjectScaffolder::availableLanguages(); }, [] { return TessikConfig::load().tld; }};
}

PromptBuildView::PromptBuildView(WizardViewModel& wizard, ModelPickerStore& store,
                                 platform::ui::SettingsNavigator& settings, SitesViewModel& sites,
                                 ServiceViewModel& services, const DictationButtonMaker& dictationButton,
                                 std::function<void()> onLink, std::function<void()> onClone, StarterKits starterKits,
                                 Environment environment, QWidget* parent)
    : QWidget(parent),
      wizard_(&wizard),
      store_(store),
      settings_(settings),
      sites_(sites),
      services_(services),
      onLink_(std::move(onLink)),
      onClone_(std::move(onClone)),
      starterKits_(std::move(starterKits)),
      environment_(std::move(environment)) {
    setObjectName(QStringLiteral("PromptBuildView"));
    // Either function may be empty; the composer then offers PHP alone and uses the domain "test".
    languages_ = environment_.availableLanguages ? environment_.availableLanguages() : QList<Language>{Language::php};
    topLevelDomain_ = environment_.topLevelDomain ? environment_.topLevelDomain() : QStringLiteral("test");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The builders append to the column, so their order is the order on screen. The connections
    // follow once the widgets exist, and refresh() comes last because it touches nearly all of
    // them and needs the name check and the history count.
    buildHeader(*column);
    buildNameRow(*column);
    buildContent(*column);
    buildControls(*column, wizard, dictationButton);
    bubble_ = new ReasonBubble(this);
    addCreateShortcuts();
    wireViews(wizard);
    followModels(wizard);
    checkNameTaken();
    readHistory();
    refresh();
}

// The title, with the ways to clone or link instead.
void PromptBuildView::buildHeader(QVBoxLayout& column) {
    header_ = new QWidget;
    auto* grid = new QGridLayout(header_);
    grid->setContentsMargins(24, 22, 24, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    headerTitle_ = new QLabel(QStringLiteral("Let's build something amazing"));
    headerTitle_->setFont(sizedFont(font(), 22, QFont::Bold));
    grid->addWidget(headerTitle_, 0, 0, Qt::AlignBaseline);
    const auto linkButton = [this](const QString& text, const QString& tip) {
        auto* button = new QPushButton(text);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(tip);
        button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
        return button;
    };
    headerLinks_ = new QWidget;
    auto* links = new QHBoxLayout(headerLinks_);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(12);
    cloneLink_ =
        linkButton(QStringLiteral("Clone Repository"), QStringLiteral("Clone a Git repository and set it up in Plix"));
    linkLink_ =
        linkButton(QStringLiteral("Link Existing App"), QStringLiteral("Add a project you already have on disk"));
    links->addWidget(cloneLink_);
    links->addWidget(linkLink_);
    grid->addWidget(headerLinks_, 0, 2, Qt::AlignBaseline);
    // Narrower than title and links side by side (beside an open inspector), the links go under the title: the row
    // must not hold the card wider than the column it is in.
    const QMargins margins = grid->contentsMargins();
    header_->setMinimumWidth(margins.left() + margins.right() +
                             std::max(headerTitle_->sizeHint().width(), headerLinks_->sizeHint().width()));
    // The composer's event filter handles presses on the header's free space, which move the
    // focus, and its resizes, which move the links.
    header_->installEventFilter(this);
    column.addWidget(header_);
}

// Chooses between one row and two. With a title of 280 and links of 210, one row needs 24 + 24 +
// 280 + 12 + 210 = 550, so a header 549 wide puts the links below.
void PromptBuildView::placeHeaderLinks() {
    auto* grid = static_cast<QGridLayout*>(header_->layout());
    const QMargins margins = grid->contentsMargins();
    const int oneRow = margins.left() + margins.right() + headerTitle_->sizeHint().width() + grid->horizontalSpacing() +
                       headerLinks_->sizeHint().width();
    const bool below = header_->width() < oneRow;
    // Moving the links can itself resize the header; returning when the place is already right
    // ends that cycle.
    if (below == headerLinksBelow_) return;
    headerLinksBelow_ = below;
    grid->removeWidget(headerLinks_);
    if (below)
        grid->addWidget(headerLinks_, 1, 0, 1, 3, Qt::AlignLeft);
    else
        grid->addWidget(headerLinks_, 0, 2, Qt::AlignBaseline);
}

// The name with the address it will have, over an inset hairline.
void PromptBuildView::buildNameRow(QVBoxLayout& column) {
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(24, 0, 24, 10);
    nameRow->setSpacing(12);
    name_ = new QLineEdit;
    name_->setFrame(false);
    name_->setAccessibleName(QStringLiteral("Name"));
    name_->setFont(sizedFont(font(), 17, QFont::Medium));
    name_->setPlaceholderText(QStringLiteral("Name your app"));
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    QPalette namePalette = name_->palette();
    namePalette.setColor(QPalette::PlaceholderText, tertiaryColor(*this));
    name_->setPalette(namePalette);
    // refresh() casts note_ back to this type without a check, so the label made here has to stay
    // a MiddleElidedLabel.
    auto* note = new platform::ui::MiddleElidedLabel;
    note_ = note;
    note_->setFont(sizedFont(font(), 12));
    nameRow->addWidget(name_, 1, Qt::AlignBaseline);
    nameRow->addWidget(note_, 0, Qt::AlignBaseline);
    column.addLayout(nameRow);

    auto* insetDivider = new QHBoxLayout;
    insetDivider->setContentsMargins(24, 0, 24, 0);
    insetDivider->addWidget(new Divider);
    column.addLayout(insetDivider);
}

// The prompt editor over its placeholder, the framework sentence, or the kit cards.
void PromptBuildView::buildContent(QVBoxLayout& column) {
    content_ = new QStackedWidget;
    // One fixed height for the three pages keeps the controls from jumping when the page changes.
    content_->setFixedHeight(contentHeight);
    buildEditorPage();
    sentence_ = new QLabel;
    sentence_->setAlignment(Qt::AlignCenter);
    sentence_->setFont(sizedFont(font(), 13));
    setTextColor(sentence_, secondaryColor(*this));
    content_->addWidget(sentence_);
    buildCardsPage();
    column.addWidget(content_);
    column.addWidget(new Divider);
}

void PromptBuildView::buildEditorPage() {
    editorPage_ = new QWidget;
    // The placeholder and the editor share one cell. The editor is added second and lies on top,
    // and its transparent background lets the placeholder show through.
    auto* stack = new QGridLayout(editorPage_);
    stack->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QWidget;
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* placeholderRow = new QHBoxLayout(placeholder_);
    placeholderRow->setContentsMargins(24, 10, 24, 0);
    placeholderRow->setSpacing(12);
    placeholderMain_ = new QLabel;
    placeholderMain_->setWordWrap(true);
    placeholderMain_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    placeholderMain_->setFont(sizedFont(font(), 17));
    placeholderHint_ = new QLabel;
    placeholderHint_->setFont(sizedFont(font(), 12));
    placeholderRow->addWidget(placeholderMain_, 1, Qt::AlignTop);
    placeholderRow->addWidget(placeholderHint_, 0, Qt::AlignTop);
    editor_ = new QPlainTextEdit;
    editor_->setAccessibleName(QStringLiteral("Prompt"));
    editor_->setFont(sizedFont(font(), 17));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    editor_->viewport()->setAutoFillBackground(false);
    // The document's own margin (4) brings the first line onto the placeholder's.
    auto* editorInset = new QWidget;
    auto* editorRow = new QHBoxLayout(editorInset);
    // With the document's margin added, the left edge is 20 + 4 = 24 and the top 6 + 4 = 10, the
    // same as the placeholder's margins.
    editorRow->setContentsMargins(19 + 1, 10 - 4, 19 + 1, 0);
    editorRow->addWidget(editor_);
    stack->addWidget(placeholder_, 0, 0);
    stack->addWidget(editorInset, 0, 0);
    content_->addWidget(editorPage_);
}

void PromptBuildView::buildCardsPage() {
    cardsPage_ = new QWidget;
    auto* cardsRow = new QHBoxLayout(cardsPage_);
    cardsRow->setContentsMargins(16, 10, 16, 10);
    cardsRow->setSpacing(8);
    // Works on a copy, so that the custom card joins the row without entering starterKits_, which
    // the menu and the title also go through.
    QList<std::pair<QString, QString>> cards = starterKits_;
    cards.append({customKit, QStringLiteral("Custom")});
    for (const auto& [value, label] : cards) {
        auto* card = new StarterKitCard(value, label, cardsPage_);
        // The value is captured by copy because the card outlives the loop's own list.
        connect(card, &QAbstractButton::clicked, this, [this, value = value] { selectStarterKit(value); });
        cardsRow->addWidget(card);
        // refresh() casts each entry of cards_ to StarterKitCard without a check, so no other kind
        // of button may be added.
        cards_ << card;
    }
    content_->addWidget(cardsPage_);
}

// The model picker, the language and kit menus, the options and the create button.
void PromptBuildView::buildControls(QVBoxLayout& column, WizardViewModel& wizard,
                                    const DictationButtonMaker& dictationButton) {
    controls_ = new QWidget;
    // The row never widens the composer: its labels go instead.
    controls_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(controlsInset, 10, controlsInset, 10);
    row->setSpacing(controlsSpacing);
    picker_ = new BuildModelPicker(store_, wizard, settings_, true, true);
    row->addWidget(picker_);
    languageLabel_ = new ComposerMenuLabel(QStringLiteral("chevron.left.forwardslash.chevron.right"), std::nullopt);
    languageButton_ = new PopUpMenuButton([this] { return makeLanguageMenu(); }, languageLabel_);
    languageButton_->setToolTip(QStringLiteral("Language"));
    row->addWidget(languageButton_);
    kitLabel_ = new ComposerMenuLabel(QStringLiteral("shippingbox"), std::nullopt);
    kitButton_ = new PopUpMenuButton([this] { return makeStarterKitMenu(); }, kitLabel_);
    kitButton_->setToolTip(QStringLiteral("Starter kit"));
    row->addWidget(kitButton_);
    options_ = new OptionsButton(controls_);
    options_->setToolTip(QStringLiteral("Installer options"));
    row->addWidget(options_);
    // Pushes what follows to the trailing edge. Its minimum is the same gap that refreshLabels()
    // counts.
    row->addSpacerItem(new QSpacerItem(minimumGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The maker may return null, in which case the row has no dictation button; later code tests
    // the pointer.
    dictation_ = dictationButton(*wizard_, controls_);
    if (dictation_) row->addWidget(dictation_);
    create_ = new CreateButton(controls_);
    create_->onHover = [this](bool hovered) { setBuildHovered(hovered); };
    row->addWidget(create_);
    controls_->installEventFilter(this);
    column.addWidget(controls_);
    column.addStretch(1);
}

void PromptBuildView::addCreateShortcuts() {
    // Return on the main keys and Enter on the keypad are different keys to Qt, so each needs its
    // own shortcut.
    for (const auto& sequence : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(sequence, this);
        // The shortcut works while the focus is anywhere inside the composer, the prompt editor
        // included, but not from elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &PromptBuildView::createApp);
    }
}

// The views write the wizard.
void PromptBuildView::wireViews(WizardViewModel& wizard) {
    connect(cloneLink_, &QPushButton::clicked, this, [this] {
        if (onClone_) onClone_();
    });
    connect(linkLink_, &QPushButton::clicked, this, [this] {
        if (onLink_) onLink_();
    });
    connect(name_, &QLineEdit::textEdited, &wizard, &WizardViewModel::setName);
    connect(name_, &QLineEdit::returnPressed, this, &PromptBuildView::focusPromptAfterName);
    // Unlike textEdited, this signal also comes when refresh() writes the editor. The comparison
    // stops the echo: after such a write both texts agree and the wizard is left alone.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (wizard_ && editor_->toPlainText() != wizard_->prompt()) wizard_->setPrompt(editor_->toPlainText());
    });
    connect(options_, &QAbstractButton::clicked, this, &PromptBuildView::toggleInstallerOptions);
    connect(create_, &QAbstractButton::clicked, this, &PromptBuildView::createApp);
    // Watching the application rather than the two fields also covers focus going elsewhere: for
    // another widget, or for null when the application loses focus, field stays empty.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        std::optional<Field> field;
        if (now == name_)
            field = Field::name;
        else if (now == editor_)
            field = Field::prompt;
        if (field != focus_) focusDidChange(field);
    });
}

// And follow it, and the models around it.
void PromptBuildView::followModels(WizardViewModel& wizard) {
    // The name check has to come before refresh(), which shows its stored result in the note, the
    // create button and the bubble.
    connect(&wizard, &WizardViewModel::nameChanged, this, [this] {
        checkNameTaken();
        refresh();
    });
    for (auto signal : {&WizardViewModel::promptChanged, &WizardViewModel::selectedStarterKitChanged,
                        &WizardViewModel::customStarterKitChanged, &WizardViewModel::selectedModelChanged})
        connect(&wizard, signal, this, &PromptBuildView::refresh);
    for (auto signal : {&WizardViewModel::promptPreviewChanged, &WizardViewModel::databaseInstallProgressChanged})
        connect(&wizard, signal, this, &PromptBuildView::refresh);
    connect(&wizard, &WizardViewModel::languageChanged, this, &PromptBuildView::refresh);
    connect(&wizard, &WizardViewModel::isBusyChanged, this, [this] {
        // Read before refresh(), since the hint about previous prompts depends on this count.
        readHistory();
        refresh();
    });
    connect(&wizard, &WizardViewModel::optionsPresentedChanged, this, &PromptBuildView::followOptionsPresented);
    connect(&store_, &ModelPickerStore::entriesChanged, this, &PromptBuildView::refresh);
    connect(&store_, &ModelPickerStore::changed, this, &PromptBuildView::refresh);
    // A new or removed site can take or free the typed name, so the check is repeated although the
    // name itself has not changed; the pending build below is treated alike.
    connect(&sites_, &SitesViewModel::parkedSitesChanged, this, [this] {
        checkNameTaken();
        refresh();
    });
    connect(&sites_, &SitesViewModel::pendingBuildChanged, this, [this] {
        checkNameTaken();
        refresh();
    });
    connect(&sites_, &SitesViewModel::composerFocusRequestChanged, this, [this] { focusDefaultField(); });
}

PromptBuildView::~PromptBuildView() {
    // The key filter is taken off the application and the popover deleted while the composer's
    // members still exist. As a mere child, the popover would be deleted only after them, although
    // its event filter uses them.
    historyKeys_.stop();
    delete popover_;
}

QWidget* PromptBuildView::contentArea() const { return content_->currentWidget(); }
QWidget* PromptBuildView::reasonBubble() const { return bubble_; }
QAbstractButton* PromptBuildView::optionsButton() const { return options_; }
QAbstractButton* PromptBuildView::createButton() const { return create_; }
QString PromptBuildView::reasonBubbleText() const { return bubble_->text(); }
QString PromptBuildView::createTitle() const { return create_->text(); }

QString PromptBuildView::slug() const { return wizard_ ? makeSiteSlug(wizard_->name()) : QString(); }

bool PromptBuildView::isPromptBlank() const {
    // With the switch off the prompt counts as blank whatever it holds, so a leftover text neither
    // turns the button into "Build" nor asks for a model.
    return !devtoolsSwitchEnabled() || !wizard_ || wizard_->prompt().trimmed().isEmpty();
}

bool PromptBuildView::canCreate() const {
    if (!wizard_ || slug().isEmpty() || isNameTaken_) return false;
    // A written prompt needs at least one model entry to carry it out; a blank one creates a plain
    // app and needs none.
    if (!isPromptBlank() && (!devtoolsSwitchEnabled() || store_.entries().isEmpty())) return false;
    if (wizard_->isBusy() || wizard_->databaseInstallProgress()) return false;
    if (wizard_->selectedStarterKit() != customKit) return true;
    // Spaces and tabs alone do not count as a kit, so the button stays disabled until some other
    // character is typed.
    return !trimmedOfSpacesAndTabs(wizard_->customStarterKit()).isEmpty();
}

// Explains problems with the name alone. When the button is disabled for want of a model or during
// a run, this returns nothing and no bubble appears.
std::optional<QString> PromptBuildView::nameHint() const {
    const QString s = slug();
    if (s.isEmpty()) return QStringLiteral("Name your app first");
    if (isNameTaken_) return QStringLiteral("A site named “") + s + QStringLiteral("” already exists");
    return std::nullopt;
}

bool PromptBuildView::labelsFit() const {
    // A width of 0, as before refreshLabels() has measured the row, counts as fitting.
    return labeledControlsWidth_ == 0 || labeledControlsWidth_ <= controlsWidth_;
}

// The wizard may hold a language that is not available here. The composer then shows PHP but
// leaves the wizard's own choice untouched.
Language PromptBuildView::effectiveLanguage() const {
    if (wizard_ && languages_.contains(wizard_->language())) return wizard_->language();
    return Language::php;
}

QString PromptBuildView::starterKitTitle() const {
    if (!wizard_) return QStringLiteral("No Starter Kit");
    const QString& kit = wizard_->selectedStarterKit();
    if (kit == customKit)
        return wizard_->customStarterKit().isEmpty() ? QStringLiteral("Custom") : wizard_->customStarterKit();
    for (const auto& [value, label] : starterKits_)
        if (value == kit) return label;
    return QStringLiteral("No Starter Kit");
}

// Keeps the answer in isNameTaken_ so that drawing and canCreate() need not ask again. Whatever
// changes the slug or the sites must call this before refresh(), or the note would speak of the
// former name.
void PromptBuildView::checkNameTaken() {
    const QString s = slug();
    isNameTaken_ = !s.isEmpty() && sites_.isSiteNameTaken(s);
}

// A list that was never stored counts as empty.
void PromptBuildView::readHistory() {
    historyCount_ = int(platform::UserDefaults::standard()
                            .stringList(QLatin1String(promptHistoryDefaultsKey))
                            .value_or(QStringList())
                            .size());
}

// Brings the widgets in line with the models. It runs after nearly any change and may be repeated
// freely, as it reads the models and writes none of them itself.
void PromptBuildView::refresh() {
    if (!wizard_) return;
    const bool devtools = devtoolsSwitchEnabled();
    // The prompt can be written only with the switch on and at least one model entry; the editor,
    // the dictation button and the placeholder text all follow this value.
    const bool models = devtools && !store_.entries().isEmpty();
    const Language language = effectiveLanguage();
    const QString s = slug();

    if (name_->text() != wizard_->name()) name_->setText(wizard_->name());
    auto* note = static_cast<platform::ui::MiddleElidedLabel*>(note_);
    note_->setVisible(!s.isEmpty());
    // The slug "shop" with the domain "test" reads "shop.test".
    const QString address = s + QLatin1Char('.') + topLevelDomain_;
    if (isNameTaken_) {
        note->setFullText(address + QStringLiteral(" is already taken"));
        setTextColor(note_, noteOrange);
    } else {
        note->setFullText(QStringLiteral("Will be available at ") + address);
        setTextColor(note_, tertiaryColor(*this));
    }

    // Content.
    if (devtools)
        content_->setCurrentWidget(editorPage_);
    else if (language == Language::php)
        content_->setCurrentWidget(cardsPage_);
    else
        content_->setCurrentWidget(sentence_);
    sentence_->setText(QStringLiteral("Quandor for ") + languageTitle(language) +
                       QStringLiteral(" apps start from its starter app."));
    // The cards take their state from the wizard, so a kit chosen in the menu shows here as well.
    for (QAbstractButton* card : std::as_const(cards_))
        card->setChecked(static_cast<StarterKitCard*>(card)->value() == wizard_->selectedStarterKit());
    // setPlainText() puts the caret back to the start and clears the undo history, so it must not
    // run for a text that the user has just typed.
    if (editor_->toPlainText() != wizard_->prompt()) editor_->setPlainText(wizard_->prompt());
    editor_->setEnabled(models);
    editor_->setVisible(models);
    // Beside the prompt while it can be written.
    if (dictation_) {
        dictation_->setVisible(devtools && models);
        dictation_->setEnabled(models);
    }
    placeholder_->setVisible(wizard_->prompt().isEmpty());
    // A preview appears in the placeholder and not in the editor: it becomes the prompt only when
    // Tab accepts it.
    if (const auto& preview = wizard_->promptPreview()) {
        // Three lines at most.
        placeholderMain_->setMaximumHeight(QFontMetrics(placeholderMain_->font()).lineSpacing() * 3);
        placeholderMain_->setText(*preview);
        setTextColor(placeholderMain_, secondaryColor(*this));
        placeholderHint_->setText(QStringLiteral("Tab to use"));
    } else {
        // Lifts the limit that an earlier preview may have left on the label.
        placeholderMain_->setMaximumHeight(QWIDGETSIZE_MAX);
        placeholderMain_->setText(
            models ? QStringLiteral("Describe your app to start building with a coding agent or leave "
                                    "empty to create a plain Quandor app")
                   : QStringLiteral("Connect an AI provider for agentic building or click Create App "
                                    "for a plain Quandor app"));
        setTextColor(placeholderMain_, tertiaryColor(*this));
        placeholderHint_->setText(models && historyCount_ > 0 ? QStringLiteral("↑ Previous prompts") : QString());
    }
    setTextColor(placeholderHint_, tertiaryColor(*this));
    placeholderHint_->setVisible(!placeholderHint_->text().isEmpty());

    // Controls.
    picker_->setVisible(devtools);
    // Visibility has to be settled before refreshLabels() runs, since that leaves hidden controls
    // out of its sum.
    languageButton_->setVisible(languages_.size() >= 2);
    kitButton_->setVisible(devtools && language == Language::php);
    options_->setOpen(wizard_->optionsPresented());
    // The title is set before the labels are measured, because "Build" takes less room than
    // "Create App" and may let another label stay.
    create_->setText(isPromptBlank() ? QStringLiteral("Create App") : QStringLiteral("Build"));
    create_->setEnabled(canCreate());
    refreshLabels();
    bubble_->present(buildHovered_ ? nameHint() : std::nullopt);
    placeBubble();
}

// Drops as few labels as it can until the row fits. They go in the order of the enum: dropped = 2
// removes the shortcut hint and the kit's name, while the language, the options and the picker
// keep theirs.
void PromptBuildView::refreshLabels() {
    const QString languageName = languageTitle(effectiveLanguage());
    const QString kitName = starterKitTitle();
    // The labels that go first when the row is narrow come first; the model picker's (or its "Connect a provider")
    // goes last, as it names what the row is for.
    enum Label { createHint, kitLabel, languageLabel, optionsLabel, pickerLabel, labelCount };
    // Works out the row for a given number of dropped labels without changing a widget, so that
    // the candidates can be compared before one is applied.
    auto rowWidth = [&](int dropped) {
        auto shows = [dropped](Label label) { return int(label) >= dropped; };
        int width = 2 * controlsInset + minimumGap + create_->widthWith(shows(createHint));
        int items = 2;
        // isHidden() reads the control's own flag. isVisible() would be false for each of them
        // while the composer is off screen, and the sum would come out too small.
        if (!picker_->isHidden()) width += picker_->widthWith(shows(pickerLabel)), ++items;
        if (!languageButton_->isHidden())
            width += languageLabel_->widthWithTitle(shows(languageLabel) ? languageName : QString()), ++items;
        if (!kitButton_->isHidden()) width += kitLabel_->widthWithTitle(shows(kitLabel) ? kitName : QString()), ++items;
        width += options_->widthWith(shows(optionsLabel));
        ++items;
        return width + controlsSpacing * (items - 1);
    };
    labeledControlsWidth_ = rowWidth(0);
    controlsWidth_ = controls_->width();
    // With 500 available and sums of 560, 520 and 470 for none, one and two dropped labels, the
    // loop stops at 2. It ends at labelCount in any case, when no label is left to drop.
    int dropped = 0;
    while (dropped < labelCount && rowWidth(dropped) > controlsWidth_) ++dropped;
    auto shows = [dropped](Label label) { return int(label) >= dropped; };
    picker_->setShowLabel(shows(pickerLabel));
    languageLabel_->setTitle(shows(languageLabel) ? std::optional<QString>(languageName) : std::nullopt);
    kitLabel_->setTitle(shows(kitLabel) ? std::optional<QString>(kitName) : std::nullopt);
    options_->setLabels(shows(optionsLabel));
    create_->setLabels(shows(createHint));
}

// Has to run again whenever the bubble's text, the button's width or the composer's size changes,
// because the bubble is in no layout.
void PromptBuildView::placeBubble() {
    if (!bubble_->isVisible()) return;
    // Its bottom-trailing corner 8 points above the button's top-trailing one.
    const QPoint corner = create_->mapTo(this, QPoint(create_->width(), 0));
    // The bubble's lowest 8 points are room for its shadow and are not counted. With the corner at
    // 300 and a bubble 35 high, it moves to 300 - 8 - 27 = 265, so its box ends at 292.
    bubble_->move(corner.x() - bubble_->width(), corner.y() - 8 - (bubble_->height() - 8));
    bubble_->raise();
}

void PromptBuildView::setBuildHovered(bool hovered) {
    if (buildHovered_ == hovered) return;
    buildHovered_ = hovered;
    // present() comes first because it shows and resizes the bubble, and placeBubble() skips a
    // hidden one and needs the final size.
    bubble_->present(hovered ? nameHint() : std::nullopt);
    placeBubble();
}

void PromptBuildView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing counts once until a matching hide, so a window that comes back from being minimised
    // does not move the focus again.
    if (shown_) return;
    shown_ = true;
    composerDidAppear();
}

void PromptBuildView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide, such as minimising the window, is no disappearance. shown_ stays true,
    // and the show that follows is ignored too.
    if (event->spontaneous() || !shown_) return;
    shown_ = false;
    composerDidDisappear();
}

void PromptBuildView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBubble();
}

bool PromptBuildView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonPress) focusDefaultField();
    if (watched == header_ && event->type() == QEvent::Resize) placeHeaderLinks();
    // Only a new width can change which labels fit; a resize in height alone is passed over.
    if (watched == controls_ && event->type() == QEvent::Resize && controls_->width() != controlsWidth_)
        refreshLabels();
    // A popup can close on its own, by Escape or a press outside. Clearing the flag here tells the
    // wizard, and its signal lets followOptionsPresented() discard the popover.
    if (watched == popover_ && event->type() == QEvent::Hide && wizard_) wizard_->setOptionsPresented(false);
    // An open popup receives presses made outside it as well, and Qt may pass them on to the
    // widget beneath once the popup has closed.
    if (watched == popover_ && event->type() == QEvent::MouseButtonPress) {
        // A press on the Options button closes the popover without opening it again.
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (QRect(options_->mapToGlobal(QPoint(0, 0)), options_->size()).contains(at))
            popover_->setAttribute(Qt::WA_NoMouseReplay);
    }
    // The filter only observes: the events stay with the widgets they were sent to.
    return QWidget::eventFilter(watched, event);
}

// The order matters: the name check and the history come before refresh() shows them, and
// refresh() comes before the focus, since the prompt can take it only once its editor is shown.
// The key filter gets its wizard before it starts.
void PromptBuildView::composerDidAppear() {
    languages_ = environment_.availableLanguages ? environment_.availableLanguages() : QList<Language>{Language::php};
    if (environment_.topLevelDomain) topLevelDomain_ = environment_.topLevelDomain();
    checkNameTaken();
    readHistory();
    refresh();
    focusDefaultField();
    historyKeys_.setWizard(wizard_);
    historyKeys_.start();
    followOptionsPresented();
}

void PromptBuildView::composerDidDisappear() {
    historyKeys_.stop();
    // Hiding is enough here: the event filter then clears the wizard's flag, and that change
    // removes the popover.
    if (popover_) popover_->hide();
}

void PromptBuildView::focusDidChange(std::optional<Field> field) {
    focus_ = field;
    historyKeys_.setPromptFocused(field == Field::prompt);
    // A preview belongs to the focused prompt, where Tab and Escape act on it; with the focus
    // elsewhere those keys would no longer reach it, so it goes.
    if (field != Field::prompt && wizard_ && wizard_->promptPreview()) wizard_->dismissPromptPreview();
}

// A request for the prompt falls back to the name field when the editor is hidden or disabled; an
// empty request does nothing. isVisibleTo() asks about the editor within the composer, so the
// answer holds even before the composer is on screen.
void PromptBuildView::setFocusField(std::optional<Field> field) {
    if (field == Field::prompt && editor_->isVisibleTo(this) && editor_->isEnabled())
        editor_->setFocus(Qt::OtherFocusReason);
    else if (field)
        name_->setFocus(Qt::OtherFocusReason);
}

void PromptBuildView::focusDefaultField() { setFocusField(hasPrompt() ? Field::prompt : Field::name); }

void PromptBuildView::focusPromptAfterName() {
    // Return in the name field moves on and does not create the app. With the switch off there is
    // no editor to go to, and the focus stays.
    if (devtoolsSwitchEnabled()) setFocusField(Field::prompt);
}

void PromptBuildView::toggleInstallerOptions() {
    if (!wizard_) return;
    // The popover is not opened here: the wizard's signal calls followOptionsPresented(), which
    // does so. Closing goes the same way.
    wizard_->setOptionsPresented(!wizard_->optionsPresented());
    // Straight to the analytics client: the application's repeat filter does not apply.
    if (wizard_->optionsPresented()) AnalyticsClient::shared().capture(QStringLiteral("wizard_new_project"));
}

// Makes the popover match the wizard's flag. If the flag is set while the composer is off screen,
// nothing opens yet; composerDidAppear() calls this again and makes up for it.
void PromptBuildView::followOptionsPresented() {
    if (!wizard_) return;
    const bool presented = wizard_->optionsPresented();
    options_->setOpen(presented);
    if (!presented || !isVisible()) {
        if (popover_) {
            // The filter goes first, or hiding would come back through eventFilter().
            // deleteLater() is needed because this may run inside the popover's own hide event,
            // where deleting it at once would pull the object from under its caller.
            popover_->removeEventFilter(this);
            popover_->hide();
            popover_->deleteLater();
            popover_ = nullptr;
        }
        return;
    }
    // One popover at a time: a repeated call with the flag still set leaves the open one as it is.
    if (popover_) return;
    popover_ = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
    popover_->setObjectName(QStringLiteral("InstallerOptionsPopover"));
    popover_->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(new InstallerOptionsForm(*wizard_, services_));
    // The position below is worked out from the popover's size, so the size has to be fixed first.
    popover_->adjustSize();
    // Above the button, its arrow side on the popover's bottom edge; below it when the screen has no room above.
    const QPoint top = options_->mapToGlobal(QPoint(options_->width() / 2, 0));
    // Centred above the button with a gap of 6: for a top middle point at (400, 700) and a popover
    // of 300 by 240 this gives (250, 454).
    QPoint at(top.x() - popover_->width() / 2, top.y() - popover_->height() - 6);
    if (const QScreen* screen = options_->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max() covers a popover wider than the screen: the upper bound would fall below
        // the lower one, which std::clamp does not allow. The popover then starts at the left
        // edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
        if (at.y() < area.top()) at.setY(top.y() + options_->height() + 6);
    }
    popover_->move(at);
    popover_->installEventFilter(this);
    popover_->show();
}

void PromptBuildView::createApp() {
    // The shortcuts come here even while the button is disabled, so the conditions are tested
    // again.
    if (!wizard_ || !canCreate()) return;
    wizard_->setOptionsPresented(false);
    sites_.startPendingBuild(*wizard_, &WizardViewModel::create);
}

void PromptBuildView::selectLanguage(Language language) {
    // No refresh() is needed: a change reaches the composer through the wizard's languageChanged
    // signal.
    if (wizard_) wizard_->setLanguage(language);
}

void PromptBuildView::selectStarterKit(const QString& kit) {
    if (!wizard_) return;
    // Setting the kit remembers it when it is one the wizard remembers.
    wizard_->setSelectedStarterKit(kit);
    // canCreate() refuses a custom kit without a text, so the options open at once.
    if (kit == customKit) wizard_->setOptionsPresented(true);
}

void PromptBuildView::chooseCustomStarterKit() { selectStarterKit(customKit); }

// The menu has no parent, so whoever calls this takes charge of deleting it.
QMenu* PromptBuildView::makeLanguageMenu() {
    auto* menu = new QMenu;
    // The menu's lifetime is separate from the composer's, so the actions hold a guarded pointer
    // and do nothing once the composer is gone.
    const QPointer<PromptBuildView> self(this);
    for (const Language language : std::as_const(languages_)) {
        auto* item = new ActionMenuItem(
            languageTitle(language),
            [self, language](ActionMenuItem&) {
                if (self) self->selectLanguage(language);
            },
            menu);
        // Compares with the wizard's own language, not with the effective one: if the wizard holds
        // a language missing from the list, no entry is marked.
        item->setState(wizard_ && wizard_->language() == language);
        menu->addAction(item);
    }
    return menu;
}

QMenu* PromptBuildView::makeStarterKitMenu() {
    auto* menu = new QMenu;
    const QPointer<PromptBuildView> self(this);
    // The marks show the state at the time of building and do not follow later changes, so a menu
    // has to be built anew to be up to date.
    const QString selected = wizard_ ? wizard_->selectedStarterKit() : QString();
    for (const auto& [value, label] : starterKits_) {
        auto* item = new ActionMenuItem(
            label,
            [self, value = value](ActionMenuItem&) {
                if (self && self->wizard_) self->wizard_->setSelectedStarterKit(value);
            },
            menu);
        item->setState(value == selected);
        menu->addAction(item);
    }
    menu->addSeparator();
    // The custom entry goes through selectStarterKit(), which also opens the options; the entries
    // above only set the kit.
    auto* custom = new ActionMenuItem(
        QStringLiteral("Custom…"),
        [self](ActionMenuItem&) {
            if (self) self->chooseCustomStarterKit();
        },
        menu);
    custom->setState(selected == customKit);
    menu->addAction(custom);
    return menu;
}

}  // namespace plix
