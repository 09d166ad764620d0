#pragma once
// Dictation on the device: one run at a time records from the chosen source of the sound server (the server's
// default when none is chosen or the chosen one is gone), shows a smoothed level, and decodes the speech with the
// US English recogniser as it arrives. The microphone is never left open: a stop, a failed or cancelled start and
// the service's end all close the recording stream before they return. The audio waiting for the recogniser is
// bounded (the oldest is dropped). Published values change on the main thread only.
#include <QString>

#include <memory>
#include <optional>

#include "app/studio/host/DictationService.h"

namespace plix {

class SpeechDictationEngine;

class OnDeviceDictationService : public DictationService {
public:
    struct Setup {
        QString modelFolder;  // the recogniser's (empty: the installed model's)
    };
    OnDeviceDictationService();
    explicit OnDeviceDictationService(Setup setup);
    ~OnDeviceDictationService() override;

    State state() const override { return state_; }
    QString transcript() const override { return transcript_; }
    float level() const override { return level_; }
    // The recogniser's model is installed and a sound server answers.
    bool isAvailable() const override;
    void start(const QString& locale, const std::optional<QString>& inputDeviceId) override;
    void stop() override;
    QList<AudioInputDevice> inputDevices() const override;
    std::optional<QString> defaultInputDeviceId() const override;

    // The run's engine (none while idle or after an error); tests watch it.
    bool hasEngine() const { return engine_ != nullptr; }
    // How many segments of the transcript are final (the recogniser heard their speech end).
    int finalSegments() const { return finalSegments_; }

private:
    void setState(const State& state);
    void setTranscript(const QString& text);
    void setLevel(float level);
    void fail(const QString& message);

    Setup setup_;
    State state_;
    QString transcript_;
    float level_ = 0;
    int finalSegments_ = 0;
    std::shared_ptr<SpeechDictationEngine> engine_;
    unsigned run_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The level of a buffer from its root mean square (full scale 1): 0 at -50 dB and below, 1 at 0 dB.
float normalizedLevel(double rms);
// The meter's smoothing: rises at once, falls by 0.7 old + 0.3 new.
float smoothedLevel(float stored, float next);

// What the recording error codes read as.
extern const QString noMicrophoneText;  // code 1
extern const QString microphoneRefusedText;  // code 2

}  // namespace plix
