/*
 * Swaps an entry for what a callback makes without removing any tree in place, and moves entries
 * across file systems. replace_entry records its hidden name before the rename, then marks it gone
 * or not ours. move_entry tries one rename and, only on a cross-device error, makes and checks a
 * copy before handing the original to replace_entry.
 */
#include "core/replace_entry.h"

#include <string>

#include "core/fsutil.h"
#include "core/leftovers.h"
#include "platform/platform.h"

namespace core {

namespace {

Replaced failed(Replaced::Failed step, const fs::path& at, const std::error_code& error) {
    return Replaced{step, TreeError{at, error.message()}, std::nullopt};
}

// Between two file systems: `from` copied to `to`, the copy checked whole.
TreeStatus copy_whole(const fs::path& from, const fs::path& to, const Disk& disk) {
    auto meta = platform::symlink_metadata(from);
    if (!meta) return TreeError{from, meta.error().message()};
    if (meta->is_symlink()) {
        if (auto copied = copy_link(from, to); !copied) return TreeError{from, copied.error().message()};
        auto text = platform::read_link(from);
        auto copied = platform::read_link(to);
        if (text && copied && *text == *copied) return {};
    } else {
        if (auto copied = copy_tree(from, to, disk); !copied) return copied;
        if (is_copy_of(to, from)) return {};
    }
    // Changed while it was copied: the copy is not what the original holds.
    (void)remove_entry_whole(to);
    return TreeError{from, "it changed while it was being copied — nothing was moved"};
}

}  // namespace

Replaced replace_entry(const fs::path& path, const PutInPlace& put_in, const Disk& disk) {
    fs::path hidden = path;
    // Kept in the entry's own directory so the take-out is one rename, with this process's id
    // closing the name.
    hidden.replace_filename(hidden_prefix(path) + std::to_string(platform::process_id()));
    // Recorded and flushed before the rename, so a kill right after it still leaves the hidden
    // entry named for the next run.
    record_hidden(hidden, HiddenKind::tree);
    if (auto taken = disk.rename_no_replace(path, hidden); !taken) {
        // Whatever stands at the hidden name is not this run's.
        if (taken.error() == std::errc::file_exists) hidden_not_ours(hidden);
        return failed(Replaced::Failed::take_out, path, taken.error());
    }
    if (auto put = put_in(); !put) {
        // If renaming back fails, the hidden entry stays recorded and the original survives only
        // under the hidden name.
        if (disk.rename_no_replace(hidden, path)) hidden_gone(hidden);
        return failed(Replaced::Failed::put_in, path, put.error());
    }
    Replaced done;
    // put_in has already succeeded: a failed removal is not a failed replacement, only a leftover
    // beside the success.
    if (auto removed = remove_entry_whole(hidden); !removed) {
        done.leftover = TreeError{hidden, removed.error().message()};
    } else {
        hidden_gone(hidden);
    }
    return done;
}

Replaced move_entry(const fs::path& from, const fs::path& to, const PutInPlace& put_in, const Disk& disk) {
    if (auto made = platform::create_directories(to.parent_path()); !made) {
        return failed(Replaced::Failed::take_out, to.parent_path(), made.error());
    }
    auto renamed = disk.rename_no_replace(from, to);
    if (renamed) {
        if (auto put = put_in(); !put) return failed(Replaced::Failed::put_in, from, put.error());
        return {};
    }
    // Any other rename error stops here, before anything is copied or put in place.
    if (renamed.error() != std::errc::cross_device_link) return failed(Replaced::Failed::take_out, from, renamed.error());
    if (auto copied = copy_whole(from, to, disk); !copied) {
        return Replaced{Replaced::Failed::take_out, copied.error(), std::nullopt};
    }
    // With the checked copy standing at `to`, the original is taken out and put_in's result stands
    // in its place.
    return replace_entry(from, put_in, disk);
}

}  // namespace core
