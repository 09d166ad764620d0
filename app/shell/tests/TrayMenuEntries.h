#pragma once
// What the tests of the status menu read and set up: the PHP versions the catalogue counts as installed, and the
// menu's entries by title.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QStringList>

#include "app/base/Paths.h"

namespace plix::testing {

// Empty programs in the base's bin folder are what the catalogue counts as installed.
inline void installPhp(const QStringList& versions) {
    const QString bin = Paths::shared().baseDir + "/bin";
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    for (QString version : versions) {
        version.remove('.');
        for (const QString& name : {"php" + version, "php" + version + "-fpm"}) {
            QFile file(bin + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
}

// The entries' titles in order, a separator as "-".
inline QStringList titles(QMenu* menu) {
    QStringList list;
    for (QAction* item : menu->actions()) list << (item->isSeparator() ? "-" : item->text());
    return list;
}

inline QAction* item(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

}  // namespace plix::testing
