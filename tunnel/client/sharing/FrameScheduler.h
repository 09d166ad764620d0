#pragma once
// Orders the multiplexer's outgoing frames: frames of the session and of client-opened streams first, in arrival
// order; then frames of server-opened streams, the response with the fewest bytes left first, so short responses
// finish while large downloads run. One writer task writes them whole. A second task sizes the socket's send
// buffer from the measured round-trip time and rate.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/client/mux/Session.h"

namespace ravlin::client {

namespace asio = boost::asio;
using dial::error_code;
using dial::task;
using Clock = std::chrono::steady_clock;

// Round-trip and rate state of the send-buffer task.
struct BufferControl {
    struct RateSample {
        Clock::time_point at;
        double bytesPerSecond;
    };
    int size = 131072;
    Clock::duration minRTT{};
    Clock::duration previousMinRTT{};
    std::optional<Clock::time_point> windowStart;
    std::vector<RateSample> samples;

    void roundTrip(Clock::time_point now, Clock::duration rtt);
    void rate(Clock::time_point now, double bytesPerSecond) { samples.push_back({now, bytesPerSecond}); }
    // The new size and whether it changed.
    std::pair<int, bool> resize(Clock::time_point now);
};

class FrameScheduler : public mux::FrameSink, public std::enable_shared_from_this<FrameScheduler> {
public:
    // Creates the scheduler over the raw connection and starts its writer task.
    static std::shared_ptr<FrameScheduler> New(std::shared_ptr<dial::Conn> conn);

    // The multiplexer's output; never waits for the network. Bytes are queued at frame boundaries.
    error_code Write(std::string_view bytes) override;
    error_code WriteFrame(std::string frame) override;
    std::string frameBuffer(std::size_t size) override;
    // Stops taking frames and closes the raw connection once the waiting frames are written.
    void Close() override;
    // Serving a server-opened stream ended.
    void forget(std::uint32_t streamID);

    bool takeBacklog();
    std::pair<std::int64_t, bool> progress() const { return {written_, queued_ > 0}; }
    Clock::duration lastPingWait() const { return pingWait_; }
    // The send-buffer task; ping sends one ping and gives its round-trip time.
    task<> adaptSendBuffer(std::function<task<std::optional<Clock::duration>>()> ping);

    // The expected size of a response (head and body) from its first bytes, or -1.
    static std::int64_t responseSize(std::string_view payload);

    dial::Conn& conn() { return *conn_; }
    bool closed() const { return closed_; }
    // Waits until the writer task has ended (after Close, or a failed write).
    task<> finished();

    // Test hook: the queued frames in the order in which they leave.
    std::function<void(std::string_view frame)> onWrite;

private:
    struct Frame {
        std::string bytes;
        std::uint8_t type;
        std::uint16_t flags;
        std::uint32_t streamID;
        std::uint32_t length;
    };
    struct StreamFrames {
        std::deque<Frame> frames;
        std::int64_t sent = 0;
        std::int64_t size = -1;
        bool started = false;
        std::uint64_t since = 0;
        bool done = false;
        std::int64_t left() const { return size < 0 ? sent + 16384 : std::max<std::int64_t>(size - sent, 0); }
    };

    // A batch is one hand-over to the relay thread that writes it: large enough that a fast stream costs few per
    // MiB, small enough that a short response chosen meanwhile waits little.
    static constexpr std::size_t maxBatchFrames = 64, maxBatchBytes = 1024 * 1024;
    // Written frames' storage kept for the next ones: data frames only, enough for two whole batches, so that a
    // stream at full speed takes no fresh memory for its frames.
    static constexpr std::size_t minRecycled = 1024, maxRecycled = 64 * 1024 + mux::headerSize,
                                 maxSpare = 2 * maxBatchFrames;

    explicit FrameScheduler(std::shared_ptr<dial::Conn> conn);
    void queue(Frame frame);
    std::optional<Frame> next();
    task<> run();
    // Waits d or until the busy signal (when given); false when the scheduler closed.
    task<bool> sleep(Clock::duration d, bool untilBusy);

    std::shared_ptr<dial::Conn> conn_;
    std::string partial_;
    std::deque<Frame> urgent_;
    std::unordered_map<std::uint32_t, StreamFrames> streams_;
    std::uint64_t order_ = 0;
    error_code err_;
    bool closed_ = false;
    int queued_ = 0;
    std::int64_t written_ = 0;
    bool writing_ = false;
    bool backlog_ = false;
    bool busyPending_ = false;
    dial::Signal wake_;
    dial::Signal busy_;
    dial::Signal done_;
    dial::Signal ended_;
    std::unordered_map<std::uint32_t, Clock::time_point> pingQueued_;
    Clock::duration pingWait_{};
    std::vector<std::string> spare_;
};

// Writes bytes on a stream as data frames of at most 16,384 bytes, stopping at the first error.
task<> writeFrames(mux::Stream& stream, std::string_view bytes, error_code& ec);

}  // namespace ravlin::client
