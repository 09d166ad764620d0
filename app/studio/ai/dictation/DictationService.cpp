/*
 * Carries speech across three threads. The sound server's thread measures each buffer and queues
 * it, the engine's own thread decodes from the queue, and results are posted to the main thread,
 * where the service stores them and calls its listeners. A stop ends the recording at once but
 * lets the engine drain its queue, so last words can arrive while the service is already idle. The
 * run number and life_ tell posted work whether it still concerns the service.
 */
#include "app/studio/ai/dictation/DictationService.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/studio/ai/dictation/AudioInputDevices.h"
#include "app/studio/ai/dictation/SpeechRecognizer.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

const QString noMicrophoneText = QStringLiteral("No microphone input is available.");
const QString microphoneRefusedText =
    QStringLiteral("Microphone access is off. The sound server refused to let Plix record.");

// The floor of 0.000001 keeps silence away from log10(0). An rms of 0.1 is -20 dB and gives (-20 +
// 50) / 50 = 0.6.
float normalizedLevel(double rms) {
    const double decibels = 20 * std::log10(std::max(rms, 0.000001));
    return float(std::clamp((decibels + 50) / 50, 0.0, 1.0));
}

// From 0.8, a new 0.2 gives 0.56 + 0.06 = 0.62; from 0.2, a new 0.8 gives 0.8 at once.
float smoothedLevel(float stored, float next) { return stored < next ? next : 0.7f * stored + 0.3f * next; }

namespace {

// Between the sound server's thread and the recogniser: at most ten seconds, the oldest dropped first.
class AudioQueue {
public:
    static constexpr std::size_t limit = std::size_t(AudioCapture::sampleRate) * 10;

    void push(const std::int16_t* samples, std::size_t count) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) return;
            chunks_.emplace_back(samples, samples + count);
            held_ += count;
            // The newest chunk stays even if it alone exceeds the limit. With chunks of 1600
            // samples the limit of 160000 holds 100 of them, and the 101st pushes out the first.
            while (held_ > limit && chunks_.size() > 1) {
                held_ -= chunks_.front().size();
                chunks_.pop_front();
            }
        }
        ready_.notify_one();
    }
    // What was queued before the close is still handed out.
    std::optional<std::vector<std::int16_t>> pop() {
        // Blocks until there is a chunk or the queue is closed; none means closed and drained,
        // which ends the loop in run.
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !chunks_.empty(); });
        if (chunks_.empty()) return std::nullopt;
        std::vector<std::int16_t> chunk = std::move(chunks_.front());
        chunks_.pop_front();
        held_ -= chunk.size();
        return chunk;
    }
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<std::int16_t>> chunks_;
    std::size_t held_ = 0;
    bool closed_ = false;
};

QString recordingErrorText(int code) {
    switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return microphoneRefusedText;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER: return dictationUnavailableText;
    case PA_ERR_NOENTITY: return noMicrophoneText;
    default: break;
    }
    const char* text = pa_strerror(code);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("Dictation failed.");
}

}  // namespace

// One run: a thread of its own loads the recogniser, opens the recording and decodes until the recording ends.
// The handlers run on the main thread.
class SpeechDictationEngine : public std::enable_shared_from_this<SpeechDictationEngine> {
public:
    struct Handlers {
        std::function<void(const QString&, int finalSegments)> transcript;
        std::function<void(float)> level;
        std::function<void()> started;
        std::function<void(const QString&)> failed;
    };

    SpeechDictationEngine(QString locale, std::optional<QString> deviceId, QString modelFolder, Handlers handlers)
        : locale_(std::move(locale)),
          deviceId_(std::move(deviceId)),
          modelFolder_(std::move(modelFolder)),
          handlers_(std::move(handlers)),
          capture_(std::make_shared<AudioCapture>(
              [this](const std::int16_t* samples, std::size_t count) { heard(samples, count); })) {}

    // The thread's own reference keeps the engine alive after the service lets go of it, so a
    // shared_ptr must hold the engine before this is called.
    void start() {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    // The recording is closed when this returns; what was heard is still decoded.
    void stop() {
        // The order counts: the flag comes first so that an open cut short by the close isn't
        // reported as an error, and the queue closes last so that buffers heard until the capture
        // ended still get in.
        cancelled_ = true;
        capture_->close();
        queue_.close();
    }

private:
    void post(std::function<void()> work) { platform::dispatch::mainAsync(std::move(work)); }

    void run() {
        const auto fail = [this](const QString& message) {
            post([failed = handlers_.failed, message] { failed(message); });
        };
        if (!usEnglishLocale(locale_)) return fail(unsupportedLocaleText(locale_));
        SpeechRecognizer recognizer(modelFolder_);
        if (!recognizer.isLoaded()) return fail(dictationUnavailableText);
        if (cancelled_) return;
        // A chosen device that is gone records from the default one.
        std::optional<QString> source;
        if (deviceId_) {
            for (const AudioInputDevice& device : listAudioInputDevices().devices)
                if (device.uniqueId == *deviceId_) source = deviceId_;
        }
        if (const int code = capture_->open(source); code != 0) {
            if (!cancelled_) fail(recordingErrorText(code));
            queue_.close();
            return;
        }
        post(handlers_.started);
        const auto publish = [&](const std::optional<QString>& text) {
            // The segment count is read here, on the thread that owns the recogniser, so it
            // matches the text it is posted with.
            if (text)
                post([transcript = handlers_.transcript, text = *text, segments = recognizer.finalSegments()] {
                    transcript(text, segments);
                });
        };
        while (std::optional<std::vector<std::int16_t>> chunk = queue_.pop())
            publish(recognizer.feed(chunk->data(), chunk->size()));
        publish(recognizer.finish());
    }

    // On the sound server's thread.
    void heard(const std::int16_t* samples, std::size_t count) {
        if (count == 0) return;
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double sample = samples[i] / 32768.0;
            sum += sample * sample;
        }
        // smoothed_ takes in each non-empty buffer, while the post below goes out at most once in
        // 0.06 s so that small buffers don't flood the main thread.
        smoothed_ = smoothedLevel(smoothed_, normalizedLevel(std::sqrt(sum / double(count))));
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (now - lastLevelAt_ >= 0.06) {
            lastLevelAt_ = now;
            post([level = handlers_.level, value = smoothed_] { level(value); });
        }
        queue_.push(samples, count);
    }

    const QString locale_;
    const std::optional<QString> deviceId_;
    const QString modelFolder_;
    const Handlers handlers_;
    AudioQueue queue_;
    // Declared after queue_ and so destroyed before it: the capture's destructor ends the thread
    // that pushes into the queue.
    const std::shared_ptr<AudioCapture> capture_;
    std::atomic<bool> cancelled_ = false;
    float smoothed_ = 0;  // the sound server's thread only
    double lastLevelAt_ = 0;  // the sound server's thread only
};

OnDeviceDictationService::OnDeviceDictationService() : OnDeviceDictationService(Setup{}) {}

OnDeviceDictationService::OnDeviceDictationService(Setup setup) : setup_(std::move(setup)) {
    if (setup_.modelFolder.isEmpty()) setup_.modelFolder = SpeechRecognizer::defaultModelFolder();
}

// The engine's thread may go on decoding; its posts then find life_ expired and do nothing.
OnDeviceDictationService::~OnDeviceDictationService() {
    if (engine_) engine_->stop();
}

// The model is looked for first, which spares a wait on the server when it is absent. A server
// that refuses counts as available, so start goes on and the engine reports the refusal.
bool OnDeviceDictationService::isAvailable() const {
    return SpeechRecognizer::isModelPresent(setup_.modelFolder) &&
           listAudioInputDevices().server != AudioInputDeviceList::Server::none;
}

QList<DictationService::AudioInputDevice> OnDeviceDictationService::inputDevices() const {
    return listAudioInputDevices().devices;
}

std::optional<QString> OnDeviceDictationService::defaultInputDeviceId() const {
    return listAudioInputDevices().defaultUniqueId;
}

// The value is stored before the listener is called, so a listener that reads state() sees the new
// one.
void OnDeviceDictationService::setState(const State& state) {
    if (state_ == state) return;
    state_ = state;
    if (onState) onState(state_);
}

void OnDeviceDictationService::setTranscript(const QString& text) {
    if (transcript_ == text) return;
    transcript_ = text;
    if (onTranscript) onTranscript(transcript_);
}

void OnDeviceDictationService::setLevel(float level) {
    if (level_ == level) return;
    level_ = level;
    if (onLevel) onLevel(level_);
}

// The engine is dropped before the state is announced, so a listener finds hasEngine() false and
// may start again.
void OnDeviceDictationService::fail(const QString& message) {
    if (engine_) engine_->stop();
    engine_.reset();
    setState({State::Kind::error, message});
}

void OnDeviceDictationService::start(const QString& locale, const std::optional<QString>& inputDeviceId) {
    if (state_.kind == State::Kind::preparing || state_.kind == State::Kind::recording) return;
    if (!isAvailable()) return setState({State::Kind::error, dictationUnavailableText});
    finalSegments_ = 0;
    setTranscript(QString());
    setLevel(0);
    setState({State::Kind::preparing, {}});
    const unsigned run = ++run_;
    // The handlers hold a weak pointer and their run number. The pointer is tested first, since
    // run_ can't be read once the service is gone; after run 4 begins, words of run 3 are dropped.
    const std::weak_ptr<int> life = life_;
    // Each handler does nothing once the service is gone or a newer run began.
    const auto current = [this, life, run] { return !life.expired() && run_ == run; };
    SpeechDictationEngine::Handlers handlers{
        // Final words of a stopped run still arrive, until the next run begins.
        [this, current](const QString& text, int segments) {
            // Unlike the others this handler doesn't ask for engine_, which stop clears; the state
            // moves only from preparing, so late words leave a stopped service idle.
            if (!current()) return;
            finalSegments_ = segments;
            setTranscript(text);
            if (state_.kind == State::Kind::preparing) setState({State::Kind::recording, {}});
        },
        [this, current](float level) {
            // Without the engine check, a level posted before a stop would undo its reset to 0.
            if (current() && engine_) setLevel(level);
        },
        [this, current] {
            if (current() && engine_ && state_.kind == State::Kind::preparing) setState({State::Kind::recording, {}});
        },
        [this, current](const QString& message) {
            if (current() && engine_) fail(message.isEmpty() ? QStringLiteral("Dictation failed.") : message);
        }};
    engine_ = std::make_shared<SpeechDictationEngine>(locale, inputDeviceId, setup_.modelFolder, std::move(handlers));
    engine_->start();
}

// run_ isn't advanced here, which lets the last words through. Resetting engine_ drops the
// service's share only; the engine's thread holds its own until it is done.
void OnDeviceDictationService::stop() {
    if (engine_) engine_->stop();
    engine_.reset();
    setLevel(0);
    setState({});
}

}  // namespace plix
