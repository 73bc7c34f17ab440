// Whole runs under a hostile machine: runs that wait for each other, runs
// killed half way, special files where files belong, names that are not
// plain text.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

using namespace testing_support;

// A run that waited for the lock plans with mirthlode.toml as the run before
// it left it, not as it was when the waiting run started.
TEST(Hostile, SyncReadsTheConfigAgainUnderTheLock) {
    Home h;
    for (auto dir : {".claude", ".cursor"}) fs::create_directories(h / dir);
    write_file(h / ".agents/mcp.json", R"({"mcpServers": {"fs": {"command": "f"}}})");
    write_file(h / ".cursor/mcp.json", "{}");
    h.env()["MIRTHLODE_LOCK_TIMEOUT_MS"] = "20000";
    HeldLock held(h);
    auto waiting = std::async(std::launch::async, [&] { return h.run({"sync"}); });
    held.wait_for_a_waiting_run();
    // What `mcp adopt cursor/fs` leaves: fs scoped to cursor alone.
    write_file(h / ".config/mirthlode/mirthlode.toml", "[mcp.fs]\nagents = [\"cursor\"]\n");
    held.release();
    auto r = waiting.get();
    EXPECT_EQ(r.out, "mcp (mcp.json)\n  missing   fs → cursor — not in this agent's config yet\n\n1 change made.\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(h / ".claude.json"));
    EXPECT_EQ(h.run({"sync"}).out, "Everything is up to date.\n");
}

// A copy into the Commons killed half way leaves its hidden half copy,
// which its run recorded; the next copy of the same entry clears every one
// of them, whichever run made it, and leaves alone what only looks like one.
TEST(Hostile, HalfCopiesOfKilledAdoptsAreClearedByTheNextCopy) {
    Home h;
    fs::create_directories(h / ".claude");
    write_file(h / "notes/skills/big/SKILL.md", "big");
    write_file(h / "notes/skills/big/a/b.md", "b");
    const fs::path skills = h / ".agents/skills";
    write_file(skills / ".big.mirthlode-4194305/SKILL.md", "b");
    write_file(skills / ".big.mirthlode-4194307/a/half", "");
    ::chmod((skills / ".big.mirthlode-4194307/a").c_str(), 0500);
    write_file(skills / ".big.mirthlode-12x/keep", "mine");
    write_file(skills / ".other.mirthlode-1/keep", "mine");
    fs::create_symlink(h / "notes", skills / ".big.mirthlode-8");
    write_dead_run_record(h, {{'t', skills / ".big.mirthlode-4194305"}, {'t', skills / ".big.mirthlode-4194307"}});

    auto r = h.run({"adopt", (h / "notes/skills/big").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: removed " + (skills / ".big.mirthlode-4194305").string() +
                         ", left behind by an interrupted run\n"
                         "warning: removed " + (skills / ".big.mirthlode-4194307").string() +
                         ", left behind by an interrupted run\n");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(skills)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".big.mirthlode-12x", ".big.mirthlode-8", ".other.mirthlode-1", "big"}));
    EXPECT_EQ(read_file(skills / "big/a/b.md"), "b");
    EXPECT_EQ(read_file(h / "notes/skills/big/a/b.md"), "b");
}

// A large agent file with many servers is read once, not once per server:
// 1000 servers in 30 MB took minutes that way.
TEST(Hostile, AdoptingEveryServerOfALargeAgentFileTakesBoundedTime) {
    Home h;
    fs::create_directories(h / ".claude");
    std::string text = R"({"projects": {)";
    const std::string history(30000, 'x');
    for (int i = 0; i < 1000; ++i) text += (i ? ",\"/p/" : "\"/p/") + std::to_string(i) + "\": \"" + history + "\"";
    text += R"(}, "mcpServers": {)";
    for (int i = 0; i < 1000; ++i) text += (i ? ",\"s" : "\"s") + std::to_string(i) + R"(": {"command": "c"})";
    text += "}}";
    write_file(h / ".claude.json", text);
    const auto start = std::chrono::steady_clock::now();
    auto r = h.run({"mcp", "adopt", "--all"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_NE(read_file(h / ".agents/mcp.json").find("\"s999\""), std::string::npos);
    EXPECT_EQ(read_file(h / ".claude.json"), text);
}

// adopt removes a copy it found identical to the other side only if it still
// is once the lock is held: an edit made while the run waited is kept.
TEST(Hostile, AdoptChecksAgainUnderTheLockBeforeRemovingAnIdenticalCopy) {
    struct Case {
        const char* path;    // what is adopted
        const char* edited;  // the copy edited while the run waits
        const char* variant;
    };
    const std::vector<Case> cases = {
        {".claude/skills/x", ".claude/skills/x/SKILL.md", ".claude/skills/x"},
        {"repo/skills/x", ".agents/skills/x/SKILL.md", "repo/skills/x"},
    };
    for (const Case& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        fs::create_directories(h / "repo/.git");
        write_file(h / ".agents/skills/x/SKILL.md", "same");
        write_file(h / c.path / "SKILL.md", "same");
        h.env()["MIRTHLODE_LOCK_TIMEOUT_MS"] = "20000";
        HeldLock held(h);
        auto waiting = std::async(std::launch::async, [&] { return h.run({"adopt", (h / c.path).string()}); });
        held.wait_for_a_waiting_run();
        write_file(h / c.edited, "edited while waiting");
        held.release();
        auto r = waiting.get();
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_EQ(r.err, "error: " + (h / c.variant).string() + " differs from the Commons copy at " +
                             (h / ".agents/skills/x").string() +
                             " — this is a Variant. Merge it by hand if you want it in the Commons; mirthlode will "
                             "not choose which side to discard\n")
            << c.path;
        EXPECT_EQ(r.code, 1) << c.path;
        EXPECT_EQ(read_file(h / c.edited), "edited while waiting") << c.path;
    }
}

// The Commons mcp.json that is no regular file counts as no list; writing the
// adopted server then fails and leaves the FIFO, or what a link leads to, as
// it was instead of replacing it with a file.
TEST(Hostile, AWriteNeverReplacesWhatIsNoRegularFile) {
    for (bool through_link : {false, true}) {
        Home h;
        fs::create_directories(h / ".claude");
        write_file(h / ".claude.json", R"({"mcpServers": {"fs": {"command": "f"}}})");
        const fs::path fifo = through_link ? h / "elsewhere/pipe" : h / ".agents/mcp.json";
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        fs::create_directories(h / ".agents");
        if (through_link) fs::create_symlink(fifo, h / ".agents/mcp.json");
        auto r = h.run({"mcp", "adopt", "claude/fs"});
        EXPECT_EQ(r.err, "error: cannot write " + (h / ".agents/mcp.json").string() + ": not a regular file\n");
        EXPECT_EQ(r.code, 1);
        struct stat st {};
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << through_link;
        EXPECT_EQ(fs::is_symlink(h / ".agents/mcp.json"), through_link);
    }
}

// Names close to the longest a file name may be: the hidden name a write or
// a copy goes through is cut short to fit, so that what the user could name
// can be written.
TEST(Hostile, NamesNearTheLengthLimitAreWrittenAndCopied) {
    Home h;
    fs::create_directories(h / ".claude");
    fs::create_directories(h / ".gemini");
    const std::string command(245, 'c');  // 250 bytes with ".toml"
    write_file(h / ".agents/commands" / (command + ".md"), "---\ndescription: d\n---\nbody\n");
    auto r = h.run({"sync"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(read_file(h / ".gemini/commands" / (command + ".toml")).find("body"), std::string::npos);

    std::string skill;
    for (int i = 0; i < 125; ++i) skill += "é";  // 250 bytes
    write_file(h / "notes/skills" / skill / "SKILL.md", "x");
    r = h.run({"adopt", (h / "notes/skills" / skill).string()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(h / ".agents/skills" / skill / "SKILL.md"), "x");
    EXPECT_EQ(h.run({"sync"}).out, "Everything is up to date.\n");
}

namespace {

// Every name under `root` that a run makes hidden while it works.
std::vector<std::string> hidden_left(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().find(".mirthlode-") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// A run killed at any moment, followed by a sync, the same command again
// and a sync, ends where the command and a sync end when nothing kills
// them: nothing of the run left under a hidden name, no record left, and
// every file in place.
TEST(Hostile, ARunKilledAtAnyMomentEndsWhereACleanRunEnds) {
    struct Case {
        std::string name;
        std::function<void(const Home&)> make;
        std::string path;  // adopted, relative to the home; none for sync
    };
    const auto machine = [](const Home& h) {
        for (int i = 0; i < 3; ++i) {
            write_file(h / ".agents/skills" / ("s" + std::to_string(i)) / "SKILL.md", "s\n");
            write_file(h / ".agents/commands" / ("c" + std::to_string(i) + ".md"), "---\ndescription: c\n---\nbody\n");
        }
        write_file(h / ".agents/AGENTS.md", "shared\n");
        write_file(h / ".agents/mcp.json", R"({"mcpServers": {"fs": {"command": "fs"}}})");
        write_file(h / ".agents/hooks/PostToolUse.toml", "[[hook]]\ncommand = \"fmt\"\nmatcher = \"Edit\"\n");
        for (auto dir : {".codex", ".gemini", ".pi/agent"}) fs::create_directories(h / dir);
        write_file(h / ".claude/settings.json", "{\"theme\": \"dark\"}\n");
    };
    const auto tree = [](const fs::path& dir) {
        write_file(dir / "SKILL.md", "big\n");
        for (int i = 0; i < 10; ++i) write_file(dir / "sub" / std::to_string(i), "x\n");
    };
    const std::vector<Case> cases = {
        {"first sync", machine, ""},
        {"absorb over an identical copy",
         [&](const Home& h) {
             machine(h);
             tree(h / ".claude/skills/big");
             tree(h / ".agents/skills/big");
         },
         ".claude/skills/big"},
        {"copy",
         [&](const Home& h) {
             machine(h);
             tree(h / "notes/skills/big");
         },
         "notes/skills/big"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = [&](const Home& h) {
            return c.path.empty() ? std::vector<std::string>{"sync"}
                                  : std::vector<std::string>{"adopt", (h / c.path).string()};
        };
        Home clean;
        c.make(clean);
        clean.run(command(clean));
        clean.run({"sync"});
        const auto expected = snapshot(clean.path());
        const long calls = run_mirthlode_traced(command(clean), clean.env(), -1).calls;
        for (long at = calls / 3; at < calls; at += calls / 3) {
            SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
            Home h;
            c.make(h);
            run_mirthlode_traced(command(h), h.env(), -1, at);
            h.run({"sync"});
            h.run(command(h));
            h.run({"sync"});
            EXPECT_EQ(snapshot(h.path()), expected);
            EXPECT_EQ(hidden_left(h.path()), std::vector<std::string>{});
            EXPECT_EQ(run_records(h), std::vector<std::string>{});
        }
    }
}

}  // namespace

namespace {

// A valid ~/.claude.json of about 18 MB, as a long history makes one.
std::string large_claude_json() {
    std::string text = "{\"numStartups\": 42, \"projects\": {";
    for (int i = 0; text.size() < 18'000'000; ++i) {
        text += (i ? ", \"" : "\"") + std::string("/home/u/src/project-") + std::to_string(i) + "\": {\"history\": [";
        for (int j = 0; j < 40; ++j) {
            text += (j ? ", " : "") + std::string("{\"display\": \"fix the bug number ") + std::to_string(j) +
                    " please\", \"pastedContents\": {}}";
        }
        text += "], \"lastCost\": 1.25}";
    }
    return text + "}, \"mcpServers\": {}}";
}

// A valid codex config.toml of about 18 MB.
std::string large_codex_toml() {
    std::string text = "model = \"o3\"\n";
    for (int i = 0; text.size() < 18'000'000; ++i) {
        text += "\n[projects.\"/home/u/src/project-" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
        text += "history = [";
        for (int j = 0; j < 40; ++j) text += (j ? ", \"fix bug " : "\"fix bug ") + std::to_string(j) + "\"";
        text += "]\n";
    }
    return text;
}

}  // namespace

// Memory running short while an agent's file is read is said as what it is,
// of that file, with exit code 1: never as a fault in the file, never as a
// crash, and the file is left as it was. With too little memory to hold the
// file parsed the read fails every time; with more, the run either succeeds
// or fails so, wherever memory ran short.
TEST(Hostile, MemoryRunningShortIsNoFaultOfTheFile) {
    constexpr std::size_t megabytes = std::size_t{1} << 20;
    struct Case {
        std::string name;
        std::string file;
        std::string content;
        std::vector<std::string> args;
        std::string out;  // with too little memory
    };
    const std::string json = large_claude_json();
    const std::string toml = large_codex_toml();
    const std::string unchecked = "\nNot everything could be checked — see the errors above.\n";
    const std::string unchanged = "\nNo changes were made — see the errors above.\n";
    const std::vector<Case> cases = {
        {"status, ~/.claude.json", ".claude.json", json, {"status"}, unchecked},
        {"sync, ~/.claude.json", ".claude.json", json, {"sync"}, unchanged},
        {"status, codex's config.toml", ".codex/config.toml", toml, {"status"}, unchecked},
        {"sync, codex's config.toml", ".codex/config.toml", toml, {"sync"}, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        write_file(h / ".agents/mcp.json", R"({"mcpServers": {"a": {"command": "a-mcp"}}})");
        fs::create_directories(h / (c.file == ".claude.json" ? ".claude" : ".codex"));
        write_file(h / c.file, c.content);
        const std::string named = "error: cannot read " + (h / c.file).string() + ": out of memory";

        auto r = run_with_address_space(h, c.args, 64 * megabytes);
        if (r.err.find("Sanitizer") != std::string::npos) GTEST_SKIP() << "a sanitizer needs more address space";
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, named + "\n");
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(read_file(h / c.file) == c.content);

        for (std::size_t limit : {100, 200, 300}) {
            SCOPED_TRACE(std::to_string(limit) + " MB");
            write_file(h / c.file, c.content);
            r = run_with_address_space(h, c.args, limit * megabytes);
            if (r.err.empty()) {
                EXPECT_TRUE(r.code == 0 || (r.code == 2 && c.args[0] == "status")) << r.code;
                continue;
            }
            EXPECT_EQ(r.code, 1) << r.err;
            for (std::string_view line : {std::string_view(named), std::string_view("error: out of memory")}) {
                for (auto at = r.err.find(line); at != std::string::npos; at = r.err.find(line)) {
                    r.err.erase(at, line.size() + 1);
                }
            }
            EXPECT_EQ(r.err, "") << "besides the out-of-memory errors";
            EXPECT_TRUE(read_file(h / c.file) == c.content);
        }
    }
}
