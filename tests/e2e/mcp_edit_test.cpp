// `mirthlode mcp remove|disable|enable NAME`: one Commons server deleted,
// parked or restored across every agent.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

using namespace testing_support;

namespace {

const char* commons_json = R"({
  "mcpServers": {
    "fs": {
      "command": "npx",
      "args": [
        "fs"
      ],
      "env": {
        "T": "${env:TOKEN}"
      }
    },
    "other": {
      "command": "o"
    }
  }
}
)";

// fs allowlisted to claude, codex and cursor, with a Tweak for codex;
// claude and cursor hold it, codex does not yet; cline is installed too.
struct EditHome : Home {
    EditHome() {
        env()["TOKEN"] = "tok";
        write_file(*this / ".agents/mcp.json", commons_json);
        write_file(*this / ".config/mirthlode/mirthlode.toml",
                   "[mcp.fs]\nagents = [\"claude\", \"codex\", \"cursor\"]\n\n[mcp.fs.tweaks.codex]\nstartup_timeout_sec = 9\n");
        fs::create_directories(*this / ".claude");
        write_file(*this / ".claude.json", R"({"theme": "dark", "mcpServers": {"fs": {"command": "npx", "args": ["fs"], "env": {"T": "tok"}}, "other": {"command": "o"}}})");
        ::chmod((*this / ".claude.json").c_str(), 0600);
        write_file(*this / ".codex/config.toml", "\xEF\xBB\xBFmodel = \"o3\"\r\n\r\n[mcp_servers.other]\r\ncommand = \"o\"\r\n");
        write_file(*this / ".cursor/mcp.json", R"({"mcpServers": {"other": {"command": "o"}, "fs": {"command": "npx", "args": ["fs"], "env": {"T": "tok"}}}})");
        for (const char* file : {".codex/config.toml", ".cursor/mcp.json"}) ::chmod((*this / file).c_str(), 0600);
        write_file(*this / ".cline/mcp.json", R"({"mcpServers": {"other": {"command": "o"}}})");
    }
};

TEST(McpEdit, DisableThenEnableRestoresEveryAllowlistedAgent) {
    EditHome h;
    auto disable = h.run({"mcp", "disable", "fs"});
    EXPECT_EQ(disable.out,
              "removed fs from claude\nremoved fs from cursor\n"
              "disabled fs — definition kept; enable restores it everywhere\n");
    EXPECT_EQ(disable.code, 0);
    EXPECT_NE(read_file(h / ".agents/mcp.json").find("      },\n      \"disabled\": true\n    },"), std::string::npos);
    EXPECT_EQ(h.run({"mcp", "disable", "fs"}).out, "fs is already disabled\n");

    // An agent that takes an old copy back is listed as needing a sync.
    write_file(h / ".cursor/mcp.json", R"({"mcpServers": {"other": {"command": "o"}, "fs": {"command": "old"}}})");
    auto listed = h.run({"mcp", "list"});
    EXPECT_EQ(listed.out,
              "fs  (disabled)\n  disabled   cursor\n"
              "other  (Commons)\n  managed    claude\n  managed    codex\n  managed    cursor\n  managed    cline\n");
    EXPECT_EQ(listed.code, 2);

    auto enable = h.run({"mcp", "enable", "fs"});
    EXPECT_EQ(enable.out, "restored fs to claude\nrestored fs to codex\nrestored fs to cursor\nenabled fs\n");
    EXPECT_EQ(enable.err, "");
    EXPECT_EQ(enable.code, 0);
    EXPECT_EQ(read_file(h / ".agents/mcp.json"), commons_json);
    EXPECT_EQ(h.run({"mcp", "enable", "fs"}).out, "fs is already enabled\n");

    auto again = h.run({"mcp", "list"});
    EXPECT_EQ(again.out,
              "fs  (Commons)\n  managed    claude\n  managed    codex\n  managed    cursor\n"
              "other  (Commons)\n  managed    claude\n  managed    codex\n  managed    cursor\n  managed    cline\n");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(h.run({"sync"}).out, "Everything is up to date.\n");

    // Written as sync writes: mode, byte-order mark, line ends and other keys kept.
    for (const char* file : {".claude.json", ".codex/config.toml", ".cursor/mcp.json"}) {
        EXPECT_EQ(mode_of(h / file), 0600u) << file;
    }
    EXPECT_EQ(read_file(h / ".codex/config.toml"),
              "\xEF\xBB\xBFmodel = \"o3\"\r\n\r\n[mcp_servers.other]\r\ncommand = \"o\"\r\n\r\n"
              "[mcp_servers.fs]\r\ncommand = \"npx\"\r\nargs = [\"fs\"]\r\nstartup_timeout_sec = 9\r\n\r\n"
              "[mcp_servers.fs.env]\r\nT = \"tok\"\r\n");
    EXPECT_EQ(read_file(h / ".cline/mcp.json"), R"({"mcpServers": {"other": {"command": "o"}}})");
}

TEST(McpEdit, RemoveKeepsTheRestOfMirthlodeToml) {
    EditHome h;
    const std::string config_file = (h / ".config/mirthlode/mirthlode.toml").string();
    write_file(config_file,
               "\xEF\xBB\xBF# my settings\r\n[targets]\r\npi = false\r\n\r\n# the fs server\r\n[mcp.fs]\r\n"
               "agents = [\"claude\", \"cursor\"]\r\n\r\n[mcp.fs.tweaks.codex]\r\nstartup_timeout_sec = 9\r\n\r\n"
               "# keep this\r\n[mcp.other]\r\nagents = [\"claude\"] # only\r\n");
    auto r = h.run({"mcp", "remove", "fs"});
    EXPECT_EQ(r.out, "removed fs from claude\nremoved fs from cursor\nremoved fs from the Commons\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(config_file),
              "\xEF\xBB\xBF# my settings\r\n[targets]\r\npi = false\r\n\r\n# keep this\r\n[mcp.other]\r\n"
              "agents = [\"claude\"] # only\r\n");
    EXPECT_EQ(read_file(h / ".agents/mcp.json"), "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\"\n    }\n  }\n}\n");
    EXPECT_EQ(read_file(h / ".claude.json"),
              "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\"\n    }\n  }\n}");

    // No settings for the server: mirthlode.toml is not rewritten.
    fs::remove(config_file);
    EXPECT_EQ(h.run({"mcp", "remove", "other"}).code, 0);
    EXPECT_FALSE(fs::exists(config_file));
}

TEST(McpEdit, Refusals) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"mcp", "remove", "mine"}, "error: `mine` is not in the Commons — mirthlode only removes servers it manages\n"},
        {{"mcp", "disable", "mine"}, "error: `mine` is not in the Commons — mirthlode only disables servers it manages\n"},
        {{"mcp", "enable", "mine"}, "error: `mine` is not in the Commons — mirthlode only enables servers it manages\n"},
        {{"mcp", "enable", "parked"}, "error: mcp server `parked`: ${env:UNSET} is not set in the environment\n"},
    };
    for (const Case& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        write_file(h / ".claude.json", R"({"mcpServers": {"mine": {"command": "m"}}})");
        write_file(h / ".agents/mcp.json", R"({"mcpServers": {"parked": {"command": "${env:UNSET}", "disabled": true}}})");
        const auto before = snapshot(h.path());
        auto r = h.run(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(snapshot(h.path()), before) << c.args[1];
        EXPECT_FALSE(fs::exists(h / ".local/state")) << "no lock was taken";
    }
}

// A run waiting for the lock works from mcp.json as it is once it has the
// lock: a server another run added meanwhile is kept.
TEST(McpEdit, CommonsListIsReadAgainUnderTheLock) {
    struct Case {
        std::vector<std::string> args;
        bool keep_x;  // the other run leaves x in the Commons
        int code;
    };
    const std::vector<Case> cases = {
        {{"mcp", "adopt", "claude/fs"}, true, 0}, {{"mcp", "remove", "x"}, true, 0},
        {{"mcp", "disable", "x"}, true, 0},       {{"mcp", "enable", "y"}, true, 0},
        {{"mcp", "remove", "x"}, false, 1},
    };
    for (const Case& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        write_file(h / ".claude.json", R"({"mcpServers": {"fs": {"command": "f"}}})");
        write_file(h / ".agents/mcp.json", R"({"mcpServers": {"x": {"command": "x"}, "y": {"command": "y", "disabled": true}}})");
        HeldLock held(h);
        h.env()["MIRTHLODE_LOCK_TIMEOUT_MS"] = "20000";
        auto waiting = std::async(std::launch::async, [&] { return h.run(c.args); });
        held.wait_for_a_waiting_run();
        write_file(h / ".agents/mcp.json", std::string(R"({"mcpServers": {)") + (c.keep_x ? R"("x": {"command": "x"},)" : "") +
                                               R"("y": {"command": "y", "disabled": true}, "added": {"command": "a"}}})");
        held.release();
        auto r = waiting.get();
        EXPECT_EQ(r.code, c.code) << c.args[1] << r.err;
        const std::string after = read_file(h / ".agents/mcp.json");
        EXPECT_NE(after.find("\"added\""), std::string::npos) << c.args[1];
        if (!c.keep_x) {
            EXPECT_EQ(r.err, "error: `x` is not in the Commons — mirthlode only removes servers it manages\n");
        }
    }
}

const char* secret_commons =
    R"({"mcpServers": {"secret-srv": {"type": "http", "url": "https://example.invalid/mcp", )"
    R"("headers": {"Authorization": "Bearer ${env:TOKEN}"}}}})";
const std::string secret_scope =
    "# mine\n[targets]\npi = false\n\n# only claude may see the token\n[mcp.secret-srv]\nagents = [\"claude\"]\n";

// secret-srv, whose header holds ${env:TOKEN}, scoped to claude and synced
// there; codex and cursor are installed and hold nothing of it.
struct SecretHome : Home {
    SecretHome() {
        env()["TOKEN"] = "tok";
        for (const char* dir : {".claude", ".codex", ".cursor"}) fs::create_directories(*this / dir);
        write_file(*this / ".codex/config.toml", "model = \"o3\"\n");
        write_file(*this / ".cursor/mcp.json", R"({"mcpServers": {}})");
        write_file(*this / ".agents/mcp.json", secret_commons);
        write_file(*this / ".config/mirthlode/mirthlode.toml", secret_scope);
    }
    // codex and cursor still hold nothing of the server.
    void expect_nothing_handed_out() const {
        EXPECT_EQ(read_file(*this / ".codex/config.toml"), "model = \"o3\"\n");
        EXPECT_EQ(read_file(*this / ".cursor/mcp.json"), R"({"mcpServers": {}})");
    }
};

// A save that fails takes nothing of the allowlist away: the Commons is
// saved before mirthlode.toml, so a Commons that cannot be written leaves
// mirthlode.toml as it was, byte for byte and link for link, and the next
// sync hands the token to no other agent. A mirthlode.toml that cannot be
// written leaves settings for a server the Commons no longer holds, which
// scope nothing and which a rerun takes out.
TEST(McpEdit, AFailedSaveKeepsTheAllowlist) {
    enum class Form { plain, crlf_bom, link, dangling_link };
    struct Case {
        Form form;
        bool commons_fails;  // else mirthlode.toml cannot be written
        std::string out;
    };
    const std::string claude_only = "removed secret-srv from claude\n";
    const std::vector<Case> cases = {
        {Form::plain, true, claude_only},
        {Form::crlf_bom, true, claude_only},
        {Form::link, true, claude_only},
        // No settings are read through a link that leads nowhere: every agent holds the server.
        {Form::dangling_link, true,
         "removed secret-srv from claude\nremoved secret-srv from codex\nremoved secret-srv from cursor\n"},
        {Form::plain, false, claude_only + "removed secret-srv from the Commons\n"},
        {Form::crlf_bom, false, claude_only + "removed secret-srv from the Commons\n"},
        {Form::link, false, claude_only + "removed secret-srv from the Commons\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.form)) + (c.commons_fails ? " commons" : " settings"));
        SecretHome h;
        const fs::path dir = h / ".config/mirthlode";
        const fs::path config = dir / "mirthlode.toml";
        std::string text = secret_scope;
        std::string clean = "# mine\n[targets]\npi = false\n";
        if (c.form == Form::crlf_bom) {
            text = "\xEF\xBB\xBF" + std::regex_replace(text, std::regex("\n"), "\r\n");
            clean = "\xEF\xBB\xBF" + std::regex_replace(clean, std::regex("\n"), "\r\n");
        }
        fs::remove(config);
        const fs::path target = dir / "real.toml";
        if (c.form == Form::link || c.form == Form::dangling_link) fs::create_symlink("real.toml", config);
        if (c.form != Form::dangling_link) write_file(c.form == Form::link ? target : config, text);
        if (c.form == Form::dangling_link) {
            ASSERT_EQ(h.run({"sync"}).code, 0);
        } else {
            ASSERT_EQ(h.run({"sync"}).out,
                      "mcp (mcp.json)\n  missing   secret-srv → claude — not in this agent's config yet\n\n"
                      "1 change made.\n");
        }
        const std::string codex = read_file(h / ".codex/config.toml");
        const std::string cursor = read_file(h / ".cursor/mcp.json");
        const fs::path failing = c.commons_fails ? h / ".agents" : dir;
        ASSERT_EQ(::chmod(failing.c_str(), 0555), 0);
        auto r = run_unprivileged(h, {"mcp", "remove", "secret-srv"});
        ASSERT_EQ(::chmod(failing.c_str(), 0755), 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "error: cannot write " +
                             (c.commons_fails ? h / ".agents/mcp.json" : config).string() + ": Permission denied\n");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(read_file(h / ".claude.json"), "{\n  \"mcpServers\": {}\n}");

        // mirthlode.toml as it was: its text, the link and where it leads.
        const fs::path holder = c.form == Form::link ? target : config;
        if (c.form == Form::dangling_link) {
            EXPECT_TRUE(fs::is_symlink(config));
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
            EXPECT_EQ(read_file(holder), text);
            EXPECT_EQ(fs::is_symlink(config), c.form == Form::link);
        }
        if (c.commons_fails) {
            EXPECT_EQ(read_file(h / ".agents/mcp.json"), secret_commons);
            if (c.form == Form::dangling_link) continue;
            // The next sync gives the server back to claude alone.
            auto sync = h.run({"sync"});
            EXPECT_EQ(sync.out, "mcp (mcp.json)\n  missing   secret-srv → claude — not in this agent's config yet\n\n"
                                "1 change made.\n");
            EXPECT_EQ(read_file(h / ".codex/config.toml"), codex);
            EXPECT_EQ(read_file(h / ".cursor/mcp.json"), cursor);
            h.expect_nothing_handed_out();
            continue;
        }
        EXPECT_EQ(read_file(h / ".agents/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
        EXPECT_EQ(h.run({"sync"}).out, "Everything is up to date.\n");
        h.expect_nothing_handed_out();
        // The settings left behind go with a rerun, and only they.
        auto rerun = h.run({"mcp", "remove", "secret-srv"});
        EXPECT_EQ(rerun.out, "removed secret-srv from mirthlode.toml\n");
        EXPECT_EQ(rerun.err, "");
        EXPECT_EQ(rerun.code, 0);
        EXPECT_EQ(read_file(holder), clean);
        EXPECT_EQ(fs::is_symlink(config), c.form == Form::link);
        auto again = h.run({"mcp", "remove", "secret-srv"});
        EXPECT_EQ(again.err, "error: `secret-srv` is not in the Commons — mirthlode only removes servers it manages\n");
        EXPECT_EQ(again.code, 1);
    }
}

// Killed anywhere, a removal never leaves the server in the Commons without
// its allowlist: a sync after it hands the token to no other agent, and a
// rerun ends where one clean run ends.
TEST(McpEdit, AKilledRemovalThenARerunEndsWhereOneCleanRunEnds) {
    const std::string clean = "# mine\n[targets]\npi = false\n";
    auto settled = [&](SecretHome& h, const std::string& when) {
        const std::string commons = read_file(h / ".agents/mcp.json");
        if (commons.find("secret-srv") != std::string::npos) {
            EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"), secret_scope) << when;
        }
        h.run({"sync"});
        h.expect_nothing_handed_out();
        // A run that finished before the kill leaves the rerun nothing to do.
        const bool done = commons.find("secret-srv") == std::string::npos &&
                          read_file(h / ".config/mirthlode/mirthlode.toml") == clean;
        auto r = h.run({"mcp", "remove", "secret-srv"});
        EXPECT_EQ(r.err, done ? "error: `secret-srv` is not in the Commons — mirthlode only removes servers it manages\n"
                              : "")
            << when;
        EXPECT_EQ(r.code, done ? 1 : 0) << when;
        EXPECT_EQ(read_file(h / ".agents/mcp.json"), "{\n  \"mcpServers\": {}\n}\n") << when;
        EXPECT_EQ(read_file(h / ".config/mirthlode/mirthlode.toml"), clean) << when;
        EXPECT_EQ(read_file(h / ".claude.json"), "{\n  \"mcpServers\": {}\n}") << when;
        h.expect_nothing_handed_out();
    };
    for (int micros : {0, 1000, 2000, 5000, 10000, 20000, 40000}) {
        SecretHome h;
        ASSERT_EQ(h.run({"sync"}).code, 0);
        run_mirthlode_killed({"mcp", "remove", "secret-srv"}, h.env(), std::chrono::microseconds(micros));
        settled(h, "killed after " + std::to_string(micros) + " us");
    }
    // The one state a run killed between its two saves leaves: the agents
    // and the Commons done, mirthlode.toml not yet.
    SecretHome between;
    write_file(between / ".agents/mcp.json", R"({"mcpServers": {}})");
    write_file(between / ".claude.json", R"({"mcpServers": {}})");
    auto sync = between.run({"sync"});
    EXPECT_EQ(sync.out, "Everything is up to date.\n");
    between.expect_nothing_handed_out();
    auto rerun = between.run({"mcp", "remove", "secret-srv"});
    EXPECT_EQ(rerun.out, "removed secret-srv from mirthlode.toml\n");
    EXPECT_EQ(rerun.code, 0);
    EXPECT_EQ(read_file(between / ".config/mirthlode/mirthlode.toml"), clean);
}

}  // namespace
