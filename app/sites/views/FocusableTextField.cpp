/*
 * Ties a line edit to its owner through callbacks and a shared tag request. A user's edit is
 * stripped of white space if asked, then goes to onText and after it to onChange. Focus is asked
 * for on showing or on a matching tag, and both ways use the same deferred request. Key presses
 * are examined before QLineEdit sees them, so Tab and Return end in the owner's callbacks.
 */
#include "app/sites/views/FocusableTextField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace plix {

void FocusTagRequest::setValue(int value) {
    // Writing the value already held emits nothing; the later write of 0 is what lets the same tag
    // be requested again.
    if (value_ == value) return;
    value_ = value;
    emit valueChanged(value);
}

FocusableTextField::FocusableTextField(const QString& text, std::function<void(const QString&)> onText, Options options,
                                       QWidget* parent)
    : QLineEdit(text, parent), onText_(std::move(onText)), options_(std::move(options)) {
    setPlaceholderText(options_.placeholder);
    setAlignment(Qt::AlignLeft);
    setProperty("tag", options_.tag);
    // Light whatever the desktop's theme.
    QPalette light = palette();
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 110));
    setPalette(light);
    // textEdited fires for the user's edits but not for setText, so edited() can replace the text
    // without being called again.
    connect(this, &QLineEdit::textEdited, this, &FocusableTextField::edited);
    // Leaving the field normalises the text as typing does.
    connect(this, &QLineEdit::editingFinished, this, [this] {
        const QString text = normalised(this->text());
        if (text != this->text()) setText(text);
        if (onText_) onText_(text);
    });
    if (options_.focusTag) {
        connect(options_.focusTag, &FocusTagRequest::valueChanged, this, [this](int value) {
            if (value != options_.tag) return;
            requestFocus();
            QPointer<FocusTagRequest> request = options_.focusTag;
            // The QPointer covers a request destroyed within the 100 ms; with the field as
            // context, the callback is dropped if the field goes first.
            QTimer::singleShot(100, this, [request] {
                if (request) request->setValue(0);
            });
        });
    }
}

QString FocusableTextField::normalised(const QString& text) const {
    if (!options_.stripWhitespaces) return text;
    static const QRegularExpression whitespace(QStringLiteral("\\s"));
    QString stripped = text;
    return stripped.remove(whitespace);
}

void FocusableTextField::edited(const QString& typed) {
    const QString text = normalised(typed);
    if (text != typed) {
        // The cursor stays after the same typed characters.
        const int cursor = int(normalised(typed.left(cursorPosition())).size());
        setText(text);
        setCursorPosition(cursor);
    }
    if (onText_) onText_(text);
    if (options_.onChange) options_.onChange();
}

void FocusableTextField::requestFocus() {
    // On the next turn, once the window that shows the field is up; a window that is not in front keeps its focus.
    QTimer::singleShot(0, this, [this] {
        QWidget* own = window();
        if (own && own->isVisible() && (QApplication::activeWindow() == own || !QApplication::activeWindow()))
            setFocus(Qt::OtherFocusReason);
    });
}

void FocusableTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    if (options_.autoFocus && !didFocus_) {
        requestFocus();
        // Set after 100 ms whether or not the focus was obtained; a show before then asks again.
        QTimer::singleShot(100, this, [this] { didFocus_ = true; });
    }
}

bool FocusableTextField::event(QEvent* event) {
    // Caught here because QWidget::event turns Tab into a focus change before keyPressEvent is
    // reached. Returning true keeps the key from QLineEdit and the parents, even when the callback
    // is empty.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto run = [](const std::function<void()>& action) {
            if (action) action();
        };
        switch (key->key()) {
        case Qt::Key_Backtab: run(options_.onBackTabKeystroke); return true;
        case Qt::Key_Tab:
            run(key->modifiers() & Qt::ShiftModifier ? options_.onBackTabKeystroke : options_.onTabKeystroke);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Alt-Return is taken and does nothing.
            if (!(key->modifiers() & Qt::AltModifier)) run(options_.onCommit);
            return true;
        default: break;
        }
    }
    return QLineEdit::event(event);
}

}  // namespace plix
