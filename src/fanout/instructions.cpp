/*
 * Plans and applies how each agent's instructions file reaches the Commons AGENTS.md, and takes
 * the import line back out. plan_instructions checks once that the Commons file exists and is not
 * a directory. It builds one CommonsPlace and one ImportLines shared by every target, then gives
 * each target that has a mechanism one InstructionItem: a link path is judged by what stands
 * there, an import file by whether a matching line is already in it. apply_instruction writes only
 * for the missing and import states. remove_import_line reuses ImportLines to drop matching lines
 * and rewrites the file only when it dropped one.
 */
#include "fanout/instructions.h"

#include <array>
#include <utility>

#include "core/agents.h"
#include "core/fsutil.h"
#include "core/text_file.h"
#include "fanout/link.h"
#include "platform/platform.h"
#include "util/text.h"

namespace fanout {

using core::normalize_path;

namespace {

// Only this many leading characters of a conflicting file are searched, so a marker placed later
// names no owner.
constexpr std::size_t owner_search_chars = 2048;

// Checked in order and the first marker found wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> owner_markers = {{
    {"<claude-mem-context>", "claude-mem"},
    {"claude-mem", "claude-mem"},
}};

// The import lines of the Commons AGENTS.md: the exact line, "@" and the
// path text with white space, and "@" with any other path that leads to the
// same file (the Commons named through a link to it, or by the path a link
// leads to), written "~/" and the rest or in full.
class ImportLines {
public:
    // path_text_ is declared before line_, so it is set first; line_ is built from it and depends
    // on that order.
    ImportLines(const core::RunContext& ctx, const CommonsPlace& commons)
        : home_(ctx.home), commons_(commons), path_text_(import_line(ctx)), line_("@" + path_text_) {}

    const std::string& line() const { return line_; }

    // Cheapest test first: the exact line, then "@" with the same path text after trimming, as in
    // "@  ~/c/AGENTS.md ". Only then is a lookup made on disk.
    bool matches(std::string_view text) const {
        text = util::trim(text);
        if (text == line_) return true;
        if (text.empty() || text.front() != '@') return false;
        const std::string_view named = util::trim(text.substr(1));
        if (named == path_text_) return true;
        // Only a path to a file of that name can lead to it: nothing else is
        // looked up on the disk.
        if (!named.ends_with(commons_file_name) ||
            (named.size() > commons_file_name.size() && named[named.size() - commons_file_name.size() - 1] != '/')) {
            return false;
        }
        std::string path;
        if (named.starts_with("~/")) {
            // With home "/h", "~/c/AGENTS.md" becomes "/h/c/AGENTS.md" before the lookup.
            path = core::normalize_text(home_.native() + "/" + std::string(named.substr(2)));
        } else if (named.starts_with('/')) {
            path = core::normalize_text(named);
        } else {
            // Relative paths other than "~/" have no fixed starting point, so they never match.
            return false;
        }
        // The rest must be exactly the file name, so "sub/AGENTS.md" inside the Commons does not
        // count. seen_ is mutable because matches is const, yet it caches lookups across every
        // line checked.
        const auto rest = commons_.inside(path, &seen_);
        return rest && *rest == commons_file_name;
    }

private:
    static constexpr std::string_view commons_file_name = "AGENTS.md";
    const fs::path& home_;
    const CommonsPlace& commons_;
    std::string path_text_;
    std::string line_;
    mutable PlaceLookups seen_;  // one plan's or one removal's lines, looked at in turn
};

// An unreadable file yields no owner, the same as a file without a marker.
std::optional<std::string> find_owner(const fs::path& path) {
    auto text = core::read_utf8_file(path);
    if (!text) return std::nullopt;
    std::string_view head = util::first_chars(*text, owner_search_chars);
    for (const auto& [marker, owner] : owner_markers) {
        if (head.find(marker) != std::string_view::npos) return std::string(owner);
    }
    return std::nullopt;
}

// False whenever either final path cannot be worked out, so a dangling path is never the same
// file.
bool same_file(const fs::path& a, const fs::path& b) {
    auto left = platform::final_path(a);
    auto right = platform::final_path(b);
    return left && right && *left == *right;
}

// A missing or unreadable file keeps the import state, and appending will create or extend it; one
// matching line anywhere makes it imported.
InstructionItem plan_import(const std::string& agent, const fs::path& path, const ImportLines& lines,
                            const fs::path& commons_file) {
    InstructionState state = InstructionState::import;
    if (same_file(path, commons_file)) {
        // The agent's file is the Commons file itself (a link either way): it
        // holds the shared instructions already, and appending would write
        // the import line into the Commons.
        state = InstructionState::linked;
    } else if (auto text = core::read_utf8_file(path)) {
        for (std::string_view each : util::split_lines(*text)) {
            if (lines.matches(each)) {
                state = InstructionState::imported;
                break;
            }
        }
    }
    // Only import_line is filled; link_target and owner stay empty for this mechanism.
    return {agent, path, std::nullopt, lines.line(), std::nullopt, state};
}

// A missing file reads as empty text, so appending creates it; other read errors are passed on.
util::IoResult<std::string> read_existing_text(const fs::path& path) {
    auto text = core::read_utf8_file(path);
    if (!text && text.error() == std::errc::no_such_file_or_directory) return std::string();
    return text;
}

util::IoStatus write_text(const fs::path& path, std::string_view text) {
    auto written = core::write_atomic(path, text);
    if (!written) return written.error();
    return {};
}

util::IoStatus link_to_commons(const InstructionItem& item) {
    if (auto made = platform::create_directories(item.path.parent_path()); !made) return made;
    // A link of ours that does not reach the Commons is replaced.
    auto meta = platform::symlink_metadata(item.path);
    // Only a symlink is removed before linking; anything else is left for make_symlink to meet.
    if (meta && meta->is_symlink()) {
        if (auto removed = platform::remove_file(item.path); !removed) return removed;
    }
    return make_symlink(item.link_target.value_or(""), item.path);
}

util::IoStatus append_import_line(const InstructionItem& item) {
    if (auto made = platform::create_directories(item.path.parent_path()); !made) return made;
    auto text = read_existing_text(item.path);
    if (!text) return text.error();
    // Keeps the import line on a line of its own: "abc" becomes "abc\n@~/c/AGENTS.md\n".
    if (!text->empty() && text->back() != '\n') *text += '\n';
    *text += item.import_line.value_or("");
    *text += '\n';
    return write_text(item.path, *text);
}

}  // namespace

std::string_view instruction_state_word(InstructionState state) {
    switch (state) {
        case InstructionState::linked: return "linked";
        case InstructionState::missing: return "missing";
        case InstructionState::imported: return "imported";
        case InstructionState::import: return "import";
        case InstructionState::conflict: return "conflict";
        case InstructionState::foreign: return "foreign";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::string import_line(const core::RunContext& ctx) {
    const fs::path file = normalize_path(ctx.commons / "AGENTS.md");
    // With commons "/h/commons" and home "/h" this gives "~/commons/AGENTS.md"; outside the home
    // it gives the full normalized path.
    if (auto relative = relative_to_home(file, ctx.home)) return "~/" + relative->string();
    return file.string();
}

namespace {

// `commons_dir` is the place of `commons_file`'s directory.
InstructionItem classify_link_path(const std::string& agent, const fs::path& path, const fs::path& commons_file,
                                   const CommonsPlace& commons_dir) {
    // A bare file name has no parent, so "." stands in and link_base still receives a directory.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path base = link_base(parent, commons_file);
    // The state starts as missing and stays so when nothing can be seen at the path, including any
    // metadata error.
    InstructionItem item{agent, path, relative_path(base, commons_file), std::nullopt, std::nullopt,
                         InstructionState::missing};

    auto meta = platform::symlink_metadata(path);
    if (!meta) return item;
    if (!meta->is_symlink()) {
        item.state = InstructionState::conflict;
        item.owner = find_owner(path);
        return item;
    }
    auto stored = platform::read_link(path);
    // An unreadable link text counts as empty text, which is then resolved like any other.
    const std::string text = stored ? stored->native() : std::string();
    // Followed from the link's directory and from where it really is; the
    // Commons named by either of its names first, then by where it leads.
    const std::array<std::string, 2> resolved = {
        core::resolve_link_text(core::normalize_text(path.parent_path().native()), text),
        core::resolve_link_text(core::normalize_text(base.native()), text)};
    const std::string name = commons_file.filename().native();
    bool names_commons = false;
    // Matching by the Commons's own names costs no disk lookup, so it runs over both resolutions
    // before the slower lookup below.
    for (const std::string& each : resolved) names_commons = names_commons || commons_dir.inside_by_name(each) == name;
    for (const std::string& each : resolved) names_commons = names_commons || commons_dir.inside(each) == name;
    // A link that names the Commons file but does not reach it, for example a dangling one, stays
    // missing, and applying it replaces the link.
    if (!names_commons) {
        item.state = InstructionState::foreign;
    } else if (same_file(path, commons_file)) {
        item.state = InstructionState::linked;
    }
    return item;
}

}  // namespace

std::vector<InstructionItem> plan_instructions(const core::RunContext& ctx, const std::vector<core::Target>& targets,
                                               const fs::path& commons_file) {
    std::vector<InstructionItem> plan;
    auto meta = platform::metadata(commons_file);
    // No Commons file means no item for any agent.
    if (!meta || meta->is_dir()) return plan;

    // Where the Commons really is, looked up once for every agent; the file
    // planned against may stand in for the Commons file from elsewhere.
    const CommonsPlace commons(ctx.commons);
    std::optional<CommonsPlace> elsewhere;
    // A differently spelled directory gets its own CommonsPlace for link classification, while
    // import lines are still judged against ctx.commons.
    if (core::normalize_text(commons_file.parent_path().native()) != commons.spelled()) {
        elsewhere.emplace(commons_file.parent_path());
    }
    const CommonsPlace& file_dir = elsewhere ? *elsewhere : commons;
    const ImportLines lines(ctx, commons);
    for (const auto& target : targets) {
        // Targets without a spec are skipped silently.
        if (target.spec == nullptr) continue;
        const fs::path path = ctx.home / target.spec->instructions_path;
        switch (target.spec->instructions) {
            case core::InstructionMechanism::symlink:
                plan.push_back(classify_link_path(target.name, path, commons_file, file_dir));
                break;
            case core::InstructionMechanism::import_line:
                plan.push_back(plan_import(target.name, path, lines, commons_file));
                break;
            case core::InstructionMechanism::rules_dir_link:
                // This mechanism links a file named AGENTS.md inside the agent's rules directory.
                plan.push_back(classify_link_path(target.name, path / "AGENTS.md", commons_file, file_dir));
                break;
            case core::InstructionMechanism::none:
                break;
        }
    }
    return plan;
}

// Only missing and import change the disk; every other state returns success untouched.
util::IoStatus apply_instruction(const InstructionItem& item) {
    switch (item.state) {
        case InstructionState::missing: return link_to_commons(item);
        case InstructionState::import: return append_import_line(item);
        case InstructionState::linked:
        case InstructionState::imported:
        case InstructionState::conflict:
        case InstructionState::foreign:
            break;
    }
    return {};
}

std::string instruction_note(const InstructionItem& item) {
    switch (item.state) {
        case InstructionState::linked: return "";
        case InstructionState::missing: return "will be linked to the Commons";
        case InstructionState::imported: return "imports the Commons instructions";
        case InstructionState::import: return "the import line will be added";
        case InstructionState::conflict:
            // The owner is named only when a marker was found in the file's head.
            if (item.owner) {
                return item.path.string() + " is owned by " + *item.owner +
                       " — move or merge it, then sync again";
            }
            return item.path.string() + " is owned by something else — move or merge it, then sync again";
        case InstructionState::foreign: return "points outside the Commons — left alone";
    }
    return "";
}

util::IoResult<bool> remove_import_line(const core::RunContext& ctx, const fs::path& path) {
    const CommonsPlace commons(ctx.commons);
    const ImportLines lines(ctx, commons);
    auto existing = read_existing_text(path);  // a missing file holds no import line
    if (!existing) return existing.error();

    std::string_view text = *existing;
    std::string kept;
    bool removed = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Each piece keeps its own newline, so kept lines retain their original endings; a last
        // line without a newline runs to the end.
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view piece = text.substr(0, size);
        std::string_view bare = piece;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        if (lines.matches(bare)) {
            removed = true;
        } else {
            kept += piece;
        }
        text.remove_prefix(size);
    }
    // With no match, including a missing file, nothing is written and false is returned.
    if (!removed) return false;
    if (auto written = write_text(path, kept); !written) return written.error();
    return true;
}

}  // namespace fanout
