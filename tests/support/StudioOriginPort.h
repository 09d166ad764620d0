#pragma once
// A test's web server listens on a free loopback port: the Studio's own origin server, which the launch writes for
// the site tool's http port (80 unless set), is moved there too, where the sites are. On port 80 every test of a
// run would share one port, and the machine's own server may hold it.
#include <QFile>
#include <QString>

namespace plix::testing {

inline void moveStudioOriginTo(const QString& base, int port) {
    QFile file(base + "/config/nginx/studio/plix-studio-origin.conf");
    if (!file.open(QIODevice::ReadOnly)) return;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.replace(QStringLiteral("listen 127.0.0.1:80;"), QStringLiteral("listen 127.0.0.1:%1;").arg(port));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
}

}  // namespace plix::testing
