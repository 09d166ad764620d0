#pragma once
// The user's default browser for http links, whatever browser the machine has: a script of the test's, which gets
// the link as its first argument. Written to the XDG folders of the test's home, which the launched application
// and its xdg-open read.
#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include "tests/support/TempHome.h"

namespace plix::testing {

inline void useStandInBrowser(const std::string& script) {
    const QString browser = QString::fromStdString(makeTempDir("browser")) + "/browser";
    writeFile(browser.toStdString(), "#!/bin/sh\n" + script);
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")),
                  config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    writeFile((data + "/applications/stand-in-browser.desktop").toStdString(),
              "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.toStdString() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    writeFile((config + "/mimeapps.list").toStdString(),
              "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
              "x-scheme-handler/https=stand-in-browser.desktop\n");
}

}  // namespace plix::testing
