/*
 * Moves the socket calls of reads and writes off the session's thread. readSome and write describe
 * the job in an Op, attach a completion that posts back to the caller's executor, and submit it to
 * the reading or the writing Worker. The worker's thread takes the queue, tries each operation,
 * and parks in its epoll set those that would block. The queue and the stopping and sleeping flags
 * are shared under the worker's mutex, while parked operations belong to its thread until that
 * thread is joined. Descriptors and buffers are borrowed, so the caller must keep them until its
 * task resumes.
 */
#include "tunnel/client/dial/RelayThreads.h"

#include <limits.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ravlin::dial {

namespace {

// The operation's error lands in ec instead of being thrown, so ec must live until the await ends.
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

error_code fromErrno(int e) { return {e, asio::error::get_system_category()}; }

// One read or write, from its hand-over to the worker to its completion.
struct Op {
    int fd = -1;
    bool write = false;
    // Points into the caller's memory. A write advances the entries in place as bytes leave; a
    // read uses only the first.
    std::vector<iovec> iov;
    std::size_t first = 0;  // the first iovec not yet written in full
    // Bytes written so far, over all attempts; reported with an error as well.
    std::size_t done = 0;
    // Called at most once, because the call moves the handler out.
    std::move_only_function<void(error_code, std::size_t)> complete;
};

// Resumes the waiting task on its own executor; the executor's context counts the operation as work until then.
template <typename Handler>
std::move_only_function<void(error_code, std::size_t)> resumer(Handler handler) {
    // Taken before the handler is moved away, since the executor is looked up through it.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    return [handler = std::move(handler), work = std::move(work)](error_code ec, std::size_t n) mutable {
        auto ex = work.get_executor();
        // post never runs the handler inside this call, so the task does not run on the worker's
        // thread, nor under the lock that submit holds.
        asio::post(ex, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
    };
}

}  // namespace

// A thread with its own level-triggered poll set: an operation is tried at once and waits for readiness only when
// the socket has no room or no bytes, so no readiness is ever missed and no operation holds the thread.
class RelayThreads::Worker {
public:
    // The wake descriptor is registered with a null pointer, which is how run tells it from an
    // operation. The thread starts last, once the poll set is ready.
    explicit Worker(const char* name) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), name);
    }
    // The thread must be joined before the descriptors it waits on are closed.
    ~Worker() {
        stop();
        close(wake_);
        close(epoll_);
    }

    void submit(std::unique_ptr<Op> op) {
        std::lock_guard lock(mu_);
        if (stopping_) {
            // The context is going: the task hears so on its executor, which drops it.
            op->complete(asio::error::operation_aborted, 0);
            return;
        }
        incoming_.push_back(std::move(op));
        // One wake-up is enough for a whole batch, so the first submitter clears the flag. A
        // worker that is not asleep needs none, as it looks at the queue again before it blocks.
        if (sleeping_) {
            sleeping_ = false;
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

    // Stops the thread; operations not yet completed are dropped here, on the caller's thread.
    void stop() {
        {
            std::lock_guard lock(mu_);
            // Stopping is repeated by shutdown and the destructors; only the first call does the
            // work.
            if (stopping_) return;
            stopping_ = true;
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        }
        // Joined without the lock, because run needs it to see stopping_. Once the thread is gone,
        // both containers can be cleared from here.
        if (thread_.joinable()) thread_.join();
        incoming_.clear();
        waiting_.clear();
    }

private:
    void run() {
        std::vector<std::unique_ptr<Op>> fresh;
        epoll_event events[64];
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (stopping_) return;
                fresh.swap(incoming_);
                // Set under the same lock as the swap. An operation submitted after it writes to
                // wake_, whose counter stays readable, so the coming epoll_wait returns at once
                // instead of missing it.
                sleeping_ = fresh.empty();
            }
            for (auto& op : fresh)
                if (!attempt(*op)) arm(std::move(op));
            // Blocks only after an empty turn; after a batch it just collects what is ready and
            // returns to the queue. A failed wait gives -1 and the loop below is skipped.
            int n = epoll_wait(epoll_, events, 64, fresh.empty() ? -1 : 0);
            // Must be empty before the next swap, or the spent entries would go back into the
            // queue.
            fresh.clear();
            for (int i = 0; i < n; ++i) {
                auto* op = static_cast<Op*>(events[i].data.ptr);
                if (!op) {
                    std::uint64_t count;
                    // Resets the counter; otherwise the descriptor would stay readable and the
                    // thread would spin.
                    [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
                    continue;
                }
                auto it = waiting_.find(op);
                if (it == waiting_.end()) continue;
                if (attempt(*op)) {
                    // Removed before the erase frees op. The task's next operation on this socket
                    // can be queued already, but it is armed only in a later turn, when the
                    // descriptor can be added again.
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, op->fd, nullptr);
                    waiting_.erase(it);
                } else {
                    rearm(*op);
                }
            }
        }
    }

    // One-shot: after one event the socket stays silent until rearm. The raw pointer stays valid
    // while the operation is in waiting_, as moving its unique_ptr does not move the Op.
    static epoll_event eventFor(Op& op) {
        epoll_event ev{};
        ev.events = (op.write ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
        ev.data.ptr = &op;
        return ev;
    }

    void arm(std::unique_ptr<Op> op) {
        epoll_event ev = eventFor(*op);
        // One operation per socket and direction at a time: a second one is refused, not lost.
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, op->fd, &ev) != 0) {
            op->complete(errno == EEXIST ? error_code(asio::error::in_progress) : fromErrno(errno), op->done);
            return;
        }
        Op* key = op.get();
        waiting_.emplace(key, std::move(op));
    }

    // Saves errno before the removal can overwrite it. On failure the erase destroys op, so
    // neither the reference nor the caller's iterator may be used afterwards.
    void rearm(Op& op) {
        epoll_event ev = eventFor(op);
        if (epoll_ctl(epoll_, EPOLL_CTL_MOD, op.fd, &ev) == 0) return;
        int e = errno;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, op.fd, nullptr);
        op.complete(fromErrno(e), op.done);
        waiting_.erase(&op);
    }

    // True when the operation completed (its task resumes); false when it waits for readiness.
    static bool attempt(Op& op) {
        if (!op.write) {
            for (;;) {
                ssize_t n = ::recv(op.fd, op.iov[0].iov_base, op.iov[0].iov_len, MSG_DONTWAIT);
                if (n > 0) {
                    op.complete({}, static_cast<std::size_t>(n));
                    return true;
                }
                // End of stream, and not an empty read, because readSome never submits a
                // zero-length buffer.
                if (n == 0) {
                    op.complete(asio::error::eof, 0);
                    return true;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
                op.complete(fromErrno(errno), 0);
                return true;
            }
        }
        while (op.first < op.iov.size()) {
            msghdr message{};
            message.msg_iov = op.iov.data() + op.first;
            // sendmsg refuses more than IOV_MAX entries. With the limit at 1024, 3000 buffers take
            // at least three calls.
            message.msg_iovlen = std::min<std::size_t>(op.iov.size() - op.first, IOV_MAX);
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // signal that would end the process.
            ssize_t n = ::sendmsg(op.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
                op.complete(fromErrno(errno), op.done);
                return true;
            }
            op.done += static_cast<std::size_t>(n);
            // Steps over what the kernel took. With entries of 5 and 10 bytes and 8 written, the
            // first is finished and the second moves on by 3, leaving 7 for the next call.
            for (auto left = static_cast<std::size_t>(n); left > 0 && op.first < op.iov.size();) {
                iovec& v = op.iov[op.first];
                std::size_t take = std::min(left, v.iov_len);
                v.iov_base = static_cast<char*>(v.iov_base) + take;
                v.iov_len -= take;
                left -= take;
                if (v.iov_len == 0) ++op.first;
            }
            while (op.first < op.iov.size() && op.iov[op.first].iov_len == 0) ++op.first;
        }
        op.complete({}, op.done);
        return true;
    }

    int epoll_ = -1;
    int wake_ = -1;
    std::mutex mu_;
    std::vector<std::unique_ptr<Op>> incoming_;
    bool stopping_ = false;
    bool sleeping_ = false;
    std::unordered_map<Op*, std::unique_ptr<Op>> waiting_;  // only the worker's thread touches it
    std::thread thread_;
};

RelayThreads::RelayThreads(asio::execution_context& context)
    : asio::execution_context::service(context),
      reads_(std::make_unique<Worker>("relay reads")),
      writes_(std::make_unique<Worker>("relay writes")) {}

RelayThreads::~RelayThreads() { shutdown(); }

// Runs when the context shuts down and again from the destructor, where both stops return at once.
void RelayThreads::shutdown() {
    reads_->stop();
    writes_->stop();
}

RelayThreads& RelayThreads::of(const asio::any_io_executor& ex) {
    return asio::use_service<RelayThreads>(asio::query(ex, asio::execution::context));
}

task<std::size_t> RelayThreads::readSome(int fd, asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    // A zero-length recv returns 0, which the worker would report as the end of the stream.
    if (buffer.size() == 0) co_return 0;
    auto op = std::make_unique<Op>();
    op->fd = fd;
    op->iov.push_back({buffer.data(), buffer.size()});
    Worker* worker = reads_.get();
    auto token = with(ec);
    co_return co_await asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
        [worker](auto handler, std::unique_ptr<Op> op) {
            op->complete = resumer(std::move(handler));
            worker->submit(std::move(op));
        },
        token, std::move(op));
}

// Gathers the non-empty buffers without copying their bytes. The byte count is dropped, so after
// an error the caller cannot tell how much was sent.
task<> RelayThreads::write(int fd, std::span<const asio::const_buffer> buffers, error_code& ec) {
    ec = {};
    auto op = std::make_unique<Op>();
    op->fd = fd;
    op->write = true;
    op->iov.reserve(buffers.size());
    for (const auto& b : buffers)
        if (b.size() > 0) op->iov.push_back({const_cast<void*>(b.data()), b.size()});
    // Nothing to send counts as success and never reaches the worker.
    if (op->iov.empty()) co_return;
    Worker* worker = writes_.get();
    auto token = with(ec);
    co_await asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
        [worker](auto handler, std::unique_ptr<Op> op) {
            op->complete = resumer(std::move(handler));
            worker->submit(std::move(op));
        },
        token, std::move(op));
}

}  // namespace ravlin::dial
