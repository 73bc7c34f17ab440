/*
 * Prints a health report: the run's paths, then warnings about a leftover legacy directory, a
 * summary of the Commons, a warning about a retired subagents directory and one about a
 * MIRTHLODE_HOME override that native-skill agents ignore, and last each detected agent with how
 * each resource reaches it. doctor calls the helpers in a fixed order so the report reads top to
 * bottom, and each helper writes through the shared Reporter. report_commons runs only when the
 * Commons is a directory; otherwise an error takes its place. The exit code is 1 when any error
 * was reported and 0 otherwise.
 */
#include "commands/doctor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/agents.h"
#include "core/commons.h"
#include "core/family.h"
#include "core/fsutil.h"
#include "fanout/link.h"
#include "platform/platform.h"
#include "util/text.h"

namespace commands {

namespace {

namespace fs = std::filesystem;

// Top-level names that the contents block already summarises; report_commons leaves them out of
// the Protocol and other-tools lists.
constexpr std::array<std::string_view, 6> known_names = {"skills",    "commands", "agents",
                                                          "hooks",     "AGENTS.md", "mcp.json"};
// Names that go under ".agents Protocol surfaces" rather than "Other tools". None of them is in
// known_names, so the known_names check that runs first never hides one.
constexpr std::array<std::string_view, 4> protocol_names = {"tasks", "memories", "models.json",
                                                             "system-prompt.md"};

// The `auto` parameter makes this a template, so it takes either array. It does a linear search
// over at most six names.
bool is_one_of(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The names of a directory's entries as text; a directory that cannot be
// listed has none.
std::vector<std::string> dir_entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    auto listing = platform::list_directory(dir);
    if (!listing) return names;
    for (const std::string& name : *listing) names.push_back(util::lossy_utf8(name));
    return names;
}

// Any metadata result counts, so a file, a directory or anything else at the path is "present". A
// failed metadata call reads as absent.
bool object_exists(const fs::path& path) { return static_cast<bool>(platform::metadata(path)); }

// A name ending in ".toml" counts as a hook file, including ".toml" alone: "Stop.toml" counts and
// "Stop.json" does not.
bool is_hook_file_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".toml"); }

// A link found directly in a Commons family directory.
struct SourcedEntry {
    core::Family family;
    std::string name;
    // Where the link leads, made absolute and normalised by sourced_entries.
    fs::path target;
    // Copied from the scan's link; it is shown as "(source missing)".
    bool missing = false;
};

// The links of the family's scan, by name: where each leads, and whether it
// can be reached.
std::vector<SourcedEntry> sourced_entries(const fs::path& commons, core::Family family,
                                          const core::CommonsScan& scan) {
    // The family's directory; the link file names in the scan are relative to it.
    const fs::path dir = commons / core::family_name(family);
    std::vector<SourcedEntry> found;
    for (const core::CommonsLink& link : scan.links) {
        auto text = platform::read_link(dir / link.file_name);
        // A link whose text cannot be read is left out of the list without a warning.
        if (!text) continue;
        // A relative target resolves against the family directory, as the link itself would. For
        // example, "../x/foo" read from commons/skills/foo becomes
        // normalize(commons/skills/../x/foo), which is commons/x/foo.
        const fs::path target = core::normalize_path(text->is_absolute() ? *text : dir / *text);
        found.push_back({family, util::lossy_utf8(link.file_name), target, link.missing});
    }
    // The sort covers one family only. The caller appends families in all_families order, so the
    // combined list is grouped by family and then sorted by name.
    std::stable_sort(found.begin(), found.end(),
                     [](const SourcedEntry& a, const SourcedEntry& b) { return a.name < b.name; });
    return found;
}

// The rows of a header ("Commons contents:" and the like) and its lines,
// then an empty line; nothing when there are no lines.
void print_block(core::Reporter& reporter, std::string_view header, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    reporter.print_line(header);
    for (const auto& line : lines) reporter.print_line(line);
    reporter.print_blank_line();
}

// Steps through what the Commons holds; only called when it is a directory.
void report_commons(const core::RunContext& ctx, core::Reporter& reporter) {
    // One listing of each family gives its entries, its warnings and its
    // Sourced entries (the links in it); only the entries' number is kept.
    std::vector<core::CommonsScan> scans;
    // Links of all families, appended in all_families order.
    std::vector<SourcedEntry> sourced;
    for (core::Family family : core::all_families) {
        scans.push_back(core::scan_commons_family(ctx.commons, family, {.entries = false, .links = true}));
        // scans.back() is the scan just pushed. Because scans are pushed in all_families order,
        // scans[i] below matches all_families[i].
        std::vector<SourcedEntry> links = sourced_entries(ctx.commons, family, scans.back());
        std::move(links.begin(), links.end(), std::back_inserter(sourced));
    }
    const fs::path hooks_dir = ctx.commons / "hooks";
    // Listed once and used twice: for the hook count and for the warnings about non-.toml names.
    const std::vector<std::string> hook_names = dir_entry_names(hooks_dir);

    std::vector<std::string> contents;
    for (std::size_t i = 0; i < core::all_families.size(); ++i) {
        const core::Family family = core::all_families[i];
        // This family's links, counted from the combined list.
        const auto count = std::count_if(sourced.begin(), sourced.end(),
                                         [&](const SourcedEntry& e) { return e.family == family; });
        // Two spaces, the name padded to 13 and one space put the count in column 17, as in the
        // literal hooks, AGENTS.md and mcp.json lines. Example: "  skills        3 (1 sourced)".
        std::string line = "  " + util::pad_right(core::family_name(family), 13) + " " +
                           std::to_string(scans[i].counted);
        if (count > 0) line += " (" + std::to_string(count) + " sourced)";
        contents.push_back(std::move(line));
    }
    const auto hook_files = std::count_if(hook_names.begin(), hook_names.end(),
                                          [](const std::string& name) { return is_hook_file_name(name); });
    // Shows "absent" when hooks is not a directory, even if something else sits at that path;
    // otherwise it shows the number of .toml names.
    contents.push_back("  hooks         " +
                       (platform::is_directory(hooks_dir) ? std::to_string(hook_files) : std::string("absent")));
    auto presence = [](const fs::path& path) { return object_exists(path) ? "present" : "absent"; };
    contents.push_back(std::string("  AGENTS.md     ") + presence(ctx.commons / "AGENTS.md"));
    contents.push_back(std::string("  mcp.json      ") + presence(ctx.commons / "mcp.json"));
    print_block(reporter, "Commons contents:", contents);

    std::vector<std::string> sourced_lines;
    for (const SourcedEntry& entry : sourced) {
        // Example line: "  skills/foo ← /home/u/x/foo (source missing)".
        sourced_lines.push_back("  " + std::string(core::family_name(entry.family)) + "/" + entry.name + " ← " +
                                entry.target.string() + (entry.missing ? " (source missing)" : ""));
    }
    print_block(reporter, "Sourced entries:", sourced_lines);

    std::vector<std::string> protocol, others;
    // Top-level names in listing order. Each name is moved into one of the two lists, because the
    // vector being iterated is a temporary.
    for (std::string& name : dir_entry_names(ctx.commons)) {
        if (is_one_of(name, known_names)) continue;
        (is_one_of(name, protocol_names) ? protocol : others).push_back(std::move(name));
    }
    std::sort(protocol.begin(), protocol.end());
    std::sort(others.begin(), others.end());
    // The indent is added after sorting, so the sort compares bare names.
    for (auto* names : {&protocol, &others}) {
        for (std::string& name : *names) name = "  " + name;
    }
    print_block(reporter, ".agents Protocol surfaces:", protocol);
    print_block(reporter, "Other tools in the Commons:", others);

    // Scan warnings are reported after all the blocks, family by family.
    for (const auto& scan : scans) {
        for (const auto& warning : scan.warnings) reporter.report_warning(core::display_commons_warning(warning));
    }
    for (const std::string& name : hook_names) {
        // Every entry of hooks whose name does not end in ".toml" is warned about, including
        // directories and dot-prefixed names.
        if (!name.ends_with(".toml")) {
            reporter.report_warning("Commons hooks/" + name + ": not a `<Event>.toml` file, skipped");
        }
    }
}

// Gives a warning and never an error, so a leftover legacy directory does not change the exit
// code.
void report_legacy_dir(const core::RunContext& ctx, core::Reporter& reporter) {
    if (!platform::is_directory(ctx.legacy_dir)) return;
    auto config = platform::metadata(ctx.legacy_dir / "mirthlode.toml");
    // A mirthlode.toml that is a directory, or anything other than a regular file, is treated as
    // absent.
    if (config && config->is_regular()) {
        reporter.report_warning(ctx.legacy_dir.string() + " is no longer read — move mirthlode.toml to " +
                                ctx.config_dir.string() + " and delete the directory");
    } else {
        reporter.report_warning(ctx.legacy_dir.string() +
                                " is no longer read and holds no mirthlode.toml — the directory can be deleted");
    }
}

void report_override(const core::RunContext& ctx, const std::vector<core::Target>& targets,
                     core::Reporter& reporter) {
    auto value = ctx.env.get("MIRTHLODE_HOME");
    // An unset or empty variable means there is no override to check.
    if (!value || value->empty()) return;
    const fs::path default_commons = ctx.home / ".agents";
    // The default Commons by another name (MIRTHLODE_HOME a link to it, or
    // ~/.agents a link to the Commons) is what the agents read.
    if (fanout::CommonsPlace(ctx.commons).is(default_commons)) return;
    std::string names;
    for (const core::Target& target : targets) {
        // Only built-in agents whose skills are native are named, because they locate the Commons
        // themselves. Agents without a spec are skipped.
        if (target.spec == nullptr || target.spec->skills != core::SkillsMechanism::native) continue;
        // Several names are joined as "A and B and C".
        if (!names.empty()) names += " and ";
        names += target.name;
    }
    if (names.empty()) return;
    reporter.report_warning("MIRTHLODE_HOME points the Commons at " + ctx.commons.string() + ", but " + names +
                            " read " + default_commons.string() + " directly and will not see it");
}

// How each resource reaches a built-in agent; none is left out.
std::vector<std::pair<std::string_view, std::string>> agent_rows(const core::AgentSpec& spec) {
    using std::string;
    // Rows come out in this order: skills, instructions, mcp, commands, agents, hooks. A mechanism
    // of none adds no row.
    std::vector<std::pair<std::string_view, std::string>> rows;
    auto add = [&rows](std::string_view label, std::string value) {
        if (!value.empty()) rows.emplace_back(label, std::move(value));
    };
    switch (spec.skills) {
        case core::SkillsMechanism::fan_out: add("skills", "fan-out → " + string(spec.skills_dir)); break;
        case core::SkillsMechanism::native:
            // When a native agent still has a skills directory, the row names it as the one that
            // gets cleaned.
            add("skills", spec.skills_dir.empty() ? string("native (reads the Commons)")
                                                  : "native (reads the Commons; cleans " + string(spec.skills_dir) + ")");
            break;
        case core::SkillsMechanism::none: break;
    }
    const string instructions(spec.instructions_path);
    switch (spec.instructions) {
        case core::InstructionMechanism::symlink: add("instructions", "symlink → " + instructions); break;
        case core::InstructionMechanism::import_line: add("instructions", "import-line → " + instructions); break;
        case core::InstructionMechanism::rules_dir_link: add("instructions", "rules-dir link → " + instructions); break;
        case core::InstructionMechanism::none: break;
    }
    switch (spec.mcp) {
        case core::McpMechanism::key_merge: add("mcp", "key-merge → " + string(spec.mcp_file)); break;
        case core::McpMechanism::native: add("mcp", "native (via discovery)"); break;
        case core::McpMechanism::none: break;
    }
    const string commands(spec.commands_dir);
    switch (spec.commands) {
        case core::CommandsMechanism::fan_out: add("commands", "fan-out → " + commands); break;
        case core::CommandsMechanism::render: add("commands", "render → " + commands); break;
        case core::CommandsMechanism::native: add("commands", "native (via discovery)"); break;
        case core::CommandsMechanism::none: break;
    }
    // Agents and hooks have no mechanism enum: a row appears only when the spec names a directory
    // or a file.
    if (!spec.agents_dir.empty()) add("agents", "fan-out → " + string(spec.agents_dir));
    if (!spec.hooks_file.empty()) add("hooks", "key-merge → " + string(spec.hooks_file));
    return rows;
}

// Creates a new file in `root` and removes it at once. A name left by an
// earlier run that was stopped half way (the same process id, or anything
// else already there) is passed over for the next one: only a failure to
// create a new file means the directory cannot be written.
util::IoStatus probe_writable(const fs::path& root) {
    // The process id keeps two runs probing at the same time on different names.
    const std::string base = ".mirthlode-probe-" + std::to_string(platform::process_id());
    constexpr int attempts = 16;
    std::error_code error;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The names tried are ".mirthlode-probe-<pid>", then "-1" through "-15" appended: sixteen
        // in all.
        const fs::path path = root / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        auto file = platform::create_new_file(path, 0600);
        if (file) {
            (void)file->close();
            (void)platform::remove_file(path);
            // The close and remove results are ignored, because creating the file has already
            // shown that the directory can be written.
            return {};
        }
        error = file.error();
        // Any error other than file_exists stops the loop at once. If all sixteen names are taken,
        // the last file_exists error is returned, and the root counts as not writable.
        if (error != std::errc::file_exists) break;
    }
    return error;
}

void report_agents(const core::RunContext& ctx, const core::Config& config, const std::vector<core::Target>& targets,
                   core::Reporter& reporter) {
    // Custom agents plus built-in agents that are not disabled. Example: 2 custom agents and a
    // table of 10 with 3 disabled gives 9.
    std::size_t total = config.custom.size();
    for (const core::AgentSpec& spec : core::agent_table()) {
        if (std::find(config.disabled.begin(), config.disabled.end(), spec.name) == config.disabled.end()) ++total;
    }
    // Example: "Detected agents (4 of 9):".
    reporter.print_line("Detected agents (" + std::to_string(targets.size()) + " of " + std::to_string(total) + "):");
    if (targets.empty()) reporter.print_line("  none — no agent config root found");

    const std::string indent(15, ' ');
    for (const core::Target& target : targets) {
        reporter.print_line("  " + util::pad_right(target.name, 10) + " " + target.home);
        // Built-in agents list each mechanism. Agents without a spec list each of their surfaces
        // as a fan-out instead.
        if (target.spec != nullptr) {
            for (const auto& [label, value] : agent_rows(*target.spec)) {
                reporter.print_line(indent + std::string(label) + " " + value);
            }
        } else {
            for (const core::Surface& surface : target.surfaces) {
                reporter.print_line(indent + std::string(core::family_name(surface.family)) + " fan-out → " +
                                    surface.dir);
            }
        }
        // target.home is joined onto the home directory; by std::filesystem rules, an absolute
        // target.home replaces it.
        const fs::path root = ctx.home / target.home;
        // An unwritable root is an error, so doctor exits 1.
        if (!probe_writable(root)) {
            reporter.report_error(target.name + " config root is not writable: " + root.string());
        }
    }
    // The guard also keeps the unsigned subtraction below from wrapping.
    if (total > targets.size()) {
        reporter.print_blank_line();
        reporter.print_line(std::to_string(total - targets.size()) + " known agents are not installed and were skipped.");
    }
}

}  // namespace

// Reports in this order: paths, legacy directory, Commons, retired subagents, override, agents.
// The exit code depends only on the errors counted by the reporter.
int doctor(const core::RunContext& ctx, const core::Config& config, core::Reporter& reporter) {
    reporter.print_line("Commons " + ctx.commons.string());
    reporter.print_line("Home    " + ctx.home.string());
    reporter.print_line("Config  " + ctx.config_dir.string());
    reporter.print_line("State   " + ctx.state_dir.string());
    reporter.print_blank_line();

    report_legacy_dir(ctx, reporter);
    if (platform::is_directory(ctx.commons)) {
        report_commons(ctx, reporter);
    } else {
        reporter.report_error("no Commons at " + ctx.commons.string() + " — run `mirthlode init` to create one");
    }

    // This is checked even without a Commons: the listing then fails and nothing is said. An empty
    // subagents directory is not warned about either.
    const fs::path retired = ctx.commons / "subagents";
    if (auto listing = platform::list_directory(retired); listing && !listing->empty()) {
        reporter.report_warning(retired.string() +
                                " is no longer a family — the agents family reads agents/; rename the directory");
    }

    // Selected once and shared by the override check and the agents report.
    const std::vector<core::Target> targets = core::select_targets(ctx.home, config);
    report_override(ctx, targets, reporter);
    report_agents(ctx, config, targets, reporter);
    return reporter.errors() > 0 ? 1 : 0;
}

}  // namespace commands
