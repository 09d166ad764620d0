#pragma once
// The host's answer to a Studio message refused for the power it needs, and how the Studio's tables of messages
// name the types a row takes.
#include <QString>
#include <QStringView>

#include "platform/json/JsonEncoder.h"

namespace plix {

// The answer to a message of the type refused on a socket without the power it needs: nothing of it was done.
platform::json::Value studioPowerRefusal(const QString& type);

// Whether a row's type takes a message's: the same type, or its beginning when the row's ends in ".".
template <typename Name>
bool studioTypeTakes(Name row, QStringView type) {
    return row.endsWith(u'.') ? type.startsWith(row) : type == row;
}

}  // namespace plix
