#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plix::testing {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR into a fresh private folder.
// Called by the test mains before any test runs; the folder is removed when the process ends.
void isolateHome();

// Removes from `folder` the homes of earlier test processes that ended without removing them (killed, crashed, a
// death test's child): each live process holds a lock on its home's ".lock" file. A home is young for a minute (its
// lock may not be taken yet); one with no lock file comes from a run that made none and is left for six hours.
void removeHomesOfEndedProcesses(const std::string& folder);
// Holds the lock on "<folder>.lock" from now to the process's end, so that a later run can tell the folder of a
// live process from one whose process was killed or crashed before it could remove it.
void holdWhileRunning(const std::string& folder);

// The private folder of this test process (the fake HOME).
const std::string& tempHome();

// A fresh private folder below tempHome() for one test.
std::string makeTempDir(const std::string& prefix = "t");

// Runs the clean-up when the process ends, by exit() or by the test mains' quick_exit().
void removeAtProcessEnd(void (*cleanUp)());

// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// Puts files back as they were when it was made (their bytes, or their absence) once it goes: a fixture that
// changes a process-wide setting kept in a file undoes it, so one test's settings never reach the next test of the
// same process.
class RestoredFiles {
public:
    explicit RestoredFiles(const std::vector<std::string>& paths);
    ~RestoredFiles();
    RestoredFiles(const RestoredFiles&) = delete;
    RestoredFiles& operator=(const RestoredFiles&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace plix::testing
