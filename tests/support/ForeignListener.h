#pragma once
// A listener of another account on a loopback port: the program foreign_listener, started under that uid (the
// caller is root), binds 127.0.0.1:port (or [::1]:port) and listens until it is let go, accepting nothing, or taking
// every connection and keeping what it is sent (and answering it, when asked to, as a web server would). Bound to
// every address, it holds 0.0.0.0:port (or [::]:port): every address of the machine, its LAN address among them.
#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace plix::testing {

class ForeignListener {
public:
    enum class Serving {
        none,  // connections wait in the queue, never accepted
        record,  // each is accepted and read to its end
        answer,  // each is accepted, and its first bytes are answered by a page "squatter", then it is closed
    };
    enum class Bound { loopback, everyAddress };
    // Returns once the port is held, or the program could not bind it (listening() tells).
    ForeignListener(uid_t uid, int port, int family = AF_INET, Serving serving = Serving::none,
                    Bound bound = Bound::loopback);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool listening() const { return listening_; }
    // Ends the program, and with it the listener; returns once it is gone, with what it was sent.
    std::string leave();

private:
    pid_t program_ = -1;
    int stop_ = -1;
    int output_ = -1;
    bool listening_ = false;
    std::string heard_;
};

}  // namespace plix::testing
