/*
 * Turns one CLI question into native controls and sends the user's answer back as JSON. The view
 * copies the request, fills a CloudPromptAnswerState from its default value, and builds a control
 * that fits the request's kind. User input is written into that state, not read back from the
 * widgets, so submit() only has to convert the state and pass the result to the submit callback.
 * The state keeps text, a yes/no flag, an option index and a set of indices side by side, and the
 * request's kind decides which of them form the answer.
 */
#include "app/integrations/views/CloudPromptHostView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/integrations/views/PopoverStyle.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using Kind = CloudPromptKind;

// Number parsing uses this fixed locale so that "1.5" reads the same whatever decimal separator
// the process locale has. It is created once on first use and kept for the life of the process.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Compares the cloudPromptText form of both sides instead of the JSON values, and the first match
// wins when several options share a text. No default, or one that fits no option, gives nullopt,
// and the callers choose the fallback.
std::optional<int> matchingOption(const QList<CloudPromptOption>& options, const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    const QString wanted = cloudPromptText(*value);
    for (int i = 0; i < options.size(); ++i)
        if (cloudPromptText(options[i].value) == wanted) return i;
    return std::nullopt;
}

// Tests the label the user sees, not the option's value, so "Create New project" counts whatever
// value it carries.
bool isCreatingOption(const CloudPromptOption& option) {
    return option.label.contains(QLatin1String("create new"), Qt::CaseInsensitive);
}

// Returns null for absent or empty content, which lets the constructor leave out that row
// altogether.
QLabel* line(const std::optional<QString>& content, int size, QWidget* parent) {
    if (!content || content->isEmpty()) return nullptr;
    QLabel* label = popover::text(*content, size, parent);
    label->setAlignment(Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// Accepts the text only if all of it is one finite number. "1.5" gives 1.5, while "1,5", "12a" and
// "5 " stop the conversion early and give nullopt. Leading space is refused up front because
// strtod would skip it, and "inf", "nan" or an overflowing "1e999" fail the finite check.
std::optional<double> cloudPromptNumber(const QString& text) {
    if (text.isEmpty() || text.front().isSpace()) return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // A character the conversion stops at, an embedded NUL included, leaves the text unconverted.
    char* end = nullptr;
    const double value = ::strtod_l(bytes.constData(), &end, cLocale());
    if (end != bytes.constData() + bytes.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Gives the option to preselect in place of the matched one. With "my-app" and "Create new
// project", a match at 0 yields 1. A match at 1 is already a creating option, so the result is
// nullopt and the caller keeps its match.
std::optional<int> createNewOptionIndex(const QList<CloudPromptOption>& options, std::optional<int> matched) {
    int first = -1;
    for (int i = 0; i < options.size() && first < 0; ++i)
        if (isCreatingOption(options[i])) first = i;
    if (first < 0) return std::nullopt;
    if (matched && *matched >= 0 && *matched < options.size() && isCreatingOption(options[*matched]))
        return std::nullopt;
    return first;
}

// Resets each field before looking at the kind, so nothing from an earlier request remains and
// fields the kind doesn't use hold plain defaults.
void CloudPromptAnswerState::applyDefaults(const CloudPromptRequest& request) {
    textValue.clear();
    boolValue = true;
    selectedIndex = 0;
    multiSelected.clear();
    const std::optional<Json>& given = request.defaultValue;
    switch (request.kind) {
    case Kind::confirm:
        // A default that isn't a boolean is ignored, which leaves the choice at yes.
        if (given && given->is_boolean()) boolValue = given->get<bool>();
        break;
    case Kind::select: {
        const std::optional<int> matched = matchingOption(request.options, given);
        // Order of preference: a "create new" option, then the option matching the default, then
        // the first one.
        selectedIndex = createNewOptionIndex(request.options, matched).value_or(matched.value_or(0));
        break;
    }
    case Kind::suggest:
        selectedIndex = matchingOption(request.options, given).value_or(0);
        // The default's text is kept even when it matches no option, since a suggestion may be
        // free text.
        if (given) textValue = cloudPromptText(*given);
        break;
    case Kind::multiselect:
        // Elements that match no option are dropped, and repeated ones collapse in the set. A
        // default that isn't an array selects nothing.
        if (given && given->is_array())
            for (const Json& element : *given)
                for (int i = 0; i < request.options.size(); ++i)
                    if (cloudPromptText(request.options[i].value) == cloudPromptText(element)) multiSelected.insert(i);
        break;
    case Kind::text:
    case Kind::textarea:
    case Kind::password:
    case Kind::number:
    case Kind::pause:
        if (given) textValue = cloudPromptText(*given);
        break;
    }
}

void CloudPromptAnswerState::pickSuggestion(const CloudPromptRequest& request, int index) {
    selectedIndex = index;
    if (index >= 0 && index < request.options.size()) textValue = cloudPromptText(request.options[index].value);
}

// Reads only the state and the request, so it can be called at any time, and its switch must
// handle the same kinds as makeControl().
Json CloudPromptAnswerState::answer(const CloudPromptRequest& request) const {
    const QList<CloudPromptOption>& options = request.options;
    // Index 0 is the starting value even for an empty option list, so this check has to come
    // before any lookup.
    const bool inRange = selectedIndex >= 0 && selectedIndex < options.size();
    switch (request.kind) {
    case Kind::text:
    case Kind::textarea:
    case Kind::password: return textValue.toStdString();
    case Kind::number: {
        const std::optional<double> number = cloudPromptNumber(textValue);
        // Text that isn't a number is answered with null, not passed on as a string.
        return number ? Json(*number) : Json(nullptr);
    }
    case Kind::confirm: return boolValue;
    case Kind::select:
        // Without options makeControl() shows a line edit for this kind, so the typed text is the
        // answer. Both places must test the same condition.
        if (options.isEmpty()) return textValue.toStdString();
        return inRange ? options[selectedIndex].value : Json(nullptr);
    case Kind::multiselect: {
        // Starts as an array so that no ticks give an empty array instead of null. Values follow
        // the order of the options, not of the clicks: ticking 2 and then 0 sends the values of 0
        // and 2.
        Json values = Json::array();
        for (int i = 0; i < options.size(); ++i)
            if (multiSelected.contains(i)) values.push_back(options[i].value);
        return values;
    }
    case Kind::suggest:
        // An empty field falls back to the option shown in the suggestions menu and sends its
        // original JSON value. Any text in the field wins over the menu and is sent as a string.
        if (textValue.isEmpty() && inRange) return options[selectedIndex].value;
        return textValue.toStdString();
    case Kind::pause: return true;
    }
    return nullptr;
}

CloudPromptHostView::CloudPromptHostView(CloudPromptRequest request, std::function<void(const Json&)> onSubmit,
                                         std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), onSubmit_(std::move(onSubmit)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("CloudPromptHostView"));
    // Must run before makeControl(), because the controls take their initial contents from the
    // state.
    state_.applyDefaults(request_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    if (QLabel* label = line(request_.label, popover::headlineSize, this)) {
        label->setObjectName(QStringLiteral("CloudPromptLabel"));
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        column->addWidget(label);
    }
    if (QLabel* hint = line(request_.hint, popover::captionSize, this)) {
        hint->setObjectName(QStringLiteral("CloudPromptHint"));
        QPalette palette = hint->palette();
        palette.setColor(QPalette::WindowText, popover::secondary(this));
        hint->setPalette(palette);
        column->addWidget(hint);
    }
    // A pause has no control, so its view shows just the texts and the buttons.
    if (QWidget* control = makeControl()) column->addWidget(control);
    if (QLabel* error = line(request_.error, popover::captionSize, this)) {
        error->setObjectName(QStringLiteral("CloudPromptError"));
        error->setStyleSheet(QStringLiteral("color: #d70015;"));
        column->addWidget(error);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CloudPromptCancel"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    buttons->addStretch();
    submit_ = popover::prominentButton(
        request_.kind == Kind::pause ? QStringLiteral("Continue") : QStringLiteral("Confirm"), this, false);
    submit_->setObjectName(QStringLiteral("CloudPromptSubmit"));
    connect(submit_, &QPushButton::clicked, this, &CloudPromptHostView::submit);
    buttons->addWidget(submit_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);
}

// The field stores raw text for every kind that uses it, and a number is parsed only when the
// answer is made. textEdited reports the user's edits but not setText(), so filling the field from
// code doesn't write to the state.
QLineEdit* CloudPromptHostView::makeLineEdit(bool secure) {
    auto* field = new QLineEdit(state_.textValue, this);
    field->setObjectName(QStringLiteral("CloudPromptField"));
    field->setPlaceholderText(request_.placeholder.value_or(QString()));
    if (secure) field->setEchoMode(QLineEdit::Password);
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { state_.textValue = text; });
    return field;
}

// Each control is set from the state first and connected afterwards, so building it changes
// nothing in the state. The handlers store option indices, which stay valid only while
// request_.options keeps its order.
QWidget* CloudPromptHostView::makeControl() {
    const QList<CloudPromptOption>& options = request_.options;
    switch (request_.kind) {
    case Kind::text:
    case Kind::number: return makeLineEdit(false);
    case Kind::password: return makeLineEdit(true);
    case Kind::textarea: {
        auto* editor = new QPlainTextEdit(state_.textValue, this);
        editor->setObjectName(QStringLiteral("CloudPromptEditor"));
        editor->setMinimumHeight(80);
        QFont font = editor->font();
        font.setPixelSize(popover::bodySize);
        editor->setFont(font);
        const QColor stroke = popover::shade(this, 0.55f * 0.3f);
        editor->setStyleSheet(
            QStringLiteral("QPlainTextEdit { border: 1px solid rgba(%1, %2, %3, %4); border-radius: 6px; }")
                .arg(stroke.red())
                .arg(stroke.green())
                .arg(stroke.blue())
                .arg(stroke.alphaF()));
        connect(editor, &QPlainTextEdit::textChanged, this,
                [this, editor] { state_.textValue = editor->toPlainText(); });
        return editor;
    }
    case Kind::confirm: {
        auto* segments = new QWidget(this);
        segments->setObjectName(QStringLiteral("CloudPromptSegments"));
        segments->setMaximumWidth(220);
        auto* row = new QHBoxLayout(segments);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* group = new QButtonGroup(segments);
        for (const bool choice : {true, false}) {
            auto* segment = new QPushButton(
                choice ? request_.yes.value_or(QStringLiteral("Yes")) : request_.no.value_or(QStringLiteral("No")),
                segments);
            segment->setObjectName(choice ? QStringLiteral("CloudPromptYes") : QStringLiteral("CloudPromptNo"));
            segment->setCheckable(true);
            segment->setChecked(state_.boolValue == choice);
            group->addButton(segment);
            connect(segment, &QPushButton::toggled, this, [this, choice](bool on) {
                // Switching segments toggles two buttons, one off and one on. Only the one turned
                // on writes, so the result doesn't depend on which signal arrives first.
                if (on) state_.boolValue = choice;
            });
            row->addWidget(segment, 1);
        }
        group->setExclusive(true);
        // The segments are at most 220 wide, and this holder takes up the column's full width
        // around them.
        auto* holder = new QWidget(this);
        auto* left = new QHBoxLayout(holder);
        left->setContentsMargins(0, 0, 0, 0);
        left->addWidget(segments, 1);
        left->addStretch(0);
        return holder;
    }
    case Kind::select: {
        if (options.isEmpty()) return makeLineEdit(false);
        auto* menu = new QComboBox(this);
        menu->setObjectName(QStringLiteral("CloudPromptMenu"));
        for (const CloudPromptOption& option : options) menu->addItem(option.label);
        menu->setCurrentIndex(state_.selectedIndex);
        // activated fires for a user's choice only, so the setCurrentIndex() call above doesn't
        // reach this handler.
        connect(menu, &QComboBox::activated, this, [this](int index) { state_.selectedIndex = index; });
        return menu;
    }
    case Kind::multiselect: {
        auto* boxes = new QWidget(this);
        auto* list = new QVBoxLayout(boxes);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(6);
        for (int i = 0; i < options.size(); ++i) {
            auto* box = new QCheckBox(options[i].label, boxes);
            box->setObjectName(QStringLiteral("CloudPromptOption"));
            box->setChecked(state_.multiSelected.contains(i));
            connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
                if (on)
                    state_.multiSelected.insert(i);
                else
                    state_.multiSelected.remove(i);
            });
            list->addWidget(box, 0, Qt::AlignLeft);
        }
        return boxes;
    }
    case Kind::suggest: {
        auto* stack = new QWidget(this);
        auto* list = new QVBoxLayout(stack);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(6);
        QLineEdit* field = makeLineEdit(false);
        field->setParent(stack);
        list->addWidget(field);
        if (!options.isEmpty()) {
            auto* menu = new QComboBox(stack);
            menu->setObjectName(QStringLiteral("CloudPromptSuggestions"));
            menu->setAccessibleName(QStringLiteral("Suggestions"));
            for (const CloudPromptOption& option : options) menu->addItem(option.label);
            // The menu shows option 0 when the default matches nothing, which is also what
            // answer() sends if the field stays empty.
            menu->setCurrentIndex(state_.selectedIndex);
            connect(menu, &QComboBox::activated, this, [this, field](int index) {
                // The state is updated first because the field is then filled from it. The user
                // can still edit the picked text, and the edited version is what gets sent.
                state_.pickSuggestion(request_, index);
                field->setText(state_.textValue);
            });
            list->addWidget(menu);
        }
        return stack;
    }
    case Kind::pause: return nullptr;
    }
    return nullptr;
}

// Shared by the button and the Return key. The answer is computed at the moment of the call, and
// an empty callback makes it do nothing.
void CloudPromptHostView::submit() {
    if (onSubmit_) onSubmit_(state_.answer(request_));
}

void CloudPromptHostView::keyPressEvent(QKeyEvent* event) {
    // Return reaches here when the focused control leaves it alone (a text editor takes it for a new line).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        submit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CloudPromptHostView::showEvent(QShowEvent* event) {
    // Focus is moved on the first show only, so hiding the view and showing it again leaves the
    // user's focus alone.
    QWidget::showEvent(event);
    // The question takes the keyboard as it appears: typing goes to its first control and Return answers it.
    if (std::exchange(focused_, true)) return;
    // Follows the tab order from this view and stops once it leaves the view's descendants or
    // comes back round. Labels that are selectable by mouse take focus by click but not by Tab, so
    // the walk passes over them to the first enabled control.
    for (QWidget* widget = nextInFocusChain(); widget != this && isAncestorOf(widget);
         widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus && widget->isEnabled()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace plix
