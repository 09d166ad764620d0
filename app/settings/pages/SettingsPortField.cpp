/*
 * Turns typing into a port through a delayed check. Each change is stripped to its digits, and
 * only clean text schedules a check on the clock, in place of whatever was pending. When the check
 * runs, a valid port goes to the callback and anything else raises the alert. Callers of
 * replacePending share the same slot, so the last to schedule wins.
 */
#include "app/settings/pages/SettingsPortField.h"

#include <QMessageBox>

namespace plix {

QString portDigits(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9') digits.append(c);
    return digits;
}

std::optional<int> validSettingsPort(const QString& text) {
    QStringView digits(text);
    bool negative = false;
    // At most one sign is taken off: "+8025" gives 8025, while a sign alone leaves no digits and
    // gives none. A negative number always fails the range check below.
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        // The value is at most 65535 before each step, so it never exceeds 655359 here and cannot
        // overflow, however long the text.
        value = value * 10 + (c.unicode() - u'0');
        // Beyond the range already: the rest cannot bring it back.
        if (value > 65535) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < 1025 || value > 65535) return std::nullopt;
    return int(value);
}

SettingsPortField::SettingsPortField(const QString& text, const QString& placeholder, SettingsClock& clock,
                                     QWidget* parent)
    : QLineEdit(text, parent), clock_(clock) {
    setPlaceholderText(placeholder);
    setFixedWidth(100);
    connect(this, &QLineEdit::textChanged, this, &SettingsPortField::textEdited);
}

void SettingsPortField::replacePending(int milliseconds, std::function<void()> work) {
    if (pending_) pending_->cancel();
    pending_ = clock_.schedule(milliseconds, std::move(work));
}

void SettingsPortField::textEdited(const QString& text) {
    const QString digits = portDigits(text);
    // The clean text is itself a change and comes back here.
    if (digits != text) {
        // setText emits textChanged at once, so the nested call has already scheduled the check
        // when this one returns.
        setText(digits);
        return;
    }
    // The field may go before the timer fires; the work still runs, as the page's does when it is left.
    QPointer<SettingsPortField> self(this);
    // The callback is copied at the time of the edit, so the work can run without touching the
    // field. Only the alert needs the field alive.
    auto accept = accepted;
    replacePending(debounceInterval, [self, digits, accept] {
        const auto port = validSettingsPort(digits);
        if (!port) {
            if (self) self->showAlert();
            return;
        }
        if (accept) accept(*port);
    });
}

void SettingsPortField::showAlert() {
    // The box deletes itself on closing, which empties this pointer and lets the next bad port
    // show a new alert.
    if (alert_) return;
    alert_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Invalid Port"),
                        QStringLiteral("Please enter a port number between 1025 and 65535."), QMessageBox::Ok, this);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setDefaultButton(QMessageBox::Ok);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->open();
}

}  // namespace plix
