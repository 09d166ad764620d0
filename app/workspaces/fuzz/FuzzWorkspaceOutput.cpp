// The readers of the command-line tool's output and of its workspace events on arbitrary text: no crash, and what
// they give keeps their rules (a served result has no error line's text without a JSON line, modes stay modes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/workspaces/WorkspaceRegistry.h"
#include "app/workspaces/WorkspaceServeResult.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const plix::WorkspaceServeResult served = plix::WorkspaceServeResult::parse(text);
    const plix::WorkspaceInfo info = plix::WorkspaceInfo::parse(text);
    for (const plix::WorktreeCandidate& candidate : info.unserved) (void)candidate.title();
    (void)info.defaultsObject();
    if (served.served && !text.contains(QLatin1Char('{'))) std::abort();
    if (auto payload = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (auto event = plix::WorkspaceCLIEvent::parse(*payload)) {
            if (event->database && !plix::workspaceDatabaseModes().contains(*event->database)) std::abort();
            (void)event->analyticsProperties(true);
        }
    }
    (void)plix::workspaceNameFromHost(text, QStringLiteral("test"));
    (void)plix::isWorkspaceOfKnownSite(text, {QStringLiteral("shop")});
    (void)plix::WorkspaceEnterAgent::validated(text, text);
    return 0;
}
