/*
 * Hands named notifications to their observers: a post made on the centre's own thread is emitted
 * at once, one from elsewhere is queued to that thread's event loop.
 */
#include "app/base/DefaultNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

namespace plix {

DefaultNotificationCenter& DefaultNotificationCenter::shared() {
    static DefaultNotificationCenter* center = [] {
        auto* made = new DefaultNotificationCenter;
        // The first caller may be a worker, whose event loop must not receive the queued posts.
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *center;
}

void DefaultNotificationCenter::post(const QString& name, const QVariantMap& userInfo, const QVariant& object) {
    if (QThread::currentThread() == thread()) {
        emit posted(name, userInfo, object);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, name, userInfo, object] { emit posted(name, userInfo, object); }, Qt::QueuedConnection);
}

}  // namespace plix
