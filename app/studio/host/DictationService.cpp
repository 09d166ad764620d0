#include "app/studio/host/DictationService.h"

#include <QLocale>

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <mutex>
#include <thread>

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

using Factory = std::function<std::unique_ptr<DictationService>()>;

// The installed factory and what its service last said of its availability. Never destroyed: an asking thread
// may still be under way when the process ends.
struct Installed {
    std::mutex mutex;
    std::condition_variable answered;
    Factory factory;
    std::uint64_t generation = 0;  // one more with every installed factory
    std::optional<bool> available;
    bool asking = false;
    bool askAgain = false;
};

Installed& installed() {
    static auto* state = new Installed;
    return *state;
}

// Under the lock: asks the current factory's service on a thread of its own, then once more if a call came
// meanwhile.
void startAsking(Installed& state) {
    state.asking = true;
    state.askAgain = false;
    std::thread([&state, factory = state.factory, generation = state.generation] {
        const bool available = factory && factory()->isAvailable();
        std::lock_guard lock(state.mutex);
        if (generation == state.generation) state.available = available;
        if (state.askAgain || generation != state.generation) return startAsking(state);
        state.asking = false;
        state.answered.notify_all();
    }).detach();
}

}  // namespace

const QString dictationUnavailableText = QStringLiteral("Dictation isn\u2019t available on this system.");

std::unique_ptr<DictationService> DictationService::make() {
    Factory factory;
    {
        std::lock_guard lock(installed().mutex);
        factory = installed().factory;
    }
    if (factory) return factory();
    return std::make_unique<UnavailableDictationService>();
}

void DictationService::installFactory(std::function<std::unique_ptr<DictationService>()> made) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    state.factory = std::move(made);
    ++state.generation;
    state.available.reset();
    if (!state.factory) return;
    if (state.asking)
        state.askAgain = true;
    else
        startAsking(state);
}

bool DictationService::lastKnownAvailability() {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    if (state.asking)
        state.askAgain = true;
    else if (state.factory)
        startAsking(state);
    return state.available.value_or(false);
}

bool DictationService::waitForAvailabilityAnswer(std::chrono::milliseconds deadline) {
    Installed& state = installed();
    std::unique_lock lock(state.mutex);
    return state.answered.wait_for(lock, deadline, [&] { return !state.asking; });
}

QString dictationLanguage(const platform::UserDefaults& defaults) {
    const QString stored = defaults.string(languageKey).value_or(QString());
    return stored.isEmpty() ? QLocale().name() : stored;
}

std::optional<QString> preferredDictationInputDevice(const platform::UserDefaults& defaults) {
    const std::optional<QString> stored = defaults.string(inputDeviceKey);
    return stored && !stored->isEmpty() ? stored : std::nullopt;
}

void setPreferredDictationInputDevice(const std::optional<QString>& deviceId, platform::UserDefaults& defaults) {
    if (deviceId && !deviceId->isEmpty())
        defaults.set(inputDeviceKey, *deviceId);
    else
        defaults.remove(inputDeviceKey);
}

}  // namespace plix
