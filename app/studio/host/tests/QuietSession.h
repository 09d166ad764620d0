#pragma once
// A Studio session that does nothing the host asks of it; tests and benchmarks override what they watch.
#include "app/studio/host/DevtoolsSessionOperations.h"

namespace plix {

class QuietSession : public DevtoolsSessionOperations {
public:
    using DevtoolsSessionOperations::DevtoolsSessionOperations;
    void greetBrowser(const Socket&) override {}
    void requestSessionList() override {}
    void requestHistory(const QString&, const Socket&) override {}
    void sendProjectFiles() override {}
    void sendAgentStatus(const Socket&) override {}
    void resolveRepository() override {}
    Json makeSiteInfoMessage() override { return Json::object(); }
    void sendWorkspaceList() override {}
    void sendGondalStatus() override {}
    void resetForSidecarLoss() override {}
    void setSessionRuns(bool) override {}
    void handleBrowserMessage(const Json&, const Socket&) override {}
    void handleSidecarMessage(const Json&) override {}
    void stopLanguageServer() override {}
    void finishDeployShip(std::optional<qint64>, const std::optional<QString>&) override {}
};

}  // namespace plix
