/*
 * Talks to the sound server in two separate ways. The listing turns a plain main loop on the
 * calling thread until both answers or a deadline arrive, then tears it down. The capture runs a
 * threaded main loop whose callbacks hand samples to the sink and wake open while it waits for the
 * context and then the stream. A close from another thread sets closed_ under the loop's lock and
 * signals, which ends that wait. The loop stays until the destructor, so a capture is good for one
 * open.
 */
#include "app/studio/ai/dictation/AudioInputDevices.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace plix {

namespace {

const char* const clientName = "Plix";

QString property(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

struct Listing {
    AudioInputDeviceList result;
    bool serverDone = false, sourcesDone = false;
};

}  // namespace

// The bus decides first and the class counts only when the bus is empty: no bus with class "sound"
// gives "other", as does an unknown bus.
QString audioInputKind(const QString& bus, const QString& deviceClass) {
    if (bus == QLatin1String("bluetooth")) return QStringLiteral("bluetooth");
    if (bus == QLatin1String("usb")) return QStringLiteral("usb");
    if (bus == QLatin1String("pci") || bus == QLatin1String("platform") || bus == QLatin1String("isa"))
        return QStringLiteral("builtin");
    // Sources made by the server itself (pipes, null and remapped sources) name no bus, and no class or a
    // class other than a sound card's.
    if (bus.isEmpty() && deviceClass != QLatin1String("sound")) return QStringLiteral("virtual");
    return QStringLiteral("other");
}

AudioInputDeviceList listAudioInputDevices() {
    Listing listing;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), clientName);
    // One deadline covers connecting and both queries together, not three seconds for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto turn = [&] {
        // The timeout is in microseconds: a poll wakes after 100 ms even when nothing arrives, so
        // the deadline is checked on a silent server too.
        if (pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
        return std::chrono::steady_clock::now() < deadline;
    };
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_context_state_t state = pa_context_get_state(context);
        while (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY && turn()) state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            // Set before the queries, so a server that is slow to list still counts as answered,
            // with whatever arrived by the deadline.
            listing.result.server = AudioInputDeviceList::Server::answered;
            pa_operation* server = pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* data) {
                    auto* into = static_cast<Listing*>(data);
                    if (info && info->default_source_name && *info->default_source_name)
                        into->result.defaultUniqueId = QString::fromUtf8(info->default_source_name);
                    into->serverDone = true;
                },
                &listing);
            pa_operation* sources = pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* info, int end, void* data) {
                    auto* into = static_cast<Listing*>(data);
                    // Nonzero marks the end of the list or an error; this call carries no source,
                    // and either way the wait must end.
                    if (end) {
                        into->sourcesDone = true;
                        return;
                    }
                    // Monitors are found here by the output they belong to, and below by their
                    // class.
                    if (!info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX) return;
                    const QString deviceClass = property(info->proplist, "device.class");
                    if (deviceClass == QLatin1String("monitor")) return;
                    const QString uniqueId = QString::fromUtf8(info->name);
                    const QString description = info->description ? QString::fromUtf8(info->description) : QString();
                    into->result.devices.append({uniqueId, description.isEmpty() ? uniqueId : description,
                                                 audioInputKind(property(info->proplist, "device.bus"), deviceClass)});
                },
                &listing);
            while ((!listing.serverDone || !listing.sourcesDone) && turn()) {}
            if (server) pa_operation_unref(server);
            if (sources) pa_operation_unref(sources);
        } else if (pa_context_errno(context) == PA_ERR_ACCESS) {
            listing.result.server = AudioInputDeviceList::Server::refused;
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return listing.result;
}

AudioCapture::AudioCapture(Sink sink) : sink_(std::move(sink)) {}

// Stopping joins the loop's thread and must happen without its lock, which close has let go; after
// that no callback can reach this object. Not to be run on the loop's own thread.
AudioCapture::~AudioCapture() {
    close();
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

void AudioCapture::contextChanged(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<AudioCapture*>(self)->loop_, 0);
}

void AudioCapture::streamChanged(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<AudioCapture*>(self)->loop_, 0);
}

// The sink runs with the loop's lock held and the data is the library's until the drop, so it must
// copy what it keeps and must not close this capture.
void AudioCapture::readable(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<AudioCapture*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        // Zero bytes means nothing was peeked, so there is nothing to drop; a hole has a size and
        // must be dropped to move on.
        if (bytes == 0) return;
        // A hole in the stream has no data: nothing to hear.
        if (data && capture->sink_)
            capture->sink_(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
        pa_stream_drop(stream);
    }
}

int AudioCapture::open(const std::optional<QString>& source) {
    {
        // A close that came before the loop existed has set closed_ and is honoured here.
        const std::lock_guard setUp(setUp_);
        if (closed_) return PA_ERR_KILLED;
        if (loop_) return PA_ERR_BADSTATE;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return PA_ERR_INTERNAL;
        if (pa_threaded_mainloop_start(loop_) < 0) return PA_ERR_INTERNAL;
    }
    pa_threaded_mainloop_lock(loop_);
    // The error code is an argument, read before close releases the context that holds it; close
    // takes the lock itself.
    const auto fail = [this](int code) {
        pa_threaded_mainloop_unlock(loop_);
        close();
        return code;
    };
    // Waits, with the loop's lock let go meanwhile, until the state is ready (0), has failed or a close came.
    const auto settle = [this](const auto& readiness) -> int {
        for (;;) {
            // Checked before the state, because close has set context_ and stream_ to null by
            // then.
            if (closed_) return PA_ERR_KILLED;
            if (const std::optional<bool> ready = readiness()) return *ready ? 0 : pa_context_errno(context_);
            pa_threaded_mainloop_wait(loop_);
        }
    };
    // A close may have come between the two locks.
    if (closed_) return fail(PA_ERR_KILLED);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (!context_) return fail(PA_ERR_INTERNAL);
    pa_context_set_state_callback(context_, &AudioCapture::contextChanged, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(pa_context_errno(context_));
    if (const int code = settle([this]() -> std::optional<bool> {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return true;
            return PA_CONTEXT_IS_GOOD(state) ? std::nullopt : std::optional<bool>(false);
        }))
        return fail(code);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(sampleRate), 1};
    stream_ = pa_stream_new(context_, "Dictation", &spec, nullptr);
    if (!stream_) return fail(pa_context_errno(context_));
    pa_stream_set_state_callback(stream_, &AudioCapture::streamChanged, this);
    pa_stream_set_read_callback(stream_, &AudioCapture::readable, this);
    // Fragments of 100 ms: the level and the partial transcript follow speech closely.
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    // 16000 / 10 * 2 = 3200 bytes, or 1600 samples, a fragment.
    attributes.fragsize = std::uint32_t(sampleRate / 10 * sizeof(std::int16_t));
    const QByteArray name = source ? source->toUtf8() : QByteArray();
    if (pa_stream_connect_record(stream_, source ? name.constData() : nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) <
        0)
        return fail(pa_context_errno(context_));
    if (const int code = settle([this]() -> std::optional<bool> {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            return PA_STREAM_IS_GOOD(state) ? std::nullopt : std::optional<bool>(false);
        }))
        return fail(code);
    pa_threaded_mainloop_unlock(loop_);
    return 0;
}

// Called with the loop's lock held. The callbacks go first so that the disconnects can't call back
// into this object, and the stream goes before the context it belongs to. The null pointers make a
// second close harmless.
void AudioCapture::release() {
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

void AudioCapture::close() {
    {
        const std::lock_guard setUp(setUp_);
        if (!loop_) {
            closed_ = true;
            return;
        }
    }
    pa_threaded_mainloop_lock(loop_);
    closed_ = true;
    release();
    // Wakes an open that waits in settle; it regains the lock once that is let go below, then sees
    // closed_.
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
}

}  // namespace plix
