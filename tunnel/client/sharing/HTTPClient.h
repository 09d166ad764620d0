#pragma once
// Forwards one tunnelled HTTP request to the local site over a fresh connection and streams the answer back,
// handing request and response to the request log.
#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tunnel/client/sharing/Auth.h"
#include "tunnel/client/sharing/LocalResponse.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/sharing/Rewrite.h"
#include "tunnel/client/sharing/Vite.h"
#include "tunnel/php/core/Value.h"
#include "tunnel/php/psr7/Message.h"

namespace ravlin::client {

class Configuration;

// The request log as the forwarder sees it; a handle is opaque here.
class RequestLogger {
public:
    using Handle = std::shared_ptr<void>;
    virtual ~RequestLogger() = default;
    virtual Handle LogRequest(const std::string& raw) = 0;
    virtual void LogResponse(const Handle& handle, const std::string& raw) = 0;
    virtual void LogResponseByID(const std::string& requestID, const std::string& raw) = 0;
    // False when a response with this head is stored without its body whatever the body holds: the forwarder
    // then logs the head alone instead of holding a copy of a body that may be larger than memory.
    virtual bool KeepsBody(const Handle&, const std::string&) { return true; }
};

// The optional extension of a request log that can say when a request is stored, and why it was not.
class WaitingLogger {
public:
    virtual ~WaitingLogger() = default;
    virtual std::expected<RequestLogger::Handle, std::string> LogRequestAndWait(const std::string& raw) = 0;
};

struct PreparedRequest {
    psr7::Request request;
    psr7::URI target;
    bool viaVite = false;
};

class HTTPClient {
public:
    // The Vite record probes candidates with the configuration's DNS setting.
    HTTPClient(Configuration& config, RequestLogger* logger, MagicLoginView view = {});

    task<> perform(std::string raw, std::shared_ptr<ProxyConnection> sink, php::Object header);
    // Re-sends a stored request; the response is only logged. Fails when the text does not parse, or when a log
    // that can wait could not store it: a replay is stored before it is sent.
    task<std::expected<void, std::string>> Replay(std::string raw);
    std::expected<PreparedRequest, std::string> prepareUpstreamRequest(const psr7::Request& request);
    // The command layer sets its hot file; tests look into it.
    ViteDevServer& vite() { return vite_; }

private:
    // header is none for replays.
    task<> sendRequestToApplication(psr7::Request request, std::shared_ptr<ProxyConnection> sink,
                                    std::optional<php::Object> header, RequestLogger::Handle handle);
    task<> bufferAndRewriteResponse(std::shared_ptr<LocalResponse> local, psr7::ReactResponse head,
                                    std::shared_ptr<ProxyConnection> sink, BodyRewriter& rewriter,
                                    RequestLogger::Handle handle);
    task<> streamAndRewriteResponse(std::shared_ptr<LocalResponse> local, psr7::ReactResponse head,
                                    std::shared_ptr<ProxyConnection> sink, BodyRewriter& rewriter,
                                    RequestLogger::Handle handle);
    Configuration& config_;
    RequestLogger* logger_;
    Authenticator auth_;
    ViteDevServer vite_;
};

}  // namespace ravlin::client
