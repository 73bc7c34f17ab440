// `mirthlode init`: whole runs over a throw-away home, exact output and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/support.h"

using namespace testing_support;

namespace {

// The closing lines when nothing lies outside the Commons. The "Nothing to adopt" line is itself
// the test: a run whose agent file could not be read must not print it.
const std::string fresh_tail =
    "\n"
    "Nothing to adopt — no agent config here is outside the Commons.\n"
    "\n"
    "Put a skill in skills/, instructions in AGENTS.md, then run `mirthlode sync`.\n";

// Builds the header every successful init prints first. `existed` picks between "already present"
// and "Created". For example, a home at /tmp/h with existed false gives "Created the Commons at
// /tmp/h/.agents" followed by the three family lines and a blank line.
std::string commons_lines(const Home& h, bool existed) {
    return std::string(existed ? "Commons already present at " : "Created the Commons at ") +
           (h / ".agents").string() + "\n  skills/\n  commands/\n  agents/\n\n";
}

TEST(Init, FreshMachineThenASecondRun) {
    Home h;
    auto r = h.run({"init"});
    EXPECT_EQ(r.out, commons_lines(h, false) +
                         "No agents found — mirthlode syncs to agents that are already installed.\n" + fresh_tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    for (const char* family : {"skills", "commands", "agents"}) EXPECT_TRUE(fs::is_directory(h / ".agents" / family));
    // init must create no state directory under .local, which shows it takes no lock.
    EXPECT_FALSE(fs::exists(h / ".local")) << "init takes no lock";

    // Again, with a family directory gone: it comes back, the rest stays.
    fs::remove(h / ".agents/agents");
    // A skill of the user's own placed before the second run must come through it byte for byte.
    write_file(h / ".agents/skills/mine/SKILL.md", "mine");
    auto again = h.run({"init"});
    EXPECT_EQ(again.out, commons_lines(h, true) +
                             "No agents found — mirthlode syncs to agents that are already installed.\n" + fresh_tail);
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(fs::is_directory(h / ".agents/agents"));
    EXPECT_EQ(read_file(h / ".agents/skills/mine/SKILL.md"), "mine");
}

TEST(Init, ListsWhatTheAgentsHoldOutsideTheCommons) {
    Home h;
    const fs::path c = h / ".agents";
    write_file(c / "skills/shared/SKILL.md", "s");
    write_file(c / "commands/review.md", "r");
    write_file(c / "mcp.json", R"({"mcpServers": {"known": {"command": "k"}}})");
    write_file(c / "AGENTS.md", "shared");

    // Ten skills of claude's own, the Commons one, a link and a hidden entry.
    for (int i = 0; i < 10; ++i) write_file(h / ".claude/skills" / ("s" + std::to_string(i)) / "SKILL.md", "x");
    // This skill has the same name as the Commons skill, so it is not counted. The symlink and the
    // dot-prefixed entry below are skipped too, which leaves the ten s0–s9.
    write_file(h / ".claude/skills/shared/SKILL.md", "s");
    // A relative link from .claude/skills back to the Commons skill; it must not be listed as an
    // outside skill.
    fs::create_directory_symlink("../../.agents/skills/shared", h / ".claude/skills/linked");
    write_file(h / ".claude/skills/.hidden/SKILL.md", "x");
    // The same command under its own name is in the Commons; another name is not.
    write_file(h / ".claude/commands/review.md", "mine");
    // The name differs from the Commons review.md only in case, so it is listed; claude's
    // review.md under the exact name is not.
    write_file(h / ".cursor/commands/Review.md", "mine");
    // Servers: one the Commons has, one held by two agents, one in codex's TOML.
    write_file(h / ".claude.json", R"({"mcpServers": {"known": {}, "local": {"command": "l"}}})");
    write_file(h / ".cursor/mcp.json", R"({"mcpServers": {"local": {"command": "l"}}})");
    write_file(h / ".codex/config.toml", "[mcp_servers.alpha]\ncommand = \"a\"\n");
    write_file(h / ".gemini/settings.json", "not json");  // named in a warning
    // A conflicting instructions file owned by another tool.
    write_file(h / ".codex/AGENTS.md", "<claude-mem-context>\n");

    // Here skills and commands already exist from the writes above, so .agents/agents is the only
    // thing init may add; it is erased from `after` before the comparison.
    const auto before = snapshot(h.path());
    auto r = h.run({"init"});
    // The skill list shows eight names and then "… and 2 more". The agents are named in target
    // order, not alphabetically.
    EXPECT_EQ(r.out, commons_lines(h, true) +
                         "Found 4 agents: claude, codex, gemini, cursor\n"
                         "\n"
                         "10 skills not in the Commons:\n"
                         "  claude/skills/s0\n  claude/skills/s1\n  claude/skills/s2\n  claude/skills/s3\n"
                         "  claude/skills/s4\n  claude/skills/s5\n  claude/skills/s6\n  claude/skills/s7\n"
                         "  … and 2 more\n"
                         "  take one with `mirthlode adopt <path>`\n"
                         "\n"
                         "1 commands not in the Commons:\n"
                         "  cursor/commands/Review.md\n"
                         "  take one with `mirthlode adopt <path>`\n"
                         "\n"
                         "2 MCP servers not in the Commons: alpha, local\n"
                         "  take them all with `mirthlode mcp adopt --all`\n"
                         "\n"
                         "1 conflicts:\n"
                         "  codex — " + (h / ".codex/AGENTS.md").string() +
                         " is owned by claude-mem — move or merge it, then sync again\n"
                         "\n"
                         "Adopt what you want to share, then run `mirthlode sync`.\n");
    // The unreadable gemini file goes to stderr only and does not change the exit code.
    EXPECT_EQ(r.err, "warning: " + (h / ".gemini/settings.json").string() +
                         " is not valid JSON (line 1, column 2) — left untouched\n");
    EXPECT_EQ(r.code, 0);
    auto after = snapshot(h.path());
    after.erase(".agents/agents");
    EXPECT_EQ(after, before) << "only the missing family directory is created";
}

// An agent file init cannot read is named in a warning, and then it does
// not claim that nothing is outside the Commons; the exit code stays 0.
TEST(Init, NamesTheAgentFilesItCouldNotRead) {
    // One home layout per case. `found` is what follows the Commons header on stdout. `err` spells
    // the home directory as <home> so it can be written before the temporary path exists.
    struct Case {
        const char* name;
        std::function<void(const Home&)> make;
        std::string found;  // the "Found" line and what follows it
        std::string err;    // <home> for the home directory
    };
    // Unlike fresh_tail, this has no "Nothing to adopt" line; it is used where an agent file could
    // not be read.
    const std::string hint = "\nPut a skill in skills/, instructions in AGENTS.md, then run `mirthlode sync`.\n";
    const std::vector<Case> cases = {
        {"a JSONC file with trailing commas",
         [](const Home& h) {
             write_file(h / ".config/opencode/opencode.json",
                        "{\n  // mine\n  \"mcp\": {\"fs\": {\"type\": \"local\", \"command\": [\"fs\"],},},\n}\n");
         },
         "Found 1 agents: opencode\n" + hint,
         "warning: <home>/.config/opencode/opencode.json is not valid JSON (line 2, column 3) — left untouched\n"},
        {"a FIFO where claude's file belongs, beside codex's server",
         [](const Home& h) {
             fs::create_directories(h / ".claude");
             // A FIFO stands where claude's JSON file goes. An ASSERT failing inside this lambda
             // returns only from the lambda, and the run still goes ahead.
             ASSERT_EQ(::mkfifo((h / ".claude.json").c_str(), 0644), 0);
             // CRLF line endings and a quoted key with a space must still yield the server "a b".
             write_file(h / ".codex/config.toml", "# mine\r\n[mcp_servers.\"a b\"]\r\ncommand = \"x\"\r\n");
         },
         "Found 2 agents: claude, codex\n\n1 MCP servers not in the Commons: a b\n"
         "  take them all with `mirthlode mcp adopt --all`\n\n"
         "Adopt what you want to share, then run `mirthlode sync`.\n",
         "warning: cannot read <home>/.claude.json: not a regular file\n"},
        {"two files that do not parse, in target order",
         [](const Home& h) {
             // An unclosed table header and a truncated JSON object. Gemini's file below is valid
             // with no servers, so it brings no warning, and the two warnings come in codex, then
             // cursor order.
             write_file(h / ".codex/config.toml", "[mcp_servers.a\n");
             write_file(h / ".cursor/mcp.json", "{\"mcpServers\": ");
             write_file(h / ".gemini/settings.json", R"({"mcpServers": {}})");
         },
         "Found 3 agents: codex, gemini, cursor\n" + hint,
         "warning: <home>/.codex/config.toml: invalid TOML (line 1, column 15) — left untouched\n"
         "warning: <home>/.cursor/mcp.json is not valid JSON (line 1, column 16) — left untouched\n"},
        {"every file read, none holding a server",
         [](const Home& h) {
             // Both files parse and hold no server, so this is the one case where "Nothing to
             // adopt" is printed and stderr stays empty.
             write_file(h / ".codex/config.toml", "model = \"o3\"\n");
             write_file(h / ".cursor/mcp.json", R"({"mcpServers": {}})");
         },
         "Found 2 agents: codex, cursor\n\nNothing to adopt — no agent config here is outside the Commons.\n" + hint,
         ""},
    };
    for (const Case& c : cases) {
        Home h;
        c.make(h);
        const auto before = snapshot(h.path());
        auto r = h.run({"init"});
        std::string err = r.err;
        // Each match is replaced, then the search starts again from the front. This ends because
        // "<home>" cannot contain the path. For example, "/tmp/h/.claude.json" becomes
        // "<home>/.claude.json" after one pass.
        for (auto at = err.find(h.path().string()); at != std::string::npos; at = err.find(h.path().string())) {
            err.replace(at, h.path().string().size(), "<home>");
        }
        // Every home here starts without .agents, so the header always says "Created".
        EXPECT_EQ(r.out, commons_lines(h, false) + c.found) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(r.code, 0) << c.name;
        auto after = snapshot(h.path());
        // init must have made exactly these four directories; once they are checked and erased,
        // every other entry must match the snapshot taken before the run.
        for (const char* dir : {".agents", ".agents/skills", ".agents/commands", ".agents/agents"}) {
            EXPECT_EQ(after[dir], "dir") << c.name;
            after.erase(dir);
        }
        EXPECT_EQ(after, before) << c.name;
    }
}

TEST(Init, ACommonsPathThatIsAFileCannotBeCreated) {
    Home h;
    // A regular file takes the Commons path, so directory creation fails: nothing goes to stdout,
    // the exit code is 1, and the file keeps its content.
    write_file(h / ".agents", "a file");
    auto r = h.run({"init"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot create " + (h / ".agents").string() + ": Not a directory\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(h / ".agents"), "a file");
}

}  // namespace
