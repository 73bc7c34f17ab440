// Fanning the Commons families out as relative symbolic links: classifying
// what stands at a link path, planning one entry per wanted link, carrying
// the entries out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/commons.h"
#include "platform/platform.h"
#include "util/result.h"

namespace fanout {

namespace fs = std::filesystem;

// What stands at a link path.
struct Absent {};
struct OurLink {              // a link whose target lies under the Commons
    std::string raw_target;   // the stored text
    std::string resolved;     // where that text leads in the Commons, normalised, with
                              // the Commons spelled as the run spells it
    bool dangling = false;    // what it leads to is gone
};
struct ForeignLink {};
struct Real {};  // a file or directory, anything that is not a link
struct Unreadable {  // what stands there cannot be looked at (not: nothing stands there)
    std::error_code error;
};
using EntryClass = std::variant<Absent, OurLink, ForeignLink, Real, Unreadable>;

enum class LinkState : std::uint8_t {
    linked,
    missing,
    stale,
    dangling,
    duplicate,
    variant_identical,
    variant,
    foreign,
};

std::string_view link_state_word(LinkState state);
// Empty for `linked`.
std::string_view link_state_note(LinkState state);

struct LinkEntry {
    std::string name;                     // the Commons name, or the on-disk name of a leftover
    std::string link;                     // the link path in the surface (text alone: a
                                          // path would keep each of its components too)
    std::optional<std::string> expected;  // the link text a Commons entry wants
    LinkState state = LinkState::missing;
};

struct LinkSection {
    std::string agent;
    std::string surface_dir;  // as the target gives it, relative to the home directory
    core::Family family;
    std::vector<LinkEntry> entries;
    std::size_t linked = 0;  // linked entries left out of `entries` (not kept as records)
    std::optional<std::string> error;  // the surface could not be examined: nothing planned
};

// True when `path` lies at or under `root`, compared component by component.
bool is_under(const fs::path& path, const fs::path& root);

// What lies below `root` in `path`, both normalised texts: "" for `root`
// itself; none when `path` is not at or under it (whole components compared).
std::optional<std::string_view> below(std::string_view path, std::string_view root);

// What a look at many paths learns about the directories they pass through;
// kept by one caller (a directory's links are looked at with one), never shared.
struct PlaceLookups {
    // A directory's path (normalised) and where it lies in the Commons, if it does.
    std::map<std::string, std::optional<std::string>, std::less<>> dirs;
    // A directory's path and whether it is the Commons itself.
    std::map<std::string, bool, std::less<>> commons;
};

// The Commons as link texts and import lines may name it: by the path the
// run spells it with, by the path it really has (every link in that path
// followed, MIRTHLODE_HOME being a link for one), or by any other path that
// reaches the same directory. Worked out once (a realpath and a stat), then
// asked about every link. A path converts to one for a single look.
class CommonsPlace {
public:
    CommonsPlace(const fs::path& dir);  // not explicit: a path stands for the Commons it names

    const fs::path& path() const { return given_; }       // as given
    const std::string& spelled() const { return spelled_; }  // normalised
    // Where `resolved`, a normalised path, lies in the Commons: the rest of
    // the path below it ("" for the Commons itself); none when it lies
    // elsewhere. Its text is looked at first; only a path that names the
    // Commons by neither of its names costs a look at the disk, once per
    // directory it names when `seen` keeps what was found.
    std::optional<std::string> inside(std::string_view resolved, PlaceLookups* seen = nullptr) const;
    // The same by the text alone, never looking at the disk.
    std::optional<std::string> inside_by_name(std::string_view resolved) const;
    // Whether `dir` is the Commons itself, by either of its names or as the
    // same directory reached some other way.
    bool is(const fs::path& dir) const;
    // The path of what lies `rest` below the Commons, as the run spells it.
    std::string spelled_path(std::string_view rest) const;

private:
    // Where the directory `dir` (normalised) lies in the Commons, looked up
    // on the disk: the place it really is, else the first of its parents
    // that is the Commons's own directory.
    std::optional<std::string> dir_inside(const std::string& dir, PlaceLookups* seen) const;

    fs::path given_;
    std::string spelled_;
    std::string real_;  // empty when not known
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_;  // device and inode
};

// The normalised `path` relative to the normalised `home`, when it lies under it.
std::optional<fs::path> relative_to_home(const fs::path& path, const fs::path& home);
// For reports: relative to the home directory when it lies under it, else in full.
std::string shown_from_home(const fs::path& path, const fs::path& home);
// shown_from_home of the entries of one directory, the directory's part
// worked out once.
class ShownFromHome {
public:
    ShownFromHome(const fs::path& dir, const fs::path& home);
    std::string operator()(const std::string& name) const;

private:
    fs::path dir_;
    const fs::path& home_;
    std::optional<std::string> prefix_;  // the directory's part, when it lies under the home
};

// The link text that leads from a link in `from` to `to`.
std::string relative_path(const fs::path& from, const fs::path& to);

// The directory a relative link text in `dir` is followed from: `dir` itself
// when a text computed from it reaches `target`, else the place `dir` really
// is (an agent directory that is a link to a folder elsewhere).
fs::path link_base(const fs::path& dir, const fs::path& target);

// Where the directory really is, links followed, so that two paths that
// reach one directory compare equal; for a directory not made yet, where it
// would be.
fs::path real_directory(const fs::path& dir);

// Classifies the entries of one directory, the same for every link that
// plans, repairs or removes: a link is the Commons's when its text, followed
// from `base` (the place the directory really is; see link_base) or else
// from the directory itself, leads into the Commons by any of its names.
// Only "no such file" and "not a directory" mean absent; any other failure
// to look is Unreadable. Whether a link of the Commons is dangling costs a
// look at what it leads to, taken only with `find_dangling`; without,
// `dangling` is false. What does not change from one entry to the next is
// worked out once, when the judge is made.
class LinkJudge {
public:
    // `opened`, the directory open, spares each look the walk of the whole path.
    LinkJudge(const fs::path& dir, const CommonsPlace& commons, const fs::path& base,
              const platform::Directory* opened = nullptr);

    EntryClass classify(const std::string& name, bool find_dangling = true);

private:
    fs::path dir_;
    const CommonsPlace& commons_;
    std::string parent_;  // the directory, normalised
    std::string base_;    // `base`, normalised; empty when it is the directory
    const platform::Directory* opened_ = nullptr;
    PlaceLookups seen_;
};

// "cannot read {path}: {reason}", for an entry that cannot be looked at.
std::string cannot_read_text(const fs::path& path, std::error_code error);
// "cannot list {dir}: {reason}", for a directory that cannot be listed.
std::string cannot_list_text(const fs::path& dir, std::error_code error);
// True for a failure that says nothing stands at the path: no such file, or
// a component of it that is not a directory.
bool names_nothing(std::error_code error);

// True when both are files with the same bytes, or directories holding the
// same files with the same bytes and links that lead to the same places
// (the same text, or the text a copy of the tree gives it).
bool same_content(const fs::path& a, const fs::path& b);

// A surface that cannot be listed, or an entry in it that cannot be looked
// at, fails the whole plan with cannot_list_text or cannot_read_text: what
// stands there is not known, so nothing is planned over it. A surface that
// does not exist plans every entry missing. The entries found linked are
// left out unless `keep_linked`; `linked` is raised by the number left out.
util::Result<std::vector<LinkEntry>> plan_links(const fs::path& surface, const CommonsPlace& root,
                                                const std::vector<core::CommonsEntry>& entries, bool keep_linked,
                                                std::size_t& linked);
// Only the links the entries want, with nothing else of the surface looked
// at: the entries plan_links would give with an expected text.
util::Result<std::vector<LinkEntry>> plan_links_of(const fs::path& surface, const CommonsPlace& root,
                                                   const std::vector<core::CommonsEntry>& entries);
// Every link into the Commons directly in `directory`, as a duplicate.
util::Result<std::vector<LinkEntry>> find_leftover_links(const fs::path& directory, const CommonsPlace& root);

util::IoStatus apply_link(const LinkEntry& entry);
util::IoStatus make_symlink(const std::string& text, const fs::path& link);

// Carries out entries one after another as apply_link does, creating the
// directory of a run of missing links in the same place once.
class LinkApplier {
public:
    util::IoStatus apply(const LinkEntry& entry);

private:
    std::optional<fs::path> made_;  // created or found by the last missing entry
};

}  // namespace fanout
