// The proxy text and no-proxy readers on arbitrary bytes (first line: a proxy text; the rest: a no-proxy list): no
// crash, an accepted proxy has a known scheme and a real port, and every rule read is well formed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/commands/ProxyRules.h"

using namespace ravlin::commands;

namespace {

// Aborting is what makes the fuzzer record the input as a crash. The precision bounds the print
// because the view has no terminator, though output still stops at a zero byte.
void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string proxyText(input.substr(0, newline));
    // Without a newline the whole input is the proxy text and the no-proxy list is empty.
    std::string_view list = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    // Three outcomes are told apart: an error, which is fine for arbitrary bytes, success holding
    // a proxy, and success holding nothing, which only an empty text may give.
    if (auto proxy = proxyURL(proxyText); proxy && *proxy) {
        const std::string& scheme = (*proxy)->scheme;
        if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
            scheme != "socks5h")
            fail("unknown scheme accepted", input);
        if ((*proxy)->port < 0 || (*proxy)->port > 65535) fail("port out of range", input);
        (void)(*proxy)->String();
    } else if (proxy && proxyText.empty() == false) {
        fail("a non-empty text gave no proxy", input);
    }

    auto rules = splitNoProxy(list);
    for (const auto& rule : rules) {
        if (rule.empty()) fail("empty piece", input);
        noProxyRule parsed = parseNoProxyRule(rule);
        if (!parsed.valid) continue;
        // The limit follows the address width: 4 bytes allow a prefix up to 32, 16 bytes up to
        // 128.
        if (parsed.kind == noProxyRule::Kind::cidr && parsed.prefix > static_cast<int>(8 * parsed.value.size()))
            fail("prefix longer than the address", input);
        if ((parsed.kind == noProxyRule::Kind::ip || parsed.kind == noProxyRule::Kind::cidr) &&
            parsed.value.size() != 4 && parsed.value.size() != 16)
            fail("address of odd length", input);
        if (parsed.kind == noProxyRule::Kind::domain)
            for (char c : parsed.value)
                if ((c >= 'A' && c <= 'Z') || c == ':') fail("domain rule not lower case or with a colon", input);
        // Unlike the proxy's own port, a rule's port may be -1.
        if (parsed.port < -1 || parsed.port > 65535) fail("rule port out of range", input);
    }
    // The three hosts are a name, a bracketed IPv6 address and an IPv4 address, so each kind of
    // rule has a host of its own form to meet.
    for (const char* uri : {"http://example.test/", "https://[::1]:8443/", "http://10.1.2.3:80/"})
        (void)uriInNoProxy(ravlin::psr7::NewURI(uri).value(), rules);
    // The list read as the client's own NO_PROXY, commas only, with rules whole.
    std::vector<std::string> whole;
    std::size_t from = 0;
    // The bound includes list.size() so that a trailing comma still yields a last empty piece:
    // "a,,b," gives "a", "", "b" and "". Empty pieces, which the loop over splitNoProxy's rules
    // rejects, do reach uriInNoProxy here.
    while (from <= list.size()) {
        auto comma = list.find(',', from);
        whole.emplace_back(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    (void)uriInNoProxy(ravlin::psr7::NewURI("http://example.test:8080/").value(), whole);
    return 0;
}
