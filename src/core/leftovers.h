// What a changing run leaves behind when it is killed half way: the
// temporary files it writes beside the files it replaces, and the hidden
// trees it makes (a copy on its way into place, an entry taken out of its
// place). Each is written down in a record in the state directory, flushed
// to disk, before it is made; the record is taken out once the run ends
// with none of them left. The next changing run removes what the record of
// a run that is gone names, and nothing else: a user's own file that merely
// looks like one of these is never touched.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/report.h"
#include "platform/platform.h"

namespace core {

namespace fs = std::filesystem;

// A temporary is a regular file; a hidden tree is a directory with its
// tree, a file or a link, whichever was taken out of its place.
enum class HiddenKind { temporary, tree };

struct HiddenEntry {
    fs::path path;
    HiddenKind kind;
};

// The record of the run that holds the process lock, owned by the lock.
// The file, `<state dir>/leftovers-<process id>`, is made at the first
// entry; entries are appended, each batch with one flush, and never
// rewritten. Recording is best effort: when the file cannot be written, the
// run goes on without it.
class RunRecord {
public:
    explicit RunRecord(fs::path state_dir);
    // The file is removed when nothing recorded still stands; else it is
    // kept for the next run to clear.
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Records those of `entries` not recorded yet and at whose path nothing
    // stands now, with one flush; what already stands there is not this
    // run's and its making will fail.
    void record(const std::vector<HiddenEntry>& entries);
    // The entry no longer stands: renamed into place or removed.
    void gone(const fs::path& path);
    // Something this run did not make was found at `path` when it came to
    // make it: recorded (flushed) as never to be removed.
    void not_ours(const fs::path& path);

    const fs::path& file() const { return file_path_; }

private:
    enum class State { recorded, gone };
    bool open();
    bool append(const std::string& bytes);

    fs::path state_dir_;
    std::vector<fs::path> made_;  // missing directories made for the record, deepest first
    fs::path file_path_;
    platform::File file_;
    bool failed_ = false;
    std::map<fs::path, std::pair<HiddenKind, State>> entries_;
};

// The record of the run holding the process lock; none without the lock.
RunRecord* run_record();

// Each a no-op without the lock.
void record_hidden(const std::vector<HiddenEntry>& entries);
void record_hidden(const fs::path& path, HiddenKind kind);
void hidden_gone(const fs::path& path);
void hidden_not_ours(const fs::path& path);

// Under the process lock: removes what the records of runs that are gone
// name and still stands as it was recorded (a link never followed), each
// with "removed {path}, left behind by an interrupted run" as a warning, or
// "cannot remove {path}: {reason}" and the entry stays recorded.
void clear_left_behind(const fs::path& state_dir, Reporter& reporter);

// For a run that changes nothing: what those records name that still
// stands, each named in the warning "{path} was left behind by an
// interrupted run — the next sync removes it".
std::vector<fs::path> left_behind(const fs::path& state_dir);
void report_left_behind(const fs::path& state_dir, Reporter& reporter);

}  // namespace core
