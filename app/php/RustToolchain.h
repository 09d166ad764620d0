#pragma once
// Where cargo lives: the cargo bin folder ($CARGO_HOME/bin, else ~/.cargo/bin), then further candidate folders.
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

struct RustToolchain {
    QString cargoDirectory;  // the folder holding an executable "cargo"
    std::optional<QString> rustupPath;  // the executable "rustup" beside it, when there is one

    // The first folder, the cargo bin folder first, holding an executable "cargo". Nothing is run.
    static std::optional<RustToolchain> find(const QString& home, const QMap<QString, QString>& environment,
                                             const QStringList& extraFolders);
};

}  // namespace plix
