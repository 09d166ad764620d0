#pragma once
// A real session of a real orchestrator whose sidecar messages and delays are recorded, with sockets that record
// their frames.
#include <gtest/gtest.h>

#include <QDir>

#include <memory>
#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/TessikConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/session/DevtoolsSession.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace plix::sessiontest {

using plix::sidecartest::waitFor;
using Json = platform::json::Value;

// Member order carries no meaning in what is compared.
inline nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }
inline std::vector<nlohmann::json> unordered(const QList<Json>& values) {
    std::vector<nlohmann::json> out;
    for (const Json& value : values) out.push_back(unordered(value));
    return out;
}

class RecordingSocket : public platform::http::WebSocketSession {
public:
    QList<Json> received;
    bool failing = false, closed = false;
    void sendText(std::string text) override { received.append(Json::parse(text)); }
    std::expected<void, std::error_code> writeText(std::string text) override {
        if (failing) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        sendText(std::move(text));
        return {};
    }
    void close() override { closed = true; }
    bool isOpen() const override { return !closed; }
    const platform::http::Request& request() const override { return request_; }
    QStringList types() const {
        QStringList out;
        for (const Json& m : received) out.append(QString::fromStdString(m.value("type", "")));
        return out;
    }
    platform::http::Request request_;
};

// Runs on the host's queue, turning the main loop meanwhile (the session hops to it for some state).
inline void runOnQueue(DevtoolsOrchestrator& host, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    host.queue().async([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
}

// A value read on the host's queue.
template <typename T>
T readOnQueue(DevtoolsOrchestrator& host, const std::function<T()>& reader) {
    T value{};
    runOnQueue(host, [&] { value = reader(); });
    return value;
}

class RecordedSession : public ::testing::Test {
protected:
    void SetUp() override {
        setDevtoolsSwitchCacheForTesting(false);
        DevtoolsOrchestrator::Options options;
        options.port = plix::testing::freeLoopbackPort();
        link_->fixture = this;
        options.after = [link = link_](std::chrono::milliseconds delay, std::function<void()> work) {
            const std::lock_guard lock(link->mutex);
            if (link->fixture) link->fixture->delayed.append({delay, std::move(work)});
        };
        options.sendToSidecar = [link = link_](const Json& message) {
            const std::lock_guard lock(link->mutex);
            if (!link->fixture) return false;
            link->fixture->toSidecar.append(message);
            return link->fixture->sidecarUp;
        };
        options.makeSession = makeDevtoolsSession;
        configure(options);
        host = DevtoolsOrchestrator::create(std::move(options));
        onQueue([&] { session = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("shop")); });
        ASSERT_TRUE(session);
    }
    // What a fixture adds to the host's options.
    virtual void configure(DevtoolsOrchestrator::Options&) {}
    void TearDown() override {
        onQueue([&] { session.reset(); });
        // The session stays with the host, and its file watcher goes on scheduling refreshes.
        {
            const std::lock_guard lock(link_->mutex);
            link_->fixture = nullptr;
        }
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        new std::shared_ptr<DevtoolsOrchestrator>(std::move(host));
    }
    void onQueue(const std::function<void()>& work) { runOnQueue(*host, work); }
    template <typename T>
    T read(const std::function<T()>& reader) {
        return readOnQueue<T>(*host, reader);
    }
    // power: what the socket's token was minted for; the tests' own sockets are the Studio window's by default.
    std::shared_ptr<RecordingSocket> attach(StudioPower power = StudioPower::window) {
        auto socket = std::make_shared<RecordingSocket>();
        onQueue([&] {
            session->subscribers.append(socket);
            if (power == StudioPower::window) session->poweredBrowsers.insert(socket.get());
        });
        return socket;
    }
    void dispatch(const Json& message, const std::shared_ptr<RecordingSocket>& socket) {
        onQueue([&] { session->handleBrowserMessage(message, socket); });
    }
    // A parked folder of the site tool's configuration holding a folder for each name; the parked folder.
    static QString parkSites(const QStringList& names) {
        const QString parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
        for (const QString& name : names) QDir().mkpath(parked + "/" + name);
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked};
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        return parked;
    }
    QStringList sidecarTypes() const {
        QStringList out;
        for (const Json& m : toSidecar) out.append(QString::fromStdString(m.value("type", "")));
        return out;
    }

    std::shared_ptr<DevtoolsOrchestrator> host;
    std::shared_ptr<DevtoolsSession> session;
    QList<Json> toSidecar;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    bool sidecarUp = true;

private:
    // The host outlives the fixture (see TearDown); its callbacks reach the fixture only while it exists.
    struct FixtureLink {
        std::mutex mutex;
        RecordedSession* fixture = nullptr;
    };
    std::shared_ptr<FixtureLink> link_ = std::make_shared<FixtureLink>();
};

}  // namespace plix::sessiontest
