#include "tunnel/client/mux/Session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace ravlin::mux {

namespace {

class Category : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "yamux"; }
    std::string message(int e) const override {
        switch (static_cast<Errc>(e)) {
        case Errc::sessionShutdown: return "session shutdown";
        case Errc::streamReset: return "stream reset";
        case Errc::streamClosed: return "stream closed";
        case Errc::remoteGoAway: return "remote end is not accepting connections";
        case Errc::protocolError: return "protocol error";
        case Errc::windowExceeded: return "recv window exceeded";
        case Errc::timeout: return "i/o deadline reached";
        }
        return "unknown yamux error";
    }
};

task<> readFull(dial::Reader& in, unsigned char* out, std::size_t size, error_code& ec) {
    std::size_t got = 0;
    while (got < size) {
        std::size_t n = co_await in.readSome(asio::buffer(out + got, size - got), ec);
        got += n;
        if (ec) {
            if (ec == asio::error::eof && got > 0) ec = asio::error::connection_reset;
            co_return;
        }
    }
}

}  // namespace

const boost::system::error_category& category() {
    static Category c;
    return c;
}

error_code make_error_code(Errc e) { return {static_cast<int>(e), category()}; }

FrameHeader decodeHeader(const unsigned char* b) {
    FrameHeader h;
    h.version = b[0];
    h.type = b[1];
    h.flags = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
    h.streamID = std::uint32_t(b[4]) << 24 | std::uint32_t(b[5]) << 16 | std::uint32_t(b[6]) << 8 | b[7];
    h.length = std::uint32_t(b[8]) << 24 | std::uint32_t(b[9]) << 16 | std::uint32_t(b[10]) << 8 | b[11];
    return h;
}

void encodeHeader(unsigned char* o, const FrameHeader& h) {
    o[0] = h.version;
    o[1] = h.type;
    o[2] = static_cast<unsigned char>(h.flags >> 8);
    o[3] = static_cast<unsigned char>(h.flags);
    for (int i = 0; i < 4; ++i) {
        o[4 + i] = static_cast<unsigned char>(h.streamID >> (24 - 8 * i));
        o[8 + i] = static_cast<unsigned char>(h.length >> (24 - 8 * i));
    }
}

std::string encodeFrame(const FrameHeader& h, std::string_view payload) {
    std::string frame;
    encodeFrame(frame, h, payload);
    return frame;
}

void encodeFrame(std::string& out, const FrameHeader& h, std::string_view payload) {
    unsigned char header[headerSize];
    encodeHeader(header, h);
    // Appended rather than sized first, so the payload's bytes are written once.
    out.clear();
    out.reserve(headerSize + payload.size());
    out.append(reinterpret_cast<const char*>(header), headerSize);
    out.append(payload);
}

struct Session::PingWait {
    explicit PingWait(const asio::any_io_executor& ex) : done(ex) {}
    dial::Signal done;
    bool acked = false;
};

// ---- Stream ----

Stream::Stream(std::shared_ptr<Session> session, std::uint32_t id, bool opened)
    : session_(session),
      id_(id),
      state_(opened ? State::init : State::synReceived),
      readable_(session->ex_),
      writable_(session->ex_) {}

void Stream::wake() {
    readable_.notify();
    writable_.notify();
}

void Stream::finish() {
    if (timer_) timer_->cancel();
    wake();
    if (auto s = session_.lock()) s->removeStream(id_);
}

std::uint16_t Stream::sendFlags() {
    if (state_ == State::init) {
        state_ = State::synSent;
        return flagSYN;
    }
    if (state_ == State::synReceived) {
        state_ = State::established;
        return flagACK;
    }
    return 0;
}

void Stream::sendWindowUpdate() {
    auto s = session_.lock();
    if (!s || s->closed_) return;
    std::uint32_t buffered = static_cast<std::uint32_t>(recv_.size() - recvStart_);
    std::uint32_t delta = (initialWindow - buffered) - recvWindow_;
    std::uint16_t flags = sendFlags();
    if (delta < initialWindow / 2 && flags == 0) return;
    recvWindow_ += delta;
    s->send({0, typeWindowUpdate, flags, id_, delta});
}

void Stream::processFlags(std::uint16_t flags) {
    if (flags & flagACK) {
        if (state_ == State::synSent) state_ = State::established;
    }
    if (flags & flagFIN) {
        switch (state_) {
        case State::synSent:
        case State::synReceived:
        case State::established: state_ = State::remoteClose; break;
        case State::localClose:
            state_ = State::closed;
            finish();
            break;
        default: break;
        }
        readable_.notify();
    }
    if (flags & flagRST) {
        state_ = State::reset;
        finish();
    }
}

void Stream::receive(const FrameHeader& h, std::string_view payload, error_code& ec) {
    if (h.type == typeData && payload.size() > recvWindow_) {
        ec = Errc::windowExceeded;
        return;
    }
    if (h.type == typeData && !payload.empty()) {
        if (recvStart_ > 0 && recvStart_ == recv_.size()) {
            recv_.clear();
            recvStart_ = 0;
        }
        recv_.append(payload);
        recvWindow_ -= static_cast<std::uint32_t>(payload.size());
        readable_.notify();
    }
    processFlags(h.flags);
    if (h.type == typeWindowUpdate && h.length > 0) {
        sendWindow_ += h.length;
        writable_.notify();
    }
}

task<std::size_t> Stream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    for (;;) {
        if (recvStart_ < recv_.size()) {
            std::size_t n = std::min(buffer.size(), recv_.size() - recvStart_);
            std::memcpy(buffer.data(), recv_.data() + recvStart_, n);
            recvStart_ += n;
            if (recvStart_ == recv_.size()) {
                recv_.clear();
                recvStart_ = 0;
            } else if (recvStart_ > (1u << 20) && recvStart_ * 2 > recv_.size()) {
                recv_.erase(0, recvStart_);
                recvStart_ = 0;
            }
            sendWindowUpdate();
            co_return n;
        }
        if (state_ == State::reset) {
            ec = Errc::streamReset;
            co_return 0;
        }
        if (state_ == State::remoteClose || state_ == State::closed) {
            ec = asio::error::eof;
            co_return 0;
        }
        auto s = session_.lock();
        if (!s || s->closed_) {
            ec = Errc::sessionShutdown;
            co_return 0;
        }
        s.reset();
        co_await readable_.wait();
    }
}

task<> Stream::write(std::string_view bytes, error_code& ec) {
    ec = {};
    while (!bytes.empty()) {
        auto s = session_.lock();
        if (state_ == State::reset) {
            ec = Errc::streamReset;
            co_return;
        }
        if (state_ == State::localClose || state_ == State::closed) {
            ec = Errc::streamClosed;
            co_return;
        }
        if (!s || s->closed_) {
            ec = Errc::sessionShutdown;
            co_return;
        }
        if (sendWindow_ == 0) {
            s.reset();
            co_await writable_.wait();
            continue;
        }
        std::size_t n = std::min<std::size_t>(sendWindow_, bytes.size());
        std::uint16_t flags = sendFlags();
        s->send({0, typeData, flags, id_, static_cast<std::uint32_t>(n)}, bytes.substr(0, n));
        sendWindow_ -= static_cast<std::uint32_t>(n);
        bytes.remove_prefix(n);
    }
}

void Stream::Close() {
    auto s = session_.lock();
    switch (state_) {
    case State::init:
    case State::synSent:
    case State::synReceived:
    case State::established: {
        state_ = State::localClose;
        std::uint16_t flags = sendFlags() | flagFIN;
        if (s) s->send({0, typeWindowUpdate, flags, id_, 0});
        if (s && !s->closed_) {
            // A peer that never ends its side does not keep the stream for ever.
            timer_.emplace(s->ex_, s->config_.streamCloseTimeout);
            std::weak_ptr<Stream> weak = weak_from_this();
            timer_->async_wait([weak](const error_code& e) {
                auto self = weak.lock();
                if (e || !self || self->state_ != State::localClose) return;
                self->Reset();
            });
        }
        break;
    }
    case State::remoteClose: {
        state_ = State::closed;
        std::uint16_t flags = sendFlags() | flagFIN;
        if (s) s->send({0, typeWindowUpdate, flags, id_, 0});
        finish();
        break;
    }
    default: break;
    }
    writable_.notify();
}

void Stream::Reset() {
    if (state_ == State::reset || state_ == State::closed) return;
    state_ = State::reset;
    if (auto s = session_.lock()) s->send({0, typeWindowUpdate, flagRST, id_, 0});
    finish();
}

// ---- Session ----

Session::Session(asio::any_io_executor ex, std::shared_ptr<dial::Reader> in, std::shared_ptr<FrameSink> out,
                 Config config)
    : ex_(ex), in_(std::move(in)), out_(std::move(out)), config_(config), acceptable_(ex) {}

Session::~Session() = default;

std::shared_ptr<Session> Session::Client(asio::any_io_executor ex, std::shared_ptr<dial::Reader> in,
                                         std::shared_ptr<FrameSink> out, Config config) {
    std::shared_ptr<Session> s(new Session(ex, std::move(in), std::move(out), config));
    asio::co_spawn(
        ex, [s]() -> task<> { co_await s->recvLoop(); }, asio::detached);
    if (config.keepAlive)
        asio::co_spawn(
            ex, [s]() -> task<> { co_await s->keepAlive(); }, asio::detached);
    return s;
}

void Session::send(const FrameHeader& h, std::string_view payload) {
    if (closed_) return;
    std::string frame = out_->frameBuffer(headerSize + payload.size());
    encodeFrame(frame, h, payload);
    if (auto ec = out_->WriteFrame(std::move(frame))) fail(ec);
}

void Session::removeStream(std::uint32_t id) { streams_.erase(id); }

void Session::fail(error_code why) {
    if (closed_) return;
    closed_ = true;
    closeReason_ = why;
    out_->Close();
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) {
        if (stream->timer_) stream->timer_->cancel();
        stream->wake();
    }
    if (keepAliveTimer_) keepAliveTimer_->cancel();
    acceptable_.notify();
    for (auto& [id, ping] : pings_) ping->done.notify();
    if (auto f = std::move(onClose_)) f(why);
}

void Session::Close() { fail({}); }

void Session::GoAway() {
    localGoAway_ = true;
    send({0, typeGoAway, 0, 0, goAwayNormal});
}

task<> Session::recvLoop() {
    unsigned char raw[headerSize];
    std::string payload;
    while (!closed_) {
        error_code ec;
        co_await readFull(*in_, raw, headerSize, ec);
        if (ec) {
            fail(ec);
            co_return;
        }
        FrameHeader h = decodeHeader(raw);
        if (h.version != 0 || h.type > typeGoAway) {
            send({0, typeGoAway, 0, 0, goAwayProtocolError});
            fail(Errc::protocolError);
            co_return;
        }
        payload.clear();
        if (h.type == typeData && h.length > 0) {
            // No data frame may exceed the window the peer was given.
            if (h.length > initialWindow) {
                send({0, typeGoAway, 0, 0, goAwayProtocolError});
                fail(Errc::windowExceeded);
                co_return;
            }
            payload.resize(h.length);
            co_await readFull(*in_, reinterpret_cast<unsigned char*>(payload.data()), h.length, ec);
            if (ec) {
                fail(ec);
                co_return;
            }
        }
        handle(h, payload, ec);
        if (ec) {
            send({0, typeGoAway, 0, 0, goAwayProtocolError});
            fail(ec);
            co_return;
        }
    }
}

void Session::incoming(std::uint32_t id, error_code& ec) {
    // The server opens even IDs; an odd or zero ID, or one in use, is a protocol error.
    if (id == 0 || id % 2 == 1 || streams_.contains(id)) {
        ec = Errc::protocolError;
        return;
    }
    if (localGoAway_ || backlog_.size() >= config_.acceptBacklog) {
        send({0, typeWindowUpdate, flagRST, id, 0});
        return;
    }
    auto stream = std::make_shared<Stream>(shared_from_this(), id, false);
    streams_.emplace(id, stream);
    backlog_.push_back(stream);
    acceptable_.notify();
}

void Session::handle(const FrameHeader& h, std::string_view payload, error_code& ec) {
    switch (h.type) {
    case typeData:
    case typeWindowUpdate: {
        if (h.flags & flagSYN) {
            incoming(h.streamID, ec);
            if (ec) return;
        }
        auto it = streams_.find(h.streamID);
        if (it == streams_.end()) return;  // a stream we already forgot: its frames are dropped
        auto stream = it->second;
        stream->receive(h, payload, ec);
        return;
    }
    case typePing:
        if (h.flags & flagSYN) {
            send({0, typePing, flagACK, 0, h.length});
        } else if (h.flags & flagACK) {
            auto it = pings_.find(h.length);
            if (it != pings_.end()) {
                it->second->acked = true;
                it->second->done.set();
            }
        }
        return;
    case typeGoAway:
        if (h.length == goAwayNormal) {
            remoteGoAway_ = true;
        } else {
            ec = Errc::remoteGoAway;
        }
        return;
    }
}

task<std::shared_ptr<Stream>> Session::Open(error_code& ec) {
    ec = {};
    if (closed_) {
        ec = Errc::sessionShutdown;
        co_return nullptr;
    }
    if (remoteGoAway_) {
        ec = Errc::remoteGoAway;
        co_return nullptr;
    }
    std::uint32_t id = nextID_;
    nextID_ += 2;
    auto stream = std::make_shared<Stream>(shared_from_this(), id, true);
    streams_.emplace(id, stream);
    stream->sendWindowUpdate();
    // A peer that never acknowledges the stream ends the session.
    stream->timer_.emplace(ex_, config_.streamOpenTimeout);
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Stream> weakStream = stream;
    stream->timer_->async_wait([weak, weakStream](const error_code& e) {
        auto s = weak.lock();
        auto st = weakStream.lock();
        if (e || !s || !st || st->state_ != Stream::State::synSent) return;
        s->fail(Errc::timeout);
    });
    co_return stream;
}

task<std::shared_ptr<Stream>> Session::Accept(error_code& ec) {
    ec = {};
    for (;;) {
        if (!backlog_.empty()) {
            auto stream = backlog_.front();
            backlog_.pop_front();
            stream->sendWindowUpdate();
            co_return stream;
        }
        if (closed_) {
            ec = Errc::sessionShutdown;
            co_return nullptr;
        }
        co_await acceptable_.wait();
    }
}

task<std::optional<std::chrono::steady_clock::duration>> Session::Ping() {
    if (closed_) co_return std::nullopt;
    std::uint32_t id = nextPing_++;
    auto wait = std::make_shared<PingWait>(ex_);
    pings_[id] = wait;
    auto start = std::chrono::steady_clock::now();
    send({0, typePing, flagSYN, 0, id});
    co_await wait->done.waitFor(config_.connectionWriteTimeout);
    pings_.erase(id);
    if (!wait->acked) co_return std::nullopt;
    co_return std::chrono::steady_clock::now() - start;
}

task<> Session::keepAlive() {
    keepAliveTimer_.emplace(ex_);
    while (!closed_) {
        keepAliveTimer_->expires_after(config_.keepAliveInterval);
        error_code ec;
        co_await keepAliveTimer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (closed_) co_return;
        auto rtt = co_await Ping();
        if (!rtt && !closed_) fail(Errc::timeout);
    }
}

}  // namespace ravlin::mux
