#pragma once
// Process-wide network access objects, used on the main thread. A network access runs its HTTP work on a thread
// of its own that delivers events through the application object; one left alive past the application object
// dereferences it as keep-alive connections close at exit. So each one made here is deleted, which joins that
// thread, as soon as the application object starts to go.
#include <QNetworkAccessManager>
#include <QPointer>

namespace plix {

// The network access in the slot, made on first use (and made again should the slot have been emptied).
QNetworkAccessManager& applicationNetwork(QPointer<QNetworkAccessManager>& slot);

}  // namespace plix
