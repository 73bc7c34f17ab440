// Taking one server out of every agent, for `mcp remove` and `mcp disable`,
// and saying what a removal of servers leaves in an agent's file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/agent_files.h"
#include "core/agents.h"
#include "core/config.h"
#include "core/context.h"
#include "core/report.h"
#include "json/json.h"
#include "util/result.h"

namespace mcp {

namespace fs = std::filesystem;

// An agent's entry of a Commons server that a removal leaves where it is.
struct KeptEntry {
    std::string agent;
    std::string server;
    std::string file;  // the agent's MCP file as shown: under the home directory
    // Why it could not be told whether the entry is mirthlode's; absent: it
    // differs from mirthlode's copy, so it is the user's own.
    std::optional<std::string> unknown;
};

// Whether the agent's entry `held` of Commons server `name` goes (entry_owner
// says it is mirthlode's); an entry that stays is added to `kept`.
bool goes_or_kept(const core::RunContext& ctx, const core::Config& config, const core::AgentSpec& spec,
                  const std::string& agent, const std::string& name, const json::Value& server,
                  const json::Value& held, std::vector<KeptEntry>& kept);

// Names each kept entry and why it stays: a warning for the user's own, an
// error for one that could not be told. False when there was such an error.
bool report_kept(core::Reporter& reporter, const std::vector<KeptEntry>& kept);

struct AgentRemoval {
    std::string agent;
    util::Result<core::RemoveOutcome> outcome;
    std::vector<KeptEntry> kept;  // the entry of that name left in the agent's file
};

// Removes the entry of the Commons server `name` (whose definition is
// `server`) from the MCP file of every target whose servers are merged into
// a file of its own, in target order: an entry that is mirthlode's
// (entry_owner) goes, any other entry of that name stays and is kept.
std::vector<AgentRemoval> remove_from_agents(const core::RunContext& ctx, const core::Config& config,
                                             const std::vector<core::Target>& targets, const std::string& name,
                                             const json::Value& server);

}  // namespace mcp
