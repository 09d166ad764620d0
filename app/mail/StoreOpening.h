#pragma once
// What waits for the store of mails and dumps to open, without opening it: what only follows the store's changes
// has nothing to follow before something reads or writes the store.
#include <functional>

namespace plix {

class PersistenceController;

// Runs `use` on the main thread once the store is open: at once where it is (or where the main thread opens it),
// else next on the main thread after the thread that opened it.
void whenStoreOpened(std::function<void(PersistenceController&)> use);

}  // namespace plix
