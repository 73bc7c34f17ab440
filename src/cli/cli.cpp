/*
 * Builds the tool's command tree (names, help texts, flags and positionals) and turns the parser's
 * matches into typed commands. parse_command_line drops the program name and hands the rest to
 * parse_args with the tree from cli_command. It then maps the top-level matches through
 * to_subcommand, which passes the mcp group on to parse_mcp_command. A parser result that is not
 * an error goes to stdout with exit 0, and a parse error exits with 1. A subcommand that fails to
 * map is rendered as an error together with the top command's usage.
 */
#include "cli/cli.h"

#include "cli/cli_help.h"
#include "cli/cli_parse.h"

namespace cli {

namespace {

using Kind = ArgDef::Kind;

// The short about is the first sentence of the long one, which adds a period and a paragraph of
// detail after it.
constexpr std::string_view top_about = "One canonical .agents/ folder, fanned out to all your AI coding agents";
constexpr std::string_view top_long_about =
    "One canonical .agents/ folder, fanned out to all your AI coding agents.\n\n"
    "Sync skills, instructions, MCP servers, commands, agents and hooks from the Commons — the "
    "canonical ~/.agents directory — to every installed agent.";
// Attached as the top command's after_help, so it is shown after the top-level help text.
constexpr std::string_view rename_notice =
    "mirthlode has been renamed to quelbrook.\n"
    "Install the quelbrook package from crates.io, Homebrew or npm; this package gets no further releases.\n"
    "Home: https://quelbrook.dev";

constexpr std::string_view adopt_about = "Take a path under management; where it lives picks the mechanic";
constexpr std::string_view adopt_long_about =
    "Take a path under management; where it lives picks the mechanic.\n\n"
    "Three mechanics, one verb. A real config in a Target surface is absorbed into the Commons, leaving a "
    "link behind. A path inside a git repo becomes a Sourced entry — the Commons links out to it, and "
    "the repo keeps the truth. Any other path is copied in, and the original is no longer consulted. A path "
    "already inside the Commons refuses: it is already home.";

constexpr std::string_view revert_about = "Remove everything mirthlode put into one target";
constexpr std::string_view revert_long_about =
    "Remove everything mirthlode put into one target.\n\n"
    "Switch the agent off first by setting targets.<agent> = false in mirthlode.toml (its folder is the Config "
    "line of `mirthlode doctor`), so that sync does not put back what revert removes.";

constexpr std::string_view status_about = "Report what is in sync, what is not, and what is not ours";
constexpr std::string_view status_long_about =
    "Report what is in sync, what is not, and what is not ours.\n\n"
    "Exits with 2 when no error was reported but something needs attention (what `mirthlode sync` would change, "
    "or a copy that could be re-linked), with 1 when an error was reported, and with 0 when everything is in sync.";

constexpr std::string_view mcp_list_about = "Show Commons servers and their state in every agent";
constexpr std::string_view mcp_list_long_about =
    "Show Commons servers and their state in every agent.\n\n"
    "Exits with 2 when no error was reported but a server needs attention in some agent (missing, drifted, or "
    "disabled in the Commons and still there), with 1 when an error was reported, and with 0 otherwise.";

constexpr std::string_view json_help = "Emit a machine-readable report on stdout";
constexpr std::string_view server_name_help = "The server name";

// A command with no subcommands of its own; long_about defaults to empty. mcp_command uses this
// too and fills in subcommands afterwards.
CommandDef leaf(std::string_view name, std::string_view about, std::vector<ArgDef> args,
               std::string_view long_about = {}) {
    CommandDef cmd;
    cmd.name = name;
    cmd.about = about;
    cmd.long_about = long_about;
    cmd.args = std::move(args);
    return cmd;
}

// The id is the key that to_subcommand and parse_mcp_command look up with flag(); the name is the
// spelling on the command line. For example, id "dry_run" goes with name "dry-run".
ArgDef flag(std::string_view id, std::string_view name, std::string_view help) {
    return ArgDef{Kind::flag, id, name, help};
}

// Positionals are required unless told otherwise. Only mcp adopt's spec passes false, so its value
// may come back empty and parse_mcp_command passes that on unchecked.
ArgDef positional(std::string_view id, std::string_view name, std::string_view help, bool required = true) {
    return ArgDef{Kind::positional, id, name, help, required};
}

// The group's own args are empty, and each leaf carries its own flags and positionals.
CommandDef mcp_command() {
    CommandDef mcp = leaf("mcp", "Manage MCP servers", {});
    mcp.subcommand_required = true;
    mcp.subcommands = {
        leaf("list", mcp_list_about, {flag("json", "json", json_help)}, mcp_list_long_about),
        leaf("adopt", "Take an agent's existing server into the Commons",
             {positional("spec", "SPEC", "Which server, as agent/server — for example claude/serena", false),
              flag("all", "all", "Adopt every server found in every agent's config")}),
        leaf("remove", "Delete a server from the Commons and from every agent",
             {positional("name", "NAME", server_name_help)}),
        leaf("disable", "Park a server: keep its definition, render it nowhere",
             {positional("name", "NAME", server_name_help)}),
        leaf("enable", "Restore a disabled server to every targeted agent",
             {positional("name", "NAME", server_name_help)}),
    };
    return mcp;
}

// A template, so one message serves both Result<Subcommand> and Result<McpCommand>. The word after
// the colon is the argument's id, not its displayed name.
template <class T>
util::Result<T> missing(std::string_view id) {
    return util::error("the following required argument was not provided: " + std::string(id));
}

// An empty subcommand name means none was given. Any other name reaching here was not matched by
// the mapping code.
util::Error unknown_subcommand(const ArgMatches& matches) {
    if (matches.subcommand.empty()) return util::error("a subcommand is required but one was not provided");
    return util::error("the subcommand '" + matches.subcommand + "' wasn't recognized");
}

// Takes the command by value, replaces its subcommands wholesale and returns it. The adopt leaf is
// built first and its long_about is set before it is moved into the list.
CommandDef define_subcommands(CommandDef command) {
    CommandDef adopt = leaf("adopt", adopt_about,
                            {positional("path", "PATH",
                                        "A Target-surface path to absorb, a repo path to Source, or any other "
                                        "path to copy in"),
                             flag("dry_run", "dry-run",
                                  "Name the mechanic and report every action without touching anything")});
    adopt.long_about = adopt_long_about;
    command.subcommands = {
        leaf("sync", "Fan the Commons out to every installed agent",
             {flag("dry_run", "dry-run", "Report the plan without touching the filesystem")}),
        leaf("init", "Create the Commons skeleton and report what this machine already has", {}),
        std::move(adopt),
        leaf("revert", revert_about,
             {positional("agent", "AGENT", "The agent to strip, by the name `status` and `doctor` use")},
             revert_long_about),
        leaf("status", status_about, {flag("json", "json", json_help)}, status_long_about),
        mcp_command(),
        leaf("doctor", "Check machine readiness: installed agents, Commons hygiene, Sourced entries", {}),
    };
    return command;
}

}  // namespace

// Returns a fresh tree on each call; parse_command_line builds one per parse.
CommandDef cli_command() {
    CommandDef top;
    top.name = "mirthlode";
    top.version = "2.0.6";
    top.about = top_about;
    top.long_about = top_long_about;
    top.after_help = rename_notice;
    top.subcommand_required = true;
    return define_subcommands(std::move(top));
}

// matches.sub holds the chosen subcommand's own matches, and matches.subcommand holds its name. A
// missing sub is reported like a missing subcommand.
util::Result<Subcommand> to_subcommand(const ArgMatches& matches) {
    if (!matches.sub) return unknown_subcommand(matches);
    const ArgMatches& sub = *matches.sub;
    const std::string& name = matches.subcommand;
    if (name == "sync") return Subcommand{Subcommand::Sync{sub.flag("dry_run")}};
    if (name == "init") return Subcommand{Subcommand::Init{}};
    if (name == "adopt") {
        // value() yields an optional, so required positionals are checked again here. An absence
        // becomes "...not provided: path".
        auto path = sub.value("path");
        if (!path) return missing<Subcommand>("path");
        return Subcommand{Subcommand::Adopt{*path, sub.flag("dry_run")}};
    }
    if (name == "revert") {
        auto agent = sub.value("agent");
        if (!agent) return missing<Subcommand>("agent");
        return Subcommand{Subcommand::Revert{*agent}};
    }
    if (name == "status") return Subcommand{Subcommand::Status{sub.flag("json")}};
    if (name == "mcp") {
        auto mcp = parse_mcp_command(sub);
        // The mcp group's own error is passed through unchanged.
        if (!mcp) return mcp.error();
        return Subcommand{Subcommand::Mcp{*mcp}};
    }
    if (name == "doctor") return Subcommand{Subcommand::Doctor{}};
    // A name the parser accepted but this chain does not list ends here.
    return unknown_subcommand(matches);
}

// Same shape one level down: these matches belong to the mcp command, and sub belongs to its leaf.
util::Result<McpCommand> parse_mcp_command(const ArgMatches& matches) {
    if (!matches.sub) return unknown_subcommand(matches);
    const ArgMatches& sub = *matches.sub;
    const std::string& name = matches.subcommand;
    if (name == "list") return McpCommand{McpCommand::List{sub.flag("json")}};
    // Neither spec nor all is checked here, so adopt with both absent still maps to a command.
    if (name == "adopt") return McpCommand{McpCommand::Adopt{sub.value("spec"), sub.flag("all")}};
    // Read before the name is tested; for names other than the three below, the value is unused.
    auto server = sub.value("name");
    // The three share one required-name check. For example, "mcp disable" with no NAME gives
    // "...not provided: name".
    if (name == "remove" || name == "disable" || name == "enable") {
        if (!server) return missing<McpCommand>("name");
        if (name == "remove") return McpCommand{McpCommand::Remove{*server}};
        if (name == "disable") return McpCommand{McpCommand::Disable{*server}};
        return McpCommand{McpCommand::Enable{*server}};
    }
    return unknown_subcommand(matches);
}

CliOutcome parse_command_line(const std::vector<std::string>& args) {
    const CommandDef top = cli_command();
    // Skips args[0], the program name. With no args at all, the offset is 0, so rest is empty
    // instead of starting past the end.
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    CliOutcome outcome;
    auto parsed = parse_args(top, rest);
    if (!parsed) {
        outcome.text = parsed.error().text;
        // is_error false marks a result the parser reports as text but that is not a failure. It
        // goes to stdout and exits with 0.
        outcome.to_stdout = !parsed.error().is_error;
        outcome.exit_code = parsed.error().is_error ? 1 : 0;
        return outcome;
    }
    auto command = to_subcommand(*parsed);
    if (!command) {
        // Mapping errors are rendered against the top command with its usage appended, and always
        // exit with 1.
        outcome.text = render_error({&top}, command.error().message, {}, help_usage({&top}));
        outcome.exit_code = 1;
        return outcome;
    }
    // The command is set only on full success; every early return leaves it at its default.
    outcome.command = std::move(*command);
    return outcome;
}

}  // namespace cli
