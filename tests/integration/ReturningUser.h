#pragma once
// What a launched application's desktop run starts from: a returning user on Debian's PHP 8.2.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/socket.h>

#include <string>

#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

// The internal API, the mail server and the devtools sidecar on ports free now: runs side by side must not meet
// on the fixed defaults.
inline void freePorts(const QString& base) {
    platform::UserDefaults::standard().set("devtoolsHelperPort", QString::number(freeLoopbackPort(SOCK_STREAM)));
    QDir().mkpath(base + "/config");
    writeFile((base + "/config/plix.json").toStdString(),
              "{\"apiPort\": " + std::to_string(freeLoopbackPort(SOCK_STREAM)) +
                  ", \"smtpPort\": " + std::to_string(freeLoopbackPort(SOCK_STREAM)) + "}");
}

// PHP 8.2 from the distribution in the base folder's tools, so that its FPM pools really run, for a user whose
// onboarding pointed the global sockets at that version's pools, with the internal API on a port free now.
inline void returningUserOnPhp82(const QString& base) {
    QDir().mkpath(base + "/bin");
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", base + "/bin/php82"));
    ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));
    ASSERT_TRUE(QFile::link(base + "/plix-debug82.sock", base + "/plix-debug.sock"));
    platform::UserDefaults::standard().set("onboarding_completed", true);
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    freePorts(base);
}

}  // namespace plix::testing
