/*
 * Removes a server's entry from the config files of agents that merge servers by key, keeping any
 * entry that entry_owner does not judge to be mirthlode's. goes_or_kept is the per-entry predicate
 * handed to remove_config_entries, and it records what it keeps. report_kept then reports those
 * entries: a warning for one that differs, an error for one whose ownership cannot be told.
 */
#include "mcp/edit.h"

#include "mcp/plan.h"

namespace mcp {

bool goes_or_kept(const core::RunContext& ctx, const core::Config& config, const core::AgentSpec& spec,
                  const std::string& agent, const std::string& name, const json::Value& server,
                  const json::Value& held, std::vector<KeptEntry>& kept) {
    EntryOwnership owner = entry_owner(ctx, config, spec, agent, name, server, held);
    // Only an entry judged mirthlode's is removed; anything else is kept and recorded.
    if (owner.owner == EntryOwner::mirthlode) return true;
    KeptEntry entry{agent, name, std::string(spec.mcp_file), std::nullopt};
    // The reason is stored only for an unknown owner, which report_kept turns into an error
    // instead of a warning.
    if (owner.owner == EntryOwner::unknown) entry.unknown = std::move(owner.why);
    kept.push_back(std::move(entry));
    return false;
}

bool report_kept(core::Reporter& reporter, const std::vector<KeptEntry>& kept) {
    // Turns false once any kept entry's ownership could not be told; an empty list leaves it true.
    bool judged = true;
    for (const KeptEntry& entry : kept) {
        if (entry.unknown) {
            judged = false;
            reporter.report_error(entry.agent + " keeps its entry `" + entry.server + "` in " + entry.file + ": " +
                                  *entry.unknown + " — cannot tell whether it is mirthlode's");
        } else {
            reporter.report_warning(entry.agent + " keeps its own entry `" + entry.server + "` in " + entry.file +
                                    ": it differs from what sync writes there");
        }
    }
    return judged;
}

std::vector<AgentRemoval> remove_from_agents(const core::RunContext& ctx, const core::Config& config,
                                             const std::vector<core::Target>& targets, const std::string& name,
                                             const json::Value& server) {
    std::vector<AgentRemoval> removals;
    for (const core::Target& target : targets) {
        const core::AgentSpec* spec = target.spec;
        // Agents with no spec, or with a mechanism other than key_merge, are skipped and get no
        // removal record at all.
        if (!spec || spec->mcp != core::McpMechanism::key_merge) continue;
        std::vector<KeptEntry> kept;
        auto goes = [&](const std::string& entry_name, const json::Value& held) {
            return goes_or_kept(ctx, config, *spec, target.name, entry_name, server, held, kept);
        };
        auto removed = core::remove_config_entries(ctx.home / fs::path(spec->mcp_file), spec->servers_key,
                                                   spec->config_format == core::ConfigFormat::toml, {name}, goes);
        if (!removed) {
            removals.push_back({target.name, removed.error(), std::move(kept)});
        } else {
            // The outcome's flag is set only when at least one name was actually removed.
            removals.push_back({target.name, core::RemoveOutcome{!removed->names.empty(), std::move(removed->written)},
                                std::move(kept)});
        }
    }
    return removals;
}

}  // namespace mcp
