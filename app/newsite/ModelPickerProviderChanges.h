#pragma once
namespace plix {

class ModelPickerStore;

// The store asks for its providers again whenever a provider page connects or disconnects one; a provider just
// connected is noted as such.
void followProviderChanges(ModelPickerStore& store);

}  // namespace plix
