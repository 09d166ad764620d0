#pragma once
// What the wizard's job tests share: the product's command-line tool as a stand-in that records every call (the
// folder's name, then the arguments in brackets) and fails a command on request, and a framework project served
// by a loopback git daemon.
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/base/Paths.h"
#include "app/newsite/tests/GitDaemon.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

class StandInTool {
public:
    StandInTool() : bin(Paths::ensuredFolder("bin", Paths::shared().baseDir)), calls(bin + "calls") {
        writeFile(bin + "plix",
                  "#!/bin/sh\nline=\"$(basename \"$PWD\"):\"; for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                  "echo \"$line\" >> '" +
                      calls.toUtf8() +
                      "'\necho \"plix $1\"\n"
                      "[ -f '" +
                      bin.toUtf8() + "fail-" + "'\"$1\" ] && { echo \"$1 broke\"; exit 3; }\nexit 0\n",
                  true);
    }
    QStringList recordedCalls() const {
        const QByteArray bytes = readFile(calls);
        return bytes == "<missing>" ? QStringList() : QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts);
    }
    void forget() const { QFile::remove(calls); }
    void fail(const QString& command, bool on) const {
        if (on)
            writeFile(bin + "fail-" + command, "");
        else
            QFile::remove(bin + "fail-" + command);
    }
    const QString bin;
    const QString calls;
};

// "shop.git": a framework project with composer.json, .env.example, HTTPS and the aliases api and admin.
inline std::unique_ptr<GitDaemon> serveShop() {
    const QString root = QString::fromStdString(makeTempDir("origin"));
    const QString work = root + "/work";
    writeFile(work + "/composer.json", R"({"name":"acme/shop"})");
    writeFile(work + "/tolvane", "<?php\n");
    writeFile(work + "/.env.example", "APP_URL=http://localhost\nDB_CONNECTION=sqlite\n");
    writeFile(work + "/plix.yml", "secured: true\naliases: [api, admin]\n");
    git(work, {"init", "-q", "-b", "main"});
    git(work, {"add", "."});
    git(work, {"commit", "-q", "-m", "first"});
    git(root, {"clone", "-q", "--bare", work, root + "/served/shop.git"});
    return std::make_unique<GitDaemon>(root + "/served");
}

}  // namespace plix::testing
