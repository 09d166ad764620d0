#include "app/ApplicationSetUp.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdlib>
#include <unistd.h>

#include "PlixBuildInfo.h"

namespace plix {

void prepareApplicationEnvironment() {
    // The web engine's sandbox refuses to start as root; only then it is off. The web engine itself, its schemes
    // and the GL context it shares come with the first web view (app/webviews), not with the start.
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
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
