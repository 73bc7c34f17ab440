#include "mcp/adoption.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/config_write.h"
#include "core/lock.h"
#include "mcp/adopt.h"
#include "mcp/dialect.h"
#include "mcp/diff.h"
#include "mcp/env_refs.h"
#include "mcp/listing.h"
#include "mcp/plan.h"
#include "mcp/read_back.h"
#include "mcp/servers.h"
#include "platform/tasks.h"
#include "util/text.h"

namespace mcp {

namespace {

struct ReportLine {
    enum class Kind { line, warning, error };
    Kind kind;
    std::string text;
};

// What one candidate has to say, said once the run's edits are saved: the
// lines of a server new to the Commons, or of one whose allowlist the
// candidate joins, stand only when it was saved.
struct CandidateReport {
    std::optional<std::string> saved;  // the server whose save the lines stand on
    std::vector<ReportLine> lines;
    // Where the line naming the server's allowlist goes, when this is the
    // server's last candidate taken and the run leaves it scoped.
    std::optional<std::size_t> scope_at;
};

CandidateReport refused(std::string text) {
    return {std::nullopt, {{ReportLine::Kind::error, std::move(text)}}, {}};
}

// The line naming a server's allowlist, written into `line`.
void scoped_line(const std::vector<std::string>& agents, std::string& line) {
    line.assign("  scoped to ");
    for (std::size_t i = 0; i < agents.size(); ++i) {
        if (i > 0) line += ", ";
        line += agents[i];
    }
    line += " — remove the allowlist in mirthlode.toml to share it";
}

std::string scoped_line(const std::vector<std::string>& agents) {
    std::string line;
    scoped_line(agents, line);
    return line;
}

std::string differs(const std::string& name) {
    return "`" + name + "` differs from the Commons copy — merge it by hand; mirthlode will not choose which side to "
                        "discard";
}

void emit(core::Reporter& reporter, const ReportLine& line) {
    switch (line.kind) {
    case ReportLine::Kind::line: reporter.print_line(line.text); break;
    case ReportLine::Kind::warning: reporter.report_warning(line.text); break;
    case ReportLine::Kind::error: reporter.report_error(line.text); break;
    }
}

// What one candidate's entry says on its own, worked out without the run's
// other candidates: every candidate's side by side.
struct Examined {
    // Settled without them: a refusal, or a server the Commons holds
    // already, with the allowlist its agent joins.
    std::optional<CandidateReport> settled;
    std::optional<std::vector<std::string>> joined;
    // Otherwise the server read back, and why it is refused unless an
    // earlier candidate's differing copy refuses it first.
    std::optional<ReadBackServer> read;
    std::optional<std::string> refusal;
    std::optional<toml::Table> tweak;
    // What it says when it is taken, as the first to bring the server.
    CandidateReport taken;
};

Examined settle(CandidateReport report) {
    Examined examined;
    examined.settled = std::move(report);
    return examined;
}

class Adoption {
public:
    // `named`: the candidates were named one by one, not taken all.
    Adoption(const core::RunContext& ctx, const core::Config& settings, McpServers& commons, AgentTables& tables,
             std::size_t mcp_agents, bool named)
        : ctx_(ctx), settings_(settings), commons_(commons), tables_(tables), pending_(mcp_agents), named_(named) {}

    // Takes the candidates in order.
    void consider(const std::vector<Candidate>& candidates);
    // Writes mirthlode.toml, then mcp.json, and reports every candidate.
    void finish(const fs::path& mcp_json, core::Reporter& reporter);

private:
    // Says what each candidate came to; `unsaved` and `errors` as save() left them.
    void report(core::Reporter& reporter, const std::unordered_set<std::string>& unsaved,
                const std::vector<std::string>& errors) const;
    // Reads nothing and changes nothing: safe side by side.
    Examined examine(const Candidate& candidate, const util::Result<AgentTable>* table) const;
    // The candidate's report, once the ones before it have been decided.
    CandidateReport decide(const Candidate& candidate, Examined examined);
    CandidateReport take(const Candidate& candidate, Examined& examined, bool earlier);
    // The allowlist of Commons server `name` with `agent` joining it; nothing
    // when the server has none or it names the agent already.
    std::optional<std::vector<std::string>> joined_allowlist(const std::string& name, const std::string& agent) const;
    // The servers of `adopted_` saved nowhere, with the errors that say why.
    std::unordered_set<std::string> save(const fs::path& mcp_json, std::vector<std::string>& errors);

    const core::RunContext& ctx_;
    const core::Config& settings_;
    McpServers& commons_;  // as it was before the run, until save() adds to it and lets it go
    AgentTables& tables_;
    PendingAllowlists pending_;
    bool named_;
    McpServers adopted_;  // the servers new to the Commons, in the order adopted
    // Commons servers whose allowlist an agent joins, with the list it gets.
    std::vector<std::pair<std::string, std::vector<std::string>>> joined_;
    std::unordered_map<std::string, std::vector<std::pair<std::string, toml::Table>>> tweaks_;
    std::vector<CandidateReport> reports_;
};

void Adoption::consider(const std::vector<Candidate>& candidates) {
    // Each file read once, here; the examinations only look at the tables.
    std::vector<const util::Result<AgentTable>*> tables(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) tables[i] = tables_.table(*candidates[i].target);
    std::vector<Examined> examined(candidates.size());
    platform::for_each_parallel(candidates.size(),
                                [&](std::size_t i) { examined[i] = examine(candidates[i], tables[i]); });
    reports_.reserve(reports_.size() + candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        reports_.push_back(decide(candidates[i], std::move(examined[i])));
    }
}

Examined Adoption::examine(const Candidate& candidate, const util::Result<AgentTable>* table) const {
    const core::Target& target = *candidate.target;
    const std::string& name = candidate.server;
    if (!table) return settle(refused(target.name + " has no MCP surface"));
    const core::AgentSpec& spec = *target.spec;
    if (!*table) return settle(refused(table->error().message));
    const HeldEntry held = (*table)->find(name);
    if (!held) return settle(refused("`" + name + "` is not in " + target.name + "'s config"));
    // A TOML entry is converted alone: the table itself is never copied.
    json::Value converted;
    const json::Value* entry = &held.as_json(converted);
    auto read = read_back_server(name, *entry, spec.dialect);
    if (!read) return settle(refused(read.error().message));

    // A server the Commons held before the run keeps its allowlist and Tweaks.
    if (const McpServer* existing = commons_.find(name)) {
        if (server_disabled(*existing) ||
            !is_commons_copy(ctx_, settings_, spec, target.name, name, *existing, *entry)) {
            return settle(refused(differs(name)));
        }
        Examined examined = settle({std::nullopt, {{ReportLine::Kind::line, name + " is already in the Commons"}}, {}});
        // A copy named on its own is taken under management: its agent
        // joins the allowlist that leaves it out. Taking them all leaves
        // the lists alone, for a copy may have been scoped away on purpose.
        if (named_) {
            if (auto joined = joined_allowlist(name, target.name)) {
                examined.settled->saved = name;
                examined.settled->lines.push_back({ReportLine::Kind::line, scoped_line(*joined)});
                examined.joined = std::move(joined);
            }
        }
        return examined;
    }

    Examined examined;
    // sync writes a reference back as the variable's value, never as it stands.
    if (auto reference = first_env_reference(*entry)) {
        examined.refusal = "`" + name + "` in " + target.name + ": `" + *reference +
                           "` would be written back as the variable's value — not adopted";
        examined.read = std::move(*read);
        return examined;
    }
    // The Tweak as mirthlode.toml will hold it: TOML has no null, so a null
    // inside one of its objects does not come back and must count as lost.
    core::Tweak stored = read->tweak;
    drop_null_entries(stored);
    auto differing = translate_and_diff(name, read->server, spec.dialect, entry, ctx_.env,
                                        stored.empty() ? nullptr : &stored);
    if (!differing) {
        examined.refusal = differing.error().message;
    } else if (!differing->empty()) {
        examined.refusal = "`" + name + "` in " + target.name + ": " + util::join(*differing) +
                           " cannot be represented faithfully — not adopted";
    } else if (auto tweak = tweak_table(name, target.name, read->tweak); !tweak) {
        examined.refusal = tweak.error().message;
    } else {
        if (*tweak) examined.tweak = std::move(**tweak);
        CandidateReport& report = examined.taken;
        report.saved = name;
        report.lines.reserve(read->notes.size() + 2);
        report.lines.push_back({ReportLine::Kind::line, "adopted " + name + " from " + target.name});
        for (auto& note : read->notes) report.lines.push_back({ReportLine::Kind::line, "  note: " + note});
        report.scope_at = report.lines.size();
        if (auto warning = credential_warning(name, read->server)) {
            report.lines.push_back({ReportLine::Kind::warning, std::move(*warning)});
        }
    }
    examined.read = std::move(*read);
    return examined;
}

CandidateReport Adoption::decide(const Candidate& candidate, Examined examined) {
    const std::string& name = candidate.server;
    if (examined.settled) {
        if (examined.joined) joined_.emplace_back(name, std::move(*examined.joined));
        return std::move(*examined.settled);
    }
    const McpServer* earlier = adopted_.find(name);
    if (earlier && !json::equal(*earlier, examined.read->server)) return refused(differs(name));
    if (examined.refusal) return refused(std::move(*examined.refusal));
    return take(candidate, examined, earlier != nullptr);
}

CandidateReport Adoption::take(const Candidate& candidate, Examined& examined, bool earlier) {
    const std::string& name = candidate.server;
    const std::string& agent = candidate.target->name;
    pending_.add(name, agent);
    if (examined.tweak) tweaks_[name].emplace_back(agent, std::move(*examined.tweak));
    CandidateReport& report = examined.taken;
    if (earlier) report.lines.front().text = name + " is already in the Commons";
    else adopted_.set(name, std::move(examined.read->server));
    return std::move(report);
}

std::optional<std::vector<std::string>> Adoption::joined_allowlist(const std::string& name,
                                                                  const std::string& agent) const {
    auto settings = settings_.mcp.find(name);
    if (settings == settings_.mcp.end() || !settings->second.agents) return std::nullopt;
    const std::vector<std::string>& agents = *settings->second.agents;
    if (std::find(agents.begin(), agents.end(), agent) != agents.end()) return std::nullopt;
    return allowlist_with(agents, agent);
}

std::unordered_set<std::string> Adoption::save(const fs::path& mcp_json, std::vector<std::string>& errors) {
    std::vector<core::McpSettingsEdit> edits;
    for (const McpServerEntry& entry : adopted_) {
        core::McpSettingsEdit edit{entry.name, pending_.allowlist(entry.name), {}};
        if (auto found = tweaks_.find(entry.name); found != tweaks_.end()) edit.tweaks = std::move(found->second);
        if (edit.agents || !edit.tweaks.empty()) edits.push_back(std::move(edit));
    }
    for (const auto& [name, agents] : joined_) edits.push_back({name, agents, {}});
    // mirthlode.toml first: its settings for a server not yet in mcp.json
    // are harmless, while mcp.json first would fan a server out unscoped.
    std::vector<std::string> edited;
    edited.reserve(edits.size());
    for (const auto& edit : edits) edited.push_back(edit.server);
    // Meanwhile the new servers move into the Commons list (only their
    // names are needed after) and its text is made, on the chance that
    // every setting is saved.
    std::optional<util::Result<core::McpSettingsWrite>> written;
    std::optional<util::Result<std::string>> text;
    platform::run_parallel(2, [&](std::size_t task) {
        if (task == 0) {
            written = core::write_mcp_settings(ctx_.config_dir, std::move(edits));
            return;
        }
        adopted_.move_servers_to(commons_);
        if (!adopted_.empty()) text = commons_servers_text(mcp_json, commons_);
    });
    std::unordered_set<std::string> unsaved;
    if (!*written) {
        errors.push_back(written->error().message);
        for (auto& server : edited) unsaved.insert(std::move(server));
    } else {
        for (auto& refusal : (*written)->refused) {
            errors.push_back(std::move(refusal.message));
            unsaved.insert(refusal.server);
        }
    }
    // A server whose settings were not saved goes out of the list again.
    bool adding = false, dropped = false;
    for (const McpServerEntry& entry : adopted_) {
        if (unsaved.count(entry.name)) dropped = commons_.erase(entry.name) || dropped;
        else adding = true;
    }
    if (!adding) return unsaved;
    if (dropped) text = commons_servers_text(mcp_json, commons_);
    auto saved = *text ? write_commons_servers(mcp_json, **text) : util::Status<>((*text).error());
    if (!saved) {
        errors.push_back(saved.error().message);
        for (const McpServerEntry& entry : adopted_) unsaved.insert(entry.name);
        for (const auto& joined : joined_) unsaved.insert(joined.first);
        // Settings for servers the Commons did not take would narrow them
        // when a later run adopts them from more agents: they go again.
        if (*written) {
            if (auto undone = core::undo_mcp_settings(**written); !undone) errors.push_back(undone.error().message);
        }
    }
    return unsaved;
}

void Adoption::finish(const fs::path& mcp_json, core::Reporter& reporter) {
    std::vector<std::string> errors;
    const std::unordered_set<std::string> unsaved = save(mcp_json, errors);
    // The Commons list, saved, is let go while the run reports.
    platform::run_parallel(2, [&](std::size_t task) {
        if (task == 0) report(reporter, unsaved, errors);
        else commons_ = McpServers();
    });
}

void Adoption::report(core::Reporter& reporter, const std::unordered_set<std::string>& unsaved,
                      const std::vector<std::string>& errors) const {
    // The allowlist is named once, with the list the run wrote, after the
    // last candidate that made it.
    std::vector<bool> last_taken(reports_.size(), false);
    std::unordered_set<std::string_view> named;
    for (std::size_t i = reports_.size(); i-- > 0;) {
        if (reports_[i].scope_at) last_taken[i] = named.insert(*reports_[i].saved).second;
    }
    std::string line;
    for (std::size_t i = 0; i < reports_.size(); ++i) {
        const CandidateReport& report = reports_[i];
        if (report.saved && !unsaved.empty() && unsaved.count(*report.saved)) continue;
        const std::vector<std::string>* scope = last_taken[i] ? pending_.find(*report.saved) : nullptr;
        for (std::size_t at = 0; at <= report.lines.size(); ++at) {
            if (scope && at == *report.scope_at) {
                scoped_line(*scope, line);
                reporter.print_line(line);
            }
            if (at < report.lines.size()) emit(reporter, report.lines[at]);
        }
    }
    for (const std::string& error : errors) reporter.report_error(error);
    std::vector<std::string> lost;
    for (const McpServerEntry& entry : adopted_) {
        if (unsaved.count(entry.name)) lost.push_back(entry.name);
    }
    for (const auto& joined : joined_) {
        if (unsaved.count(joined.first)) lost.push_back(joined.first);
    }
    if (!lost.empty()) reporter.print_line("not adopted: " + util::join(lost));
}

int exit_code(const core::Reporter& reporter) { return reporter.errors() > 0 ? 1 : 0; }

// "no servers found to adopt", with the errors that left nothing to find.
int nothing_found(core::Reporter& reporter, const std::vector<std::string>& errors) {
    for (const std::string& error : errors) reporter.report_error(error);
    reporter.print_line("no servers found to adopt");
    return exit_code(reporter);
}

}  // namespace

int adopt_servers(const core::RunContext& ctx, core::Reporter& reporter, const std::vector<core::Target>& targets,
                  const std::optional<Candidate>& named) {
    const fs::path mcp_json = ctx.commons / "mcp.json";
    if (auto early = load_commons_servers(mcp_json); !early) {
        reporter.report_error(early.error().message);
        return 1;
    }

    // The Commons this adoption may be the first to write into is locked
    // too. Looking for servers that may not be there leaves no state
    // directory behind.
    auto lock = core::take_lock(ctx, reporter, core::MissingCommons::made,
                                named ? core::MissingState::made : core::MissingState::left_alone);
    if (!lock) return 1;
    // Everything as it is now that no other run changes it. Taking them
    // all, the agents' files are read meanwhile.
    std::optional<util::Result<core::Config>> settings;
    std::optional<util::Result<McpServers>> commons;
    auto load = [&] {
        settings = core::load_config(ctx.config_dir);
        if (*settings) commons = load_commons_servers(mcp_json);
    };
    AgentTables tables(ctx);
    if (named) load();
    else tables.read_alongside(targets, load);
    if (!*settings) {
        reporter.report_error(settings->error().message);
        return 1;
    }
    if (!*commons) {
        reporter.report_error(commons->error().message);
        return 1;
    }
    std::vector<Candidate> candidates;
    if (named) {
        candidates.push_back(*named);
    } else {
        std::vector<std::string> errors;
        candidates = every_server(targets, tables, errors);
        if (candidates.empty()) return nothing_found(reporter, errors);
        for (const std::string& error : errors) reporter.report_error(error);
    }

    std::size_t mcp_agents = 0;
    for (const core::Target& target : targets) {
        if (join_optional_under_root(ctx, target.spec)) ++mcp_agents;
    }
    Adoption adoption(ctx, **settings, **commons, tables, mcp_agents, named.has_value());
    adoption.consider(candidates);
    // Every entry has been taken out of the agents' files: they are let go
    // on another thread meanwhile.
    platform::run_parallel(2, [&](std::size_t task) {
        if (task == 0) adoption.finish(mcp_json, reporter);
        else tables.forget_all();
    });
    return exit_code(reporter);
}

}  // namespace mcp
