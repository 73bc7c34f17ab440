// What is the user's in a file mirthlode rewrites stays as the user wrote
// it: comments around a server table it takes out, numbers it never reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

using namespace testing_support;

namespace {

// A codex server taken out by `mcp disable`, by sync of a disabled server
// and by `mcp remove`: comments standing apart from it stay, its own go.
TEST(UserText, RemovingACodexServerKeepsTheCommentsStandingApartFromIt) {
    struct Case {
        std::string name;
        std::string commons;
        std::string config;  // codex's config.toml before
        std::vector<std::string> args;
        std::string out;
        std::string after;  // codex's config.toml after
    };
    // Cases: a banner above a server's own comment keeps its place when the server goes; a comment
    // at the top of the file stays when the first table goes; a banner above an inline server
    // stays when that one key is taken out of [mcp_servers].
    const std::vector<Case> cases = {
        {"a banner between the servers, by mcp disable",
         R"({"mcpServers": {"fs": {"command": "npx"}, "other": {"command": "o"}}})",
         "model = \"o3\"\n\n# ---- MCP servers: keep this banner ----\n\n# the file server\n"
         "[mcp_servers.fs]\ncommand = \"npx\"\n\n[mcp_servers.other]\ncommand = \"o\"\n",
         {"mcp", "disable", "fs"},
         "removed fs from codex\ndisabled fs — definition kept; enable restores it everywhere\n",
         "model = \"o3\"\n\n# ---- MCP servers: keep this banner ----\n\n[mcp_servers.other]\ncommand = \"o\"\n"},
        {"the top of the file, by sync of a disabled server",
         R"({"mcpServers": {"fs": {"command": "npx", "disabled": true}, "other": {"command": "o"}}})",
         "# codex, by hand\n\n# the file server\n[mcp_servers.fs]\ncommand = \"npx\"\n\n"
         "[mcp_servers.other]\ncommand = \"o\"\n",
         {"sync"},
         "mcp (mcp.json)\n  disabled  fs → codex — disabled in the Commons — will be removed\n\n1 change made.\n",
         "# codex, by hand\n\n[mcp_servers.other]\ncommand = \"o\"\n"},
        {"an inline server under a banner, by mcp remove", R"({"mcpServers": {"fs": {"command": "fs-mcp"}}})",
         "[mcp_servers]\n\n# ---- banner ----\n\nfs = { command = \"fs-mcp\" }\nother = { command = \"o\" }\n",
         {"mcp", "remove", "fs"}, "removed fs from codex\nremoved fs from the Commons\n",
         "[mcp_servers]\n\n# ---- banner ----\n\nother = { command = \"o\" }\n"},
    };
    for (const Case& c : cases) {
        // Every failure inside the loop is tagged with the case name.
        SCOPED_TRACE(c.name);
        Home h;
        write_file(h / ".agents/mcp.json", c.commons);
        write_file(h / ".codex/config.toml", c.config);
        // The command differs per case: mcp disable, sync, or mcp remove.
        auto r = h.run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(read_file(h / ".codex/config.toml"), c.after);
    }
}

TEST(UserText, NumbersKeepTheirValueAndKindThroughEveryJsonRewrite) {
    Home h;
    // None of these can be held exactly by a 64-bit integer or a double: 30 digits, 2^64 (one
    // above the unsigned maximum), one below the signed minimum, negative zero, and a decimal with
    // more digits than a double keeps.
    const std::string numbers =
        "[123456789012345678901234567890, 18446744073709551616, -9223372036854775809, -0, 0.10000000000000000555]";
    // The same numbers as the pretty printer lays them out inside "limits" at the file's top
    // level: four spaces per member, two before the closing bracket.
    const std::string printed =
        "[\n    123456789012345678901234567890,\n    18446744073709551616,\n    -9223372036854775809,\n"
        "    -0,\n    0.10000000000000000555\n  ]";
    // The 2^64 timeout in the Commons server must reach claude and cursor as written.
    write_file(h / ".agents/mcp.json",
               R"({"mcpServers": {"fs": {"command": "npx", "timeout": 18446744073709551616}, "other": {"command": "o"}}})");
    // The hook makes sync rewrite claude's settings.json as well.
    write_file(h / ".agents/hooks/Stop.toml", "[[hook]]\ncommand = \"log\"\n");
    write_file(h / ".claude.json", R"({"limits": )" + numbers + R"(, "mcpServers": {}})");
    write_file(h / ".claude/settings.json", R"({"limits": )" + numbers + "}");
    // 1e400 overflows a double, yet it is expected back as "1e400".
    write_file(h / ".cursor/mcp.json", R"({"limit": 1e400, "mcpServers": {}})");

    auto sync = h.run({"sync"});
    EXPECT_EQ(sync.err, "");
    EXPECT_EQ(sync.code, 0);
    // The rewritten file keeps "limits" first and adds mcpServers after it, with two-space
    // indentation and no final newline.
    EXPECT_EQ(read_file(h / ".claude.json"),
              "{\n  \"limits\": " + printed +
                  ",\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\",\n"
                  "      \"timeout\": 18446744073709551616\n    },\n    \"other\": {\n      \"command\": \"o\"\n    }\n  }\n}");
    // The hooks member is added after the user's "limits".
    EXPECT_EQ(read_file(h / ".claude/settings.json"),
              "{\n  \"limits\": " + printed +
                  ",\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
                  "            \"type\": \"command\",\n            \"command\": \"log\"\n          }\n        ]\n"
                  "      }\n    ]\n  }\n}");
    EXPECT_EQ(read_file(h / ".cursor/mcp.json"),
              "{\n  \"limit\": 1e400,\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\",\n"
              "      \"timeout\": 18446744073709551616\n    },\n    \"other\": {\n      \"command\": \"o\"\n    }\n  }\n}");

    // The Commons list saved again, and the entry taken out of claude's file.
    auto disable = h.run({"mcp", "disable", "other"});
    // The disabled server goes from both agents that held it; the checks below then show the
    // numbers surviving this second round of rewrites.
    EXPECT_EQ(disable.out, "removed other from claude\nremoved other from cursor\ndisabled other — definition kept; enable restores it everywhere\n");
    // The newline right after the number shows it is still the last member of its object and was
    // not rewritten.
    EXPECT_NE(read_file(h / ".agents/mcp.json").find("\"timeout\": 18446744073709551616\n"), std::string::npos);
    EXPECT_NE(read_file(h / ".claude.json").find("\"limits\": " + printed), std::string::npos);
    EXPECT_NE(read_file(h / ".claude.json").find("\"timeout\": 18446744073709551616\n"), std::string::npos);
}

// Every form a number is written in, as the members of an object: those of
// the issue's file first, then each other form JSON allows.
const std::vector<std::pair<std::string, std::string>> number_forms = {
    {"amount", "12345678901234567.89"}, {"price", "1.50"}, {"e", "1E+2"}, {"z", "-0.0e+00"},
    {"huge", "1e400"}, {"tiny", "-1e-400"}, {"long", "123456789012345678901234567890"}, {"minus_zero", "-0"},
    {"most", "18446744073709551615"}, {"digits", "0.10000000000000000555"}, {"one", "1.0"}, {"big", "1e16"},
    {"least", "5E-324"}, {"largest", "1.7976931348623157e308"}, {"small", "2.50e-3"}, {"plain", "-7.25"},
    {"count", "42"}, {"zero", "0"}, {"exp_int", "1e2"}, {"neg_exp", "-1.5E-7"}};

// Those members on one line, as a user may write them: "{...}" without the braces.
std::string forms_on_one_line() {
    std::string text;
    // The first member gets only a quote, each later one ", \"" in front; the first two give
    // "amount": 12345678901234567.89, "price": 1.50.
    for (const auto& [key, number] : number_forms) text += (text.empty() ? "\"" : ", \"") + key + "\": " + number;
    return text;
}

// The same members as the pretty printer lays them out, `depth` levels in.
std::string forms_laid_out(std::size_t depth) {
    std::string text;
    // Two spaces per level: depth 1 is the top level of a file; depth 4 is the members of an
    // object inside a server inside mcpServers.
    const std::string indent(2 * depth, ' ');
    for (const auto& [key, number] : number_forms) {
        // No comma or newline follows the last member; each case supplies its own closing text.
        text += (text.empty() ? "" : ",\n") + indent + "\"" + key + "\": " + number;
    }
    return text;
}

// Every command that rewrites a JSON file leaves each number it did not
// change as it was written; a number in an entry it copies goes with it as
// written; values written differently but equal stay in sync.
TEST(UserText, NumbersNobodyChangedKeepTheirText) {
    const std::string forms = forms_on_one_line();
    const std::string in_file = forms_laid_out(1);
    const std::string in_server = forms_laid_out(4);
    // The hooks member as printed at the top level, without its leading indent, which each case
    // adds.
    const std::string hook = "\"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
                             "            \"type\": \"command\",\n            \"command\": \"log\"\n          }\n"
                             "        ]\n      }\n    ]\n  }";
    struct Case {
        std::string name;
        std::map<std::string, std::string> before;  // relative path -> content
        std::vector<std::string> args;
        std::string out;
        std::map<std::string, std::string> after;  // relative path -> content
    };
    // Every case keeps the top-level numbers as written. The last two test equality: values
    // written otherwise but equal (1.50 against 1.5) count as in sync and nothing is rewritten,
    // while an integer 100 against 1E+2 differs in kind, so the entry is written again with the
    // Commons' text.
    const std::vector<Case> cases = {
        {"sync merges a server into the issue's ~/.claude.json",
         {{".agents/mcp.json", R"({"mcpServers": {"a": {"command": "a-mcp"}}})"},
          {".claude.json", R"({"amount": 12345678901234567.89, "price": 1.50, "e": 1E+2, "z": -0.0e+00})"}},
         {"sync"},
         "mcp (mcp.json)\n  missing   a → claude — not in this agent's config yet\n\n1 change made.\n",
         {{".claude.json", "{\n  \"amount\": 12345678901234567.89,\n  \"price\": 1.50,\n  \"e\": 1E+2,\n"
                           "  \"z\": -0.0e+00,\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a-mcp\"\n"
                           "    }\n  }\n}"}}},
        {"sync merges a server, every form beside it and in it",
         {{".agents/mcp.json", "{\"mcpServers\": {\"a\": {\"command\": \"a-mcp\", \"limits\": {" + forms + "}}}}"},
          {".claude.json", "{" + forms + "}"}},
         {"sync"},
         "mcp (mcp.json)\n  missing   a → claude — not in this agent's config yet\n\n1 change made.\n",
         {{".claude.json", "{\n" + in_file + ",\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a-mcp\",\n"
                           "      \"limits\": {\n" + in_server + "\n      }\n    }\n  }\n}"}}},
        {"sync writes a hook into ~/.claude/settings.json",
         {{".agents/hooks/Stop.toml", "[[hook]]\ncommand = \"log\"\n"}, {".claude/settings.json", "{" + forms + "}"}},
         {"sync"},
         "hooks\n  missing      Stop log → claude — not in this agent's hooks yet\n\n1 change made.\n",
         {{".claude/settings.json", "{\n" + in_file + ",\n  " + hook + "\n}"}}},
        {"mcp disable takes a server out",
         {{".agents/mcp.json", R"({"mcpServers": {"a": {"command": "a-mcp"}, "b": {"command": "b-mcp"}}})"},
          {".claude.json", "{" + forms + R"(, "mcpServers": {"a": {"command": "a-mcp"}, "b": {"command": "b-mcp"}}})"}},
         {"mcp", "disable", "a"},
         "removed a from claude\ndisabled a — definition kept; enable restores it everywhere\n",
         {{".claude.json", "{\n" + in_file + ",\n  \"mcpServers\": {\n    \"b\": {\n      \"command\": \"b-mcp\"\n"
                           "    }\n  }\n}"}}},
        {"mcp remove takes a server out of the agent and the Commons",
         {{".agents/mcp.json", "{\"mcpServers\": {\"a\": {\"command\": \"a-mcp\"}, \"b\": {\"command\": \"b-mcp\", "
                               "\"limits\": {" + forms + "}}}}"},
          {".claude.json", "{" + forms + R"(, "mcpServers": {"a": {"command": "a-mcp"}}})"}},
         {"mcp", "remove", "a"},
         "removed a from claude\nremoved a from the Commons\n",
         {{".claude.json", "{\n" + in_file + ",\n  \"mcpServers\": {}\n}"},
          {".agents/mcp.json", "{\n  \"mcpServers\": {\n    \"b\": {\n      \"command\": \"b-mcp\",\n"
                               "      \"limits\": {\n" + in_server + "\n      }\n    }\n  }\n}\n"}}},
        {"revert takes the servers and hooks out",
         {{".config/mirthlode/mirthlode.toml", "[targets]\nclaude = false\n"},
          {".agents/mcp.json", R"({"mcpServers": {"a": {"command": "a-mcp"}}})"},
          {".agents/hooks/Stop.toml", "[[hook]]\ncommand = \"log\"\n"},
          {".claude.json", "{" + forms + R"(, "mcpServers": {"a": {"command": "a-mcp"}}})"},
          {".claude/settings.json", "{" + forms + R"(, "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "log"}]}]}})"}},
         {"revert", "claude"},
         "removed mcp server a from .claude.json\nremoved the Stop hook log from .claude/settings.json\n\n2 removals made.\n",
         {{".claude.json", "{\n" + in_file + ",\n  \"mcpServers\": {}\n}"},
          {".claude/settings.json", "{\n" + in_file + ",\n  \"hooks\": {}\n}"}}},
        {"mcp adopt saves the Commons list with the adopted entry",
         {{".agents/mcp.json", "{\"mcpServers\": {\"b\": {\"command\": \"b-mcp\", \"limits\": {" + forms + "}}}}"},
          {".claude.json", "{\"mcpServers\": {\"x\": {\"command\": \"x-mcp\", \"env\": {" + forms + "}}}}"}},
         {"mcp", "adopt", "claude/x"},
         "adopted x from claude\n",
         {{".agents/mcp.json", "{\n  \"mcpServers\": {\n    \"b\": {\n      \"command\": \"b-mcp\",\n"
                               "      \"limits\": {\n" + in_server + "\n      }\n    },\n    \"x\": {\n"
                               "      \"command\": \"x-mcp\",\n      \"env\": {\n" + in_server + "\n      }\n"
                               "    }\n  }\n}\n"}}},
        {"values written otherwise but equal are in sync",
         {{".agents/mcp.json", R"({"mcpServers": {"a": {"command": "a-mcp", "env": {"T": 1.50, "E": 1E+2, "Z": -0.0e+00, "B": 12345678901234567.89}}}})"},
          {".claude.json", R"({"mcpServers": {"a": {"command": "a-mcp", "env": {"T": 1.5, "E": 100.0, "Z": 0.0, "B": 1.2345678901234568e16}}}})"}},
         {"sync"},
         "Everything is up to date.\n",
         {{".claude.json", R"({"mcpServers": {"a": {"command": "a-mcp", "env": {"T": 1.5, "E": 100.0, "Z": 0.0, "B": 1.2345678901234568e16}}}})"}}},
        {"an integer is no float: the entry is written again, as the Commons writes it",
         {{".agents/mcp.json", R"({"mcpServers": {"a": {"command": "a-mcp", "env": {"T": 1.50, "E": 1E+2}}}})"},
          {".claude.json", "{" + forms + R"(, "mcpServers": {"a": {"command": "a-mcp", "env": {"T": 1.5, "E": 100}}}})"}},
         {"sync"},
         "mcp (mcp.json)\n  drifted   a → claude — differs from the Commons (env) — will be restored\n\n1 change made.\n",
         {{".claude.json", "{\n" + in_file + ",\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a-mcp\",\n"
                           "      \"env\": {\n        \"T\": 1.50,\n        \"E\": 1E+2\n      }\n    }\n  }\n}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        // Every case starts with a .claude folder; the expected reports name claude as the agent
        // changed.
        fs::create_directories(h / ".claude");
        for (const auto& [path, content] : c.before) write_file(h / path, content);
        auto r = h.run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 0);
        // Only the files listed in `after` are checked.
        for (const auto& [path, content] : c.after) EXPECT_EQ(read_file(h / path), content) << path;
        // Only a plain sync is run a second time.
        if (c.args != std::vector<std::string>{"sync"}) continue;
        // What it wrote reads back as in sync, and is left as it is.
        auto again = h.run({"sync"});
        // The second sync finds nothing to do and leaves every byte alone, so a number kept as
        // written counts as in sync and is not rewritten on each run.
        EXPECT_EQ(again.out, "Everything is up to date.\n");
        for (const auto& [path, content] : c.after) EXPECT_EQ(read_file(h / path), content) << path;
    }
}

}  // namespace
