#include <gtest/gtest.h>

#include "tunnel/php/laminas/Hostname.h"
#include "tunnel/php/laminas/Uri.h"

using namespace ravlin::laminas;

namespace {

std::string text(const std::expected<URI, Error>& uri) {
    if (!uri) return "error " + uri.error().text();
    auto s = uri->String();
    return s ? *s : "error " + s.error().text();
}

}  // namespace

TEST(URI, PartsAndTextForm) {
    auto uri = newURI(uriClass::http, "http://HostA:8080/a b?x=1#f");
    ASSERT_TRUE(uri);
    EXPECT_EQ(*uri->Scheme(), "http");
    EXPECT_EQ(*uri->Host(), "hosta");
    EXPECT_EQ(*uri->port, 8080);
    EXPECT_EQ(*uri->path, "/a b");
    EXPECT_EQ(*uri->query, "x=1");
    EXPECT_EQ(*uri->fragment, "f");
    EXPECT_EQ(text(uri), "http://hosta:8080/a%20b?x=1#f");

    EXPECT_EQ(text(newURI(uriClass::http, "http://host")), "http://host/");
    EXPECT_EQ(text(uriFactory("http://host")), "http://host");
    EXPECT_EQ(text(uriFactory("HTTP://host/")), "HTTP://host/");
    EXPECT_EQ(text(uriFactory("ftp://host/")),
              "error Laminas\\Uri\\Exception\\InvalidArgumentException: no class registered for scheme \"ftp\"");
    EXPECT_EQ(text(newURI(uriClass::http, "/p/%41/%zz/\xc3\xa9")), "/p/%41/%25zz/%C3%A9");
    EXPECT_EQ(
        text(uriFactory("mailto:")),
        "error Laminas\\Uri\\Exception\\InvalidUriException: URI is not valid and cannot be converted into a string");
    EXPECT_EQ(
        text(newURI(uriClass::http, "http://user@/x")),
        "error Laminas\\Uri\\Exception\\InvalidUriException: URI is not valid and cannot be converted into a string");
    EXPECT_EQ(text(uriFactory("mailto:someone@example.com")), "mailto:someone@example.com");
    EXPECT_EQ(text(newURI(uriClass::http, "http://x/")), "http://x/");
}

TEST(URI, PortsAndHosts) {
    for (const char* s : {"http://host:0/", "http://host:/"}) {
        auto uri = newURI(uriClass::http, s);
        ASSERT_TRUE(uri) << s;
        EXPECT_FALSE(uri->port) << s;
        EXPECT_EQ(*uri->Host(), "host") << s;
    }
    auto six = newURI(uriClass::http, "http://host:123456/");
    ASSERT_TRUE(six);
    EXPECT_EQ(*six->Host(), "host:123456");
    auto v6 = newURI(uriClass::http, "http://[::1]:8080/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(*v6->Host(), "[::1]");
    EXPECT_EQ(*v6->port, 8080);
    EXPECT_TRUE(newURI(uriClass::generic, "//[vA.x]/"));
    auto future = newURI(uriClass::http, "http://[vA.x]/");
    ASSERT_FALSE(future);
    EXPECT_EQ(future.error().text(),
              "Laminas\\Uri\\Exception\\InvalidUriPartException: Host \"[vA.x]\" is not valid or is not accepted by "
              "Laminas\\Uri\\Http");
    auto scheme = newURI(uriClass::http, "ftp://x/");
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error().Message, "Scheme \"ftp\" is not valid or is not accepted by Laminas\\Uri\\Http");

    EXPECT_TRUE(validateIPv4("192.168.000.001"));
    EXPECT_TRUE(validateIPv4("11000000.10101000.00000001.00000001"));
    EXPECT_FALSE(validateIPv4("01.2.3.4"));
    EXPECT_FALSE(validateIPv4("1.2.3"));
    EXPECT_TRUE(validateHost("01.2.3.4", 27));  // as a registered name
    EXPECT_TRUE(validateIPv6("::"));
    EXPECT_TRUE(validateIPv6("fe80::1:2"));
    EXPECT_TRUE(validateIPv6("::ffff:192.168.0.1"));
    EXPECT_TRUE(validateIPv6("1:2:3:4:5:6:7:8"));
    EXPECT_FALSE(validateIPv6("1:2:3:4:5:6:7:8:9"));
    EXPECT_FALSE(validateIPv6("1::2::3"));
    EXPECT_FALSE(isValidRegName("a b"));
    EXPECT_TRUE(isValidRegName("a%20b"));
}

TEST(Hostname, DnsAndLocalNames) {
    struct Case {
        const char* host;
        bool allowLocal, valid;
    };
    const Case cases[] = {
        {"example.com", false, true},
        {"xn--a_b.de", true, false},  // not punycode: no local-name fallback
        {"localhost", true, true},
        {"a..b", true, false},
        {"host.", true, true},
        {"host..", true, false},
        {"-abc.com", false, false},
        {"-abc.com", true, true},
        {"ab--cd.com", false, false},
        {"ab--cd.com", true, true},
        {"a_b.example.com", false, true},
        {"a_b.com", false, false},
        {"example.test", false, false},
        {"example.test", true, true},
        {"192.168.1.1", true, false},
        {"::1", true, false},
        // The per-domain tables of internationalised characters are not carried, so a label that is not ASCII
        // (written in UTF-8 or as punycode) never passes, unlike with the PHP validator's tables.
        {"m\xc3\xbcnchen.de", true, false},
        {"xn--mnchen-3ya.de", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostnameValid(c.host, c.allowLocal), c.valid) << c.host << " " << c.allowLocal;

    EXPECT_EQ(encodePunycode("m\xc3\xbcnchen"), "mnchen-3ya");
    EXPECT_EQ(decodePunycode("mnchen-3ya"), "m\xc3\xbcnchen");
    EXPECT_EQ(idnToASCII("M\xc3\x9cNCHEN.de"), "xn--mnchen-3ya.de");
    EXPECT_EQ(encodePunycode("\xe4\xbe\x8b\xe3\x81\x88"), "r8jz45g");
    EXPECT_FALSE(decodePunycode("a_b"));
    EXPECT_EQ(graphemes("e\xcc\x81x").size(), 2u);
}

TEST(Hostname, EmailAddresses) {
    EXPECT_TRUE(validEmailAddress("someone@example.com"));
    EXPECT_TRUE(validEmailAddress("\"a b\"@example.com"));
    EXPECT_FALSE(validEmailAddress("a..b@example.com"));
    EXPECT_FALSE(validEmailAddress("@example.com"));
    EXPECT_FALSE(validEmailAddress("someone@localhost"));
    EXPECT_FALSE(validEmailAddress("someone@example.test"));
    EXPECT_FALSE(validEmailAddress(std::string(65, 'a') + "@example.com"));
    EXPECT_TRUE(validEmailAddress(std::string(64, 'a') + "@example.com"));
}
