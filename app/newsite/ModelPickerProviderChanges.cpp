/*
 * Subscribes a store to the shared provider notice: a new connection also has its id remembered,
 * anything else only leads to a fresh request. The store is the context object, so the
 * subscription ends with it.
 */
#include "app/newsite/ModelPickerProviderChanges.h"

#include "app/newsite/ModelPickerStore.h"
#include "app/studio/ai/ProviderConnectionNotice.h"

namespace plix {

void followProviderChanges(ModelPickerStore& store) {
    QObject::connect(&ai::ProviderConnectionNotice::shared(), &ai::ProviderConnectionNotice::providerChanged, &store,
                     [&store](const QString& providerId, bool newConnection) {
                         if (newConnection)
                             store.noteProviderConnected(providerId);
                         else
                             store.requestProviders();
                     });
}

}  // namespace plix
