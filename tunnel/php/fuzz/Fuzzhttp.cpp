// The HTTP message, URI and local response-head parsers on arbitrary bytes: no crash, no unbounded work, and a
// parsed message written back parses again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/psr7/Message.h"
#include "tunnel/php/psr7/ReactResponse.h"

using namespace ravlin::psr7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto request = ParseRequest(text)) {
        (void)request->String();
        (void)request->WithHeader("X-Fuzz", {"1"});
    }
    if (auto response = ParseResponse(text)) {
        auto again = ParseResponse(response->String());
        if (!again) {
            std::fprintf(stderr, "written response does not parse: %s\n", again.error().text().c_str());
            std::abort();
        }
    }
    if (auto split = SplitReactResponse(text); split && split->found) {
        auto head = split->response->WithAddedHeader("Via", {"fuzz"});
        auto again = SplitReactResponse(head.String());
        if (!again || !again->found || !again->body.empty() || again->response->String() != head.String()) {
            std::fprintf(stderr, "written head does not read back\n");
            std::abort();
        }
    }
    (void)ParseURL(text);
    if (auto uri = NewURI(text)) {
        (void)uri->String();
        (void)uri->WithScheme("https");
    }
    (void)ValidIPv6(text);
    return 0;
}
