#include "tunnel/cli/base/Exception.h"

namespace ravlin::cli {

void Throw(Exception e) { throw thrownException(std::move(e)); }

Exception asException(const Exception& error) { return error; }

Exception asException(const Throwable& error) { return error.exception(); }

Exception asException(const std::exception& error) {
    if (auto thrown = dynamic_cast<const thrownException*>(&error)) return thrown->exception();
    if (auto throwable = dynamic_cast<const Throwable*>(&error)) return throwable->exception();
    return asException(std::string_view(error.what()));
}

Exception asException(std::string_view message) {
    Exception e;
    e.Class = "Exception";
    e.Message = std::string(message);
    return e;
}

}  // namespace ravlin::cli
