// The companion's message reader on arbitrary bytes (what any local program may send over SMTP): no crash, no
// attachment name that leaves its folder, no more parts than the bound.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companions/mailserver/MailMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = mailserver::MailMessage::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (message.attachments.size() > mailserver::maxMailParts) std::abort();
    for (const auto& attachment : message.attachments) {
        std::string name = mailserver::safeFileName(attachment.filename);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) std::abort();
    }
    return 0;
}
