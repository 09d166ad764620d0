// The programs a picker offers: found on the PATH or by their desktop entries in the user's or the system's data
// folders, the stored one kept.
#include <gtest/gtest.h>

#include "app/base/InstalledPrograms.h"
#include "tests/support/FakeProgramFolders.h"

using namespace plix;

TEST(InstalledPrograms, FoundOnThePathOrByDesktopEntriesAndTheStoredOneKept) {
    const plix::testing::FakeProgramFolders folders;
    folders.program("konsole");
    // Made with `false`, this one must not count as installed: xterm is missing from `found`, and
    // isInstalled() denies it at the end.
    folders.program("xterm", false);
    // No program named gnome-terminal or code is made here, so these two can be found only by
    // their entries, one in each kind of data folder.
    folders.desktopEntry(folders.dataHome, "org.gnome.Terminal.desktop");
    folders.desktopEntry(folders.dataDirs, "code.desktop");

    // The first row names no program or entry and is still offered, through its last field; iterm
    // names none either and lacks that field, so it appears only when stored.
    const QList<ProgramChoice> table{
        {"terminal", "Desktop's terminal", {}, {}, true},
        {"gnome-terminal", "GNOME Terminal", {"gnome-terminal"}, {"org.gnome.Terminal.desktop"}},
        {"konsole", "Konsole", {"konsole"}, {"org.kde.konsole.desktop"}},
        {"xterm", "XTerm", {"xterm"}, {"xterm.desktop"}},
        {"vscode", "VSCode", {"code"}, {"code.desktop"}},
        {"iterm", "iTerm2", {}, {}},
    };
    using Offered = QList<std::pair<QString, QString>>;
    // Pairs hold the title first and the identifier second, the reverse of the table's rows.
    const Offered found{{"Desktop's terminal", "terminal"},
                        {"GNOME Terminal", "gnome-terminal"},
                        {"Konsole", "konsole"},
                        {"VSCode", "vscode"}};
    // A stored choice that was not found goes to the end of the list, and one the table does not
    // know uses its identifier as its title.
    const struct {
        const char* what;
        QString stored;
        Offered offered;
    } cases[] = {
        {"nothing stored", "", found},
        {"an installed one stored", "konsole", found},
        {"one of the table the system lacks", "iterm", found + Offered{{"iTerm2", "iterm"}}},
        {"one outside the table", "tilix", found + Offered{{"tilix", "tilix"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(offeredChoices(table, c.stored), c.offered) << c.what;
    EXPECT_FALSE(isInstalled(table[3]));
}
