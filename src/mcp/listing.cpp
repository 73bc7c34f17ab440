/*
 * Lists the MCP servers known to the Commons list and to key-merge agents, and writes them out.
 * plan_listing loads mcp.json and plans every key-merge agent against it in states-only detail.
 * list_servers folds that plan into one row per server, with the Commons servers first.
 * write_listing_json streams the rows as JSON. servers_outside reads the agents' files and
 * mcp.json in parallel to find names that only agents hold. The rows hold string_views into the
 * plan and the Commons list, so both must outlive the listing.
 */
#include "mcp/listing.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "core/agent_files.h"
#include "platform/platform.h"
#include "platform/tasks.h"

namespace mcp {

bool server_disabled(const McpServer& server) {
    auto it = server.find("disabled");
    return it != server.end() && it->is_boolean() && it->get<bool>();
}

ServerListing list_servers(const McpPlan& plan, const McpServers& commons) {
    ServerListing listing;
    // Maps each name to its row, so a server held by several agents gets a single row.
    std::unordered_map<std::string_view, std::size_t> at;
    for (const auto& [name, server] : commons) {
        at.emplace(name, listing.servers.size());
        listing.servers.push_back({name, true, server_disabled(server), {}});
    }
    for (const McpItem& item : plan.items) {
        // A server missing from the Commons gets an unmanaged row after the Commons rows, in
        // first-seen order: agents a and b both holding x give one row x with two targets.
        auto [found, added] = at.emplace(item.server, listing.servers.size());
        if (added) listing.servers.push_back({item.server, false, false, {}});
        listing.servers[found->second].targets.push_back({item.agent, item.state});
        if (is_actionable(item.state)) ++listing.actionable;
    }
    return listing;
}

void plan_listing(const core::RunContext& ctx, const core::Config& config, const std::vector<core::Target>& targets,
                  const fs::path& commons_mcp, ListingPlan& out) {
    // The plan and the list come from one read of mcp.json.
    auto meta = platform::metadata(commons_mcp);
    // When mcp.json is absent or not a regular file, the loader returns the empty out.commons
    // without parsing, so every server an agent holds is planned as foreign.
    const bool listed = meta && meta->is_regular();
    // A listing shows states alone: nothing a merge would need is kept,
    // and each agent's file is let go once it is planned.
    plan_mcp_loading(
        ctx, config, targets,
        [&]() -> const McpServers* {
            if (!listed) return &out.commons;
            auto loaded = parse_commons_servers(commons_mcp);
            // A parse failure becomes a plan error, and the null return stops the agent tasks
            // before they plan.
            if (!loaded) {
                out.plan.errors.push_back(loaded.error().message);
                return nullptr;
            }
            out.commons = std::move(*loaded);
            return &out.commons;
        },
        out.plan, true, nullptr, McpDetail::states);
}

ServersOutside servers_outside(const fs::path& home, const fs::path& commons_mcp,
                               const std::vector<core::Target>& targets) {
    std::vector<const core::AgentSpec*> agents;
    for (const auto& target : targets) {
        if (target.spec && target.spec->mcp == core::McpMechanism::key_merge) agents.push_back(target.spec);
    }
    // The agents' files and mcp.json are read side by side, and of each
    // agent's servers table only the names are taken.
    std::vector<std::vector<std::string>> held(agents.size());
    std::vector<std::optional<std::string>> unread(agents.size());
    std::optional<util::Result<McpServers>> known;
    // With two agents, tasks 0 and 1 each read one agent's file while task 2 loads mcp.json.
    platform::run_parallel(agents.size() + 1, [&](std::size_t i) {
        if (i == agents.size()) {
            known = load_commons_servers(commons_mcp);
            return;
        }
        const core::AgentSpec& spec = *agents[i];
        const fs::path file = home / spec.mcp_file;
        auto read = core::read_agent_file(file, spec.config_format == core::ConfigFormat::toml);
        // A failed read passes its own error on, so unread holds either the read's text or the
        // table's.
        auto table = read ? core::config_table_view(file, *read, spec.servers_key) : read.error();
        if (!table) {
            unread[i] = table.error().message;
            return;
        }
        if (table->toml) {
            for (const toml::Entry& entry : *table->toml) held[i].push_back(entry.key());
        } else if (table->json) {
            for (const auto& [name, value] : table->json->items()) held[i].push_back(name);
        }
    });
    ServersOutside outside;
    for (std::size_t i = 0; i < agents.size(); ++i) {
        if (unread[i]) outside.unread.push_back(std::move(*unread[i]));
        for (auto& name : held[i]) {
            // A list that failed to load makes every held name count as outside.
            if (!*known || (*known)->find(name) == nullptr) outside.names.insert(std::move(name));
        }
    }
    return outside;
}

void write_listing_json(const ServerListing& listing, const std::function<void(std::string_view)>& sink) {
    json::PrettyWriter out(sink);
    out.begin_object();
    out.key("servers");
    out.begin_array();
    for (const ListedServer& server : listing.servers) {
        out.begin_object();
        out.key("name");
        out.string(server.name);
        out.key("managed");
        out.boolean(server.managed);
        out.key("targets");
        out.begin_array();
        for (const ListedTarget& target : server.targets) {
            out.begin_object();
            out.key("agent");
            out.string(target.agent);
            out.key("state");
            out.string(state_word(target.state));
            out.key("actionable");
            out.boolean(is_actionable(target.state));
            out.end_object();
        }
        out.end_array();
        // Only disabled servers get the key, written after their targets.
        if (server.disabled) {
            out.key("disabled");
            out.boolean(true);
        }
        out.end_object();
    }
    out.end_array();
    out.end_object();
    (void)std::move(out).finish();
}

}  // namespace mcp
