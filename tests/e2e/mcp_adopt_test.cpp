// `mirthlode mcp adopt`: servers the agents hold taken into the Commons.
#include <gtest/gtest.h>

#include "support/support.h"

using namespace testing_support;

namespace {

// One server in each of the five dialects, each with a key of its own.
struct DialectHome : Home {
    DialectHome() {
        // Only the directory is made here; claude's server list goes in .claude.json at the home
        // root, beside it, and also carries an unrelated top-level key, numStartups.
        fs::create_directories(*this / ".claude");
        write_file(*this / ".claude.json",
                   R"({"numStartups": 3, "mcpServers": {"fs": {"type": "stdio", "command": "npx", "args": ["-y", "fs"], "timeout": 5}}})");
        // The codex file uses CRLF line endings and an inline table for the headers; its header
        // value is what the run later flags as a credential.
        write_file(*this / ".codex/config.toml",
                   "\xEF\xBB\xBFmodel = \"o3\"\r\n\r\n[mcp_servers.gh]\r\nurl = \"https://gh\"\r\nhttp_headers = { X-Token = \"t\" }\r\n");
        // opencode's local server gives command and args as one array and names its variables
        // environment; both are expected to come out in the standard command, args and env shape.
        write_file(*this / ".config/opencode/opencode.json",
                   R"({"mcp": {"oc": {"type": "local", "command": ["uvx", "oc", "--v"], "environment": {"A": "1"}, "enabled": true}}})");
        write_file(*this / ".gemini/settings.json", R"({"mcpServers": {"gem": {"httpUrl": "https://g", "trust": true}}})");
        write_file(*this / ".codeium/windsurf/mcp_config.json", R"({"mcpServers": {"ws": {"serverUrl": "https://w"}}})");
    }
};

// Each dialect-specific key either maps onto the standard shape or is kept as a per-agent Tweak; a
// sync right after must then find nothing to change.
TEST(McpAdopt, FromEveryDialectThenSyncHasNothingToDo) {
    DialectHome h;
    // Taken before any run, so the final loop compares every file that existed at the start.
    const auto before = snapshot(h.path());
    auto r = h.run({"mcp", "adopt", "--all"});
    // The report follows the agent order claude, codex, opencode, gemini, windsurf, and each
    // server is scoped to the single agent that held it.
    EXPECT_EQ(r.out,
              "adopted fs from claude\n"
              "  note: `fs`: timeout has no place in the standard shape and was kept as a Tweak for this agent alone\n"
              "  scoped to claude — remove the allowlist in mirthlode.toml to share it\n"
              "adopted gh from codex\n"
              "  note: `gh`: Codex has one remote transport, so http and sse cannot be told apart — no `type` was recorded\n"
              "  scoped to codex — remove the allowlist in mirthlode.toml to share it\n"
              "adopted oc from opencode\n"
              "  note: `oc`: enabled has no place in the standard shape and was kept as a Tweak for this agent alone\n"
              "  scoped to opencode — remove the allowlist in mirthlode.toml to share it\n"
              "adopted gem from gemini\n"
              "  note: `gem`: trust has no place in the standard shape and was kept as a Tweak for this agent alone\n"
              "  scoped to gemini — remove the allowlist in mirthlode.toml to share it\n"
              "adopted ws from windsurf\n"
              "  note: `ws`: Windsurf records no transport, so http and sse cannot be told apart — no `type` was recorded\n"
              "  scoped to windsurf — remove the allowlist in mirthlode.toml to share it\n");
    // The credentials warning goes to stderr but does not refuse gh: the exit code below is still
    // 0 and the header is written as given.
    EXPECT_EQ(r.err,
              "warning: `gh`: headers.X-Token look like credentials and were copied into the Commons as written — "
              "replace them with ${env:VAR} before committing it\n");
    EXPECT_EQ(r.code, 0);
    // gem's httpUrl becomes type http and url; gh and ws get no type, matching their notes; oc
    // loses type local and enabled; fs keeps stdio but not its timeout.
    EXPECT_EQ(read_file(h / ".agents/mcp.json"), R"({
  "mcpServers": {
    "fs": {
      "type": "stdio",
      "command": "npx",
      "args": [
        "-y",
        "fs"
      ]
    },
    "gh": {
      "url": "https://gh",
      "headers": {
        "X-Token": "t"
      }
    },
    "oc": {
      "command": "uvx",
      "args": [
        "oc",
        "--v"
      ],
      "env": {
        "A": "1"
      }
    },
    "gem": {
      "type": "http",
      "url": "https://g"
    },
    "ws": {
      "url": "https://w"
    }
  }
}
)");
    // Every server gets a one-agent allowlist; only fs, oc and gem get a tweaks table, since gh
    // and ws had nothing left over once their URL and headers were placed.
    EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"),
              "[mcp.fs]\nagents = [\"claude\"]\n\n[mcp.fs.tweaks.claude]\ntimeout = 5\n\n"
              "[mcp.gh]\nagents = [\"codex\"]\n\n"
              "[mcp.oc]\nagents = [\"opencode\"]\n\n[mcp.oc.tweaks.opencode]\nenabled = true\n\n"
              "[mcp.gem]\nagents = [\"gemini\"]\n\n[mcp.gem.tweaks.gemini]\ntrust = true\n\n"
              "[mcp.ws]\nagents = [\"windsurf\"]\n");

    // An up-to-date sync shows that the Commons entry plus each Tweak reproduces what every agent
    // already has.
    auto sync = h.run({"sync"});
    EXPECT_EQ(sync.out, "Everything is up to date.\n");
    EXPECT_EQ(sync.code, 0);
    // The agents' own files are as they were.
    auto after = snapshot(h.path());
    // Only paths from before are checked, so the new Commons and settings files are not compared;
    // a vanished file reads as an empty string from after and fails.
    for (const auto& [path, content] : before) EXPECT_EQ(after[path], content) << path;
}

TEST(McpAdopt, Refusals) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int code;
    };
    // claude/a/b keeps everything after the first slash as the name, and claude/ gives an empty
    // name. off is refused even though its only difference is disabled in the Commons copy, and
    // same is equal, so it succeeds without writing.
    const std::vector<Case> cases = {
        {{"mcp", "adopt"}, "", "error: give a server to adopt as agent/server, or --all\n", 1},
        {{"mcp", "adopt", "serena"}, "",
         "error: `serena` is not an agent/server pair — try `mirthlode mcp adopt claude/serena`\n", 1},
        {{"mcp", "adopt", "cursor/fs"}, "", "error: `cursor` is not an agent mirthlode knows about, or it is not installed\n", 1},
        {{"mcp", "adopt", "pi/fs"}, "", "error: pi has no MCP surface\n", 1},
        {{"mcp", "adopt", "claude/"}, "", "error: `` is not in claude's config\n", 1},
        {{"mcp", "adopt", "claude/a/b"}, "adopted a/b from claude\n  scoped to claude — remove the allowlist in mirthlode.toml to share it\n", "", 0},
        {{"mcp", "adopt", "claude/fs"}, "",
         "error: `fs` differs from the Commons copy — merge it by hand; mirthlode will not choose which side to discard\n", 1},
        {{"mcp", "adopt", "claude/same"}, "same is already in the Commons\n", "", 0},
        {{"mcp", "adopt", "claude/off"}, "",
         "error: `off` differs from the Commons copy — merge it by hand; mirthlode will not choose which side to discard\n", 1},
        {{"mcp", "adopt", "claude/lost"}, "", "error: `lost` in claude: gone cannot be represented faithfully — not adopted\n", 1},
        {{"mcp", "adopt", "claude/deep"}, "",
         "error: mcp.deep.tweaks.claude: `list` has a value TOML cannot hold\n", 1},
        // mirthlode.toml cannot hold the null inside the Tweak's object.
        {{"mcp", "adopt", "claude/nested"}, "",
         "error: `nested` in claude: opts cannot be represented faithfully — not adopted\n", 1},
    };
    // Each case gets a fresh Home, so one case's writes cannot reach the next.
    for (const Case& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        fs::create_directories(h / ".codex");
        // .pi exists so pi is found yet has no MCP surface; no .cursor is made, so cursor is
        // reported as unknown or not installed.
        fs::create_directories(h / ".pi");
        write_file(h / ".claude.json", R"({"mcpServers": {"fs": {"command": "mine"}, "a/b": {"command": "x"},
            "same": {"command": "s"}, "off": {"command": "o"}, "lost": {"command": "l", "gone": null},
            "deep": {"command": "d", "list": [{"x": 1}]}, "nested": {"command": "n", "opts": {"a": null, "b": 1}}}})");
        // Kept as a string so that refused cases can show the Commons is byte-for-byte untouched.
        const std::string commons = R"({"mcpServers": {"fs": {"command": "theirs"}, "same": {"command": "s"},
            "off": {"command": "o", "disabled": true}}})";
        write_file(h / ".agents/mcp.json", commons);
        auto r = h.run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.code, c.code) << c.args.back();
        // Only refusals are checked for untouched files; the two successful cases are judged by
        // their output alone.
        if (c.code == 1) {
            EXPECT_EQ(read_file(h / ".agents/mcp.json"), commons) << c.args.back();
            EXPECT_FALSE(fs::exists(h / ".config/mirthlode/mirthlode.toml")) << c.args.back();
        }
    }

    // Nothing to adopt: no lock taken, nothing written.
    Home empty;
    // pi has no MCP file and cursor's list is empty, so --all finds no candidates and exits 0. No
    // state directory is created, which stands for no lock being taken, and no .agents directory
    // is created either.
    fs::create_directories(empty / ".pi");
    write_file(empty / ".cursor/mcp.json", R"({"mcpServers": {}})");
    auto r = empty.run({"mcp", "adopt", "--all"});
    EXPECT_EQ(r.out, "no servers found to adopt\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(fs::exists(empty / ".local/state"));
    EXPECT_FALSE(fs::exists(empty / ".agents"));
}

// A server taken from every agent that has an MCP file in one run is not
// left scoped to the first of them, and no scope is named for it; a list
// written before the run stays.
TEST(McpAdopt, FromEveryAgentInOneRunLeavesNoShortAllowlist) {
    Home h;
    fs::create_directories(h / ".claude");
    write_file(h / ".claude.json", R"({"mcpServers": {"fs": {"command": "npx"}, "old": {"command": "o"}}})");
    write_file(h / ".codex/config.toml",
               "[mcp_servers.fs]\ncommand = \"npx\"\nstartup_timeout_sec = 9\n\n[mcp_servers.old]\ncommand = \"o\"\n");
    // A hand-written comment, odd spacing and a trailing comment let the test check that an
    // existing list is kept verbatim.
    write_file(h / ".config/mirthlode/mirthlode.toml", "# mine\n[mcp.old]\nagents = [ \"claude\", \"codex\" ] # both\n");
    auto r = h.run({"mcp", "adopt", "--all"});
    // codex's copies equal claude's, so they count as already present; codex's extra
    // startup_timeout_sec still becomes a codex Tweak. No scope line appears, because both agents
    // gave both servers.
    EXPECT_EQ(r.out,
              "adopted fs from claude\n"
              "adopted old from claude\n"
              "fs is already in the Commons\n"
              "  note: `fs`: startup_timeout_sec has no place in the standard shape and was kept as a Tweak for this agent alone\n"
              "old is already in the Commons\n");
    EXPECT_EQ(r.code, 0);
    // The old text is kept unchanged and the new tweak table is appended after a blank line; fs
    // gets no agents list at all.
    EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"),
              "# mine\n[mcp.old]\nagents = [ \"claude\", \"codex\" ] # both\n\n"
              "[mcp.fs.tweaks.codex]\nstartup_timeout_sec = 9\n");
    auto list = h.run({"mcp", "list"});
    EXPECT_EQ(list.out, "fs  (Commons)\n  managed    claude\n  managed    codex\nold  (Commons)\n  managed    claude\n  managed    codex\n");
    EXPECT_EQ(list.code, 0);
}

// A server taken from several agents in one run has its scope named once,
// after the last agent it was taken from, as the list written: none when
// every agent gave it, and an agent whose copy was refused is not in it.
TEST(McpAdopt, AScopeIsNamedOnceAsWritten) {
    // all comes from all three agents, so it gets no allowlist. two comes from claude and gemini.
    // part's codex copy differs (q against p), so part is taken from claude alone.
    Home h;
    fs::create_directories(h / ".claude");
    write_file(h / ".claude.json",
               R"({"mcpServers": {"all": {"command": "a"}, "two": {"command": "t"}, "part": {"command": "p"}}})");
    write_file(h / ".codex/config.toml", "[mcp_servers.all]\ncommand = \"a\"\n\n[mcp_servers.part]\ncommand = \"q\"\n");
    write_file(h / ".gemini/settings.json", R"({"mcpServers": {"all": {"command": "a"}, "two": {"command": "t"}}})");
    auto r = h.run({"mcp", "adopt", "--all"});
    // Candidates run agent by agent. part's scope is named right after claude, the last agent it
    // was taken from; two's scope is named after gemini.
    EXPECT_EQ(r.out,
              "adopted all from claude\n"
              "adopted two from claude\n"
              "adopted part from claude\n"
              "  scoped to claude — remove the allowlist in mirthlode.toml to share it\n"
              "all is already in the Commons\n"
              "all is already in the Commons\n"
              "two is already in the Commons\n"
              "  scoped to claude, gemini — remove the allowlist in mirthlode.toml to share it\n");
    EXPECT_EQ(r.err,
              "error: `part` differs from the Commons copy — merge it by hand; mirthlode will not choose which side to "
              "discard\n");
    // One refusal makes the exit code 1, yet the adoptions that succeeded are still written to
    // both files below.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"),
              "[mcp.two]\nagents = [\"claude\", \"gemini\"]\n\n[mcp.part]\nagents = [\"claude\"]\n");
    // part keeps claude's command p, since codex's differing copy was refused rather than merged.
    EXPECT_EQ(read_file(h / ".agents/mcp.json"),
              "{\n  \"mcpServers\": {\n    \"all\": {\n      \"command\": \"a\"\n    },\n    \"two\": {\n      \"command\": "
              "\"t\"\n    },\n    \"part\": {\n      \"command\": \"p\"\n    }\n  }\n}\n");
}

}  // namespace

namespace {

std::string numbered(int i) {
    std::string digits = std::to_string(i);
    // Pads to three digits: 7 gives s007, 42 gives s042 and 149 gives s149. The tests here use
    // only 0 to 149.
    return "s" + std::string(3 - digits.size(), '0') + digits;
}

// Enough servers that their entries are examined and their settings made
// side by side: the report and both files still come in candidate order.
// claude holds s000-s099, codex s050-s149 (equal copies where they meet);
// codex's s120 refers to a variable and is refused.
TEST(McpAdopt, ManyServersAreReportedAndWrittenInCandidateOrder) {
    Home h;
    for (auto dir : {".claude", ".codex", ".cursor"}) fs::create_directories(h / dir);
    std::string claude = "{\"mcpServers\": {";
    for (int i = 0; i < 100; ++i) {
        if (i > 0) claude += ", ";
        // Every even claude server carries timeout 5, so half of them expect a note and a claude
        // Tweak.
        claude += "\"" + numbered(i) + "\": {\"command\": \"npx\", \"args\": [\"" + numbered(i) + "\"]" +
                  (i % 2 == 0 ? ", \"timeout\": 5" : "") + "}";
    }
    write_file(h / ".claude.json", claude + "}}");
    std::string codex;
    for (int i = 50; i < 150; ++i) {
        // Only s120's command refers to a variable; every other codex entry equals claude's where
        // the two overlap.
        codex += "[mcp_servers." + numbered(i) + "]\ncommand = \"" + (i == 120 ? "${env:HOME}" : "npx") +
                 "\"\nargs = [\"" + numbered(i) + "\"]\n\n";
    }
    write_file(h / ".codex/config.toml", codex);

    const std::string share = " — remove the allowlist in mirthlode.toml to share it\n";
    std::string out, commons = "{\n  \"mcpServers\": {\n", settings;
    // Builds the expected settings and Commons entry for one adopted server. commons starts as a
    // 20-character header, so a comma is added before every entry except the first.
    auto adopted = [&](int i, const std::string& agents, bool tweak) {
        if (!settings.empty()) settings += "\n";
        settings += "[mcp." + numbered(i) + "]\nagents = [" + agents + "]\n";
        if (tweak) settings += "\n[mcp." + numbered(i) + ".tweaks.claude]\ntimeout = 5\n";
        if (commons.size() > 20) commons += ",\n";
        commons += "    \"" + numbered(i) + "\": {\n      \"command\": \"npx\",\n      \"args\": [\n        \"" +
                   numbered(i) + "\"\n      ]\n    }";
    };
    for (int i = 0; i < 100; ++i) {
        out += "adopted " + numbered(i) + " from claude\n";
        if (i % 2 == 0) {
            out += "  note: `" + numbered(i) +
                   "`: timeout has no place in the standard shape and was kept as a Tweak for this agent alone\n";
        }
        // s000 to s049 belong to claude alone and are scoped on the spot. s050 to s099 get their
        // claude, codex scope line only after codex's pass, though their settings list both agents
        // from the start.
        if (i < 50) out += "  scoped to claude" + share;
        adopted(i, i < 50 ? "\"claude\"" : "\"claude\", \"codex\"", i % 2 == 0);
    }
    for (int i = 50; i < 150; ++i) {
        // s120 is refused, so it has no report line and no entry in either file; its error goes to
        // stderr.
        if (i == 120) continue;
        if (i < 100) {
            // Equal copies from codex are reported as already present, and the joint scope is
            // named there, after the last agent.
            out += numbered(i) + " is already in the Commons\n  scoped to claude, codex" + share;
        } else {
            // s100 to s149, which only codex holds, are adopted from codex with no Tweak, since
            // codex's copies carry no extra key.
            out += "adopted " + numbered(i) + " from codex\n  scoped to codex" + share;
            adopted(i, "\"codex\"", false);
        }
    }
    commons += "\n  }\n}\n";

    auto r = h.run({"mcp", "adopt", "--all"});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "error: `s120` in codex: `${env:HOME}` would be written back as the variable's value — not adopted\n");
    // The single refusal makes the exit code 1, while every other server is still written, in
    // candidate order.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(h / ".agents/mcp.json"), commons);
    EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"), settings);
}

}  // namespace
