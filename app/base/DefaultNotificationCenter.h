#pragma once
// The process-wide centre of named notifications ("ShowDumps", "ShowSettingsPanel", "mailReceived", …): any
// subsystem posts, the application shell observes. Delivery is on the main thread, in posting order.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace plix {

class DefaultNotificationCenter : public QObject {
    Q_OBJECT
public:
    static DefaultNotificationCenter& shared();

    // From any thread; observers run on the main thread.
    void post(const QString& name, const QVariantMap& userInfo = {}, const QVariant& object = {});

signals:
    void posted(const QString& name, const QVariantMap& userInfo, const QVariant& object);
};

}  // namespace plix
