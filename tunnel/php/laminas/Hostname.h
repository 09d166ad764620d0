#pragma once
// Host names in the DNS sense and e-mail addresses, tested as PHP's hostname and e-mail validators test them for
// URIs: the top-level domain against the built-in list, punycode labels, dash and length rules, local names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::laminas {

bool hostnameValid(std::string_view host, bool allowLocal);
bool localName(std::string_view host);
bool asciiLabel(std::string_view label, bool allowUnderscore);
bool validEmailAddress(std::string_view address);

// Lower-cases the labels of a domain and writes every non-ASCII one as "xn--" and its punycode.
std::string idnToASCII(std::string_view domain);
std::optional<std::string> decodePunycode(std::string_view text);
std::string encodePunycode(std::string_view utf8);

// Clusters of a code point and the marks, joiners and variation selectors that follow it.
std::vector<std::string> graphemes(std::string_view text);

}  // namespace ravlin::laminas
