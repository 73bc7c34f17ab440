// Every MCP server known to the machine, with its state in each agent: the
// Commons servers in name order, then the servers only agents hold.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents.h"
#include "core/config.h"
#include "core/context.h"
#include "json/json.h"
#include "mcp/plan.h"
#include "mcp/servers.h"

namespace mcp {

// True when the server's "disabled" is the boolean true.
bool server_disabled(const McpServer& server);

// The texts are the plan's and the Commons list's, valid while they are.
struct ListedTarget {
    std::string_view agent;
    McpState state;
};

struct ListedServer {
    std::string_view name;
    bool managed = false;   // a Commons server
    bool disabled = false;  // a Commons server marked disabled
    std::vector<ListedTarget> targets;  // in plan order
};

struct ServerListing {
    std::vector<ListedServer> servers;
    std::size_t actionable = 0;  // targets that sync would change
};

ServerListing list_servers(const McpPlan& plan, const McpServers& commons);

// What a listing shows: the Commons list and every key-merge agent among
// `targets` planned against it, states alone. A Commons mcp.json that is
// missing or not a regular file is an empty list: every server an agent
// holds is then one the Commons lacks. A list that fails to load is the
// plan's one error, and no agent's file is read.
struct ListingPlan {
    McpServers commons;
    McpPlan plan;
};
void plan_listing(const core::RunContext& ctx, const core::Config& config, const std::vector<core::Target>& targets,
                  const std::filesystem::path& commons_mcp, ListingPlan& out);

// The server names the agents among `targets` hold that the Commons list
// at `commons_mcp` lacks (a list that cannot be loaded lacks every name),
// and the texts of the agents' files that could not be read, in target order.
struct ServersOutside {
    std::set<std::string> names;      // each once, in byte order
    std::vector<std::string> unread;  // read_config_table's texts
};
ServersOutside servers_outside(const fs::path& home, const fs::path& commons_mcp,
                               const std::vector<core::Target>& targets);

// {"servers": [{"name", "managed", "targets": [{"agent", "state", "actionable"}], "disabled"?}]},
// pretty-printed as it is walked and handed to `sink` in parts.
void write_listing_json(const ServerListing& listing, const std::function<void(std::string_view)>& sink);

}  // namespace mcp
