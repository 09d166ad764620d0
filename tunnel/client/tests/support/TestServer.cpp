/*
 * Runs the tunnel test server as a child process and talks to it in JSON lines: commands go to its
 * standard input, events come from its standard output. A reader thread collects the events in a
 * list under a mutex, and waitFor takes matching ones out. IoThread runs an io_context on its own
 * thread, where tests place client work. Small base64 and SHA-256 helpers complete the support
 * code.
 */
#include "tunnel/client/tests/support/TestServer.h"

#include "tunnel/client/ws/WebSocket.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace ravlin::testing {

TestServer::TestServer() {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these descriptors out of spawned programs; the copies that dup2 makes on 0
    // and 1 don't carry the flag and reach the child.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // A test that runs as another user hands over a copy that user can reach.
    const char* path =
        std::getenv("RAVLIN_TESTSERVER_COPY") ? std::getenv("RAVLIN_TESTSERVER_COPY") : RAVLIN_TESTSERVER;
    char* argv[] = {const_cast<char*>(path), nullptr};
    if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0)
        throw std::runtime_error(std::string("cannot start ") + path);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // With the parent's write end closed, the reader sees the end of the stream when the child is
    // gone.
    close(fromChild[1]);
    in_ = toChild[1];
    // The reader must run before the wait below, which needs its events. It gets the descriptor by
    // value and closes it itself.
    reader_ = std::thread([this, fd = fromChild[0]] { readEvents(fd); });
    json listening = waitEvent("listening");
    port_ = listening.value("port", 0);
    echoPort_ = listening.value("echo", 0);
}

TestServer::~TestServer() {
    // The child is ended and reaped first. That closes its end of the output pipe, which lets the
    // reader leave its loop and be joined.
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
}

void TestServer::readEvents(int fd) {
    // Holds an unfinished line between reads: a chunk ending in {"event": waits here until the
    // rest and its line feed arrive.
    std::string pending;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            // Parsing without exceptions lets lines that aren't JSON be skipped.
            auto event = json::parse(line, nullptr, false);
            if (event.is_discarded()) continue;
            std::lock_guard lock(mu_);
            events_.push_back(std::move(event));
            cv_.notify_all();
        }
    }
    close(fd);
    std::lock_guard lock(mu_);
    // Wakes waiting tests, so they fail at once rather than sit out their limit when the server
    // has gone.
    ended_ = true;
    cv_.notify_all();
}

void TestServer::command(const json& c) {
    std::string line = c.dump() + "\n";
    std::size_t at = 0;
    while (at < line.size()) {
        // A pipe may take only part of a long line, so the rest is written in further rounds.
        ssize_t n = write(in_, line.data() + at, line.size() - at);
        if (n <= 0) throw std::runtime_error("test server gone");
        at += static_cast<std::size_t>(n);
    }
}

void TestServer::upgradeMode(const std::string& mode) {
    command({{"cmd", "upgrade"}, {"mode", mode}});
    // Waiting for the confirmation means that a connection made after this call meets the new
    // mode.
    waitFor([&](const json& e) { return e.value("event", "") == "mode" && e.value("mode", "") == mode; });
}

// Takes the earliest match out of the list, so the same call made twice waits for a second event.
// Use has() to look without removing.
json TestServer::waitFor(const std::function<bool(const json&)>& match, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    // The deadline is fixed once, so unrelated events that wake the loop don't extend the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (match(*it)) {
                json e = std::move(*it);
                events_.erase(it);
                return e;
            }
        }
        if (ended_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // This marks the test as failed but doesn't stop it. The caller gets an empty object,
            // and value() calls on it return their defaults.
            ADD_FAILURE() << "no such event from the test server";
            return json::object();
        }
    }
}

bool TestServer::has(const std::function<bool(const json&)>& match) {
    std::lock_guard lock(mu_);
    for (const auto& e : events_)
        if (match(e)) return true;
    return false;
}

// A negative conn matches events of any connection, including those that carry no number.
json TestServer::waitEvent(const std::string& event, int conn) {
    return waitFor(
        [&](const json& e) { return e.value("event", "") == event && (conn < 0 || e.value("conn", -1) == conn); });
}

// The work guard keeps run() from returning while no handler is queued.
IoThread::IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {
    pthread_setname_np(thread_.native_handle(), "executor");
}

IoThread::~IoThread() { stop(); }

// May be called twice, as by a test and then the destructor. Handlers still queued are not run,
// and it must not be called on the executor thread, which can't join itself.
void IoThread::stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

// Blocks until f has run, which makes the captures by reference valid. Calling it on the executor
// thread would wait for itself forever.
void IoThread::sync(const std::function<void()>& f) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
        f();
        done.set_value();
    });
    done.get_future().get();
}

std::string base64Encode(std::string_view bytes) { return ws::base64(bytes); }

std::string base64Decode(std::string_view text) {
    // Four characters decode to three bytes, and EVP_DecodeBlock counts padding as zero bytes.
    // "aGk=" therefore yields 3, and one "=" brings the size down to 2 for "hi".
    std::string out(3 * (text.size() / 4) + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Invalid input gives an empty string, the same result as empty text.
    if (n < 0) return "";
    std::size_t size = static_cast<std::size_t>(n);
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high half of the byte comes first: 0xAB becomes "ab".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace ravlin::testing
