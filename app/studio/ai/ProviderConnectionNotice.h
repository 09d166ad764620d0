#pragma once
// Told whenever a provider was connected to the coding agent or disconnected from it, so that every provider list
// of the application (the add-site model picker among them) can ask the sidecar again. Main thread.
#include <QObject>
#include <QString>

namespace plix::ai {

class ProviderConnectionNotice : public QObject {
    Q_OBJECT
public:
    static ProviderConnectionNotice& shared();

signals:
    // newConnection: the provider was not connected before (a sign-in rather than a removal or a renewal).
    void providerChanged(const QString& providerId, bool newConnection);
};

}  // namespace plix::ai
