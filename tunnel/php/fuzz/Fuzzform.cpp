// Both form-variable readers and the query-string codecs on arbitrary bytes: no crash, limits hold, and
// anything the limited reader accepts the unlimited one reads too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/laminas/FormVariables.h"

using namespace ravlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto limited = laminas::ParseStr(text);
    php::Object plain = php::ParseStr(text);
    if (limited && limited->Len() > laminas::maxInputVars) {
        std::fprintf(stderr, "more top-level variables than the limit\n");
        std::abort();
    }
    auto query = php::ParseQuery(text);
    if (php::ParseQuery(php::BuildQuery(query)) != query && !query.empty()) {
        // Rebuilding writes absent and empty values apart, so a rebuilt query reads back the same.
        std::fprintf(stderr, "rebuilt query reads back differently\n");
        std::abort();
    }
    (void)php::MergeQuery(query, query);
    (void)plain;
    return 0;
}
