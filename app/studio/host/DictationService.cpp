/*
 * Supplies the dictation service for systems without speech support, the background check of
 * whether dictation is available, and the stored language and device choices. The check runs on a
 * detached thread that shares its state with the source through a shared_ptr, so the source can be
 * destroyed while the thread still waits. One mutex guards the answer and the two flags; the
 * factory is called outside it, from the asking thread as well as from make().
 */
#include "app/studio/host/DictationService.h"

#include <QLocale>

#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>

#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

const QString languageKey = QStringLiteral("ai_dictation_language");
const QString inputDeviceKey = QStringLiteral("ai_dictation_input_device");

// What a system without speech support has: never available, no devices.
class UnavailableDictationService : public DictationService {
public:
    State state() const override { return state_; }
    QString transcript() const override { return {}; }
    float level() const override { return 0; }
    bool isAvailable() const override { return false; }
    void start(const QString&, const std::optional<QString>&) override {
        // The state is stored before the observer runs, so an observer that calls state() sees the
        // error too.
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

}  // namespace

const QString dictationUnavailableText = QStringLiteral("Dictation isn\u2019t available on this system.");

std::unique_ptr<DictationService> makeUnavailableDictationService() {
    return std::make_unique<UnavailableDictationService>();
}

struct DictationServices::Asking {
    explicit Asking(Factory factory) : factory(std::move(factory)) {}
    const Factory factory;
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> available;
    bool asking = false;
    bool askAgain = false;

    // Under the lock: asks a service on a thread of its own, then once more if a call came meanwhile.
    static void start(const std::shared_ptr<Asking>& state) {
        // asking stays true from here through any repeat, so at most one asking thread is at work
        // and a waiter is not woken between two rounds.
        state->asking = true;
        state->askAgain = false;
        std::thread([state] {
            // Asked without the lock, since the answer may take long and lastKnownAvailability
            // must not wait for it.
            const bool available = state->factory()->isAvailable();
            std::lock_guard lock(state->mutex);
            state->available = available;
            // Any number of calls during one round lead to a single further round: three calls set
            // the same flag, and start() clears it.
            if (state->askAgain) return start(state);
            state->asking = false;
            state->answered.notify_all();
        }).detach();
    }
};

DictationServices::DictationServices(Factory factory) : asking_(std::make_shared<Asking>(std::move(factory))) {
    std::lock_guard lock(asking_->mutex);
    Asking::start(asking_);
}

DictationServices::~DictationServices() = default;

std::unique_ptr<DictationService> DictationServices::make() const { return asking_->factory(); }

bool DictationServices::lastKnownAvailability() const {
    std::lock_guard lock(asking_->mutex);
    if (asking_->asking)
        asking_->askAgain = true;
    else
        Asking::start(asking_);
    // The lock is still held, so this is the answer from before this call; a round just started
    // can store its own only after the return.
    return asking_->available.value_or(false);
}

bool DictationServices::waitForAvailabilityAnswer(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(asking_->mutex);
    // The predicate is checked before waiting and again at the deadline, so this returns true at
    // once when no round is running.
    return asking_->answered.wait_for(lock, deadline, [&] { return !asking_->asking; });
}

QString dictationLanguage(const platform::UserDefaults& defaults) {
    const QString stored = defaults.string(languageKey).value_or(QString());
    // An empty stored value counts as unset, giving the locale's name, such as "de_DE".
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
