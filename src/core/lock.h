// The process lock that keeps two changing runs apart.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/leftovers.h"
#include "core/report.h"
#include "platform/platform.h"

namespace core {

namespace fs = std::filesystem;

// The open lock file and the locked directories; holding them is holding the
// lock. With them, the record of what the run is about to leave behind
// (leftovers.h), kept in the state directory while the lock is held.
// Released when destroyed, after the record is taken out and the
// directories made only to be locked that are still empty are removed again.
class ProcessLock {
public:
    ProcessLock(platform::File file, const fs::path& state_dir, std::vector<platform::Directory> directories,
                std::vector<fs::path> made);
    ProcessLock(ProcessLock&&) = default;
    ProcessLock& operator=(ProcessLock&&) = default;
    ~ProcessLock();

private:
    platform::File file_;
    std::vector<platform::Directory> directories_;
    std::vector<fs::path> made_;  // deepest first
    // Destroyed first, while everything else is still held.
    std::unique_ptr<RunRecord> record_;
};

// MIRTHLODE_LOCK_TIMEOUT_MS as milliseconds; 30 seconds when absent or malformed.
std::chrono::milliseconds lock_timeout(const EnvMap& env);

struct LockOutcome {
    enum class Kind { acquired, timed_out, failed } kind;
    std::optional<ProcessLock> lock;
    std::error_code error;
};

// Whether a missing Commons is made before it is locked: by the commands
// that would make it anyway when they write into it.
enum class MissingCommons { left_alone, made };

// Whether a missing state directory is made for the lock file, or the run
// makes do with the Commons and the home directory, which every other run
// on them locks too: a run that may well change nothing then leaves nothing
// behind.
enum class MissingState { made, left_alone };

// `<state dir>/lock`, then the Commons and the home directory themselves
// (links followed), which every run on them shares whatever its state
// directory says. Each is retried every 20 ms while another process holds it,
// within the one `timeout` (0: a single attempt).
LockOutcome acquire_lock(const RunContext& ctx, std::chrono::milliseconds timeout,
                         MissingCommons missing = MissingCommons::left_alone,
                         MissingState missing_state = MissingState::made);

// For the changing commands: takes the lock, or reports why not and returns
// nullopt. Once it is held, what runs that are gone recorded and left
// behind is removed, each named in a warning.
std::optional<ProcessLock> take_lock(const RunContext& ctx, Reporter& reporter,
                                     MissingCommons missing = MissingCommons::left_alone,
                                     MissingState missing_state = MissingState::made);

}  // namespace core
