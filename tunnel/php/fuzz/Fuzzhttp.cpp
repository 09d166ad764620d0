// The HTTP message, URI, local response-head and header-block parsers on arbitrary bytes: no crash, no unbounded work, and a
// parsed message written back parses again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/laminas/Headers.h"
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
        // Joining values can leave trailing spaces that the next read trims, so the text is stable from the
        // second trip on.
        std::string first = head.String();
        auto again = SplitReactResponse(first);
        std::string second = again && again->found ? again->response->String() : std::string();
        auto third = SplitReactResponse(second);
        if (!third || !third->found || !third->body.empty() || third->response->String() != second) {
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
    if (auto headers = ravlin::laminas::headersFromString(text)) {
        (void)headers->Get("Content-Length");
        (void)headers->Get("WWW-Authenticate");
        (void)headers->String();
    }
    return 0;
}
