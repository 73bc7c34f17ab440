/*
 * Creates the Commons with its skills, commands and agents directories, keeping a Commons that
 * already exists, then surveys the installed agents for what could be brought into it. The survey
 * covers, for each family, the entries agents hold that the Commons lacks, MCP servers configured
 * outside it, and instruction conflicts. Findings are printed together with the command that
 * adopts them. The closing hint depends on whether anything was found. The exit code is 1 only
 * when a directory cannot be created.
 */
#include "commands/init.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/agents.h"
#include "core/commons.h"
#include "fanout/instructions.h"
#include "mcp/listing.h"
#include "platform/platform.h"
#include "util/text.h"

namespace commands {

namespace fs = std::filesystem;

namespace {

// Each family lists at most this many labels; the rest are summarised as "… and N more".
constexpr std::size_t shown_labels = 8;

// Names of the directory's entries in listing order, leaving out links,
// entries whose metadata cannot be read and dot-prefixed names. A
// directory that cannot be opened has none.
std::vector<std::string> list_dir_entries(const fs::path& dir) {
    std::vector<std::string> names;
    auto listed = platform::list_directory(dir);
    if (!listed) return names;
    for (const std::string& name : *listed) {
        auto meta = platform::symlink_metadata(dir / name);
        if (!meta || meta->is_symlink()) continue;
        std::string text = platform::lossy_text(name);
        if (text.starts_with(".")) continue;
        names.push_back(std::move(text));
    }
    return names;
}

// Strips every leading dot: ".claude/skills" becomes "claude/skills" and "..x" becomes "x".
std::string without_leading_dots(std::string_view dir) {
    while (dir.starts_with('.')) dir.remove_prefix(1);
    return std::string(dir);
}

// The family's entries the agents hold outside the Commons; true when any.
bool report_family(const fs::path& home, const fs::path& commons, const std::vector<core::Target>& targets,
                   core::Family family, core::Reporter& reporter) {
    std::set<std::string> in_commons;
    // A name the Commons already holds for this family counts as shared, whatever the entry's
    // content.
    for (const auto& entry : core::scan_commons_family(commons, family).entries) in_commons.insert(entry.file_name);

    std::vector<std::string> labels;
    for (const auto& target : targets) {
        for (const auto& surface : target.surfaces) {
            if (surface.family != family) continue;
            std::vector<std::string> names = list_dir_entries(home / surface.dir);
            // Sorted per surface, so labels are grouped by target, then by surface, then by name.
            std::sort(names.begin(), names.end());
            for (const auto& name : names) {
                // Example label: "claude/skills/foo" for home/.claude/skills/foo.
                if (in_commons.count(name) == 0) labels.push_back(without_leading_dots(surface.dir) + "/" + name);
            }
        }
    }
    if (labels.empty()) return false;
    reporter.print_blank_line();
    reporter.print_line(std::to_string(labels.size()) + " " + std::string(core::family_name(family)) +
                        " not in the Commons:");
    // With 11 labels, the first 8 are printed, followed by "… and 3 more".
    for (std::size_t i = 0; i < labels.size() && i < shown_labels; ++i) reporter.print_line("  " + labels[i]);
    if (labels.size() > shown_labels) {
        reporter.print_line("  … and " + std::to_string(labels.size() - shown_labels) + " more");
    }
    reporter.print_line("  take one with `mirthlode adopt <path>`");
    return true;
}

}  // namespace

int init(const core::RunContext& ctx, const core::Config& config, core::Reporter& reporter) {
    // Read before anything is created, so the message can tell a new Commons from an existing one.
    const bool existed = platform::is_directory(ctx.commons);
    // The Commons itself comes first. The first failure reports the error and returns 1 without
    // surveying anything.
    for (const fs::path& dir : {ctx.commons, ctx.commons / "skills", ctx.commons / "commands", ctx.commons / "agents"}) {
        if (auto made = platform::create_directories(dir); !made) {
            reporter.report_error("cannot create " + dir.string() + ": " + made.error().message());
            return 1;
        }
    }
    reporter.print_line((existed ? "Commons already present at " : "Created the Commons at ") + ctx.commons.string());
    for (core::Family family : core::all_families) reporter.print_line("  " + std::string(core::family_name(family)) + "/");
    reporter.print_blank_line();

    const std::vector<core::Target> targets = core::select_targets(ctx.home, config);
    if (targets.empty()) {
        reporter.print_line("No agents found — mirthlode syncs to agents that are already installed.");
    } else {
        std::vector<std::string> names;
        for (const auto& target : targets) names.push_back(target.name);
        reporter.print_line("Found " + std::to_string(targets.size()) + " agents: " + util::join(names));
    }

    bool found = false;
    for (core::Family family : core::all_families) {
        // report_family sits on the left of `||`, so it runs for every family even after something
        // has been found.
        found = report_family(ctx.home, ctx.commons, targets, family, reporter) || found;
    }

    const mcp::ServersOutside outside = mcp::servers_outside(ctx.home, ctx.commons / "mcp.json", targets);
    // Files that could not be read come back as texts and are reported as warnings, not errors.
    for (const std::string& text : outside.unread) reporter.report_warning(text);
    const std::set<std::string>& servers = outside.names;
    if (!servers.empty()) {
        reporter.print_blank_line();
        reporter.print_line(std::to_string(servers.size()) + " MCP servers not in the Commons: " +
                            util::join(std::vector<std::string>(servers.begin(), servers.end())));
        reporter.print_line("  take them all with `mirthlode mcp adopt --all`");
        found = true;
    } else if (!found && outside.unread.empty()) {
        // Said only when every agent's file was read.
        reporter.print_blank_line();
        reporter.print_line("Nothing to adopt — no agent config here is outside the Commons.");
    }

    std::vector<fanout::InstructionItem> conflicts;
    // Only items in the conflict state are kept; every other state is dropped.
    for (auto& item : fanout::plan_instructions(ctx, targets, ctx.commons / "AGENTS.md")) {
        if (item.state == fanout::InstructionState::conflict) conflicts.push_back(std::move(item));
    }
    if (!conflicts.empty()) {
        reporter.print_blank_line();
        reporter.print_line(std::to_string(conflicts.size()) + " conflicts:");
        for (const auto& item : conflicts) reporter.print_line("  " + item.agent + " — " + fanout::instruction_note(item));
    }

    reporter.print_blank_line();
    // When something was found, the hint points to adopting it; otherwise it points to starting
    // the Commons by hand.
    reporter.print_line(found ? "Adopt what you want to share, then run `mirthlode sync`."
                              : "Put a skill in skills/, instructions in AGENTS.md, then run `mirthlode sync`.");
    // Returns 0 once the directories exist: findings, warnings and conflicts do not change the
    // exit code.
    return 0;
}

}  // namespace commands
