// The dev command's event lines on arbitrary bytes, cut into chunks at the places the input names: no crash, the
// same events as one whole chunk gives, the remainder and every buffer within their limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/studio/host/TolvaneDevSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = data[0] % 17 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    plix::TolvaneDevSession whole, chunked;
    const QList<plix::DevEvent> expected = whole.parseChunk(text);
    QList<plix::DevEvent> events;
    for (std::size_t at = 0; at < text.size(); at += step) events.append(chunked.parseChunk(text.substr(at, step)));
    if (events != expected || chunked.parseRemainder != whole.parseRemainder) std::abort();
    for (const plix::DevEvent& event : events) chunked.apply(event);
    if (chunked.parseRemainder.size() > plix::TolvaneDevSession::remainderLimit) std::abort();
    for (const auto& buffer : chunked.buffers)
        if (buffer.size() > plix::TolvaneDevSession::outputLimit) std::abort();
    for (const auto& record : chunked.processSnapshot())
        if (!plix::devProcessStateFromRawValue(QString::fromStdString(record.value("state", "")))) std::abort();
    return 0;
}
