#pragma once
// The provider table of the sidecar's agent tests: one provider, "acme", that speaks OpenAI's API at a stand-in's
// address and offers "acme-large".
#include <string>

#include "platform/json/JsonEncoder.h"

namespace devtools::testing {

inline platform::json::Value acmeProviderTable(const std::string& baseUrl) {
    using Json = platform::json::Value;
    return Json::array({{{"id", "acme"},
                         {"name", "Acme"},
                         {"api", "openai"},
                         {"baseUrl", baseUrl},
                         {"auth", Json::array({{{"type", "api"}, {"label", "API key"}}})},
                         {"models", {{"acme-large", {{"name", "Acme Large"}}}}}}});
}

}  // namespace devtools::testing
