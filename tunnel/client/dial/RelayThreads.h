#pragma once
// The system calls that copy a relay's bytes (reads from a local site, gathered writes to the tunnel) run on two
// worker threads of their own, one for reads and one for writes, so that the thread of the session's executor
// only frames and schedules while the kernel copies the previous and the next piece. The callers' tasks still run
// on their executor and resume there. The workers belong to the executor's context: it stops them before it drops
// its pending handlers, so no worker completes an operation into a context that is gone.
#include <boost/asio/execution_context.hpp>
#include <cstddef>
#include <memory>
#include <span>

#include "tunnel/client/dial/Conn.h"

namespace ravlin::dial {

class RelayThreads : public asio::execution_context::service {
public:
    using key_type = RelayThreads;
    static inline asio::execution_context::id id;
    explicit RelayThreads(asio::execution_context& context);
    ~RelayThreads() override;

    // The workers of that executor's context, started on first use.
    static RelayThreads& of(const asio::any_io_executor& ex);

    // Some bytes from the socket fd (at least one), or an error (asio::error::eof at the end).
    task<std::size_t> readSome(int fd, asio::mutable_buffer buffer, error_code& ec);
    // Every byte of the buffers to the socket fd.
    task<> write(int fd, std::span<const asio::const_buffer> buffers, error_code& ec);

    class Worker;

private:
    void shutdown() override;
    std::unique_ptr<Worker> reads_;
    std::unique_ptr<Worker> writes_;
};

}  // namespace ravlin::dial
