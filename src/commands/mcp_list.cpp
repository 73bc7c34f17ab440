/*
 * Lists the MCP servers of the Commons together with those found in the selected agents' config
 * files, and shows each server's state in each agent. Planning errors stop the listing with exit
 * 1. Unreadable agent files are reported, but the listing still runs. The output is either a
 * streamed JSON document or text with a header line per server and one row per agent. The exit
 * code is 1 when any error was reported, 2 when some entry is actionable, and 0 otherwise.
 */
#include "commands/mcp_list.h"

#include "core/agents.h"
#include "mcp/listing.h"
#include "mcp/plan.h"
#include "util/text.h"

namespace commands {

namespace {

constexpr std::size_t state_column = 10;

std::string header(const mcp::ListedServer& server) {
    // Disabled wins over managed, so a server that is both is shown as "disabled".
    const char* origin = server.disabled ? "disabled" : server.managed ? "Commons" : "not in the Commons";
    return std::string(server.name) + "  (" + origin + ")";
}

}  // namespace

int mcp_list(const core::RunContext& ctx, const core::Config& config, core::Reporter& reporter, bool json) {
    mcp::ListingPlan planned;
    mcp::plan_listing(ctx, config, core::select_targets(ctx.home, config), ctx.commons / "mcp.json", planned);
    const mcp::McpPlan& plan = planned.plan;
    if (!plan.errors.empty()) {
        for (const auto& text : plan.errors) reporter.report_error(text);
        return 1;
    }
    for (const auto& text : plan.read_errors) reporter.report_error(text);

    const mcp::ServerListing listing = mcp::list_servers(plan, planned.commons);
    if (json) {
        mcp::write_listing_json(listing, [&](std::string_view part) { reporter.print_json_part(part); });
        reporter.print_json_end();
    } else if (listing.servers.empty()) {
        // Said only when every agent's file was read.
        if (plan.read_errors.empty()) {
            reporter.print_line("no MCP servers in the Commons, and none found in any agent's config");
        }
    } else {
        for (const auto& server : listing.servers) {
            reporter.print_line(header(server));
            for (const auto& target : server.targets) {
                reporter.print_line(util::row_start(mcp::state_word(target.state), state_column).append(target.agent));
            }
        }
    }
    if (reporter.errors() > 0) return 1;
    // Errors take precedence, so 2 is returned only on a run that reported no error.
    return listing.actionable > 0 ? 2 : 0;
}

}  // namespace commands
