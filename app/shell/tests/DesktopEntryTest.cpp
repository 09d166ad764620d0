// The scheme's handler line in mimeapps.list: added once, in the file's own line end, with every other byte kept.
#include <gtest/gtest.h>

#include "app/shell/DesktopEntry.h"

namespace plix {
namespace {

// Each case hands one byte string to withDefaultHandler() and compares the whole result, so a
// changed byte anywhere shows. The entry goes directly under the group's header, an existing line
// of the same scheme gives way to it, and a missing group is appended after a line end.
TEST(DesktopEntry, TheHandlerLineIsAddedOnceAndEveryOtherByteStays) {
    const QByteArray entry = "x-scheme-handler/plix=plix.desktop";
    const struct {
        const char* name;
        // Bytes rather than text: \xE9 and \xFF here are not valid UTF-8 and would not survive
        // being decoded and encoded again.
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"no file", "", "[Default Applications]\n" + entry + "\n"},
        {"CR LF with the group", "[Default Applications]\r\ntext/html=firefox.desktop\r\n",
         "[Default Applications]\r\n" + entry + "\r\ntext/html=firefox.desktop\r\n"},
        {"non-UTF-8 bytes", "[Added Associations]\ntext/plain=caf\xE9.desktop;\xFF\n",
         "[Added Associations]\ntext/plain=caf\xE9.desktop;\xFF\n[Default Applications]\n" + entry + "\n"},
        {"CR LF without the group and without a final line end", "[Added Associations]\r\na=b.desktop",
         "[Added Associations]\r\na=b.desktop\r\n[Default Applications]\r\n" + entry + "\r\n"},
        {"another handler of the scheme", "[Default Applications]\nx-scheme-handler/plix=old.desktop\n# mine\n",
         "[Default Applications]\n" + entry + "\n# mine\n"},
        {"the group as the last line", "[Default Applications]", "[Default Applications]\n" + entry + "\n"},
        {"blank lines and another group after it", "[Default Applications]\n\n[Other]\nx=y\n\n",
         "[Default Applications]\n" + entry + "\n\n[Other]\nx=y\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withDefaultHandler(c.before), c.after);
        // The input is the expected text, not the first call's output, so each check stands on its
        // own.
        EXPECT_EQ(withDefaultHandler(c.after), c.after) << "a second start changes nothing";
    }
}

}  // namespace
}  // namespace plix
