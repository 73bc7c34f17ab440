// The servers `mcp adopt` takes, and the agents' servers tables they are
// taken from.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/agent_files.h"
#include "core/agents.h"
#include "core/context.h"
#include "mcp/agent_table.h"
#include "util/result.h"

namespace mcp {

namespace fs = std::filesystem;

// One server to adopt: the agent it comes from and its name there.
struct Candidate {
    const core::Target* target;
    std::string server;
};

// The servers tables of the agents' MCP files, each file read once in a
// run, under the lock, and each table looked at where the read holds it.
class AgentTables {
public:
    explicit AgentTables(const core::RunContext& ctx) : ctx_(ctx) {}

    // The servers table of the target's MCP file; nullptr for a target
    // without one (a custom agent, or one whose servers are not merged into
    // a file of its own).
    const util::Result<AgentTable>* table(const core::Target& target);
    // Reads the MCP file of every key-merge agent among `targets` while
    // `alongside` runs, side by side.
    void read_alongside(const std::vector<core::Target>& targets, const std::function<void()>& alongside);
    // Lets go of every file read and table: what was looked up is no longer valid.
    void forget_all();

private:
    struct Held {
        core::AgentFileReads::Shared read;
        util::Result<AgentTable> table;
    };
    const core::RunContext& ctx_;
    core::AgentFileReads reads_;
    std::unordered_map<const core::Target*, std::unique_ptr<Held>> tables_;
};

// Every server of every agent among `targets` that has an MCP file, in
// target and then table order; the texts of tables that cannot be read go
// to `errors`.
std::vector<Candidate> every_server(const std::vector<core::Target>& targets, AgentTables& tables,
                                    std::vector<std::string>& errors);

}  // namespace mcp
