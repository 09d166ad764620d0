#pragma once
// Where the go command lives: the first folder of a fixed search list holding an executable "go".
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

struct GoToolchain {
    QString binDirectory;  // no trailing "/"; the executable is binDirectory + "/go"

    QString executable() const { return binDirectory + QStringLiteral("/go"); }

    // Linuxbrew's, /usr/local/bin, the official archive as Plix installs it (<base>/shared/go/bin), one unpacked
    // by hand into /usr/local/go/bin, then the distribution's /usr/bin; the system folders below the system root.
    // A package manager's toolchain wins over the official one, and both over Debian's. Read anew at each call, so
    // it follows the system root and the base folder in force.
    static QStringList searchDirectories();
    // The folder Plix unpacks the official archive into, the user's own: "<base>/shared/go/", with a trailing "/".
    static QString officialInstallFolder();
    // Where go and gofmt are linked, so that the PATH line of the user's shells reaches them: "<base>/bin".
    static QString binFolder();
    // The first folder, in list order, whose "go" is executable. Nothing is run.
    static std::optional<GoToolchain> find(const QStringList& directories);

    bool operator==(const GoToolchain&) const = default;
};

}  // namespace plix
