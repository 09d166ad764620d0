#pragma once
// The Studio's store of captured dumps, as far as the insights need it: the one sequence that numbers captured
// dump entries and closed insights units alike, and the site key of a project path.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace plix {

class DevtoolsDumpStore {
public:
    static DevtoolsDumpStore& shared();

    // Trims white space, expands a leading "~", resolves symbolic links and drops one trailing "/"; a blank text
    // gives "". Touches the file system: call it before taking any store's lock.
    static std::string normalizedSitePath(std::string_view path);

    // Raises the sequence by one and returns it; the first number is 1.
    std::int64_t nextSequence();
    std::int64_t currentSequence();

private:
    std::mutex lock_;
    std::int64_t sequence_ = 0;
};

}  // namespace plix
