// The project file's loader on arbitrary bytes: no crash, no runaway, and whatever loads dumps to text that loads
// back to the same values.
#include <cstdint>
#include <cstdlib>

#include "app/integrations/ProjectYaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto loaded = plix::loadYaml(text);
    if (!loaded || !*loaded) return 0;
    const auto dumped = plix::dumpYaml(**loaded);
    if (!dumped) return 0;
    const auto again = plix::loadYaml(*dumped);
    if (!again || !*again || !(**again == **loaded)) std::abort();
    return 0;
}
