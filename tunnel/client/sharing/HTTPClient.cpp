#include "tunnel/client/sharing/HTTPClient.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/OwnPaths.h"

namespace ravlin::client {

HTTPClient::HTTPClient(Configuration& config, RequestLogger* logger, MagicLoginView view)
    : config_(config), logger_(logger), auth_(config, logger, std::move(view)), vite_([&config](ViteServer s) {
          return probeViteClient(s.scheme, s.host, s.port, config.DNS, viteProbeTimeout);
      }) {}

std::expected<PreparedRequest, std::string> HTTPClient::prepareUpstreamRequest(const psr7::Request& in) {
    psr7::Request request = in.WithoutHeader("Expect");
    auto identity = request.WithHeader("Accept-Encoding", {"identity"});
    if (!identity) return std::unexpected(identity.error().Message);
    request = std::move(*identity);
    // The dev server's own requests go to it, not to the site.
    if (vite_.ShouldHandle(request)) {
        auto routed = vite_.RewriteRequest(request);
        if (!routed) return std::unexpected(routed.error());
        return PreparedRequest{std::move(routed->first), std::move(routed->second), true};
    }
    // The target is the shared site, whatever host the forwarded request names.
    psr7::URI base = request.URI();
    std::string shared = config_.SharedHost();
    std::string text = (config_.IsSecureSharedURL() ? "https://" : "http://") +
                       (shared.empty() ? base.Authority() : shared) + (base.Path().empty() ? "/" : base.Path()) +
                       (base.Query().empty() ? "" : "?" + base.Query());
    auto target = psr7::NewURI(text);
    if (!target) return std::unexpected(target.error().Message);
    auto scheme = target->WithScheme(config_.IsSecureSharedURL() ? "https" : "http");
    if (!scheme) return std::unexpected(scheme.error().Message);
    auto withHost = request.WithHeader("Host", {scheme->Authority()});
    if (!withHost) return std::unexpected(withHost.error().Message);
    return PreparedRequest{std::move(*withHost), std::move(*scheme), false};
}

task<> HTTPClient::perform(std::string raw, std::shared_ptr<ProxyConnection> sink, php::Object header) {
    RequestLogger::Handle handle;
    if (logger_) handle = logger_->LogRequest(raw);
    auto request = psr7::ParseRequest(raw);
    if (!request) {
        if (sink) sink->Close();
        co_return;
    }
    psr7::Request checked = std::move(*request);
    if (sink) {
        std::shared_ptr<ResponseSink> answer = sink;
        auto basic = co_await auth_.checkBasicAuthentication(std::move(checked), answer);
        if (!basic) co_return;
        auto magic = co_await auth_.checkMagicAuthentication(std::move(*basic), answer);
        if (!magic) co_return;
        checked = std::move(*magic);
    }
    std::optional<php::Object> streamHeader = std::move(header);
    co_await sendRequestToApplication(std::move(checked), sink, std::move(streamHeader), handle);
}

task<std::expected<void, std::string>> HTTPClient::Replay(std::string raw) {
    RequestLogger::Handle handle;
    if (auto* waiting = dynamic_cast<WaitingLogger*>(logger_)) {
        auto stored = waiting->LogRequestAndWait(raw);
        if (!stored) co_return std::unexpected(stored.error());
        handle = *stored;
    } else if (logger_) {
        handle = logger_->LogRequest(raw);
    }
    auto request = psr7::ParseRequest(raw);
    if (!request) co_return std::unexpected(request.error().Message);
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        ex,
        [this, r = std::move(*request), handle]() mutable -> task<> {
            std::shared_ptr<ProxyConnection> noVisitor;
            std::optional<php::Object> noHeader;
            co_await sendRequestToApplication(std::move(r), noVisitor, std::move(noHeader), handle);
        },
        boost::asio::detached);
    co_return std::expected<void, std::string>{};
}

task<> HTTPClient::sendRequestToApplication(psr7::Request request, std::shared_ptr<ProxyConnection> sink,
                                            std::optional<php::Object> header, RequestLogger::Handle handle) {
    // Plix's own locations on the site's web server act as the user: no visitor reaches them.
    if (isPlixOwnPath(request.RequestTarget())) {
        const std::string answer =
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found";
        if (logger_) logger_->LogResponse(handle, answer);
        if (sink) {
            co_await sink->SendBinary(answer);
            sink->Close();
        }
        co_return;
    }
    auto prepared = prepareUpstreamRequest(request);
    if (!prepared) {
        if (sink) sink->Close();
        co_return;
    }
    php::Value dns = config_.DNS;
    auto sent = co_await sendLocalRequest(prepared->request, prepared->target, dns);
    if (!sent) {
        if (sink) sink->Close();
        co_return;
    }
    std::shared_ptr<LocalResponse> local = *sent;
    // When the visitor is gone (its stream failed, or the answer can no longer reach it), the local connection
    // goes too. A visitor that only ended its input still gets the whole answer.
    if (sink)
        sink->setAbort([weak = std::weak_ptr<LocalResponse>(local)] {
            if (auto l = weak.lock()) l->abort();
        });
    const php::Object* streamHeader = header ? &*header : nullptr;
    psr7::ReactResponse head =
        rewriteResponseHeaders(local->head, streamHeader, config_, vite_).WithoutHeader("Transfer-Encoding");
    if (config_.PreventCORS())
        head = head.WithoutHeader("Access-Control-Allow-Origin").WithAddedHeader("Access-Control-Allow-Origin", {"*"});
    bool rewrite = !local->upgraded && local->mode != BodyMode::none && streamHeader &&
                   shouldRewriteResponseBody(head, *streamHeader);
    if (rewrite) {
        // Only the site's own pages can reveal a dev server.
        bool discovering = !prepared->viaVite && mediaType(head) == "text/html";
        BodyRewriter rewriter = newBodyRewriter(*streamHeader, config_, vite_, prepared->viaVite, discovering);
        if (local->mode == BodyMode::fixed && local->length <= maxRewrittenInMemory)
            co_await bufferAndRewriteResponse(local, std::move(head), sink, rewriter, handle);
        else
            co_await streamAndRewriteResponse(local, std::move(head), sink, rewriter, handle);
        co_return;
    }
    std::string headText = head.String();
    if (sink) co_await sink->SendBinary(headText);
    if (logger_) logger_->LogResponse(handle, headText);
    if (local->upgraded) {
        if (sink) {
            sink->setPipe([weak = std::weak_ptr<LocalResponse>(local)](std::string bytes) {
                if (auto l = weak.lock()) l->write(std::move(bytes));
            });
            // The visitor's half-close reaches the local site; its remaining bytes still flow back.
            sink->setEnd([weak = std::weak_ptr<LocalResponse>(local)] {
                if (auto l = weak.lock()) l->endInput();
            });
        }
        std::function<task<>(std::string_view)> deliver = [&](std::string_view piece) -> task<> {
            if (sink) co_await sink->SendBinary(piece);
        };
        co_await local->stream(deliver);
    } else {
        std::string logged = headText;
        bool keep = logger_ && logger_->KeepsBody(handle, headText);
        std::function<task<>(std::string_view)> deliver = [&](std::string_view piece) -> task<> {
            if (keep) logged.append(piece);
            if (sink) co_await sink->SendBinary(piece);
        };
        co_await local->stream(deliver);
        if (logger_) logger_->LogResponse(handle, logged);
    }
    if (sink) sink->Close();
}

task<> HTTPClient::bufferAndRewriteResponse(std::shared_ptr<LocalResponse> local, psr7::ReactResponse head,
                                            std::shared_ptr<ProxyConnection> sink, BodyRewriter& rewriter,
                                            RequestLogger::Handle handle) {
    std::string body;
    std::function<task<>(std::string_view)> collect = [&](std::string_view piece) -> task<> {
        body.append(piece);
        co_return;
    };
    bool complete = co_await local->stream(collect);
    if (!complete) {
        if (sink) sink->Close();
        co_return;
    }
    std::string rewritten = rewriter.write(body);
    rewritten += rewriter.flush();
    co_await rewriter.discover();
    std::string text = head.WithHeader("Content-Length", {std::to_string(rewritten.size())}).String() + rewritten;
    if (sink) co_await sink->SendBinary(text);
    if (logger_) logger_->LogResponse(handle, text);
    if (sink) sink->Close();
}

task<> HTTPClient::streamAndRewriteResponse(std::shared_ptr<LocalResponse> local, psr7::ReactResponse head,
                                            std::shared_ptr<ProxyConnection> sink, BodyRewriter& rewriter,
                                            RequestLogger::Handle handle) {
    std::string logged = head.WithoutHeader("Content-Length").String();
    if (sink) co_await sink->SendBinary(logged);
    if (logger_) logger_->LogResponse(handle, logged);
    bool keep = logger_ && logger_->KeepsBody(handle, logged);
    std::function<task<>(std::string_view)> deliver = [&](std::string_view piece) -> task<> {
        std::string out = rewriter.write(piece);
        co_await rewriter.discover();
        if (out.empty()) co_return;
        if (keep) logged.append(out);
        if (sink) co_await sink->SendBinary(out);
    };
    co_await local->stream(deliver);
    std::string rest = rewriter.flush();
    co_await rewriter.discover();
    if (!rest.empty()) {
        if (keep) logged.append(rest);
        if (sink) co_await sink->SendBinary(rest);
    }
    if (logger_) logger_->LogResponse(handle, logged);
    if (sink) sink->Close();
}

}  // namespace ravlin::client
