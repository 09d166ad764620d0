#pragma once
// A program that keeps running (a share), started with exactly the given environment, its standard output and
// error read as they come.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ravlin::testing {

class ShareProcess {
public:
    ShareProcess(std::vector<std::string> args, std::vector<std::string> env, bool ignoreHangUp = false,
                 const std::string& cwd = "") {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(out[1]);
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            if (ignoreHangUp) ::signal(SIGHUP, SIG_IGN);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            // Its own process group, so that a test's end takes what it started along.
            ::setpgid(0, 0);
            std::vector<char*> argv, envp;
            for (auto& a : args) argv.push_back(a.data());
            for (auto& e : env) envp.push_back(e.data());
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mu_);
                out_.append(buffer, std::size_t(n));
                changed_.notify_all();
            }
            ::close(fd);
            std::lock_guard lock(mu_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~ShareProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    // Waits until the output so far passes the test.
    bool waitFor(const std::function<bool(const std::string&)>& test) {
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return test(out_) || ended_; });
        return test(out_);
    }
    // The dashboard port the share printed, or another value of that form.
    std::optional<std::string> port(const std::string& prefix = "PORT=") {
        if (!waitFor([&](const std::string& out) {
                return out.find('\n', out.find(prefix)) != std::string::npos && out.find(prefix) != std::string::npos;
            }))
            return std::nullopt;
        std::string out = output();
        std::size_t at = out.find(prefix) + prefix.size();
        return out.substr(at, out.find('\n', at) - at);
    }
    // Waits for a line that holds both texts.
    bool waitForLine(const std::string& first, const std::string& second) {
        return waitFor([&](const std::string& out) {
            std::size_t start = 0;
            while (start < out.size()) {
                std::size_t end = out.find('\n', start);
                std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) return true;
                if (end == std::string::npos) break;
                start = end + 1;
            }
            return false;
        });
    }
    // The wait status once the process ended, with everything it wrote read.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_; });
        return status;
    }
    bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int number) { ::kill(pid_, number); }
    std::string output() {
        std::lock_guard lock(mu_);
        return out_;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::string out_;
    bool ended_ = false;
};

}  // namespace ravlin::testing
