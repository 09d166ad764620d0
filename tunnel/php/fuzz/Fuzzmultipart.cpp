// The multipart reader on arbitrary requests: no crash and no read past the data, and every part it keeps is a
// range of its parent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/php/multipart/Multipart.h"

using namespace ravlin;

namespace {

void checkRanges(const multipart::Part& part) {
    for (const auto& child : part.parts) {
        if (child.data.data() < part.data.data() ||
            child.data.data() + child.data.size() > part.data.data() + part.data.size() ||
            child.bodyOffset > child.data.size()) {
            std::fprintf(stderr, "a part outside its parent\n");
            std::abort();
        }
        checkRanges(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (auto part = multipart::Parse(raw)) {
        checkRanges(*part);
        for (const auto& child : part->parts) {
            (void)child.Body();
            (void)child.MimeType();
        }
    }
    (void)multipart::PostData(raw);
    return 0;
}
