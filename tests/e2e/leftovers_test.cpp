// What runs leave behind when they are killed: the record of the hidden
// entries a changing run makes, read by status and cleared by the next
// changing run; and nothing of the user's taken for one of them by its name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "support/support.h"

using namespace testing_support;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string scan_warning(const std::string& name) {
    return "warning: Commons skills/" + name + ": dot-prefixed names are invisible to agents and are never synced\n";
}

// Files and folders of the user's own whose names look like the hidden
// names of a run that is gone survive every run: the dry run, sync (which
// writes the settings beside one of them) and adopt (which makes hidden
// names in the agent's folder and in the Commons).
TEST(Leftovers, AUsersOwnFilesThatLookLikeOursSurviveSyncAndAdopt) {
    Home h;
    write_file(h / ".agents/skills/review/SKILL.md", "r\n");
    write_file(h / ".agents/hooks/PostToolUse.toml", "[[hook]]\ncommand = \"fmt\"\nmatcher = \"Edit\"\n");
    fs::create_directories(h / ".pi/agent");
    fs::create_directories(h / ".gemini");
    write_file(h / ".claude/skills/new/SKILL.md", "n\n");
    write_file(h / "notes/skills/other/SKILL.md", "o\n");
    const std::vector<fs::path> mine = {h / ".agents/skills/.backup.mirthlode-2024/notes.md",
                                        h / ".claude/skills/.myskill.mirthlode-2024/notes.md",
                                        h / ".gemini/.tmp.mirthlode-4000001/notes.md",
                                        h / ".claude/.settings.json.mirthlode-77",
                                        h / ".agents/skills/.new.mirthlode-4194305",
                                        h / ".claude/skills/.new.mirthlode-4194305/notes.md"};
    for (const auto& path : mine) write_file(path, "my notes\n");
    const std::string warnings = scan_warning(".backup.mirthlode-2024") + scan_warning(".new.mirthlode-4194305");

    struct Step {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string links = "claude (.claude/skills)\n"
                              "  missing   review\n"
                              "pi (.pi/agent/skills)\n"
                              "  missing   review\n"
                              "hooks\n"
                              "  missing      PostToolUse fmt → claude — not in this agent's hooks yet\n"
                              "  missing      PostToolUse fmt → gemini — not in this agent's hooks yet\n\n";
    const std::vector<Step> steps = {
        {{"sync", "--dry-run"}, "dry run — no changes will be made\n\n" + links + "4 changes would be made.\n"},
        {{"sync"}, links + "4 changes made.\n"},
        {{"adopt", (h / ".claude/skills/new").string()},
         "adopted new from claude into the Commons (skills)\n"
         "  " + (h / ".claude/skills/new").string() + " → ../../.agents/skills/new\n"
         "  linked into pi (.pi/agent/skills)\n"},
        {{"adopt", (h / "notes/skills/other").string()},
         "adopted other — copied into the Commons (skills)\n"
         "  the original at " + (h / "notes/skills/other").string() +
             " is no longer consulted; edits there will diverge from the Commons copy\n"
         "  linked into claude (.claude/skills)\n"
         "  linked into pi (.pi/agent/skills)\n"},
        {{"sync"}, "Everything is up to date.\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + (step.args.size() > 1 ? " " + step.args[1] : ""));
        auto r = h.run(step.args);
        EXPECT_EQ(r.out, step.out);
        // adopt scans only the family it takes the entry into.
        EXPECT_EQ(r.err, step.args[0] == "sync" ? warnings : "");
        EXPECT_EQ(r.code, 0);
        for (const auto& path : mine) EXPECT_EQ(read_file(path), "my notes\n") << path;
    }
    EXPECT_EQ(names_in(h / ".claude/skills"),
              (std::set<std::string>{".myskill.mirthlode-2024", ".new.mirthlode-4194305", "new", "other", "review"}));
    EXPECT_EQ(names_in(h / ".agents/skills"), (std::set<std::string>{".backup.mirthlode-2024",
                                                                      ".new.mirthlode-4194305", "new", "other",
                                                                      "review"}));
    EXPECT_EQ(run_records(h), std::vector<std::string>{}) << "every run took its record out";
}

// What a run that is gone recorded is named by status and by the dry run,
// which change nothing, and removed by the next changing run, one warning
// line each, wherever it lies: only while it still is what was recorded (a
// regular file for a temporary; a directory, file or link for a hidden
// tree, the link itself and never where it leads), whatever bytes its name
// holds. A record cut short names nothing more.
TEST(Leftovers, WhatARunThatIsGoneRecordedIsNamedThenCleared) {
    for (const std::string command : {"sync", "adopt", "revert"}) {
        SCOPED_TRACE(command);
        Home h;
        write_file(h / ".agents/skills/review/SKILL.md", "r\n");
        write_file(h / ".claude/settings.json", "{}\n");
        fs::create_directories(h / ".gemini");
        fs::create_directories(h / ".codex");
        write_file(h / "notes/keep.md", "mine\n");
        write_file(h / "notes/skills/other/SKILL.md", "o\n");
        write_file(h / ".config/mirthlode/mirthlode.toml", "[targets]\ncodex = false\n");
        ASSERT_EQ(h.run({"sync"}).code, 0);

        const fs::path tree = h / ".claude/skills/.big.mirthlode-8751";
        write_file(tree / "SKILL.md", "big\n");
        write_file(tree / "ro/a.md", "a\n");
        ::chmod((tree / "ro").c_str(), 0555);
        ::chmod(tree.c_str(), 0700);
        const fs::path temporary = h / ".claude/.settings.json.mirthlode-8751";
        write_file(temporary, "{\"secret\": 1}\n");
        const fs::path copy = h / ".agents/skills/.half.mirthlode-8751";
        write_file(copy / "SKILL.md", "half\n");
        const fs::path odd = h / ".gemini/.od\xFF\nd.json.mirthlode-8751";
        write_file(odd, "{}");
        const fs::path link = h / ".claude/skills/.notes.mirthlode-8751";
        fs::create_symlink(h / "notes", link);
        // Recorded, but now what a temporary or a hidden tree never is, or gone.
        const fs::path now_a_dir = h / ".codex/.config.toml.mirthlode-8751";
        write_file(now_a_dir / "keep.md", "mine\n");
        const fs::path fifo = h / ".claude/.fifo.mirthlode-8751";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        write_dead_run_record(h, {{'t', tree},
                                  {'f', temporary},
                                  {'t', copy},
                                  {'f', odd},
                                  {'t', link},
                                  {'f', now_a_dir},
                                  {'t', fifo},
                                  {'t', h / ".claude/.gone.mirthlode-8751"}});
        // Cut short by a kill: the length says more bytes than there are.
        {
            std::ofstream(h / ".local/state/mirthlode/leftovers-4194305", std::ios::binary | std::ios::app)
                << "t 900 " << (h / "notes").string();
        }

        const std::string shown_odd = (h / ".gemini/.od\\xff\\nd.json.mirthlode-8751").string();
        std::string named;
        std::string removed;
        for (const std::string& path : {tree.string(), temporary.string(), copy.string(), shown_odd, link.string()}) {
            named += "warning: " + path + " was left behind by an interrupted run — the next sync removes it\n";
            removed += "warning: removed " + path + ", left behind by an interrupted run\n";
        }
        const auto before = snapshot(h.path());
        auto status = h.run({"status"});
        EXPECT_EQ(status.err, named + scan_warning(".half.mirthlode-8751"));
        EXPECT_EQ(status.code, 0);
        auto dry = h.run({"sync", "--dry-run"});
        EXPECT_EQ(dry.err, named + scan_warning(".half.mirthlode-8751"));
        EXPECT_EQ(snapshot(h.path()), before);

        RunResult r;
        if (command == "sync") {
            r = h.run({"sync"});
            EXPECT_EQ(r.out, "Everything is up to date.\n");
        } else if (command == "adopt") {
            r = h.run({"adopt", (h / "notes/skills/other").string()});
            EXPECT_EQ(r.out.rfind("adopted other — copied into the Commons (skills)\n", 0), 0u) << r.out;
        } else {
            r = h.run({"revert", "codex"});
            EXPECT_EQ(r.out, "nothing of mirthlode's in codex — nothing to revert\n");
        }
        EXPECT_EQ(r.err, removed);
        EXPECT_EQ(r.code, 0);
        for (const auto& path : {tree, temporary, copy, odd, link}) {
            EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::not_found) << path;
        }
        EXPECT_EQ(read_file(h / "notes/keep.md"), "mine\n") << "a link is removed, not what it leads to";
        EXPECT_EQ(read_file(now_a_dir / "keep.md"), "mine\n");
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(run_records(h), std::vector<std::string>{});

        auto again = h.run({"status"});
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.code, 0);
    }
}

// An adopt killed while it removes the agent's copy it took out of its
// place leaves it, hidden: status names it, and the next sync removes it and
// ends where a run that was not killed ends.
TEST(Leftovers, AnAdoptKilledWhileItRemovesTheHiddenOriginalIsClearedByTheNextSync) {
    const auto make = [](Home& h) {
        fs::create_directories(h / ".pi/agent");
        for (const fs::path dir : {".claude/skills/big", ".agents/skills/big"}) {
            write_file(h / dir / "SKILL.md", "big\n");
            for (int i = 0; i < 5; ++i) write_file(h / dir / "sub" / ("f" + std::to_string(i)), "x\n");
        }
    };
    Home clean;
    make(clean);
    ASSERT_EQ(clean.run({"adopt", (clean / ".claude/skills/big").string()}).code, 0);

    Home h;
    make(h);
    // The agent's copy is taken out of its place, the link left there, and
    // its removal begun: killed as it removes its second file.
    auto killed = run_mirthlode_traced({"adopt", (h / ".claude/skills/big").string()}, h.env(), SYS_unlinkat, 2);
    ASSERT_TRUE(killed.killed);
    fs::path hidden;
    for (const auto& name : names_in(h / ".claude/skills")) {
        if (name.rfind(".big.mirthlode-", 0) == 0) hidden = h / ".claude/skills" / name;
    }
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(mode_of(hidden), 0700u);
    EXPECT_TRUE(fs::is_symlink(h / ".claude/skills/big"));

    auto status = h.run({"status"});
    EXPECT_EQ(status.err,
              "warning: " + hidden.string() + " was left behind by an interrupted run — the next sync removes it\n");
    auto r = h.run({"sync"});
    EXPECT_EQ(r.out, "pi (.pi/agent/skills)\n  missing   big\n\n1 change made.\n");
    EXPECT_EQ(r.err, "warning: removed " + hidden.string() + ", left behind by an interrupted run\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(snapshot(h.path()), snapshot(clean.path()));
    EXPECT_EQ(run_records(h), std::vector<std::string>{});
}

// `mcp adopt --all` takes the lock without making a missing state
// directory; when it then writes, its record makes the directory, and
// takes it away again with the record.
TEST(Leftovers, ARunThatFoundNoStateDirectoryLeavesNone) {
    Home h;
    fs::create_directories(h / ".claude");
    fs::create_directories(h / ".agents");
    write_file(h / ".claude.json", R"({"mcpServers": {"fs": {"command": "fs"}}})");
    auto r = h.run({"mcp", "adopt", "--all"});
    EXPECT_EQ(r.out, "adopted fs from claude\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(fs::exists(h / ".agents/mcp.json"));
    EXPECT_FALSE(fs::exists(h / ".local"));
}

}  // namespace
