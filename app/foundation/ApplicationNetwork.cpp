#include "app/foundation/ApplicationNetwork.h"
#include "platform/netaccess/CheckedNetworkAccess.h"

#include <QCoreApplication>
#include <QList>

namespace plix {

namespace {

QList<QPointer<QNetworkAccessManager>>& made() {
    static QList<QPointer<QNetworkAccessManager>> networks;
    return networks;
}

// Runs first thing in the application object's destructor, on the main thread.
void deleteNetworks() {
    for (const QPointer<QNetworkAccessManager>& network : std::as_const(made())) delete network.data();
    made().clear();
}

}  // namespace

QNetworkAccessManager& applicationNetwork(QPointer<QNetworkAccessManager>& slot) {
    if (!slot) {
        static const bool registered = [] {
            qAddPostRoutine(deleteNetworks);
            return true;
        }();
        (void)registered;
        slot = new platform::netaccess::CheckedNetworkAccess;
        // Those deleted since (a network made for a while) leave no entry behind.
        made().removeIf([](const QPointer<QNetworkAccessManager>& network) { return network.isNull(); });
        made() << slot;
    }
    return *slot;
}

}  // namespace plix
