#pragma once
// On-device speech recognition as the Studio's dictation bridge and the prompts' microphone buttons use it. The
// application's service implements this interface; the application makes the one source of its services. On a
// system without speech support a service reports that dictation is not available. A service runs on the main
// thread, and the observers run synchronously inside each publication.
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/RequiredFunction.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class DictationService {
public:
    struct State {
        enum class Kind { idle, preparing, recording, error };
        Kind kind = Kind::idle;
        QString message;  // with error only
        bool operator==(const State&) const = default;
    };
    struct AudioInputDevice {
        QString uniqueId, name, kind;
        bool operator==(const AudioInputDevice&) const = default;
    };

    virtual ~DictationService() = default;

    virtual State state() const = 0;
    virtual QString transcript() const = 0;
    virtual float level() const = 0;
    // Set by the one owner.
    std::function<void(const State&)> onState;
    std::function<void(const QString&)> onTranscript;
    std::function<void(float)> onLevel;

    // Whether this system can recognise speech on the device at all.
    virtual bool isAvailable() const = 0;
    // Failures arrive as the error state.
    virtual void start(const QString& locale, const std::optional<QString>& inputDeviceId) = 0;
    // Cancels a pending start and stops the engine, then publishes level 0 and the idle state at once.
    virtual void stop() = 0;
    // The audio input devices in system order, and the identifier of the system's default one.
    virtual QList<AudioInputDevice> inputDevices() const = 0;
    virtual std::optional<QString> defaultInputDeviceId() const = 0;
};

// A service that is never available and has no devices: what a system without speech support has.
std::unique_ptr<DictationService> makeUnavailableDictationService();

// The services of one kind, a new one for each owner, and what they last said of this machine. Making the source
// starts finding out whether it can dictate (lastKnownAvailability). Any thread.
class DictationServices {
public:
    using Factory = RequiredFunction<std::unique_ptr<DictationService>()>;
    explicit DictationServices(Factory factory);
    DictationServices(const DictationServices&) = delete;
    DictationServices& operator=(const DictationServices&) = delete;
    ~DictationServices();

    std::unique_ptr<DictationService> make() const;
    // Asks a service now, on the calling thread.
    bool isAvailable() const { return make()->isAvailable(); }
    // Whether a service could dictate when one was last asked, without waiting: asking may wait on a hung sound
    // server, so it happens on a thread of its own. Every call has a service asked once more after it, for the calls
    // that follow. False until the first answer.
    bool lastKnownAvailability() const;
    // Waits until no asking is under way; false when one still is at the deadline.
    bool waitForAvailabilityAnswer(std::chrono::milliseconds deadline) const;

private:
    struct Asking;

    // The factory with what it last said; shared with the asking thread, which may outlive the source.
    std::shared_ptr<Asking> asking_;
};

// What the browser hears when dictation cannot start on this system.
extern const QString dictationUnavailableText;

// "ai_dictation_language": a locale identifier; empty or unset means the current locale.
QString dictationLanguage(const platform::UserDefaults& defaults);
// "ai_dictation_input_device"; none when unset or empty. Writing none or an empty identifier removes it.
std::optional<QString> preferredDictationInputDevice(const platform::UserDefaults& defaults);
void setPreferredDictationInputDevice(const std::optional<QString>& deviceId, platform::UserDefaults& defaults);

}  // namespace plix
