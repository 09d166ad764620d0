#include "app/shell/DesktopUrlOpener.h"

#include <QDesktopServices>

#include "app/services/ExternalApp.h"
#include "app/sites/IDEHelper.h"

namespace plix {

namespace {

// Web pages, files and the editors' links; Qt's own opener would leave the program it starts our output.
QStringList schemes() { return QStringList{"http", "https", "file"} + IDEHelper::editorSchemes(); }

}  // namespace

DesktopUrlOpener::DesktopUrlOpener(QObject* parent) : QObject(parent) {
    for (const QString& scheme : schemes()) QDesktopServices::setUrlHandler(scheme, this, "open");
}

DesktopUrlOpener::~DesktopUrlOpener() {
    for (const QString& scheme : schemes()) QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopUrlOpener::open(const QUrl& url) { openWithDesktop(url.toString(QUrl::FullyEncoded)); }

}  // namespace plix
