#pragma once
// On-device speech recognition as the Studio's dictation bridge uses it. The application's service implements this
// interface and installs its factory; until one is installed, or on a system without speech support, the service
// reports that dictation is not available. Everything here runs on the main thread, and the observers run
// synchronously inside each publication.
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

    // The service of the application: the installed factory's, else one that is never available.
    static std::unique_ptr<DictationService> make();
    // Installing one starts finding out whether it is available (lastKnownAvailability).
    static void installFactory(std::function<std::unique_ptr<DictationService>()> factory);

    // Whether the installed service could dictate when it was last asked, without waiting: asking may wait on a hung
    // sound server, so it happens on a thread of its own. Every call has the service asked once more after it, for
    // the calls that follow. False until the first answer.
    static bool lastKnownAvailability();
    // Waits until no asking is under way; false when one still is at the deadline.
    static bool waitForAvailabilityAnswer(std::chrono::milliseconds deadline);
};

// What the browser hears when dictation cannot start on this system.
extern const QString dictationUnavailableText;

// "ai_dictation_language": a locale identifier; empty or unset means the current locale.
QString dictationLanguage(const platform::UserDefaults& defaults);
// "ai_dictation_input_device"; none when unset or empty. Writing none or an empty identifier removes it.
std::optional<QString> preferredDictationInputDevice(const platform::UserDefaults& defaults);
void setPreferredDictationInputDevice(const std::optional<QString>& deviceId, platform::UserDefaults& defaults);

}  // namespace plix
