// The registry decoder on arbitrary bytes: no crash, and accepted records survive being written and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/workspaces/WorkspaceRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto records = plix::WorkspaceRegistry::decode(bytes);
    if (!records) return 0;
    const auto again = plix::WorkspaceRegistry::decode(plix::WorkspaceRegistry::encode(*records));
    if (!again || *again != *records) {
        std::fprintf(stderr, "written records do not read back the same\n");
        std::abort();
    }
    for (const plix::SiteWorkspace& record : *records) (void)record.databaseDescription();
    return 0;
}
