// A client of the helper for its tests: sends one command on the "process" route and prints the outcome.
// Usage: probe <socket> <command>
#include <cstdio>

#include "helper/messages/HelperRoutes.h"
#include "platform/xpc/XpcClient.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <socket> <command>\n", argv[0]);
        return 64;
    }
    platform::xpc::XpcClient client(platform::xpc::ClientOptions{argv[1], 0, 30000});
    auto reply = client.send(plix::helper::processRoute,
                             plix::helper::AllowedCommandMessage::standard({QString::fromUtf8(argv[2]), {}, {}}));
    if (!reply) {
        std::printf("error %s\n", platform::xpc::kindName(reply.error().kind).c_str());
        return 2;
    }
    std::printf("status %d\n", reply->terminationStatus);
    return 0;
}
