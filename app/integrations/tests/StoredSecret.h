#pragma once
// The credential store's answers, waited for on the main loop: a keyring store answers later, the memory store
// within the call.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinConfiguration.h"
#include "tests/support/EventLoopWait.h"

namespace plix::testing {

// Waits for the answer that `ask` hands to its callback.
template <typename Answer, typename Ask>
Answer awaitAnswer(Ask ask) {
    auto answer = std::make_shared<std::optional<Answer>>();
    ask([answer](Answer given) { *answer = std::move(given); });
    EXPECT_TRUE(waitUntil([&] { return answer->has_value(); }, 60000)) << "the store never answered";
    return answer->value_or(Answer{});
}

inline std::optional<QString> storedSecret(CredentialStore& store, const QString& key) {
    return awaitAnswer<std::optional<QString>>([&](auto done) { store.read(key, done); });
}

inline bool storeSecret(CredentialStore& store, const QString& key, const QString& secret) {
    return awaitAnswer<bool>([&](auto done) { store.write(key, secret, done); });
}

inline bool removeSecret(CredentialStore& store, const QString& key) {
    return awaitAnswer<bool>([&](auto done) { store.remove(key, done); });
}

inline std::optional<RavlinConfiguration> cachedRavlinConfiguration() {
    return awaitAnswer<std::optional<RavlinConfiguration>>([](auto done) { RavlinConfiguration::cached(done); });
}

}  // namespace plix::testing
