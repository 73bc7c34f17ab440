// `mirthlode mcp list [--json]`: every server, its state per agent, exit codes.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/support.h"

using namespace testing_support;

namespace {

// fs managed in claude and drifted in cursor; old disabled but still in
// codex; parked disabled and nowhere; mine only in claude.
struct ListHome : Home {
    ListHome() {
        // The Commons lists parked and old before fs, yet both reports give fs, old, parked:
        // managed servers come out in name order, and the server found only in an agent's file
        // comes after them.
        write_file(*this / ".agents/mcp.json", R"({"mcpServers": {
            "parked": {"command": "p", "disabled": true},
            "old": {"command": "o", "disabled": true},
            "fs": {"command": "npx", "args": ["fs"]}}})");
        // This agent holds an exact copy of fs, which reads as managed, and also mine, which the
        // Commons lacks, so mine is reported as foreign.
        write_file(*this / ".claude.json", R"({"mcpServers": {"mine": {"command": "m"}, "fs": {"command": "npx", "args": ["fs"]}}})");
        // Without the args array this entry differs from the Commons definition of fs, so it
        // reports as drifted rather than managed.
        write_file(*this / ".cursor/mcp.json", R"({"mcpServers": {"fs": {"command": "npx"}}})");
        // This agent lacks fs, which shows as missing, yet still holds old, which the Commons has
        // disabled, so old gets a disabled target that counts as actionable.
        write_file(*this / ".codex/config.toml", "[mcp_servers.old]\ncommand = \"o\"\n");
        fs::create_directories(*this / ".claude");
    }
};

TEST(McpList, TextAndJsonReports) {
    ListHome h;
    // Exit code 2 means at least one target is actionable: missing, drifted, and a disabled server
    // still held all count, while managed and foreign targets do not.
    auto text = h.run({"mcp", "list"});
    EXPECT_EQ(text.out,
              "fs  (Commons)\n"
              "  managed    claude\n"
              "  missing    codex\n"
              "  drifted    cursor\n"
              "old  (disabled)\n"
              "  disabled   codex\n"
              "parked  (disabled)\n"
              "mine  (not in the Commons)\n"
              "  foreign    claude\n");
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.code, 2);

    auto json = h.run({"mcp", "list", "--json"});
    // The prefix pins the pretty-printed layout with its two-space indent; the parse-and-dump
    // comparison after it checks the content without pinning the rest of the whitespace.
    EXPECT_EQ(json.out.substr(0, 17), "{\n  \"servers\": [\n");
    // The disabled key appears only on disabled servers, a server held nowhere keeps an empty
    // targets array, and managed is false only for the server outside the Commons.
    EXPECT_EQ(json::Value::parse(json.out).dump(),
              R"({"servers":[)"
              R"({"name":"fs","managed":true,"targets":[{"agent":"claude","state":"managed","actionable":false},)"
              R"({"agent":"codex","state":"missing","actionable":true},)"
              R"({"agent":"cursor","state":"drifted","actionable":true}]},)"
              R"({"name":"old","managed":true,"targets":[{"agent":"codex","state":"disabled","actionable":true}],)"
              R"("disabled":true},)"
              R"({"name":"parked","managed":true,"targets":[],"disabled":true},)"
              R"({"name":"mine","managed":false,"targets":[{"agent":"claude","state":"foreign","actionable":false}]}]})");
    EXPECT_EQ(json.code, 2);

    // Nothing actionable left: exit 0.
    write_file(h / ".cursor/mcp.json", R"({"mcpServers": {"fs": {"args": ["fs"], "command": "npx"}}})");
    // Rewriting this file both adds fs and drops old, so no missing, drifted or disabled-but-held
    // target is left to raise the code to 2.
    write_file(h / ".codex/config.toml", "[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"fs\"]\n");
    EXPECT_EQ(h.run({"mcp", "list"}).code, 0);
}

TEST(McpList, ErrorsAndEmptyMachines) {
    struct Case {
        const char* mcp_json;  // nullptr: no file
        const char* claude;
        std::vector<std::string> args;
        std::string out, err;
        int code;
    };
    // This sentence is printed only when there is nothing at all to list; the first two cases
    // reach it with no Commons file and an agent file holding an empty server map.
    const std::string none = "no MCP servers in the Commons, and none found in any agent's config\n";
    const std::vector<Case> cases = {
        {nullptr, R"({"mcpServers": {}})", {"mcp", "list"}, none, "", 0},
        {nullptr, R"({"mcpServers": {}})", {"mcp", "list", "--json"}, "{\n  \"servers\": []\n}\n", "", 0},
        {R"({"mcpServers": {}})", "{", {"mcp", "list"}, "",
         "error: <home>/.claude.json is not valid JSON (line 1, column 2) — left untouched\n", 1},
        {"[]", "{}", {"mcp", "list", "--json"}, "",
         "error: <home>/.agents/mcp.json must hold an `mcpServers` object at the top level\n", 1},
        {R"({"mcpServers": {"s": {"command": "${env:NOPE}"}}})", "{}", {"mcp", "list"}, "",
         "error: mcp server `s`: ${env:NOPE} is not set in the environment\n", 1},
        {R"({"mcpServers": {"s": {"command": "s"}}})", "[", {"mcp", "list"}, "s  (Commons)\n",
         "error: <home>/.claude.json is not valid JSON (line 1, column 2) — left untouched\n", 1},
    };
    for (const Case& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        if (c.mcp_json) write_file(h / ".agents/mcp.json", c.mcp_json);
        write_file(h / ".claude.json", c.claude);
        auto r = h.run(c.args);
        std::string err = r.err;
        // Every copy of the temporary home path in stderr becomes <home>, so the expected messages
        // do not depend on where the home was made; searching from the start each time still ends,
        // because <home> never contains that path.
        for (auto at = err.find(h.path().string()); at != std::string::npos; at = err.find(h.path().string())) {
            err.replace(at, h.path().string().size(), "<home>");
        }
        EXPECT_EQ(r.out, c.out) << c.claude;
        EXPECT_EQ(err, c.err) << c.claude;
        EXPECT_EQ(r.code, c.code) << c.claude;
    }
}

}  // namespace

// An error makes the exit code 1 in both forms, and the sentence that
// nothing is held anywhere is said only when every agent's file was read.
// Without a Commons list the agents' servers are still listed.
TEST(McpList, ReportsOnlyWhatItCouldRead) {
    struct Case {
        const char* name;
        const char* mcp_json;  // nullptr: no file
        std::vector<std::string> args;
        std::string out, err;
        int code;
    };
    // A JSONC file as users keep them: comments aside, trailing commas.
    const std::string jsonc = "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n"
                              "    \"fs\": {\"type\": \"local\", \"command\": [\"npx\", \"fs\"],},\n  },\n}\n";
    const std::string unread =
        "error: <home>/.config/opencode/opencode.json is not valid JSON (line 4, column 54) — left untouched\n";
    // This is what --json prints when no server could be listed; it still goes to stdout beside
    // the error on stderr.
    const std::string empty_json = "{\n  \"servers\": []\n}\n";
    const std::string a_json = "{\n  \"servers\": [\n    {\n      \"name\": \"a\",\n      \"managed\": false,\n"
                               "      \"targets\": [\n        {\n          \"agent\": \"claude\",\n"
                               "          \"state\": \"foreign\",\n          \"actionable\": false\n        }\n"
                               "      ]\n    }\n  ]\n}\n";
    // With an empty Commons the text report prints nothing, not the no-servers sentence, because
    // one agent's file went unread; the remaining cases show that servers which could be read are
    // still listed.
    const std::vector<Case> cases = {
        {"jsonc, empty Commons", R"({"mcpServers": {}})", {"mcp", "list"}, "", unread, 1},
        {"jsonc, empty Commons, json", R"({"mcpServers": {}})", {"mcp", "list", "--json"}, empty_json, unread, 1},
        {"jsonc, no Commons list", nullptr, {"mcp", "list"}, "a  (not in the Commons)\n  foreign    claude\n",
         unread, 1},
        {"jsonc beside a server to sync", R"({"mcpServers": {"s": {"command": "s"}}})", {"mcp", "list"},
         "s  (Commons)\n  missing    claude\n", unread, 1},
    };
    for (const Case& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        write_file(h / ".config/opencode/opencode.json", jsonc);
        if (c.mcp_json) write_file(h / ".agents/mcp.json", c.mcp_json);
        // Only the case whose name mentions a missing Commons list gets an agent server to show,
        // because this check tests the case name.
        if (std::string(c.name).find("no Commons") != std::string::npos) {
            write_file(h / ".claude.json", R"({"mcpServers": {"a": {"command": "a"}}})");
        }
        // The snapshot taken before the run proves that an unreadable file leaves every file in
        // the home untouched.
        const auto before = snapshot(h.path());
        auto r = h.run(c.args);
        std::string err = r.err;
        for (auto at = err.find(h.path().string()); at != std::string::npos; at = err.find(h.path().string())) {
            err.replace(at, h.path().string().size(), "<home>");
        }
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(snapshot(h.path()), before) << c.name;
    }

    // No mcp.json while claude holds `a`: listed as not in the Commons,
    // nothing to sync, nothing written.
    Home h;
    fs::create_directories(h / ".claude");
    write_file(h / ".claude.json", R"({"mcpServers": {"a": {"command": "a"}}})");
    const auto before = snapshot(h.path());
    auto text = h.run({"mcp", "list"});
    EXPECT_EQ(text.out, "a  (not in the Commons)\n  foreign    claude\n");
    EXPECT_EQ(text.err, "");
    // A foreign server is not actionable, so with every file read the exit code is 0.
    EXPECT_EQ(text.code, 0);
    auto json = h.run({"mcp", "list", "--json"});
    EXPECT_EQ(json.out, a_json);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.code, 0);
    // Neither form writes anything, so listing never creates a Commons file.
    EXPECT_EQ(snapshot(h.path()), before);
}
