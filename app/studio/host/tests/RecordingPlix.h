#pragma once
// A recording plix in the bin folder of the test's private base folder, with a parked site "shop".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix::workspacetest {

using sitetest::read;
using sitetest::write;

// A plix in the bin folder that records each call (working folder, source, arguments) and answers as
// "<home>/plix-mode" says: "create" adds a workspace to the registry, "remove" empties it, "garble" leaves it
// unreadable, "error" prints a coloured ERROR line, "info" prints workspace information, anything else prints nothing.
class RecordingPlix : public ::testing::Test {
protected:
    void SetUp() override {
        home = QDir::homePath();
        calls = home + "/plix-calls";
        const QString registry = WorkspaceRegistry::filePath();
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        const QByteArray script =
            "#!/bin/sh\n"
            "{ echo \"cwd=$PWD\"; echo \"source=$PLIX_WORKSPACE_SOURCE\"; for a; do echo \"arg=$a\"; done; } >> " +
            shellQuoted(calls).toUtf8() +
            "\n"
            "case \"$(cat " +
            shellQuoted(home + "/plix-mode").toUtf8() +
            ")\" in\n"
            "create) printf '%s' '{\"workspaces\": [{\"name\": \"feature\", \"site\": \"shop-feature\", "
            "\"parent_site\": \"shop\", \"path\": \"/w\", \"url\": \"http://w.test\", \"parent_path\": \"/p\", \"branch\": \"b\", \"secured\": false, \"full_clone\": false, \"created_by\": \"cli\"}]}' > " +
            shellQuoted(registry).toUtf8() +
            "; echo 'Workspace ready' ;;\n"
            "remove) printf '%s' '{\"workspaces\": []}' > " +
            shellQuoted(registry).toUtf8() +
            " ;;\n"
            "garble) printf '%s' '{\"workspaces\": [' > " +
            shellQuoted(registry).toUtf8() +
            " ;;\n"
            "error) printf 'Creating...\\n\\033[31mERROR\\033[0m  Branch feature exists\\n' ;;\n"
            "info) echo 'Reading...'; echo '{\"defaults\": {\"database\": \"empty\"}, \"unserved\": []}' ;;\n"
            "flood) yes | head -c 6000000 ;;\n"
            "esac\n";
        write(bin + "plix", script);
        QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void mode(const QByteArray& name) { write(home + "/plix-mode", name); }
    QStringList recorded() { return QString::fromUtf8(read(calls)).split('\n', Qt::SkipEmptyParts); }

    // A parked folder whose path the shell would expand, holding the site "shop".
    QString parkSite() {
        const QString parked = home + "/my $(touch pwned) `sites`";
        const QString site = parked + "/shop";
        EXPECT_TRUE(QDir().mkpath(site));
        sitetest::writeConfig({parked});
        return site;
    }

    QString home;
    QString calls;
};

}  // namespace plix::workspacetest
