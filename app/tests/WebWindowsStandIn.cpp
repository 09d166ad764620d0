// Stands in for the web windows' process: answers an open with "shown", returns every other message the
// application sends as {"type":"test.received"}, and on the test's word reports a window closed or sends a message
// of its own. Ends at the end of its standard input, as the real one does.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <unistd.h>

#include "platform/xpc/Frame.h"

namespace {

int serve() {
    for (;;) {
        const auto frame = platform::xpc::readFrame(STDIN_FILENO);
        if (!frame) return 0;
        const nlohmann::json message = nlohmann::json::parse(*frame, nullptr, false);
        if (!message.is_object()) return 3;
        const std::string type = message.value("type", "");
        nlohmann::json answer;
        if (type == "open") {
            answer = {{"type", "shown"}, {"window", message.value("window", "")}};
            if (!platform::xpc::writeFrame(STDIN_FILENO, answer.dump())) return 4;
            answer = {{"type", "test.received"}, {"message", message}};
        } else if (type == "test.close") {
            answer = {{"type", "closed"}, {"window", message.value("window", "")}};
        } else if (type == "test.send") {
            answer = message.at("message");
        } else if (type == "test.hang") {
            // Keeps running with its input closed: the application must end it.
            ::close(STDIN_FILENO);
            for (;;) ::pause();
        } else {
            answer = {{"type", "test.received"}, {"message", message}};
        }
        if (!platform::xpc::writeFrame(STDIN_FILENO, answer.dump())) return 4;
    }
}

}  // namespace

int main() {
    try {
        return serve();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "web_windows_standin: %s\n", error.what());
        return 5;
    }
}
