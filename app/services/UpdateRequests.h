#pragma once
// What the requests to the product's services share: the installation's identifier and the loose reading of a
// JSON flag in their answers.
#include <QJsonValue>
#include <QString>

namespace plix {

// The user default "device_id": made once as a random UUID and stored.
QString deviceIdentifier();
// True for JSON true, a non-zero number, or "true", "y", "t", "yes", "1" in any case.
bool jsonBool(const QJsonValue& value);

}  // namespace plix
