// An agent's entry of a Commons server outside the server's allowlist:
// mirthlode's only while it is a copy of what mirthlode writes there; the
// user's own differing entry is reported, never removed.
#include <gtest/gtest.h>

#include "support/support.h"

using namespace testing_support;

namespace {

// This single definition is used everywhere: the Commons entry, the allowlisted agent's copy and
// the copy held outside the allowlist all equal it.
const std::string server = R"({"command": "npx", "args": ["-y", "@upstash/context7-mcp"]})";
// This entry differs from the server only by the extra --api-key argument, which is enough to make
// it the user's own entry that no command may change.
const std::string codex_own =
    "# mine\n[mcp_servers.context7]\ncommand = \"npx\"\nargs = [\"-y\", \"@upstash/context7-mcp\", \"--api-key\"]\n";
// An exact copy of what sync writes, so outside the allowlist it reports as stranded, and removing
// commands may take it away.
const std::string cursor_copy = R"({"mcpServers": {"context7": )" + server + "}}";

// context7 scoped to claude, which holds it; codex holds its own differing
// entry, cursor a copy of mirthlode's.
struct ScopedHome : Home {
    // For a parked server the disabled flag is inserted before the last character of the
    // definition, its closing brace; targets, such as a [targets] line switching one agent off, is
    // placed before the allowlist section.
    explicit ScopedHome(bool disabled, const std::string& targets) {
        std::string commons = server;
        if (disabled) commons.insert(commons.size() - 1, R"(, "disabled": true)");
        write_file(*this / ".agents/mcp.json", R"({"mcpServers": {"context7": )" + commons + "}}");
        write_file(*this / ".config/mirthlode/mirthlode.toml", targets + "[mcp.context7]\nagents = [\"claude\"]\n");
        fs::create_directories(*this / ".claude");
        write_file(*this / ".claude.json", R"({"mcpServers": {"context7": )" + server + "}}");
        write_file(*this / ".codex/config.toml", codex_own);
        write_file(*this / ".cursor/mcp.json", cursor_copy);
    }
};

// Status shows this note on the user's own entry whether the server is active or parked.
const std::string excluded_note = "not allowlisted for this agent — its own entry, left alone";

TEST(McpOwnership, OutsideTheAllowlistOnlyACopyIsMirthlodes) {
    struct Case {
        bool disabled;
        std::string targets;
        std::vector<std::string> args;
        std::string out;  // for --json: a part of the document
        int code;
        bool claude_kept;
        bool cursor_kept;
        bool named = false;  // a removing command names the user's entry it leaves
    };
    // Printed on stderr by each command that removes or reverts and so passes over the user's own
    // entry; the cases mark these commands with named.
    const std::string kept =
        "warning: codex keeps its own entry `context7` in .codex/config.toml: it differs from what sync writes there\n";
    // This is a fragment, not a whole document: the --json cases check only that the output
    // contains it.
    const std::string status_mcp =
        "    {\n      \"agent\": \"codex\",\n      \"name\": \"context7\",\n      \"state\": \"excluded\",\n"
        "      \"actionable\": false\n    },\n";
    // In the full list report the user's entry is excluded and the copy is stranded; neither is
    // actionable, so the exit code stays 0.
    const std::string list_json =
        "{\n  \"servers\": [\n    {\n      \"name\": \"context7\",\n      \"managed\": true,\n      \"targets\": [\n"
        "        {\n          \"agent\": \"claude\",\n          \"state\": \"managed\",\n          \"actionable\": false\n"
        "        },\n        {\n          \"agent\": \"codex\",\n          \"state\": \"excluded\",\n"
        "          \"actionable\": false\n        },\n        {\n          \"agent\": \"cursor\",\n"
        "          \"state\": \"stranded\",\n          \"actionable\": false\n        }\n      ]\n    }\n  ]\n}\n";
    // Reverting the agent that holds its own entry finds nothing of mirthlode's, while reverting
    // the agent that holds the copy removes that copy. Disable and remove take both the
    // allowlisted entry and the copy, but leave the user's entry and name it on stderr. Once the
    // server is parked, status counts the two copies as needing attention with code 2, and sync
    // removes both.
    const std::vector<Case> cases = {
        {false, "", {"status"},
         "mcp (mcp.json)\n  managed           context7 → claude\n  excluded          context7 → codex — " + excluded_note +
             "\n  stranded          context7 → cursor — still here but no longer allowlisted — `mirthlode mcp remove` "
             "clears it\n\nEverything is in sync.\n",
         0, true, true},
        {false, "", {"status", "--json"}, status_mcp, 0, true, true},
        {false, "", {"mcp", "list"},
         "context7  (Commons)\n  managed    claude\n  excluded   codex\n  stranded   cursor\n", 0, true, true},
        {false, "", {"mcp", "list", "--json"}, list_json, 0, true, true},
        {false, "[targets]\ncodex = false\n", {"revert", "codex"},
         "nothing of mirthlode's in codex — nothing to revert\n", 0, true, true, true},
        {false, "[targets]\ncursor = false\n", {"revert", "cursor"},
         "removed mcp server context7 from .cursor/mcp.json\n\n1 removal made.\n", 0, true, false},
        {false, "", {"mcp", "disable", "context7"},
         "removed context7 from claude\nremoved context7 from cursor\n"
         "disabled context7 — definition kept; enable restores it everywhere\n",
         0, false, false, true},
        {false, "", {"mcp", "remove", "context7"},
         "removed context7 from claude\nremoved context7 from cursor\nremoved context7 from the Commons\n", 0, false,
         false, true},
        // Parked: the copies go, inside the allowlist or not; the user's entry stays.
        {true, "", {"status"},
         "mcp (mcp.json)\n  disabled          context7 → claude — disabled in the Commons — will be removed\n"
         "  excluded          context7 → codex — " + excluded_note +
             "\n  disabled          context7 → cursor — disabled in the Commons — will be removed\n\n"
             "2 items need attention — run `mirthlode sync`.\n",
         2, true, true},
        {true, "", {"sync"},
         "mcp (mcp.json)\n  disabled  context7 → claude — disabled in the Commons — will be removed\n"
         "  excluded  context7 → codex — " + excluded_note +
             "\n  disabled  context7 → cursor — disabled in the Commons — will be removed\n\n2 changes made.\n",
         0, false, false},
        {true, "[targets]\ncodex = false\n", {"revert", "codex"},
         "nothing of mirthlode's in codex — nothing to revert\n", 0, true, true, true},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& arg : c.args) what += arg + " ";
        // The trace names the command and the parked state, because several cases share a command.
        SCOPED_TRACE(what + (c.disabled ? "(disabled)" : ""));
        ScopedHome h(c.disabled, c.targets);
        auto r = h.run(c.args);
        if (c.args.back() == "--json") {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.named ? kept : "");
        EXPECT_EQ(r.code, c.code);
        // No command in any case may change the user's own entry, byte for byte.
        EXPECT_EQ(read_file(h / ".codex/config.toml"), codex_own);
        // Whether the server's name appears in each file stands for whether that agent still holds
        // an entry for it.
        EXPECT_EQ(read_file(h / ".claude.json").find("context7") != std::string::npos, c.claude_kept);
        EXPECT_EQ(read_file(h / ".cursor/mcp.json").find("context7") != std::string::npos, c.cursor_kept);
        // After a sync the user's entry is still reported as excluded, but a second sync finds
        // nothing left to change.
        if (c.args.front() == "sync") {
            // Nothing is left to do, and the user's entry is still not touched.
            auto again = h.run({"sync"});
            EXPECT_EQ(again.out, "mcp (mcp.json)\n  excluded  context7 → codex — " + excluded_note +
                                     "\nEverything is up to date.\n");
            EXPECT_EQ(read_file(h / ".codex/config.toml"), codex_own);
        }
    }
}

// `api`, holding ${env:TOKEN}, was synced into claude, codex and cursor and
// then scoped to claude. Whatever removes it names each entry it leaves:
// one that differs from mirthlode's copy (a rotated token, changed args) is
// the user's own, a warning; one it cannot judge (TOKEN unset) is an error,
// and `mcp remove` then keeps the server, so that a run that can judge the
// entry finishes.
TEST(McpOwnership, ARemovalNamesEveryEntryItLeaves) {
    // The two-space pretty-printed file that sync writes into both JSON agents, with api beside
    // plain and no trailing newline.
    const std::string with_api =
        "{\n  \"mcpServers\": {\n    \"api\": {\n      \"command\": \"srv\",\n      \"args\": [\n        \"a\"\n"
        "      ],\n      \"env\": {\n        \"T\": \"tok\"\n      }\n    },\n    \"plain\": {\n      \"command\": \"p\"\n"
        "    }\n  }\n}";
    const std::string without_api = "{\n  \"mcpServers\": {\n    \"plain\": {\n      \"command\": \"p\"\n    }\n  }\n}";
    // In the TOML form sync writes, the env map becomes its own subtable after the server's keys.
    const std::string codex_with_api = "[mcp_servers.api]\ncommand = \"srv\"\nargs = [\"a\"]\n\n[mcp_servers.api.env]\n"
                                       "T = \"tok\"\n\n[mcp_servers.plain]\ncommand = \"p\"\n";
    const std::string codex_without_api = "[mcp_servers.plain]\ncommand = \"p\"\n";
    // This scopes api to one agent after it has been synced to three, which leaves two copies
    // outside the allowlist.
    const std::string scope = "# only claude\n[mcp.api]\nagents = [\"claude\"]\n";
    // Ends the error for an entry that cannot be compared, because the Commons definition cannot
    // be expanded without TOKEN.
    const std::string unset_tail = ": mcp server `api`: ${env:TOKEN} is not set in the environment — cannot tell "
                                   "whether it is mirthlode's\n";
    const std::string codex_unset = "error: codex keeps its entry `api` in .codex/config.toml" + unset_tail;
    const std::string cursor_unset = "error: cursor keeps its entry `api` in .cursor/mcp.json" + unset_tail;
    const std::string differs = ": it differs from what sync writes there\n";
    const std::string codex_own = "warning: codex keeps its own entry `api` in .codex/config.toml" + differs;
    const std::string cursor_own = "warning: cursor keeps its own entry `api` in .cursor/mcp.json" + differs;
    const std::string disabled = "disabled api — definition kept; enable restores it everywhere\n";
    const std::string revert_plain = "removed mcp server plain from .cursor/mcp.json\n";

    // With same, TOKEN stays as synced; unset erases it. With rotated, TOKEN becomes new, so the
    // held copies, which contain tok, no longer match. With args_changed, the Commons argument
    // changes from a to b, which breaks the match through the definition instead of through the
    // environment.
    enum class Token { same, unset, rotated, args_changed };
    struct Case {
        std::vector<std::string> args;
        Token token;
        std::string out, err;
        int code;
        bool codex_kept, cursor_kept;  // each keeps its entry of api
        bool commons_kept;             // the Commons still holds api, and mirthlode.toml its scope
    };
    // An unset TOKEN makes remove exit 1 and keep both the Commons entry and its scope, so the
    // removal can be finished later. A rotated token or changed args leave the entries as the
    // user's own, with warnings, yet the server is still removed. Disable always keeps the
    // definition and adds its flag, and revert touches only the reverted agent.
    const std::vector<Case> cases = {
        {{"mcp", "remove", "api"}, Token::same,
         "removed api from claude\nremoved api from codex\nremoved api from cursor\nremoved api from the Commons\n", "",
         0, false, false, false},
        {{"mcp", "remove", "api"}, Token::unset, "removed api from claude\n", codex_unset + cursor_unset, 1, true, true,
         true},
        {{"mcp", "remove", "api"}, Token::rotated, "removed api from claude\nremoved api from the Commons\n",
         codex_own + cursor_own, 0, true, true, false},
        {{"mcp", "remove", "api"}, Token::args_changed, "removed api from claude\nremoved api from the Commons\n",
         codex_own + cursor_own, 0, true, true, false},
        {{"mcp", "disable", "api"}, Token::same,
         "removed api from claude\nremoved api from codex\nremoved api from cursor\n" + disabled, "", 0, false, false,
         true},
        {{"mcp", "disable", "api"}, Token::unset, "removed api from claude\n" + disabled, codex_unset + cursor_unset, 1,
         true, true, true},
        {{"mcp", "disable", "api"}, Token::rotated, "removed api from claude\n" + disabled, codex_own + cursor_own, 0,
         true, true, true},
        {{"mcp", "disable", "api"}, Token::args_changed, "removed api from claude\n" + disabled, codex_own + cursor_own,
         0, true, true, true},
        {{"revert", "cursor"}, Token::same,
         "removed mcp server api from .cursor/mcp.json\n" + revert_plain + "\n2 removals made.\n", "", 0, true, false,
         true},
        {{"revert", "cursor"}, Token::unset, revert_plain + "\n1 removal made.\n", cursor_unset, 1, true, true, true},
        {{"revert", "cursor"}, Token::rotated, revert_plain + "\n1 removal made.\n", cursor_own, 0, true, true, true},
        {{"revert", "cursor"}, Token::args_changed, revert_plain + "\n1 removal made.\n", cursor_own, 0, true, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + std::to_string(static_cast<int>(c.token)));
        Home h;
        for (const char* dir : {".claude", ".codex", ".cursor"}) fs::create_directories(h / dir);
        // The Commons is built from two halves so that the args_changed case can rewrite it with
        // only the argument swapped.
        const std::string api = R"("api": {"command": "srv", "args": [")";
        const std::string rest = R"("], "env": {"T": "${env:TOKEN}"}}, "plain": {"command": "p"}}})";
        write_file(h / ".agents/mcp.json", "{\"mcpServers\": {" + api + "a" + rest);
        h.env()["TOKEN"] = "tok";
        // This sync runs before any scope exists, so every agent with a directory receives both
        // api and plain.
        ASSERT_EQ(h.run({"sync"}).code, 0);
        ASSERT_EQ(read_file(h / ".cursor/mcp.json"), with_api);
        const bool revert = c.args[0] == "revert";
        // Revert cases put a [targets] line turning the reverted agent off ahead of the scope.
        const std::string settings = (revert ? "[targets]\ncursor = false\n\n" : "") + scope;
        write_file(h / ".config/mirthlode/mirthlode.toml", settings);
        if (c.token == Token::unset) h.env().erase("TOKEN");
        if (c.token == Token::rotated) h.env()["TOKEN"] = "new";
        if (c.token == Token::args_changed) write_file(h / ".agents/mcp.json", "{\"mcpServers\": {" + api + "b" + rest);
        // The Commons is read after the case's changes, so the comparison below measures only what
        // the command itself did.
        const std::string commons = read_file(h / ".agents/mcp.json");

        auto r = h.run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.code, c.code);
        // claude is allowlisted: its entry is mirthlode's and goes, unless
        // it is not the agent reverted.
        EXPECT_EQ(read_file(h / ".claude.json"), revert ? with_api : without_api);
        EXPECT_EQ(read_file(h / ".codex/config.toml"), c.codex_kept ? codex_with_api : codex_without_api);
        // In the revert cases plain also goes from the reverted file, so a kept api stands alone;
        // otherwise the server map is left empty.
        EXPECT_EQ(read_file(h / ".cursor/mcp.json"),
                  c.cursor_kept ? (revert ? "{\n  \"mcpServers\": {\n    \"api\": {\n      \"command\": \"srv\",\n"
                                            "      \"args\": [\n        \"a\"\n      ],\n      \"env\": {\n"
                                            "        \"T\": \"tok\"\n      }\n    }\n  }\n}"
                                          : with_api)
                                : (revert ? "{\n  \"mcpServers\": {}\n}" : without_api));
        const std::string after = read_file(h / ".agents/mcp.json");
        // A disable rewrites the Commons with the flag, so only the flag is checked, not equality
        // with the earlier text.
        if (c.args[1] == "disable") {
            EXPECT_NE(after.find("      \"disabled\": true\n"), std::string::npos);
        } else {
            EXPECT_EQ(after == commons, c.commons_kept) << after;
        }
        // Removing the server drops its section and the comment above it, which leaves
        // mirthlode.toml empty; every other case keeps the settings exactly as written.
        EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"), c.commons_kept ? settings : "");
    }

    // The removal kept for want of TOKEN is finished by a run that has it.
    Home h;
    // Only two agent directories exist here; the first remove, run without TOKEN, already takes
    // the allowlisted copy and then stops.
    for (const char* dir : {".claude", ".cursor"}) fs::create_directories(h / dir);
    write_file(h / ".agents/mcp.json", R"({"mcpServers": {"api": {"command": "srv", "env": {"T": "${env:TOKEN}"}}}})");
    h.env()["TOKEN"] = "tok";
    ASSERT_EQ(h.run({"sync"}).code, 0);
    write_file(h / ".config/mirthlode/mirthlode.toml", scope);
    h.env().erase("TOKEN");
    // Exit code 1 leaves the server in the Commons and the out-of-scope copy in place.
    ASSERT_EQ(h.run({"mcp", "remove", "api"}).code, 1);
    h.env()["TOKEN"] = "tok";
    auto r = h.run({"mcp", "remove", "api"});
    // The rerun has only the remaining copy and the Commons entry left to remove, so the
    // allowlisted agent is not named again.
    EXPECT_EQ(r.out, "removed api from cursor\nremoved api from the Commons\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(h / ".cursor/mcp.json"), "{\n  \"mcpServers\": {}\n}");
    EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"), "");
}

}  // namespace
