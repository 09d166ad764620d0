#pragma once
// The recording devices of the sound server (any server that speaks the PulseAudio protocol, PipeWire's too) and
// the capture of one of them as 16 kHz mono 16-bit samples. The server is the one the client library finds
// (PULSE_SERVER, else the user's runtime folder); the library never starts one.
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/studio/host/DictationService.h"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace plix {

using AudioInputDevice = DictationService::AudioInputDevice;

struct AudioInputDeviceList {
    enum class Server { answered, refused, none };
    Server server = Server::none;
    // In the server's order; monitors of outputs are left out.
    QList<AudioInputDevice> devices;
    // The server's default source, whether or not it is listed.
    std::optional<QString> defaultUniqueId;
};

// Asks the server, waiting at most a few seconds; no server gives an empty list.
AudioInputDeviceList listAudioInputDevices();
// "builtin", "bluetooth", "usb", "virtual" or "other", from a source's device.bus and device.class.
QString audioInputKind(const QString& bus, const QString& deviceClass);

// One recording stream. The samples go to the sink on the client library's thread, in order.
class AudioCapture {
public:
    using Sink = std::function<void(const std::int16_t* samples, std::size_t count)>;
    static constexpr int sampleRate = 16000;

    explicit AudioCapture(Sink sink);
    // Closes the stream first.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Blocking: connects and opens the stream on the source (none: the server's default). 0 once recording,
    // else the client library's error code; a close meanwhile ends it with PA_ERR_KILLED.
    int open(const std::optional<QString>& source);
    // From any thread, also while open waits: when it returns the server holds no stream of ours.
    void close();

private:
    static void contextChanged(pa_context* context, void* self);
    static void streamChanged(pa_stream* stream, void* self);
    static void readable(pa_stream* stream, std::size_t bytes, void* self);
    void release();

    Sink sink_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::mutex setUp_;  // guards the making of the loop
    bool closed_ = false;  // under setUp_ until the loop exists, then under the loop's lock
};

}  // namespace plix
