#pragma once
// A PATH of one fresh folder and data folders of their own (XDG_DATA_HOME, XDG_DATA_DIRS) for the programs and
// desktop entries a test puts there; the environment is put back when it goes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "tests/support/TempHome.h"

namespace plix::testing {

class FakeProgramFolders {
public:
    FakeProgramFolders()
        : bin(QString::fromStdString(makeTempDir("bin"))),
          dataHome(QString::fromStdString(makeTempDir("data-home"))),
          dataDirs(QString::fromStdString(makeTempDir("data-dirs"))) {
        for (const QString& folder : {dataHome, dataDirs}) QDir().mkpath(folder + "/applications");
        qputenv("PATH", bin.toLocal8Bit());
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
        qputenv("XDG_DATA_DIRS", dataDirs.toLocal8Bit());
    }
    ~FakeProgramFolders() {
        qputenv("PATH", path_);
        qputenv("XDG_DATA_HOME", dataHome_);
        qputenv("XDG_DATA_DIRS", dataDirs_);
    }
    FakeProgramFolders(const FakeProgramFolders&) = delete;
    FakeProgramFolders& operator=(const FakeProgramFolders&) = delete;

    // A script on the PATH that does nothing; one not executable is no program.
    void program(const QString& name, bool executable = true) const {
        writeFile((bin + "/" + name).toStdString(), "#!/bin/sh\n");
        if (executable) QFile::setPermissions(bin + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A desktop entry in the applications folder of one of the data folders.
    static void desktopEntry(const QString& dataFolder, const QString& file) {
        writeFile((dataFolder + "/applications/" + file).toStdString(), "[Desktop Entry]\n");
    }

    const QString bin, dataHome, dataDirs;

private:
    // As they were: read before the constructor's body changes them.
    const QByteArray path_ = qgetenv("PATH"), dataHome_ = qgetenv("XDG_DATA_HOME"),
                     dataDirs_ = qgetenv("XDG_DATA_DIRS");
};

}  // namespace plix::testing
