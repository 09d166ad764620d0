#include "app/newsite/ModelPickerStore.h"

namespace plix {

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
