#pragma once
#include <QMap>
#include <QString>

namespace plix {

// A copy of the application's own environment, for callers that add or replace keys before they start a program.
QMap<QString, QString> processEnvironmentDictionary();

}  // namespace plix
