#pragma once
// What the sign-in tests share: an account list of the test's own in a private folder with the tokens in memory,
// and a stand-in tunnel client script at <base>/bin/ravlin.
#include <QFile>
#include <QFileInfo>

#include <memory>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/Integrations.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/tests/FileBytes.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

struct TestAccounts {
    TestAccounts() {
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        model = std::make_unique<IntegrationViewModel>(QString::fromStdString(makeTempDir("config")) +
                                                       "/integrations.plist");
    }
    ~TestAccounts() {
        model.reset();
        CredentialStore::setShared(nullptr);
    }
    std::unique_ptr<IntegrationViewModel> model;
};

// Installs the script as the tunnel client; gives the folder it runs in.
inline QString installClientStandIn(const QByteArray& script) {
    writeAll(RavlinConfiguration::clientPath(), script);
    QFile::setPermissions(RavlinConfiguration::clientPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(RavlinConfiguration::clientPath()).path();
}

}  // namespace plix::testing
