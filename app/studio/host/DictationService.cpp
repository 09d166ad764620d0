#include "app/studio/host/DictationService.h"

#include <QLocale>

#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

const QString languageKey = QStringLiteral("ai_dictation_language");
const QString inputDeviceKey = QStringLiteral("ai_dictation_input_device");

// Until the application installs its speech service: never available, no devices.
class UnavailableDictationService : public DictationService {
public:
    State state() const override { return state_; }
    QString transcript() const override { return {}; }
    float level() const override { return 0; }
    bool isAvailable() const override { return false; }
    void start(const QString&, const std::optional<QString>&) override {
        state_ = {State::Kind::error, dictationUnavailableText};
        if (onState) onState(state_);
    }
    void stop() override {
        if (onLevel) onLevel(0);
        state_ = {};
        if (onState) onState(state_);
    }
    QList<AudioInputDevice> inputDevices() const override { return {}; }
    std::optional<QString> defaultInputDeviceId() const override { return std::nullopt; }

private:
    State state_;
};

std::function<std::unique_ptr<DictationService>()>& factory() {
    static auto* made = new std::function<std::unique_ptr<DictationService>()>;
    return *made;
}

}  // namespace

const QString dictationUnavailableText = QStringLiteral("Dictation isn\u2019t available on this system.");

std::unique_ptr<DictationService> DictationService::make() {
    if (factory()) return factory()();
    return std::make_unique<UnavailableDictationService>();
}

void DictationService::installFactory(std::function<std::unique_ptr<DictationService>()> made) { factory() = std::move(made); }

QString dictationLanguage(const platform::UserDefaults& defaults) {
    const QString stored = defaults.string(languageKey).value_or(QString());
    return stored.isEmpty() ? QLocale().name() : stored;
}

std::optional<QString> preferredDictationInputDevice(const platform::UserDefaults& defaults) {
    const std::optional<QString> stored = defaults.string(inputDeviceKey);
    return stored && !stored->isEmpty() ? stored : std::nullopt;
}

void setPreferredDictationInputDevice(const std::optional<QString>& deviceId, platform::UserDefaults& defaults) {
    if (deviceId && !deviceId->isEmpty()) defaults.set(inputDeviceKey, *deviceId);
    else defaults.remove(inputDeviceKey);
}

}  // namespace plix
