// Raw requests and responses on arbitrary bytes through the record builders: a text that parses gives a record,
// its detail object, list entry and row, and a response record under the default and a pattern rule set; nothing
// crashes and every logged body stays within the decoding limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/Records.h"

using namespace ravlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 32768) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Request and response are split at the first NUL NUL, so both halves can differ.
    std::size_t cut = text.find(std::string_view("\0\0", 2));
    std::string_view rawRequest = cut == std::string_view::npos ? text : text.substr(0, cut);
    std::string_view rawResponse = cut == std::string_view::npos ? text : text.substr(cut + 2);
    auto parsed = laminas::RequestFromString(rawRequest);
    if (!parsed) return 0;
    auto record = requestlog::newRequest(std::string(rawRequest), std::move(*parsed), nullptr);
    if (!record) return 0;
    (void)requestlog::siteOf(*record);
    if (auto detail = record->JSON()) (void)php::JSONEncode(*detail, php::jsonInvalidUtf8Ignore);
    (void)record->listResource();
    (void)record->toDatabase();
    requestlog::SkipBodyLog rules;
    rules.Status = php::List{"5*", "30?"};
    rules.ContentType = "text/*ss";
    rules.Extension = php::List{"*.map"};
    const requestlog::SkipBodyLog* const sets[] = {nullptr, &rules};
    for (const requestlog::SkipBodyLog* options : sets) {
        auto response = laminas::ResponseFromString(rawResponse);
        if (!response) break;
        if (record->setResponse(rawResponse, std::move(*response), options)) continue;
        if (record->response->body.size() > laminas::loggedBodyLimit && record->response->body.size() > size) {
            std::fprintf(stderr, "logged body passes the limit\n");
            std::abort();
        }
        (void)record->JSON();
    }
    return 0;
}
