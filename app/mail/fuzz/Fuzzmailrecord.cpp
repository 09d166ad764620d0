// The mail record decoder on arbitrary bytes: no crash, and an accepted record survives being written again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/mail/MailModel.h"

using namespace plix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto mail = CDMailModel::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!mail) return 0;
    auto again = CDMailModel::decode(mail->encoded());
    if (!again) {
        std::fprintf(stderr, "a written record does not decode: %s\n", again.error().c_str());
        std::abort();
    }
    return 0;
}
