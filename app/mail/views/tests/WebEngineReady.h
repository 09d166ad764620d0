#pragma once
// What the web engine wants before the application object exists: shared GL contexts, the mail bodies' scheme,
// and no sandbox as root. Its own code frees some objects with a mismatched size and keeps device monitors until
// exit; that is none of ours, so the sanitized build of these tests does not stop on it.
#include <QCoreApplication>

#include <unistd.h>
#include <cstdlib>

#include "app/mail/views/web/MailContentView.h"

extern "C" inline const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }

namespace plix {

inline const bool webEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    installMailContentViews();
    return true;
}();

}  // namespace plix
