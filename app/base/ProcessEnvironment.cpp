/*
 * Copies the process's environment, as it stands at the call, into a key-sorted map that the
 * caller owns.
 */
#include "app/base/ProcessEnvironment.h"

#include <QProcessEnvironment>

namespace plix {

QMap<QString, QString> processEnvironmentDictionary() {
    QMap<QString, QString> environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& key : own.keys()) environment.insert(key, own.value(key));
    return environment;
}

}  // namespace plix
