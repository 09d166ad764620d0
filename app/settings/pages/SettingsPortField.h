#pragma once
// The port field of the Advanced and Mail pages: it keeps only digits, waits 1.5 s after the last clean edit, and
// then hands on a port in 1025 to 65535 or shows the "Invalid Port" alert. The field holds one pending piece of
// work at a time: an edit replaces it, and the page may put its own next step in its place.
#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "app/settings/SettingsClock.h"

#include <QMessageBox>

namespace plix {

// The digits of the text, in order.
QString portDigits(const QString& text);
// A decimal integer (optional sign, digits only, no overflow) in 1025 to 65535; none otherwise.
std::optional<int> validSettingsPort(const QString& text);

class SettingsPortField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int debounceInterval = 1500;

    SettingsPortField(const QString& text, const QString& placeholder, SettingsClock& clock, QWidget* parent = nullptr);
    // Runs `accepted` with the port once the text has rested for the interval and is valid.
    std::function<void(int port)> accepted;
    // Replaces the pending work (a waiting validation among it) with this one.
    void replacePending(int milliseconds, std::function<void()> work);
    SettingsClock& clock() const { return clock_; }
    // The open alert, or null.
    QMessageBox* alert() const { return alert_; }

private:
    void textEdited(const QString& text);
    void showAlert();

    SettingsClock& clock_;
    std::shared_ptr<SettingsScheduledWork> pending_;
    QPointer<QMessageBox> alert_;
};

}  // namespace plix
