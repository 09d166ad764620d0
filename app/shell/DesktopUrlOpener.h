#pragma once
// Web pages, files and editor links that any view opens (QDesktopServices::openUrl) go to the desktop through a detached
// xdg-open, so the browser, file manager or editor it starts outlives Plix and its messages stay out of Plix's output.
#include <QObject>
#include <QUrl>

namespace plix {

class DesktopUrlOpener : public QObject {
    Q_OBJECT

public:
    // Takes the http, https and file schemes and the editors' for as long as the opener lives.
    explicit DesktopUrlOpener(QObject* parent = nullptr);
    ~DesktopUrlOpener() override;

    Q_INVOKABLE void open(const QUrl& url);
};

}  // namespace plix
