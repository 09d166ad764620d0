#pragma once
// Writing and reading the small files of project fixtures.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>

#include "app/base/TessikConfig.h"
#include "app/newsite/CloneSetup.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

// Makes the folders above it; an executable file is the owner's to run.
inline void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// "<missing>" for a file that cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The programs the real project tool runs for a PHP application, as stand-ins in the bin folder: composer makes
// the application from a small template, php answers the version and extension checks, npm and plix succeed.
inline void installProjectToolStandIns(const QString& bin) {
    const QString templates = QDir(bin).filePath(QStringLiteral("templates"));
    writeFile(templates + "/env", "APP_NAME=Quandor\nAPP_URL=http://localhost\nDB_CONNECTION=sqlite\n");
    writeFile(templates + "/composer.json", R"({"name":"quandor/quandor"})");
    const QByteArray makeApp =
        "make_app() { mkdir -p \"$1/database\"; cp \"$FAKE_TEMPLATES/env\" \"$1/.env\";"
        " cp \"$FAKE_TEMPLATES/env\" \"$1/.env.example\"; cp \"$FAKE_TEMPLATES/composer.json\" \"$1/composer.json\";"
        " printf '<?php\\n' > \"$1/tolvane\"; }\n";
    writeFile(bin + "composer",
              "#!/bin/sh\n" + makeApp +
                  "[ \"$1\" = --version ] && { echo 'Composer version 2.5.5'; exit 0; }\n"
                  "[ \"$1\" = create-project ] && make_app \"$3\"\nexit 0\n",
              true);
    writeFile(
        bin + "php",
        "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'PHP 8.2.0 (cli)'; exit 0; }\n"
        "if [ \"$1\" = -r ]; then case \"$2\" in *get_loaded_extensions*) printf 'Core\\nctype\\nfilter\\nhash\\n"
        "mbstring\\nopenssl\\nsession\\ntokenizer'; exit 0;; *PHP_MAJOR_VERSION*) printf '8.4'; exit 0;; esac; fi\nexit 0\n",
        true);
    writeFile(bin + "npm", "#!/bin/sh\n[ \"$1\" = --version ] && echo 10.2.4\nexit 0\n", true);
    writeFile(bin + "plix", "#!/bin/sh\nexit 1\n", true);
    ::setenv("FAKE_TEMPLATES", templates.toLocal8Bit().constData(), 1);
}

// A new folder that is the sites path and the site tool's only parked folder.
inline QString parkedSitesFolder() {
    const QString sites = QString::fromStdString(makeTempDir("sites"));
    platform::UserDefaults::standard().set("plix_sites_path", sites);
    TessikConfig config = TessikConfig::defaults();
    config.paths = {sites};
    writeFile(TessikConfig::folder() + "config.json", config.encode());
    return sites;
}

// A machine the test describes: global PHP 8.5 installed alone, no Rust, Go, Node version manager or
// compatibility answer unless the test changes them.
inline CloneSetupPlan::Probes noProbes() {
    CloneSetupPlan::Probes probes;
    probes.rustInstalled = [] { return false; };
    probes.goInstalled = [] { return false; };
    probes.globalPHPVersion = [] { return QStringLiteral("8.5"); };
    probes.installedPHPVersions = [] { return QStringList{QStringLiteral("8.5")}; };
    probes.compatibility = [](const QString&, const QStringList&) { return std::optional<PHPCompatibility>(); };
    probes.nvmAvailable = [] { return false; };
    probes.installedNodeMajors = [] { return QStringList(); };
    return probes;
}

}  // namespace plix::testing
