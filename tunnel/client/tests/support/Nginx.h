#pragma once
// A real nginx serving a folder on a loopback port chosen at run time, for the forwarding tests.
#include <string>

namespace ravlin::testing {

class Nginx {
public:
    // Starts nginx with the server block's extra lines; the folder is the document root.
    Nginx(const std::string& root, const std::string& locations);
    ~Nginx();
    int port() const { return port_; }
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }
    std::string errorLog() const;

private:
    std::string dir_;
    int port_ = 0;
    int pid_ = -1;
};

// A loopback port that was free a moment ago.
int freePort();
// Whether something accepts TCP connections on the loopback port.
bool accepts(int port);

}  // namespace ravlin::testing
