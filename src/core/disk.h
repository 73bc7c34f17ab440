// What the tree operations (copy_tree, replace_entry, move_entry) ask of the
// disk through an interface their caller may replace: the calls a test needs
// to fail, and no more. Every caller but a test uses the real disk, the
// default.
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "util/result.h"

namespace core {

namespace fs = std::filesystem;

class Disk {
public:
    virtual ~Disk() = default;
    // As platform::rename_no_replace: `from` moved to `to` in one step;
    // fails when anything exists at `to`, and with
    // std::errc::cross_device_link when the two lie on different file systems.
    virtual util::IoStatus rename_no_replace(const fs::path& from, const fs::path& to) const = 0;
};

// The disk itself, through the platform layer.
class RealDisk final : public Disk {
public:
    util::IoStatus rename_no_replace(const fs::path& from, const fs::path& to) const override {
        return platform::rename_no_replace(from, to);
    }
};

}  // namespace core
