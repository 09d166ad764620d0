#pragma once
// Where the go command lives: the first folder of a fixed search list holding an executable "go".
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

struct GoToolchain {
    QString binDirectory;  // no trailing "/"; the executable is binDirectory + "/go"

    QString executable() const { return binDirectory + QStringLiteral("/go"); }

    // Linuxbrew's, /usr/local/bin, the official archive's /usr/local/go/bin, then the distribution's /usr/bin, each
    // below the system root: a package manager's toolchain wins over the official one, and both over Debian's.
    static const QStringList& searchDirectories();
    // The folder the official archive unpacks into ("/usr/local/go/" below the system root, with a trailing "/").
    static QString officialInstallFolder();
    // The first folder, in list order, whose "go" is executable. Nothing is run.
    static std::optional<GoToolchain> find(const QStringList& directories);

    bool operator==(const GoToolchain&) const = default;
};

}  // namespace plix
