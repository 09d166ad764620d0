#include "app/ApplicationSetUp.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdlib>

#include <malloc.h>
#include <unistd.h>

#include "PlixBuildInfo.h"

namespace plix {

void prepareApplicationEnvironment() {
    // The web engine's sandbox refuses to start as root; only then it is off. The web engine itself, its schemes
    // and the GL context it shares come with the first web view (app/webviews), not with the start.
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // A large buffer (a decoded texture, a frame, a picture) gets a mapping of its own, given back when it is freed.
    // Left to itself, malloc raises that size to the largest buffer freed so far, and with it how much freed memory
    // each thread's arena keeps for good (twice that size): a window's megabytes stayed after it closed.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Each thread that allocates takes an arena of its own, up to eight per processor, and every arena keeps the
    // pieces of what its threads freed: a burst of short-lived workers (a site listing's checks, a pool's tasks)
    // left megabytes behind. A few arenas shared by all, with each thread's own cache in front, are enough here.
    ::mallopt(M_ARENA_MAX, 4);
}

void setUpApplication(QApplication& application) {
    // The web engine describes its GL set-up at its first view: a page of lines in every start's output, which
    // QT_LOGGING_RULES can still ask for.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    application.setApplicationName(QStringLiteral("Plix"));
    application.setApplicationVersion(QStringLiteral(PLIX_VERSION));
    application.setQuitOnLastWindowClosed(false);
}

}  // namespace plix
