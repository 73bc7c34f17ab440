// The command line as a user meets it: exact help, version and error texts,
// their stream and the exit code.
#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using namespace testing_support;

// Shared by both top-level help texts, so a change to a subcommand's summary is made once here and
// both expectations follow.
const std::string commands =
    "Commands:\n"
    "  sync    Fan the Commons out to every installed agent\n"
    "  init    Create the Commons skeleton and report what this machine already has\n"
    "  adopt   Take a path under management; where it lives picks the mechanic\n"
    "  revert  Remove everything mirthlode put into one target\n"
    "  status  Report what is in sync, what is not, and what is not ours\n"
    "  mcp     Manage MCP servers\n"
    "  doctor  Check machine readiness: installed agents, Commons hygiene, Sourced entries\n"
    "  help    Print this message or the help of the given subcommand(s)\n";

// Trails only the two top-level help texts; no subcommand help below ends with it.
const std::string notice =
    "mirthlode has been renamed to quelbrook.\n"
    "Install the quelbrook package from crates.io, Homebrew or npm; this package gets no further releases.\n"
    "Home: https://quelbrook.dev\n";

// Expected for a bare run and for -h. Summaries end without a period, each option's description
// shares its line, and the help line points to '--help'. The adjacent literals before the first +
// join into one const char*, so the first + needs `commands` as its std::string operand to
// concatenate at all.
const std::string short_help =
    "One canonical .agents/ folder, fanned out to all your AI coding agents\n"
    "\n"
    "Usage: mirthlode <COMMAND>\n"
    "\n" +
    commands +
    "\n"
    "Options:\n"
    "  -h, --help     Print help (see more with '--help')\n"
    "  -V, --version  Print version\n"
    "\n" +
    notice;

// Expected for --help and the help subcommand. The summary gains its period and a second
// paragraph, and each option's description moves to its own indented line, with a blank line
// between options.
const std::string long_help =
    "One canonical .agents/ folder, fanned out to all your AI coding agents.\n"
    "\n"
    "Sync skills, instructions, MCP servers, commands, agents and hooks from the Commons — the canonical "
    "~/.agents directory — to every installed agent.\n"
    "\n"
    "Usage: mirthlode <COMMAND>\n"
    "\n" +
    commands +
    "\n"
    "Options:\n"
    "  -h, --help\n"
    "          Print help (see a summary with '-h')\n"
    "\n"
    "  -V, --version\n"
    "          Print version\n"
    "\n" +
    notice;

// Because adopt has a long about text, --help and `help adopt` show this layout while -h shows the
// compact one; unlike the top level, no notice follows.
const std::string adopt_long_help =
    "Take a path under management; where it lives picks the mechanic.\n"
    "\n"
    "Three mechanics, one verb. A real config in a Target surface is absorbed into the Commons, leaving a link "
    "behind. A path inside a git repo becomes a Sourced entry — the Commons links out to it, and the repo keeps "
    "the truth. Any other path is copied in, and the original is no longer consulted. A path already inside "
    "the Commons refuses: it is already home.\n"
    "\n"
    "Usage: mirthlode adopt [OPTIONS] <PATH>\n"
    "\n"
    "Arguments:\n"
    "  <PATH>\n"
    "          A Target-surface path to absorb, a repo path to Source, or any other path to copy in\n"
    "\n"
    "Options:\n"
    "      --dry-run\n"
    "          Name the mechanic and report every action without touching anything\n"
    "\n"
    "  -h, --help\n"
    "          Print help (see a summary with '-h')\n";

// EXPECT rather than ASSERT, so when a run differs in stdout, stderr and exit code at once, all
// three mismatches are reported, not just the first.
void expect_output(const RunResult& r, const std::string& out, const std::string& err, int code) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.code, code);
}

// Builds the plain shape of a parse error: the message, a blank line, the usage, a blank line,
// then the hint. For example, error_text("x", "mirthlode init") gives "error: x\n\nUsage:
// mirthlode init\n\nFor more information, try '--help'.\n". Errors that carry a tip line between
// message and usage don't fit this shape, so those cases spell their text out in full.
std::string error_text(const std::string& body, const std::string& usage) {
    return "error: " + body + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

TEST(CommandLineHelp, TopLevelShortAndLong) {
    Home home;
    // A run with no arguments prints the short help to stdout with exit 0, just as -h does,
    // whereas the help subcommand matches --help.
    expect_output(home.run({}), short_help, "", 0);
    expect_output(home.run({"-h"}), short_help, "", 0);
    expect_output(home.run({"--help"}), long_help, "", 0);
    expect_output(home.run({"help"}), long_help, "", 0);
}

TEST(CommandLineHelp, AdoptShortAndLong) {
    Home home;
    expect_output(home.run({"adopt", "--help"}), adopt_long_help, "", 0);
    expect_output(home.run({"help", "adopt"}), adopt_long_help, "", 0);
    // The compact form pads each argument and option name to a shared column and keeps its
    // description on the same line.
    expect_output(home.run({"adopt", "-h"}),
                  "Take a path under management; where it lives picks the mechanic\n"
                  "\n"
                  "Usage: mirthlode adopt [OPTIONS] <PATH>\n"
                  "\n"
                  "Arguments:\n"
                  "  <PATH>  A Target-surface path to absorb, a repo path to Source, or any other path to copy in\n"
                  "\n"
                  "Options:\n"
                  "      --dry-run  Name the mechanic and report every action without touching anything\n"
                  "  -h, --help     Print help (see more with '--help')\n",
                  "", 0);
}

// What a newcomer needs before the first run: that revert wants the agent
// switched off, and what exit code 2 means. Each long help adds the
// sentence; the short help stays as it was, pointing to --help.
TEST(CommandLineHelp, RevertStatusAndMcpListSayWhatANewcomerNeeds) {
    Home home;
    // Only stdout varies between cases; every case expects an empty stderr and exit 0.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The switch-off paragraph appears only in the long form; the -h case below has just the
    // summary.
    const std::string revert_long =
        "Remove everything mirthlode put into one target.\n"
        "\n"
        "Switch the agent off first by setting targets.<agent> = false in mirthlode.toml (its folder is the Config "
        "line of `mirthlode doctor`), so that sync does not put back what revert removes.\n"
        "\n"
        "Usage: mirthlode revert <AGENT>\n"
        "\n"
        "Arguments:\n"
        "  <AGENT>\n"
        "          The agent to strip, by the name `status` and `doctor` use\n"
        "\n"
        "Options:\n"
        "  -h, --help\n"
        "          Print help (see a summary with '-h')\n";
    // The exit-code sentence, as a worked table: 2 when attention is needed but no error was
    // reported, 1 after a reported error, 0 when everything is in sync.
    const std::string status_long =
        "Report what is in sync, what is not, and what is not ours.\n"
        "\n"
        "Exits with 2 when no error was reported but something needs attention (what `mirthlode sync` would change, "
        "or a copy that could be re-linked), with 1 when an error was reported, and with 0 when everything is in "
        "sync.\n"
        "\n"
        "Usage: mirthlode status [OPTIONS]\n"
        "\n"
        "Options:\n"
        "      --json\n"
        "          Emit a machine-readable report on stdout\n"
        "\n"
        "  -h, --help\n"
        "          Print help (see a summary with '-h')\n";
    const std::string mcp_list_long =
        "Show Commons servers and their state in every agent.\n"
        "\n"
        "Exits with 2 when no error was reported but a server needs attention in some agent (missing, drifted, or "
        "disabled in the Commons and still there), with 1 when an error was reported, and with 0 otherwise.\n"
        "\n"
        "Usage: mirthlode mcp list [OPTIONS]\n"
        "\n"
        "Options:\n"
        "      --json\n"
        "          Emit a machine-readable report on stdout\n"
        "\n"
        "  -h, --help\n"
        "          Print help (see a summary with '-h')\n";
    // Each subcommand is asked three ways: --help and the help subcommand both yield the long
    // text, and -h the short one. For mcp list, the help subcommand is reached nested under mcp,
    // as `mcp help list`.
    const std::vector<Case> cases = {
        {{"revert", "--help"}, revert_long},
        {{"help", "revert"}, revert_long},
        {{"revert", "-h"},
         "Remove everything mirthlode put into one target\n"
         "\n"
         "Usage: mirthlode revert <AGENT>\n"
         "\n"
         "Arguments:\n"
         "  <AGENT>  The agent to strip, by the name `status` and `doctor` use\n"
         "\n"
         "Options:\n"
         "  -h, --help  Print help (see more with '--help')\n"},
        {{"status", "--help"}, status_long},
        {{"help", "status"}, status_long},
        {{"status", "-h"},
         "Report what is in sync, what is not, and what is not ours\n"
         "\n"
         "Usage: mirthlode status [OPTIONS]\n"
         "\n"
         "Options:\n"
         "      --json  Emit a machine-readable report on stdout\n"
         "  -h, --help  Print help (see more with '--help')\n"},
        {{"mcp", "list", "--help"}, mcp_list_long},
        {{"mcp", "help", "list"}, mcp_list_long},
        {{"mcp", "list", "-h"},
         "Show Commons servers and their state in every agent\n"
         "\n"
         "Usage: mirthlode mcp list [OPTIONS]\n"
         "\n"
         "Options:\n"
         "      --json  Emit a machine-readable report on stdout\n"
         "  -h, --help  Print help (see more with '--help')\n"},
    };
    for (const Case& c : cases) {
        // The label is the last argument: the flag itself for the flag forms, and the subcommand
        // name for the help-subcommand forms.
        SCOPED_TRACE(c.args.back());
        expect_output(home.run(c.args), c.out, "", 0);
    }
}

// Without a long about text, -h, --help and `help <name>` print identical output, and the help
// line reads just "Print help", with no pointer to the other form.
TEST(CommandLineHelp, SubcommandsWithoutLongHelpLookTheSameBothWays) {
    Home home;
    const std::string sync_help =
        "Fan the Commons out to every installed agent\n"
        "\n"
        "Usage: mirthlode sync [OPTIONS]\n"
        "\n"
        "Options:\n"
        "      --dry-run  Report the plan without touching the filesystem\n"
        "  -h, --help     Print help\n";
    expect_output(home.run({"sync", "--help"}), sync_help, "", 0);
    expect_output(home.run({"sync", "-h"}), sync_help, "", 0);
    expect_output(home.run({"help", "sync"}), sync_help, "", 0);
    // The help subcommand takes a path of names, reaching adopt under mcp.
    expect_output(home.run({"help", "mcp", "adopt"}),
                  "Take an agent's existing server into the Commons\n"
                  "\n"
                  "Usage: mirthlode mcp adopt [OPTIONS] [SPEC]\n"
                  "\n"
                  "Arguments:\n"
                  "  [SPEC]  Which server, as agent/server — for example claude/serena\n"
                  "\n"
                  "Options:\n"
                  "      --all   Adopt every server found in every agent's config\n"
                  "  -h, --help  Print help\n",
                  "", 0);
    expect_output(home.run({"init", "--help"}),
                  "Create the Commons skeleton and report what this machine already has\n"
                  "\n"
                  "Usage: mirthlode init\n"
                  "\n"
                  "Options:\n"
                  "  -h, --help  Print help\n",
                  "", 0);
    // The help subcommand's own help has an Arguments section but no Options section.
    expect_output(home.run({"help", "help"}),
                  "Print this message or the help of the given subcommand(s)\n"
                  "\n"
                  "Usage: mirthlode help [COMMAND]...\n"
                  "\n"
                  "Arguments:\n"
                  "  [COMMAND]...  Print help for the subcommand(s)\n",
                  "", 0);
}

TEST(CommandLineHelp, BareMcpShowsItsHelpWithoutTheNotice) {
    Home home;
    // The mcp group prints its help with exit 0 even when no subcommand is given, and none of the
    // three ways of asking appends the notice.
    const std::string mcp_help =
        "Manage MCP servers\n"
        "\n"
        "Usage: mirthlode mcp <COMMAND>\n"
        "\n"
        "Commands:\n"
        "  list     Show Commons servers and their state in every agent\n"
        "  adopt    Take an agent's existing server into the Commons\n"
        "  remove   Delete a server from the Commons and from every agent\n"
        "  disable  Park a server: keep its definition, render it nowhere\n"
        "  enable   Restore a disabled server to every targeted agent\n"
        "  help     Print this message or the help of the given subcommand(s)\n"
        "\n"
        "Options:\n"
        "  -h, --help  Print help\n";
    expect_output(home.run({"mcp"}), mcp_help, "", 0);
    expect_output(home.run({"help", "mcp"}), mcp_help, "", 0);
    expect_output(home.run({"mcp", "help"}), mcp_help, "", 0);
}

TEST(CommandLineVersion, TopLevelOnly) {
    Home home;
    expect_output(home.run({"--version"}), "mirthlode 2.0.6\n", "", 0);
    expect_output(home.run({"-V"}), "mirthlode 2.0.6\n", "", 0);
    // The version flag exists only at the top level. Under a subcommand it is an unknown argument:
    // stdout stays empty, stderr shows that subcommand's usage, and the exit code is 1.
    expect_output(home.run({"sync", "--version"}), "",
                  error_text("unexpected argument '--version' found", "mirthlode sync [OPTIONS]"), 1);
}

TEST(CommandLineErrors, EachKindOnStandardErrorWithCodeOne) {
    Home home;
    // A name close to a known subcommand adds a tip naming it, while an unrelated one like 'xyzzy'
    // gets the plain error shape.
    expect_output(home.run({"snyc"}), "",
                  "error: unrecognized subcommand 'snyc'\n\n  tip: a similar subcommand exists: 'sync'\n\n"
                  "Usage: mirthlode <COMMAND>\n\nFor more information, try '--help'.\n",
                  1);
    expect_output(home.run({"xyzzy"}), "", error_text("unrecognized subcommand 'xyzzy'", "mirthlode <COMMAND>"), 1);
    // Here the usage line narrows to the option involved, "mirthlode sync --dry-run", rather than
    // showing [OPTIONS].
    expect_output(home.run({"sync", "--dry-rn"}), "",
                  "error: unexpected argument '--dry-rn' found\n\n  tip: a similar argument exists: '--dry-run'\n\n"
                  "Usage: mirthlode sync --dry-run\n\nFor more information, try '--help'.\n",
                  1);
    // --dry-run is a flag that takes no value, so the "=true" form is refused rather than read as
    // true.
    expect_output(home.run({"sync", "--dry-run=true"}), "",
                  error_text("unexpected value 'true' for '--dry-run' found; no more were expected",
                             "mirthlode sync --dry-run"),
                  1);
    // Options belong to their subcommand: --dry-run, accepted by sync, is unknown to status.
    expect_output(home.run({"status", "--dry-run"}), "",
                  error_text("unexpected argument '--dry-run' found", "mirthlode status [OPTIONS]"), 1);
    // An unknown dash-led argument where a positional is expected adds the tip to escape it with
    // '--'.
    expect_output(home.run({"adopt", "--foo"}), "",
                  "error: unexpected argument '--foo' found\n\n  tip: to pass '--foo' as a value, use '-- --foo'\n\n"
                  "Usage: mirthlode adopt [OPTIONS] <PATH>\n\nFor more information, try '--help'.\n",
                  1);
    // When a required argument is missing, the usage line lists only the required arguments,
    // dropping [OPTIONS].
    expect_output(home.run({"adopt"}), "",
                  error_text("the following required arguments were not provided:\n  <PATH>", "mirthlode adopt <PATH>"),
                  1);
    expect_output(home.run({"mcp", "remove"}), "",
                  error_text("the following required arguments were not provided:\n  <NAME>",
                             "mirthlode mcp remove <NAME>"),
                  1);
    // revert takes exactly one agent, so a second positional is rejected.
    expect_output(home.run({"revert", "a", "b"}), "",
                  error_text("unexpected argument 'b' found", "mirthlode revert <AGENT>"), 1);
    // '-1' is read as a flag, not as an agent name, so the same escape tip appears; passing it
    // after '--' is covered by EscapedValuesReachTheCommand.
    expect_output(home.run({"revert", "-1"}), "",
                  "error: unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'\n\n"
                  "Usage: mirthlode revert <AGENT>\n\nFor more information, try '--help'.\n",
                  1);
    // This error ends right after the usage line, without the trailing '--help' hint, which is why
    // error_text cannot produce it.
    expect_output(home.run({"help", "help", "x"}), "",
                  "error: unrecognized subcommand 'x'\n\nUsage: mirthlode help [COMMAND]...\n", 1);
    // The parser refuses this argument as invalid UTF-8 before adopt runs, showing adopt's full
    // usage.
    expect_output(home.run({"adopt", "\xff"}), "",
                  error_text("invalid UTF-8 was detected in one or more arguments",
                             "mirthlode adopt [OPTIONS] <PATH>"),
                  1);
}

// The three cases: "-x" after "--" becomes revert's AGENT value; mcp adopt parses both with no
// SPEC and no --all, and with a SPEC together with --all, so any complaint about them comes from
// the command.
TEST(CommandLineErrors, EscapedValuesReachTheCommand) {
    Home home;
    // Past the command line, the command itself answers (never a parser error).
    for (const auto& args : {std::vector<std::string>{"revert", "--", "-x"},
                             std::vector<std::string>{"mcp", "adopt"},
                             std::vector<std::string>{"mcp", "adopt", "claude/serena", "--all"}}) {
        auto r = home.run(args);
        // Only the absence of "Usage:" is checked, since every parse error above carries it; the
        // exit code and the rest of stderr are left free, and stderr is printed if the check
        // fails.
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    }
}

}  // namespace
