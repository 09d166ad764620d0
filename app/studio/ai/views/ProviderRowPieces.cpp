/*
 * Builds the connect panel of one provider from what the view model holds at that moment and sends
 * each edit and click back to the model under the provider's id. The widgets keep no answers of
 * their own, so a page can drop and rebuild them at will. Object names made of a role and the id
 * tie the parts together: the "Save" refresh and the focus keeper find their widgets by them. The
 * rest serves the rebuild itself: framing and animating a panel, taking old content off the page
 * and restoring the focus.
 */
#include "app/studio/ai/views/ProviderRowPieces.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/sites/previews/SiteBadges.h"

namespace plix::ai {

// A word counts at the very start or with a space on both sides. "Log in with browser" and "Quick
// login here" stay as they are, while "Browser login" becomes "Connect with Browser login", since
// nothing follows the word. The comparison ignores case; the label keeps its own.
QString methodButtonTitle(const QString& label) {
    const QString lower = label.toLower();
    for (const char* word : {"login", "log in", "sign in", "connect", "authorize"}) {
        const QLatin1String w(word);
        if (lower.startsWith(w) || lower.contains(QLatin1Char(' ') + w + QLatin1Char(' '))) return label;
    }
    return QStringLiteral("Connect with ") + label;
}

bool isPromptVisible(const OpenCodeAuthPrompt& prompt, const QMap<QString, QString>& answers) {
    // A condition needs both a key and a value; with one of them missing, the prompt is shown.
    if (!prompt.whenKey || !prompt.whenValue) return true;
    const auto answer = answers.constFind(*prompt.whenKey);
    // An unanswered key hides the prompt under either operator. With the condition "plan neq
    // free", the answer "pro" shows it, "free" hides it, and so does no answer at all.
    if (answer == answers.cend()) return false;
    if (prompt.whenOp == QStringLiteral("neq")) return *answer != *prompt.whenValue;
    return *answer == *prompt.whenValue;
}

QWidget* smallSpinner(const ProviderPageLook& look, QWidget* parent) {
    // The onboarding's spinner is the default one scaled down into 14 by 14; the settings use the small size.
    auto* spinner = new ProgressSpinner(parent, look.settings ? 16 : 14);
    spinner->setObjectName(QStringLiteral("spinner"));
    return spinner;
}

// The settings colour is read from the application palette when the label is made; the onboarding
// page passes its own, as its background does not follow the theme.
QLabel* secondaryLabel(const QString& text, const ProviderPageLook& look, int pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     look.settings ? QApplication::palette().color(QPalette::PlaceholderText) : look.body);
    label->setPalette(palette);
    if (pointSize > 0) {
        QFont font = label->font();
        font.setPointSize(pointSize);
        label->setFont(font);
    }
    return label;
}

// Replaces the text by a spinner but does not disable the button; callers do that themselves.
QPushButton* busyButton(const QString& title, bool busy, const ProviderPageLook& look, QWidget* parent) {
    auto* button = new QPushButton(busy ? QString() : title, parent);
    // Keeps the button's name for screen readers while its visible text is empty.
    button->setAccessibleName(title);
    if (busy) {
        auto* layout = new QHBoxLayout(button);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(smallSpinner(look, button), 0, Qt::AlignCenter);
        // Without text the button would shrink, so the title's width plus 24 is kept: a title 40
        // wide leaves at least 64.
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 24);
    }
    if (look.settings) {
        QFont font = button->font();
        font.setPointSize(11);
        button->setFont(font);
    }
    return button;
}

namespace {

// The name must be unique within the page, since the focus is given back to the first widget found
// under it.
QLineEdit* field(const QString& name, const QString& placeholder, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// A field whose text goes into the model as typed, with the button beside it: both Return and the button act.
void bindField(QLineEdit* edit, QPushButton* button, OnboardingAIProvidersViewModel& model, const QString& id,
               void (OnboardingAIProvidersViewModel::*store)(const QString&, const QString&),
               void (OnboardingAIProvidersViewModel::*act)(const QString&)) {
    // The model belongs to the page and can be gone before these widgets are, so each handler
    // checks the pointer first.
    QPointer<OnboardingAIProvidersViewModel> target(&model);
    // textEdited reports the user's typing but not text set by code, so filling a field during a
    // build does not write back to the model.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [target, id, store](const QString& text) {
        if (target) (target->*store)(id, text);
    });
    const auto perform = [target, id, act] {
        if (target) (target->*act)(id);
    };
    // Return reaches the model even while the button is disabled, for example during a save.
    QObject::connect(edit, &QLineEdit::returnPressed, edit, perform);
    QObject::connect(button, &QPushButton::clicked, button, perform);
}

QWidget* apiKeyEntry(OnboardingAIProvidersViewModel& model, const QString& id, const ProviderPageLook& look,
                     QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.settings ? 8 : 10);
    // Filled from the model, so a half-typed key survives a rebuild.
    QLineEdit* key =
        field(QStringLiteral("apiKey:") + id, QStringLiteral("Enter your API key"), model.apiKeys().value(id), row);
    key->setEchoMode(QLineEdit::Password);
    const bool saving = model.savingProvider() == id;
    QPushButton* save = busyButton(QStringLiteral("Save"), saving, look, row);
    // refreshSaveButtons finds the button by the "save:" prefix and reads the provider id from the
    // rest.
    save->setObjectName(QStringLiteral("save:") + id);
    // The same condition as in refreshSaveButtons; if the two differ, the button's state depends
    // on which ran last.
    save->setEnabled(!saving && !model.apiKeys().value(id).isEmpty());
    // Return is not held back by the button's state; the model ignores a blank key.
    bindField(key, save, model, id, &OnboardingAIProvidersViewModel::setApiKey,
              &OnboardingAIProvidersViewModel::saveApiKey);
    layout->addWidget(key, 1);
    layout->addWidget(save);
    return row;
}

// A prompt of type "select" becomes a list of choices; every other type becomes a text field. Both
// store their answer under the provider id and the prompt's key.
QWidget* promptField(OnboardingAIProvidersViewModel& model, const QString& id, const OpenCodeAuthPrompt& prompt,
                     const ProviderPageLook& look, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(secondaryLabel(prompt.message, look, look.settings ? 12 : 0, box));
    const QMap<QString, QString> answers = model.oauthInputs().value(id);
    QPointer<OnboardingAIProvidersViewModel> target(&model);
    const QString key = prompt.key;
    if (prompt.type == QLatin1String("select")) {
        auto* picker = new QComboBox(box);
        picker->setObjectName(QStringLiteral("prompt:") + id + QLatin1Char(':') + key);
        picker->setMaximumWidth(300);
        // The user sees the label; the value travels as item data and is what the model gets.
        for (const auto& [label, value] : prompt.options) picker->addItem(label, value);
        // Asks whether an answer exists, not whether it has text, so a stored empty answer is not
        // replaced by the first option.
        const QString stored = answers.contains(key)
                                   ? answers.value(key)
                                   : (prompt.options.isEmpty() ? QString() : prompt.options.front().second);
        // findData gives -1 for a stored value that is no longer among the options, and max turns
        // that into 0, the first one.
        picker->setCurrentIndex(std::max(0, picker->findData(stored)));
        // activated comes from a choice made by the user, not from setCurrentIndex above, so
        // showing the preselected option stores nothing.
        QObject::connect(picker, &QComboBox::activated, box, [target, id, key, picker](int index) {
            if (target) target->setOAuthInput(id, key, picker->itemData(index).toString());
        });
        layout->addWidget(picker);
    } else {
        QLineEdit* edit = field(QStringLiteral("prompt:") + id + QLatin1Char(':') + key,
                                prompt.placeholder.value_or(QString()), answers.value(key), box);
        edit->setMaximumWidth(300);
        QObject::connect(edit, &QLineEdit::textEdited, box, [target, id, key](const QString& text) {
            if (target) target->setOAuthInput(id, key, text);
        });
        layout->addWidget(edit);
    }
    return box;
}

QWidget* oauthEntry(OnboardingAIProvidersViewModel& model, const QString& id, const OpenCodeAuthMethod& method,
                    const ProviderPageLook& look, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QMap<QString, QString> answers = model.oauthInputs().value(id);
    // Visibility is settled while building: a prompt that depends on another answer appears or
    // goes with the next rebuild.
    for (const OpenCodeAuthPrompt& prompt : method.prompts)
        if (isPromptVisible(prompt, answers)) layout->addWidget(promptField(model, id, prompt, look, box));
    const bool saving = model.savingProvider() == id;
    QPushButton* button = busyButton(methodButtonTitle(method.label), saving, look, box);
    // The index tells several sign-in methods of one provider apart, here in the name and below in
    // the call to authorize.
    button->setObjectName(QStringLiteral("method:") + id + QLatin1Char(':') + QString::number(method.index));
    button->setEnabled(!saving);
    QPointer<OnboardingAIProvidersViewModel> target(&model);
    const int index = method.index;
    QObject::connect(button, &QPushButton::clicked, box, [target, id, index] {
        if (target) target->authorize(id, index);
    });
    layout->addWidget(button, 0, Qt::AlignLeft);
    return box;
}

// With the method "auto" the sign-in finishes in the browser, so the panel just waits, with a code
// to compare if there is one. Any other method asks the user to paste a code.
QWidget* authorizationPanel(OnboardingAIProvidersViewModel& model, const QString& id,
                            const OpenCodeAuthorization& authorization, const ProviderPageLook& look, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.settings ? 8 : 10);
    // 0 tells secondaryLabel to keep the default font size.
    const int small = look.settings ? 12 : 0;
    if (authorization.method == QLatin1String("auto")) {
        if (const QString code = authorization.confirmationCode(); !code.isEmpty()) {
            auto* row = new QHBoxLayout;
            row->setSpacing(look.settings ? 6 : 8);
            row->addWidget(secondaryLabel(
                look.settings ? QStringLiteral("Confirmation code:") : QStringLiteral("Your confirmation code:"), look,
                small, box));
            auto* value = new QLabel(code, box);
            value->setObjectName(QStringLiteral("confirmationCode"));
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setBold(true);
            if (look.settings) mono.setPointSize(13);
            value->setFont(mono);
            // Lets the user select and copy the code.
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(value);
            row->addStretch();
            layout->addLayout(row);
        }
        auto* waiting = new QHBoxLayout;
        waiting->setSpacing(8);
        waiting->addWidget(smallSpinner(look, box));
        waiting->addWidget(
            secondaryLabel(QStringLiteral("Waiting for authorization in your browser…"), look, small, box), 1);
        layout->addLayout(waiting);
        // Nothing to enter or press in this case, so the code field and "Finish" are left out.
        return box;
    }
    if (!authorization.instructions.isEmpty())
        layout->addWidget(secondaryLabel(authorization.instructions, look, small, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(look.settings ? 8 : 10);
    QLineEdit* code = field(QStringLiteral("code:") + id, QStringLiteral("Paste the authorization code"),
                            model.oauthCodes().value(id), box);
    const bool saving = model.savingProvider() == id;
    QPushButton* finish = busyButton(QStringLiteral("Finish"), saving, look, box);
    finish->setObjectName(QStringLiteral("finish:") + id);
    // Unlike "Save", it stays enabled with an empty field; just a running save disables it.
    finish->setEnabled(!saving);
    bindField(code, finish, model, id, &OnboardingAIProvidersViewModel::setOAuthCode,
              &OnboardingAIProvidersViewModel::submitOAuthCode);
    row->addWidget(code, 1);
    row->addWidget(finish);
    layout->addLayout(row);
    return box;
}

}  // namespace

// A sign-in under way replaces the whole method list, so no second one can be started from this
// panel. Without it, each method adds its own entry in the model's order, and a provider with no
// methods gets an empty panel.
QWidget* connectPanel(OnboardingAIProvidersViewModel& model, const QString& id, const ProviderPageLook& look,
                      QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("connectPanel:") + id);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.settings ? 10 : 12);
    if (const auto authorization = model.authorizations().constFind(id);
        authorization != model.authorizations().cend()) {
        layout->addWidget(authorizationPanel(model, id, *authorization, look, panel));
        return panel;
    }
    for (const OpenCodeAuthMethod& method : model.methods(id))
        layout->addWidget(method.type == QLatin1String("oauth") ? oauthEntry(model, id, method, look, panel)
                                                                : apiKeyEntry(model, id, look, panel));
    return panel;
}

// Changes the buttons in place, so the field being typed in keeps its focus, cursor and selection.
void refreshSaveButtons(QWidget* page, const OnboardingAIProvidersViewModel& model) {
    for (QPushButton* save : page->findChildren<QPushButton*>()) {
        if (!save->objectName().startsWith(QLatin1String("save:"))) continue;
        // Drops the five characters of "save:"; all the rest is the id, even with a colon in it:
        // "save:a:b" gives "a:b".
        const QString id = save->objectName().mid(5);
        save->setEnabled(model.savingProvider() != id && !model.apiKeys().value(id).isEmpty());
    }
}

QWidget* openingFrame(const QString& name, QWidget* content, int gap, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    auto* layout = new QVBoxLayout(frame);
    // The gap is a margin inside the frame, so the height limit cuts it off along with the
    // content. As spacing in the row it would remain when the frame is closed.
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    return frame;
}

// Animates the maximum height, which clips the content without laying it out differently by hand.
// The content must already be in the frame, because the target comes from its size hint: 120 of
// content under a gap of 15 runs between 0 and 135.
void animateOpening(QWidget* frame, bool opening, int milliseconds) {
    const int full = frame->sizeHint().height();
    // The frame owns the animation, so a rebuild that deletes the frame halfway ends it too.
    auto* animation = new QPropertyAnimation(frame, "maximumHeight", frame);
    animation->setObjectName(opening ? QStringLiteral("expanding") : QStringLiteral("collapsing"));
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(opening ? 0 : full);
    animation->setEndValue(opening ? full : 0);
    frame->setMaximumHeight(opening ? 0 : full);
    // A closing part is drawn once more only to shrink away: it takes no input.
    if (!opening) frame->setEnabled(false);
    // Once open, the limit is lifted so that content which grows later is not cut off. Once
    // closed, the frame is hidden, since a layout gives hidden widgets no room; it is deleted with
    // the rest of the old content at the next rebuild.
    QObject::connect(animation, &QPropertyAnimation::finished, frame, [frame, opening] {
        if (opening)
            frame->setMaximumHeight(QWIDGETSIZE_MAX);
        else
            frame->hide();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void retire(QLayout* layout, QWidget* content) {
    layout->removeWidget(content);
    content->hide();
    // Old and new widgets share object names, so the old ones must leave the page's tree at once:
    // otherwise a search by name could still find them. Hiding comes first because a widget
    // without a parent is a window of its own.
    content->setParent(nullptr);
    // Deferred, because the click being handled may belong to a button inside this content.
    content->deleteLater();
}

// Remembers the name and not the pointer, since the focused widget is normally among those
// replaced. The selection is not kept, just the cursor position.
void keepingFocus(QWidget* page, const std::function<void()>& rebuild) {
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the page is left where it is.
    const bool inside = focused && page->isAncestorOf(focused);
    const QString name = inside ? focused->objectName() : QString();
    const auto* edit = qobject_cast<QLineEdit*>(focused);
    // -1 means that there is no cursor to restore, as with a focused button.
    const int cursor = inside && edit ? edit->cursorPosition() : -1;
    rebuild();
    // Covers both a focus outside the page and a focused widget without a name.
    if (name.isEmpty()) return;
    // A field that the new content no longer has is not found, and the focus is then left as the
    // rebuild left it.
    if (QWidget* again = page->findChild<QWidget*>(name)) {
        again->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(again); line && cursor >= 0) line->setCursorPosition(cursor);
    }
}

}  // namespace plix::ai
