#include "app/newsite/ModelPickerStore.h"

#include <QUuid>

namespace plix {

std::optional<QString> OpenCodeProviderRequestGate::begin(const QDateTime& now) {
    // A start time after now (the clock was set back) does not lie before it, so it does not block.
    if (requestId && requestedAt) {
        const qint64 elapsed = requestedAt->msecsTo(now);
        if (elapsed >= 0 && elapsed < blockingMs) return std::nullopt;
    }
    requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    requestedAt = now;
    return requestId;
}

bool OpenCodeProviderRequestGate::finish(const std::optional<QString>& id) {
    if (!requestId) return false;
    if (id && *id != *requestId) return false;
    requestId.reset();
    requestedAt.reset();
    return true;
}

ModelPickerStore& ModelPickerStore::shared() {
    static ModelPickerStore* store = new ModelPickerStore;
    return *store;
}

void ModelPickerStore::setEntries(const QList<ModelPickerEntry>& entries) {
    if (entries == entries_) return;
    entries_ = entries;
    emit entriesChanged();
}

}  // namespace plix
