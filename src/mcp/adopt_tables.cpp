/*
 * Collects the servers to adopt. AgentTables reads each key-merge agent's MCP file through a
 * shared AgentFileReads and builds and caches one servers table per target, failures included.
 * every_server walks the targets through that cache and collects one Candidate per server name,
 * plus the error text of each table that fails. forget_all drops every cached read and table.
 */
#include "mcp/adopt_tables.h"

#include <utility>

#include "mcp/adopt.h"
#include "mcp/plan.h"

namespace mcp {

const util::Result<AgentTable>* AgentTables::table(const core::Target& target) {
    auto known = tables_.find(&target);
    // The cache is keyed by the Target's address, so the same object must be passed again to hit
    // it.
    if (known != tables_.end()) return &known->second->table;
    auto file = join_optional_under_root(ctx_, target.spec);
    if (!file) return nullptr;
    const bool toml = target.spec->config_format == core::ConfigFormat::toml;
    core::AgentFileReads::Shared read = reads_.read(*file, toml);
    auto view = *read ? core::config_table_view(*file, **read, target.spec->servers_key) : read->error();
    util::Result<AgentTable> table = view ? util::Result<AgentTable>(AgentTable(*view)) : view.error();
    // Held keeps the read alive as long as the table that looks into it.
    auto held = std::make_unique<Held>(Held{std::move(read), std::move(table)});
    return &tables_.emplace(&target, std::move(held)).first->second->table;
}

void AgentTables::read_alongside(const std::vector<core::Target>& targets, const std::function<void()>& alongside) {
    read_agent_files_alongside(ctx_, targets, reads_, alongside);
}

void AgentTables::forget_all() {
    tables_.clear();
    reads_.forget_all();
}

std::vector<Candidate> every_server(const std::vector<core::Target>& targets, AgentTables& tables,
                                    std::vector<std::string>& errors) {
    std::vector<Candidate> candidates;
    for (const core::Target& target : targets) {
        const util::Result<AgentTable>* table = tables.table(target);
        if (!table) continue;
        if (!*table) {
            errors.push_back(table->error().message);
            continue;
        }
        (*table)->for_each_name([&](const std::string& name) { candidates.push_back({&target, name}); });
    }
    return candidates;
}

}  // namespace mcp
