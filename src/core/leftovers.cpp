#include "core/leftovers.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "core/fsutil_tree.h"
#include "core/lock_directories.h"

namespace core {

namespace {

// The record of the run that holds the process lock. A process-wide pointer,
// set by the record the lock owns for as long as the lock is held: there is
// one lock and one record per process, and the writers that make hidden
// names (write_atomic, the tree copy, replace_entry) sit below every writer
// of agents' files, the Commons and the configuration, so handing the record
// down to them would thread it through every layer of the program. Without
// the lock (unit tests, runs that change nothing) it is null and nothing is
// recorded.
RunRecord* held_record = nullptr;

constexpr std::string_view record_prefix = "leftovers-";

// One entry: its kind, the length of its path and the path's bytes as they
// are, so that any name (not text, holding a newline) comes back exactly.
// A record cut short by a kill ends with an entry that does not parse; it
// and what follows are not read.
char kind_letter(HiddenKind kind) { return kind == HiddenKind::temporary ? 'f' : 't'; }
constexpr char not_ours_letter = '-';

std::string entry_text(char letter, const fs::path& path) {
    const std::string& bytes = path.native();
    std::string text;
    text.reserve(bytes.size() + 24);
    text += letter;
    text += ' ';
    text += std::to_string(bytes.size());
    text += ' ';
    text += bytes;
    text += '\n';
    return text;
}

// The entries still recorded, in the order they were written; an entry
// marked not ours takes the earlier one of its path out.
std::vector<HiddenEntry> parse_record(std::string_view text) {
    std::vector<HiddenEntry> entries;
    while (!text.empty()) {
        if (text.size() < 2 || text[1] != ' ') break;
        const char letter = text[0];
        text.remove_prefix(2);
        std::size_t length = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ' ') break;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
        if (text.size() < length + 1 || text[length] != '\n') break;
        fs::path path(std::string(text.substr(0, length)));
        text.remove_prefix(length + 1);
        if (letter == not_ours_letter) {
            std::erase_if(entries, [&](const HiddenEntry& e) { return e.path == path; });
        } else if (letter == 'f' || letter == 't') {
            entries.push_back({std::move(path), letter == 'f' ? HiddenKind::temporary : HiddenKind::tree});
        } else {
            break;
        }
    }
    return entries;
}

// Only what this program names hidden: an absolute path whose last name is
// ".{name}.mirthlode-{process id}".
bool hidden_name(const fs::path& path) {
    if (!path.is_absolute() || !path.has_filename()) return false;
    const std::string name = path.filename().native();
    return name.starts_with('.') && name.find(".mirthlode-") != std::string::npos;
}

// Still what was recorded there: a regular file for a temporary; a
// directory, a file or a link for a hidden tree. Links are not followed.
bool stands_as_recorded(const fs::path& path, HiddenKind kind) {
    auto meta = platform::symlink_metadata(path);
    if (!meta) return false;
    if (kind == HiddenKind::temporary) return meta->is_regular();
    return meta->is_dir() || meta->is_regular() || meta->is_symlink();
}

// The process id a record's name carries: "leftovers-{id}", or
// "leftovers-{id}-{n}" when a record of an earlier process with the same id
// was still there.
std::optional<int> record_process(std::string_view name) {
    if (!name.starts_with(record_prefix)) return std::nullopt;
    name.remove_prefix(record_prefix.size());
    int pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || pid <= 0) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != '-') return std::nullopt;
        if (!std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
    }
    return pid;
}

// The records of runs that are gone, in name order, with their entries.
// A record whose process still runs is another run's, at work now (one on
// another home that shares this state directory); this process's own id
// on a record names an earlier process.
struct DeadRecord {
    fs::path file;
    std::vector<HiddenEntry> entries;
};

std::vector<DeadRecord> dead_records(const fs::path& state_dir) {
    std::vector<DeadRecord> records;
    auto names = platform::list_directory(state_dir);
    if (!names) return records;
    std::sort(names->begin(), names->end());
    const fs::path own = held_record ? held_record->file() : fs::path();
    for (const std::string& name : *names) {
        auto pid = record_process(name);
        if (!pid) continue;
        const fs::path file = state_dir / name;
        if (file == own) continue;
        if (static_cast<std::uint64_t>(*pid) != platform::process_id() && platform::process_alive(*pid)) continue;
        // A record is a file a run made; a link there leads to no record.
        auto meta = platform::symlink_metadata(file);
        if (!meta || !meta->is_regular()) continue;
        auto text = platform::read_file(file);
        if (!text) continue;
        records.push_back({file, parse_record(*text)});
    }
    return records;
}

}  // namespace

RunRecord::RunRecord(fs::path state_dir) : state_dir_(std::move(state_dir)) { held_record = this; }

RunRecord::~RunRecord() {
    if (held_record == this) held_record = nullptr;
    if (!file_.is_open()) return;
    // What was renamed into place or removed is gone; what was recorded and
    // never made, or could not be removed, is looked at.
    const bool left = std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) {
        return entry.second.second == State::recorded && stands_as_recorded(entry.first, entry.second.first);
    });
    (void)file_.close();
    if (!left) {
        (void)platform::remove_file(file_path_);
        remove_if_empty(made_);
    }
}

bool RunRecord::open() {
    if (file_.is_open()) return true;
    if (failed_) return false;
    // A run that found no state directory (one that took the lock without
    // its file) makes it only now, and takes it away again with the record.
    made_ = make_missing_directories(state_dir_);
    if (!platform::is_directory(state_dir_)) {
        failed_ = true;
        return false;
    }
    const std::string base = std::string(record_prefix) + std::to_string(platform::process_id());
    for (int n = 0; n < 100; ++n) {
        fs::path path = state_dir_ / (n == 0 ? base : base + "-" + std::to_string(n));
        auto created = platform::create_new_file(path, 0600);
        if (created) {
            file_ = std::move(created).value();
            file_path_ = std::move(path);
            return true;
        }
        if (created.error() != std::errc::file_exists) break;
    }
    failed_ = true;
    return false;
}

bool RunRecord::append(const std::string& bytes) {
    if (!open()) return false;
    if (file_.write_all(bytes) && file_.sync()) return true;
    failed_ = true;
    (void)file_.close();
    return false;
}

void RunRecord::record(const std::vector<HiddenEntry>& entries) {
    if (failed_) return;
    std::string batch;
    std::vector<const HiddenEntry*> added;
    fs::path cwd;
    for (const HiddenEntry& entry : entries) {
        // Made again under the same name (a file written twice): its line
        // is on disk already.
        if (auto known = entries_.find(entry.path); known != entries_.end()) {
            known->second.second = State::recorded;
            continue;
        }
        if (platform::symlink_metadata(entry.path)) continue;
        // Where it is, whatever directory the next run starts in.
        fs::path absolute = entry.path;
        if (absolute.is_relative()) {
            if (cwd.empty()) {
                auto current = platform::current_directory();
                if (!current) continue;
                cwd = *current;
            }
            absolute = cwd / absolute;
        }
        batch += entry_text(kind_letter(entry.kind), absolute);
        added.push_back(&entry);
    }
    if (added.empty() || !append(batch)) return;
    for (const HiddenEntry* entry : added) entries_.emplace(entry->path, std::pair(entry->kind, State::recorded));
}

void RunRecord::gone(const fs::path& path) {
    auto found = entries_.find(path);
    if (found != entries_.end()) found->second.second = State::gone;
}

void RunRecord::not_ours(const fs::path& path) {
    auto found = entries_.find(path);
    if (found == entries_.end()) return;
    fs::path absolute = path;
    if (absolute.is_relative()) {
        auto cwd = platform::current_directory();
        if (cwd) absolute = *cwd / absolute;
    }
    // Until this is on disk, a kill would leave the name to be removed.
    if (append(entry_text(not_ours_letter, absolute))) entries_.erase(found);
}

RunRecord* run_record() { return held_record; }

void record_hidden(const std::vector<HiddenEntry>& entries) {
    if (held_record) held_record->record(entries);
}

void record_hidden(const fs::path& path, HiddenKind kind) {
    if (held_record) held_record->record({HiddenEntry{path, kind}});
}

void hidden_gone(const fs::path& path) {
    if (held_record) held_record->gone(path);
}

void hidden_not_ours(const fs::path& path) {
    if (held_record) held_record->not_ours(path);
}

void clear_left_behind(const fs::path& state_dir, Reporter& reporter) {
    for (const DeadRecord& record : dead_records(state_dir)) {
        bool kept = false;
        for (const HiddenEntry& entry : record.entries) {
            if (!hidden_name(entry.path) || !stands_as_recorded(entry.path, entry.kind)) continue;
            const auto removed = entry.kind == HiddenKind::temporary ? platform::remove_file(entry.path)
                                                                      : remove_entry_whole(entry.path);
            if (removed) {
                reporter.report_warning("removed " + entry.path.string() + ", left behind by an interrupted run");
            } else {
                reporter.report_warning("cannot remove " + entry.path.string() + ": " + removed.error().message());
                kept = true;
            }
        }
        if (!kept) (void)platform::remove_file(record.file);
    }
}

std::vector<fs::path> left_behind(const fs::path& state_dir) {
    std::vector<fs::path> standing;
    for (const DeadRecord& record : dead_records(state_dir)) {
        for (const HiddenEntry& entry : record.entries) {
            if (hidden_name(entry.path) && stands_as_recorded(entry.path, entry.kind)) standing.push_back(entry.path);
        }
    }
    return standing;
}

void report_left_behind(const fs::path& state_dir, Reporter& reporter) {
    for (const fs::path& path : left_behind(state_dir)) {
        reporter.report_warning(path.string() + " was left behind by an interrupted run — the next sync removes it");
    }
}

}  // namespace core
