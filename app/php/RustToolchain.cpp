/*
 * Picks the first candidate folder whose cargo passes an execute-permission check, then looks for
 * rustup in that folder alone.
 */
#include "app/php/RustToolchain.h"

#include <QFile>

#include <unistd.h>

namespace plix {
namespace {

bool isExecutable(const QString& path) { return ::access(QFile::encodeName(path).constData(), X_OK) == 0; }

}  // namespace

std::optional<RustToolchain> RustToolchain::find(const QString& home, const QMap<QString, QString>& environment,
                                                 const QStringList& extraFolders) {
    // A missing key gives an empty string, so an unset and an empty CARGO_HOME both fall back to
    // the home folder.
    const QString cargoHome = environment.value(QStringLiteral("CARGO_HOME"));
    QStringList folders{cargoHome.isEmpty() ? home + QStringLiteral("/.cargo/bin")
                                            : cargoHome + QStringLiteral("/bin")};
    folders << extraFolders;
    // Copied because trimming edits it: "/usr/bin//" becomes "/usr/bin", while "/" keeps its only
    // slash.
    for (QString folder : folders) {
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
        if (!isExecutable(folder + QStringLiteral("/cargo"))) continue;
        RustToolchain toolchain{folder, std::nullopt};
        if (const QString rustup = folder + QStringLiteral("/rustup"); isExecutable(rustup))
            toolchain.rustupPath = rustup;
        return toolchain;
    }
    return std::nullopt;
}

}  // namespace plix
