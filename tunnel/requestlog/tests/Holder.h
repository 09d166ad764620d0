#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace ravlin::requestlog {

// A child process that holds the store (or the folder lock) until the parent lets it go.
class Holder {
public:
    template <typename Fn>
    explicit Holder(Fn hold) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            bool ok = hold();
            char c = ok ? 'y' : 'n';
            (void)!::write(ready_[1], &c, 1);
            (void)!::read(release_[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        (void)!::read(ready_[0], &c, 1);
        held = c == 'y';
    }
    ~Holder() {
        char c = 'x';
        (void)!::write(release_[1], &c, 1);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
    }
    bool held = false;

private:
    int ready_[2]{}, release_[2]{};
    pid_t pid_ = -1;
};

}  // namespace ravlin::requestlog
