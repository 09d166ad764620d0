// The programs a picker offers: found on the PATH or by their desktop entries in the user's or the system's data
// folders, the stored one kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include "app/base/InstalledPrograms.h"
#include "tests/support/TempHome.h"

using namespace plix;

TEST(InstalledPrograms, FoundOnThePathOrByDesktopEntriesAndTheStoredOneKept) {
    const QString bin = QString::fromStdString(plix::testing::makeTempDir("bin"));
    const QString home = QString::fromStdString(plix::testing::makeTempDir("data-home"));
    const QString system = QString::fromStdString(plix::testing::makeTempDir("data-dirs"));
    plix::testing::writeFile((bin + "/konsole").toStdString(), "#!/bin/sh\n");
    QFile::setPermissions(bin + "/konsole", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Not executable: not a program.
    plix::testing::writeFile((bin + "/xterm").toStdString(), "#!/bin/sh\n");
    for (const QString& folder : {home, system}) QDir().mkpath(folder + "/applications");
    plix::testing::writeFile((home + "/applications/org.gnome.Terminal.desktop").toStdString(), "[Desktop Entry]\n");
    plix::testing::writeFile((system + "/applications/code.desktop").toStdString(), "[Desktop Entry]\n");
    const QByteArray path = qgetenv("PATH"), dataHome = qgetenv("XDG_DATA_HOME"), dataDirs = qgetenv("XDG_DATA_DIRS");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_DATA_DIRS", dataDirs);
    });
    qputenv("PATH", bin.toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_DIRS", system.toLocal8Bit());

    const QList<ProgramChoice> table{
        {"terminal", "Desktop's terminal", {}, {}, true},
        {"gnome-terminal", "GNOME Terminal", {"gnome-terminal"}, {"org.gnome.Terminal.desktop"}},
        {"konsole", "Konsole", {"konsole"}, {"org.kde.konsole.desktop"}},
        {"xterm", "XTerm", {"xterm"}, {"xterm.desktop"}},
        {"vscode", "VSCode", {"code"}, {"code.desktop"}},
        {"iterm", "iTerm2", {}, {}},
    };
    using Offered = QList<std::pair<QString, QString>>;
    const Offered found{{"Desktop's terminal", "terminal"},
                        {"GNOME Terminal", "gnome-terminal"},
                        {"Konsole", "konsole"},
                        {"VSCode", "vscode"}};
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
