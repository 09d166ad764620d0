#include "tunnel/client/sharing/FrameScheduler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>
#include <cmath>

#include "tunnel/php/core/Strings.h"

namespace ravlin::client {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void BufferControl::roundTrip(Clock::time_point now, Clock::duration rtt) {
    if (windowStart && now - *windowStart < std::chrono::seconds(30)) {
        minRTT = std::min(minRTT, rtt);
        return;
    }
    previousMinRTT = minRTT;
    minRTT = rtt;
    windowStart = now;
}

std::pair<int, bool> BufferControl::resize(Clock::time_point now) {
    std::erase_if(samples, [&](const RateSample& s) { return now - s.at >= std::chrono::seconds(10); });
    double maxRate = 0;
    for (const auto& s : samples) maxRate = std::max(maxRate, s.bytesPerSecond);
    Clock::duration base =
        previousMinRTT > Clock::duration::zero() && previousMinRTT < minRTT ? previousMinRTT : minRTT;
    if (base <= Clock::duration::zero() || maxRate <= 0) return {size, false};
    double seconds = std::chrono::duration<double>(base).count();
    double raw = std::trunc(seconds * maxRate * 2.5);
    int target = raw <= 131072 ? 131072 : raw >= 4194304 ? 4194304 : static_cast<int>(raw);
    if (10.0 * std::abs(double(target) - double(size)) < double(size)) return {size, false};
    size = target;
    return {target, true};
}

FrameScheduler::FrameScheduler(std::shared_ptr<dial::Conn> conn)
    : conn_(std::move(conn)),
      wake_(conn_->executor()),
      busy_(conn_->executor()),
      done_(conn_->executor()),
      ended_(conn_->executor()) {}

std::shared_ptr<FrameScheduler> FrameScheduler::New(std::shared_ptr<dial::Conn> conn) {
    std::shared_ptr<FrameScheduler> s(new FrameScheduler(std::move(conn)));
    asio::co_spawn(
        s->conn_->executor(), [s]() -> task<> { co_await s->run(); }, asio::detached);
    return s;
}

error_code FrameScheduler::Write(std::string_view p) {
    if (err_) return err_;
    if (closed_) return asio::error::not_connected;
    auto frameLength = [](std::string_view b) -> std::size_t {
        auto h = mux::decodeHeader(reinterpret_cast<const unsigned char*>(b.data()));
        return h.type == mux::typeData ? mux::headerSize + h.length : mux::headerSize;
    };
    auto take = [&](std::string_view bytes) {
        auto h = mux::decodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
        queue(Frame{std::string(bytes), h.type, h.flags, h.streamID, h.length});
    };
    if (partial_.empty()) {
        // Whole frames need no staging.
        while (p.size() >= mux::headerSize) {
            std::size_t n = frameLength(p);
            if (p.size() < n) break;
            take(p.substr(0, n));
            p.remove_prefix(n);
        }
    }
    if (!p.empty()) {
        partial_.append(p);
        std::size_t at = 0;
        while (partial_.size() - at >= mux::headerSize) {
            std::string_view rest = std::string_view(partial_).substr(at);
            std::size_t n = frameLength(rest);
            if (rest.size() < n) break;
            take(rest.substr(0, n));
            at += n;
        }
        partial_.erase(0, at);
        if (partial_.empty()) std::string().swap(partial_);
    }
    wake_.notify();
    return {};
}

error_code FrameScheduler::WriteFrame(std::string frame) {
    if (!partial_.empty() || frame.size() < mux::headerSize) return Write(frame);
    auto h = mux::decodeHeader(reinterpret_cast<const unsigned char*>(frame.data()));
    std::size_t n = h.type == mux::typeData ? mux::headerSize + h.length : mux::headerSize;
    if (n != frame.size()) return Write(frame);
    if (err_) return err_;
    if (closed_) return asio::error::not_connected;
    queue(Frame{std::move(frame), h.type, h.flags, h.streamID, h.length});
    wake_.notify();
    return {};
}

void FrameScheduler::queue(Frame frame) {
    if (writing_) {
        backlog_ = true;
        if (!busyPending_) {
            busyPending_ = true;
            busy_.notify();
        }
    }
    if (frame.type == mux::typePing && (frame.flags & mux::flagSYN)) pingQueued_[frame.length] = Clock::now();
    ++queued_;
    if (frame.streamID == 0 || frame.streamID % 2 == 1) {
        urgent_.push_back(std::move(frame));
        return;
    }
    auto& s = streams_[frame.streamID];
    if (frame.type == mux::typeData && !s.started) {
        s.started = true;
        s.size = responseSize(std::string_view(frame.bytes).substr(mux::headerSize));
    }
    if (s.frames.empty()) s.since = ++order_;
    s.frames.push_back(std::move(frame));
}

std::optional<FrameScheduler::Frame> FrameScheduler::next() {
    if (!urgent_.empty()) {
        Frame f = std::move(urgent_.front());
        urgent_.pop_front();
        --queued_;
        return f;
    }
    StreamFrames* best = nullptr;
    std::uint32_t bestID = 0;
    for (auto& [id, s] : streams_) {
        if (s.frames.empty()) continue;
        if (!best || s.left() < best->left() || (s.left() == best->left() && s.since < best->since)) {
            best = &s;
            bestID = id;
        }
    }
    if (!best) return std::nullopt;
    Frame f = std::move(best->frames.front());
    best->frames.pop_front();
    --queued_;
    if (f.type == mux::typeData) best->sent += f.length;
    if (best->frames.empty() && (best->done || (f.flags & (mux::flagFIN | mux::flagRST)))) streams_.erase(bestID);
    return f;
}

task<> FrameScheduler::run() {
    auto self = shared_from_this();
    std::vector<Frame> batch;
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        std::optional<Frame> frame = next();
        while (!frame && !closed_) {
            co_await wake_.wait();
            frame = next();
        }
        if (!frame) break;
        // Frames leave whole and in the chosen order; those already waiting share one gathered write, so a busy
        // connection costs a system call per batch rather than per frame.
        batch.clear();
        buffers.clear();
        std::size_t bytes = 0;
        while (frame) {
            bytes += frame->bytes.size();
            batch.push_back(std::move(*frame));
            if (bytes >= maxBatchBytes || batch.size() >= maxBatchFrames) break;
            frame = next();
        }
        for (const auto& f : batch) buffers.emplace_back(f.bytes.data(), f.bytes.size());
        writing_ = true;
        error_code ec;
        co_await conn_->relayWrite(std::span<const asio::const_buffer>(buffers.data(), buffers.size()), ec);
        writing_ = false;
        written_ += static_cast<std::int64_t>(bytes);
        for (auto& f : batch) {
            if (onWrite) onWrite(f.bytes);
            if (f.type == mux::typePing && (f.flags & mux::flagSYN)) {
                auto it = pingQueued_.find(f.length);
                if (it != pingQueued_.end()) {
                    pingWait_ = Clock::now() - it->second;
                    pingQueued_.erase(it);
                }
            }
            // The storage of written data frames takes the next ones.
            if (f.bytes.capacity() >= minRecycled && f.bytes.capacity() <= maxRecycled && spare_.size() < maxSpare)
                spare_.push_back(std::move(f.bytes));
        }
        if (ec) {
            err_ = ec;
            conn_->close();
            break;
        }
    }
    // Close() leaves the connection open for the waiting frames; after them it goes.
    if (closed_) conn_->close();
    ended_.set();
}

std::string FrameScheduler::frameBuffer(std::size_t size) {
    if (size < minRecycled || spare_.empty()) return {};
    std::string b = std::move(spare_.back());
    spare_.pop_back();
    return b;
}

task<> FrameScheduler::finished() { co_await ended_.wait(); }

void FrameScheduler::Close() {
    if (closed_) return;
    closed_ = true;
    done_.set();
    wake_.notify();
    busy_.notify();
    // With nothing left to write the connection closes at once.
    if (!writing_ && queued_ == 0) conn_->close();
}

void FrameScheduler::forget(std::uint32_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    if (!it->second.frames.empty())
        it->second.done = true;
    else
        streams_.erase(it);
}

bool FrameScheduler::takeBacklog() {
    bool result = backlog_ || (writing_ && queued_ > 0);
    backlog_ = false;
    return result;
}

std::int64_t FrameScheduler::responseSize(std::string_view payload) {
    if (payload.size() <= 4 || !payload.starts_with("HTTP/")) return -1;
    auto h = payload.find("\r\n\r\n");
    if (h == std::string_view::npos) return -1;
    std::string_view head = payload.substr(0, h);
    auto eol = head.find("\r\n");
    if (eol == std::string_view::npos) return -1;
    head.remove_prefix(eol + 2);
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!equalsIgnoringCase(php::Trim(line.substr(0, colon), " \t"), "Content-Length")) continue;
        std::string_view value = php::Trim(line.substr(colon + 1), " \t");
        std::int64_t n = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.starts_with('+')) return -1;
        if (ec != std::errc() || ptr != value.data() + value.size() || n < 0) return -1;
        return static_cast<std::int64_t>(h) + 4 + n;
    }
    return -1;
}

task<bool> FrameScheduler::sleep(Clock::duration d, bool untilBusy) {
    // The timer, a backlog and a close all wake the same wait.
    auto self = shared_from_this();
    asio::steady_timer timer(conn_->executor(), d);
    auto fired = std::make_shared<bool>(false);
    timer.async_wait([self, fired](const error_code& ec) {
        if (ec) return;
        *fired = true;
        self->busy_.notify();
    });
    for (;;) {
        if (done_.isSet()) break;
        if (*fired) break;
        if (untilBusy && busyPending_) {
            busyPending_ = false;
            break;
        }
        co_await busy_.wait();
    }
    timer.cancel();
    co_return !done_.isSet();
}

task<> FrameScheduler::adaptSendBuffer(std::function<task<std::optional<Clock::duration>>()> ping) {
    auto self = shared_from_this();
    error_code ec;
    conn_->socket().local_endpoint(ec);
    if (ec || !conn_->socket().is_open()) co_return;
    auto setSize = [this](int n) {
        error_code ignored;
        conn_->socket().set_option(asio::socket_base::send_buffer_size(n), ignored);
    };
    BufferControl control;
    setSize(control.size);
    std::optional<Clock::time_point> busyUntil, previousTime;
    std::int64_t previousWritten = 0;
    bool previousPending = false;
    for (;;) {
        bool busy = busyUntil && Clock::now() < *busyUntil;
        Clock::duration wait =
            busy ? Clock::duration(std::chrono::milliseconds(100)) : Clock::duration(std::chrono::seconds(10));
        if (!co_await sleep(wait, !busy)) co_return;
        if (auto rtt = co_await ping()) {
            Clock::duration w = lastPingWait();
            if (*rtt - w > Clock::duration::zero()) control.roundTrip(Clock::now(), *rtt - w);
        }
        if (closed_) co_return;
        Clock::time_point now = Clock::now();
        auto [written, pending] = progress();
        if (pending && previousPending && previousTime) {
            double secs = std::chrono::duration<double>(now - *previousTime).count();
            if (secs > 0) control.rate(now, double(written - previousWritten) / secs);
        }
        if (takeBacklog() || pending) busyUntil = now + std::chrono::seconds(1);
        auto [size, changed] = control.resize(now);
        if (changed) setSize(size);
        previousTime = now;
        previousWritten = written;
        previousPending = pending;
    }
}

task<> writeFrames(mux::Stream& stream, std::string_view bytes, error_code& ec) {
    ec = {};
    while (!bytes.empty()) {
        std::size_t n = std::min<std::size_t>(bytes.size(), 16384);
        co_await stream.write(bytes.substr(0, n), ec);
        if (ec) co_return;
        bytes.remove_prefix(n);
    }
}

}  // namespace ravlin::client
