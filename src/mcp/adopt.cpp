/*
 * Helpers for adopting MCP servers from agents' files. They find a key-merge agent's MCP file
 * under the home directory and track, per run, which agents each server came from. A server taken
 * from every agent with an MCP file gets no allowlist. They also insert an agent into an allowlist
 * in agent-table order, turn a per-agent Tweak into a TOML table with an error that names its
 * path, and warn about env and headers values that look like credentials.
 */
#include "mcp/adopt.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "mcp/toml_convert.h"
#include "util/text.h"

namespace mcp {

std::optional<fs::path> join_optional_under_root(const core::RunContext& ctx, const core::AgentSpec* spec) {
    if (!spec || spec->mcp != core::McpMechanism::key_merge) return std::nullopt;
    return ctx.home / fs::path(spec->mcp_file);
}

std::optional<std::vector<std::string>> PendingAllowlists::add(const std::string& server, const std::string& agent) {
    // operator[] creates an empty list the first time a server is seen.
    std::vector<std::string>& agents = servers_[server];
    // A repeated agent is not added again, so the size counts distinct agents.
    if (std::find(agents.begin(), agents.end(), agent) == agents.end()) agents.push_back(agent);
    // With 3 agents that have an MCP file, adding alpha and then beta gives [alpha, beta], and
    // adding gamma gives nothing.
    if (agents.size() >= mcp_agents_) return std::nullopt;
    return agents;
}

std::optional<std::vector<std::string>> PendingAllowlists::allowlist(const std::string& server) const {
    const std::vector<std::string>* agents = find(server);
    if (!agents) return std::nullopt;
    return *agents;
}

const std::vector<std::string>* PendingAllowlists::find(const std::string& server) const {
    auto found = servers_.find(server);
    if (found == servers_.end() || found->second.size() >= mcp_agents_) return nullptr;
    return &found->second;
}

std::vector<std::string> allowlist_with(const std::vector<std::string>& agents, const std::string& agent) {
    // A name's place in the agent table; a name it does not hold has none.
    auto place = [](const std::string& name) -> std::optional<std::ptrdiff_t> {
        const core::AgentSpec* spec = core::agent_by_name(name);
        if (!spec) return std::nullopt;
        // The offset from the table's first element is the agent's place.
        return spec - core::agent_table().data();
    };
    std::vector<std::string> joined = agents;
    auto at = joined.end();
    // An agent the table does not hold is appended.
    if (auto own = place(agent)) {
        // Names the table does not hold are never chosen as the insertion point.
        at = std::find_if(joined.begin(), joined.end(), [&](const std::string& name) {
            auto other = place(name);
            return other && *other > *own;
        });
    }
    // With table order alpha, beta, gamma, adding beta to [gamma, custom] gives [beta, gamma,
    // custom].
    joined.insert(at, agent);
    return joined;
}

util::Result<std::optional<toml::Table>> tweak_table(const std::string& server, const std::string& agent,
                                                     const json::Value& tweak) {
    // A missing, non-object or empty Tweak is a success with no table.
    if (!tweak.is_object() || tweak.empty()) return std::optional<toml::Table>();
    auto converted = tweak_to_toml(tweak);
    // For server "fs" and agent "alpha", the message begins "mcp.fs.tweaks.alpha: ".
    if (!converted) return util::error("mcp." + server + ".tweaks." + agent + ": " + converted.error().message);
    return std::optional<toml::Table>(std::move(*converted));
}

namespace {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Only ASCII letters change; other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool looks_like_credential(std::string_view key) {
    constexpr std::array<std::string_view, 6> words = {"token", "secret", "password", "passwd", "key", "auth"};
    const std::string lower = ascii_lower(key);
    // A word anywhere in the key counts, so "API_KEY" matches "key".
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

std::optional<std::string> credential_warning(std::string_view server_name, const json::Value& server) {
    if (!server.is_object()) return std::nullopt;
    std::vector<std::string> named;
    for (std::string_view section : {"env", "headers"}) {
        auto values = server.find(section);
        if (values == server.end() || !values->is_object()) continue;
        for (const auto& [key, value] : values->items()) {
            // Non-string values, and strings that mention "${env:" anywhere, are not flagged.
            if (!value.is_string() || value.get_ref<const std::string&>().find("${env:") != std::string::npos) {
                continue;
            }
            if (looks_like_credential(key)) named.push_back(std::string(section) + "." + key);
        }
    }
    if (named.empty()) return std::nullopt;
    // Sorting keeps the warning the same whatever the key order in the file.
    std::sort(named.begin(), named.end());
    return "`" + std::string(server_name) + "`: " + util::join(named) +
           " look like credentials and were copied into the Commons as written — replace them with ${env:VAR} "
           "before committing it";
}

}  // namespace mcp
