#include "projecttool/src/main/Error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace quandor {

Error Error::single(ErrorKind kind, std::string text, int errnum) {
    Error e;
    e.chain_.push_back({kind, std::move(text), errnum});
    return e;
}

Error Error::message(std::string text) { return single(ErrorKind::Message, std::move(text)); }

Error Error::io(std::error_code code) {
    std::string description = code.category() == std::generic_category() || code.category() == std::system_category()
                                  ? std::string(std::strerror(code.value()))
                                  : code.message();
    return single(ErrorKind::Io, fmt::format("{} (os error {})", description, code.value()), code.value());
}

Error Error::io_text(std::string text) { return single(ErrorKind::Io, std::move(text)); }

Error Error::json(std::string text) { return single(ErrorKind::Json, std::move(text)); }

Error Error::toml(std::string text) { return single(ErrorKind::Toml, std::move(text)); }

Error Error::failed(Failed failed) {
    Error e = single(ErrorKind::Failed, "the application doesn't compile");
    e.failed_ = std::move(failed);
    return e;
}

Error Error::cancelled() { return single(ErrorKind::Cancelled, "the command was cancelled"); }

Error Error::context(std::string text) && {
    chain_.insert(chain_.begin(), Link{ErrorKind::Context, std::move(text)});
    return std::move(*this);
}

std::string Error::render() const {
    std::string out;
    for (const Link& link : chain_) {
        if (!out.empty()) out += ": ";
        out += link.text;
    }
    return out;
}

std::string Error::debug() const {
    if (failed_) return fmt::format("Failed {{ diagnostics: {:?}, code: {} }}", failed_->diagnostics, failed_->code);
    if (is(ErrorKind::Cancelled)) return "Cancelled";
    return render();
}

bool Error::is(ErrorKind kind) const {
    if (chain_.empty()) return false;
    if (chain_[0].kind == kind) return true;
    return chain_[0].kind == ErrorKind::Context && chain_.size() > 1 && chain_[1].kind == kind;
}

bool Error::is_interrupted() const {
    for (const Link& link : chain_) {
        if (link.kind == ErrorKind::Io && link.errnum == EINTR) return true;
        if (link.kind != ErrorKind::Context) break;
    }
    return false;
}

std::optional<Failed> Error::take_failed() {
    if (!failed_) return std::nullopt;
    std::optional<Failed> out = std::move(failed_);
    failed_.reset();
    return out;
}

}  // namespace quandor
