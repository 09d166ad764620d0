#pragma once
// A loopback stand-in for the Node.js distribution mirror: serves the files of one folder over HTTP/1.0 on a port
// chosen by the system, one request per connection, on a thread of its own (the code under test blocks its caller).
// While a file "<name>.hold" lies beside a requested file, the answer waits: a download that never ends.
#include <atomic>
#include <string>
#include <thread>

namespace plix::testing {

class FakeNodeMirror {
public:
    explicit FakeNodeMirror(std::string root);
    ~FakeNodeMirror();

    // "http://127.0.0.1:<port>/dist"
    std::string url() const;
    const std::string& root() const { return root_; }
    int requests() const { return requests_.load(); }

    // Publishes a release whose archive holds a node that prints its version and npm's package.json, with the
    // folder's SHASUMS256.txt; gives the archive's path below the root.
    std::string publish(const std::string& version, const std::string& npmVersion) const;

private:
    void serve();

    std::string root_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace plix::testing
