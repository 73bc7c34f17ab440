// What a hostile machine may hand the program: secrets, files left by killed
// runs, FIFOs and devices where files belong, endless trees, names and
// environment entries that are not text, control characters. Whole runs over
// a throw-away home.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

using namespace testing_support;

namespace {

// Creates the parent folders, then a symbolic link whose text is `text`; the target is never
// checked, so this also makes links to devices and links that point nowhere.
void link(const fs::path& at, const std::string& text) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(text, at);
}

// On failure, ASSERT_EQ in a void helper records a fatal failure and returns from this helper
// only, so the calling test goes on and reports its own checks too.
void fifo(const fs::path& at) {
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << at;
}

TEST(Safety, FilesMadeToHoldSecretsAreReadableByTheOwnerOnly) {
    Home h;
    // Each agent gets its folder, so the run has a file to write for all five rows of the table
    // checked at the end.
    for (auto dir : {".claude", ".codex", ".gemini", ".cursor", ".cline"}) fs::create_directories(h / dir);
    // The value reaches the run's environment; the mcp.json below refers to it as ${env:TOKEN}, so
    // finding "s3cret" in a written file shows the reference was resolved there.
    h.env()["TOKEN"] = "s3cret";
    // Headers hold the secret: a stdio server keeps them only in the agents
    // that copy every key (claude, cursor, cline), not in codex or gemini.
    write_file(h / ".agents/mcp.json",
               R"({"mcpServers": {"api": {"command": "api", "headers": {"Authorization": "Bearer ${env:TOKEN}"}}}})");
    // The codex, cursor and cline files exist before the run with the modes set below, while
    // .claude.json and gemini's settings.json are made by the run, which separates files that
    // already existed from new ones.
    write_file(h / ".codex/config.toml", "model = \"o3\"\n");
    write_file(h / ".cursor/mcp.json", "{}");
    write_file(h / ".cline/mcp.json", "{}");
    ::chmod((h / ".codex/config.toml").c_str(), 0644);
    ::chmod((h / ".cursor/mcp.json").c_str(), 0640);
    ::chmod((h / ".cline/mcp.json").c_str(), 0600);
    // Under umask 022 a new file opened with 0666 comes out 0644, so the 0600 expected for the new
    // .claude.json shows the run sets that mode itself; the old umask is put back right after so
    // later tests are not affected.
    const mode_t old_umask = ::umask(022);
    auto r = h.run({"sync"});
    ::umask(old_umask);

    // Only the existing file that now holds the secret and others can read warns.
    EXPECT_EQ(r.err, "warning: " + (h / ".cursor/mcp.json").string() +
                         " has mode 0640 — it now holds resolved secrets and can be read by others\n");
    // The warning does not fail the run.
    EXPECT_EQ(r.code, 0);
    struct Case {
        const char* file;
        unsigned mode;
        bool secret;
    };
    // Worked cases: codex keeps 0644 and gets no secret; cursor keeps its 0640 and holds the
    // secret, which is why it alone is warned about; cline stays 0600; the new .claude.json holds
    // the secret and is 0600, while the new gemini file holds none and is 0644.
    for (const Case& c : std::vector<Case>{{".claude.json", 0600, true},
                                           {".codex/config.toml", 0644, false},
                                           {".gemini/settings.json", 0644, false},
                                           {".cursor/mcp.json", 0640, true},
                                           {".cline/mcp.json", 0600, true}}) {
        EXPECT_EQ(mode_of(h / c.file), c.mode) << c.file;
        EXPECT_EQ(read_file(h / c.file).find("s3cret") != std::string::npos, c.secret) << c.file;
    }
}

TEST(Safety, TemporaryFilesOfKilledRunsAreRemovedByTheNextWrite) {
    Home h;
    fs::create_directories(h / ".claude");
    fs::create_directories(h / ".codex");
    write_file(h / ".agents/mcp.json", R"({"mcpServers": {"files": {"command": "fs"}}})");
    // The agent file must exist for its temporary name, with the extra leading dot, to matter.
    write_file(h / ".claude.json", "{}");
    // The temporary of ".claude.json" is "..claude.json.mirthlode-" and a process id.
    // Left by a process that is gone and recorded by it; and files no run
    // recorded, whatever their names.
    const std::vector<fs::path> leftovers = {h / "..claude.json.mirthlode-999999999",
                                             h / ".codex/.config.toml.mirthlode-999999998"};
    // Each of these fails the test for removal: "old" is no process id,
    // ".claude.json.mirthlode-4242" lacks the leading dot, "..other.json" is not the temporary of
    // a file the run writes, and the test's own process id names a live process; none of them is
    // in the record either.
    const std::vector<fs::path> others = {h / "..claude.json.mirthlode-old", h / ".claude.json.mirthlode-4242",
                                          h / "..other.json.mirthlode-4242",
                                          h / ("..claude.json.mirthlode-" + std::to_string(::getpid()))};
    for (const auto& path : leftovers) write_file(path, "{\"mcpServers\": {\"secret\": \"copy\"}}");
    for (const auto& path : others) write_file(path, "someone's");
    // Only the two leftovers are recorded as a dead run's files, so every name in `others` stays
    // unrecorded.
    write_dead_run_record(h, {{'f', leftovers[0]}, {'f', leftovers[1]}});

    // A dry run takes no lock and writes nothing: it leaves them.
    EXPECT_EQ(h.run({"sync", "--dry-run"}).code, 0);
    for (const auto& path : leftovers) EXPECT_TRUE(fs::exists(path)) << path;

    auto r = h.run({"sync"});
    // One warning line per removed file, in the order they were recorded.
    EXPECT_EQ(r.err, "warning: removed " + leftovers[0].string() + ", left behind by an interrupted run\n"
                     "warning: removed " + leftovers[1].string() + ", left behind by an interrupted run\n");
    EXPECT_EQ(r.code, 0);
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    // Files that are not both recorded and named like a dead run's temporary keep their content
    // byte for byte.
    for (const auto& path : others) EXPECT_EQ(read_file(path), "someone's") << path;
}

TEST(Safety, WhatIsNoRegularFileWhereAFileBelongsIsRefusedAtOnce) {
    struct Case {
        std::string name;
        std::function<void(const Home&)> setup;
        std::string err;  // with {home} for the home directory
        int code;
    };
    // Each case puts something other than a regular file where the run expects one: a FIFO or a
    // device link at the lock, at an agent file or at settings, or an oversized file. A FIFO
    // standing in for the Commons mcp.json is the one case expected to pass silently with exit 0.
    const std::vector<Case> cases = {
        {"lock FIFO", [](const Home& h) { fifo(h / ".local/state/mirthlode/lock"); },
         "error: cannot take the mirthlode lock: {home}/.local/state/mirthlode/lock is not a regular file\n", 1},
        {"lock device", [](const Home& h) { link(h / ".local/state/mirthlode/lock", "/dev/null"); },
         "error: cannot take the mirthlode lock: {home}/.local/state/mirthlode/lock is not a regular file\n", 1},
        {"agent file FIFO", [](const Home& h) { fifo(h / ".claude.json"); },
         "error: cannot read {home}/.claude.json: not a regular file\n", 1},
        {"agent file /dev/zero", [](const Home& h) { link(h / ".claude.json", "/dev/zero"); },
         "error: cannot read {home}/.claude.json: not a regular file\n", 1},
        {"settings FIFO", [](const Home& h) { fifo(h / ".claude/settings.json"); },
         "error: cannot read {home}/.claude/settings.json: not a regular file\n", 1},
        {"agent file too large",
         [](const Home& h) {
             write_file(h / ".claude.json", "{}");
             // (256 << 20) + 1 = 268435457 bytes, one byte over 256 MiB; a sparse file gives that
             // size without filling the disk, and the expected refusal is "File too large".
             fs::resize_file(h / ".claude.json", (std::uintmax_t{256} << 20) + 1);  // sparse
         },
         "error: cannot read {home}/.claude.json: File too large\n", 1},
        {"Commons mcp.json FIFO", [](const Home& h) { fifo(h / ".agents/mcp.json"); }, "", 0},
    };
    for (const auto& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        write_file(h / ".agents/skills/one/SKILL.md", "one");
        // In the Commons case the FIFO must take the place of mcp.json, so nothing is written
        // there first.
        if (c.name != "Commons mcp.json FIFO") {
            write_file(h / ".agents/mcp.json", R"({"mcpServers": {"files": {"command": "fs"}}})");
        }
        // A skill and a hook give the run other work, so the last check can tell whether the run
        // went on past the refused file.
        write_file(h / ".agents/hooks/Stop.toml", "[[hook]]\ncommand = \"done\"\n");
        c.setup(h);
        // With a 60 second lock timeout, a run that waited on the lock or blocked opening a FIFO
        // would far exceed the 10 seconds allowed below, so passing shows the refusal comes at
        // once.
        h.env()["MIRTHLODE_LOCK_TIMEOUT_MS"] = "60000";
        const auto start = std::chrono::steady_clock::now();
        auto r = h.run({"sync"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        std::string err = c.err;
        // Only the first "{home}" is replaced (6 is its length); each expected message holds it at
        // most once.
        if (auto at = err.find("{home}"); at != std::string::npos) err.replace(at, 6, h.path().string());
        EXPECT_EQ(r.err, err) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        // Everything else still goes on: the skill is linked unless the lock was refused.
        EXPECT_EQ(fs::is_symlink(h / ".claude/skills/one"), c.name.rfind("lock", 0) != 0) << c.name;
    }
}

TEST(Safety, VariantCheckComparesLinksByTextAndFilesByContent) {
    Home h;
    const fs::path commons = h / ".agents/skills";
    const fs::path copies = h / ".claude/skills";
    // Each skill in the Commons and a real copy in claude's folder.
    for (const fs::path& root : {commons, copies}) {
        // Both trees get the same four skills: a 100003-byte SKILL.md plus links to /dev/zero, to
        // /usr and to a missing target. Following the links would mean reading an endless device
        // or walking /usr, so finishing within 5 seconds shows links are compared by their text.
        for (auto skill : {"same", "other-link", "other-byte", "extra-empty-dir"}) {
            write_file(root / skill / "SKILL.md", std::string(100000, 'x') + "end");
            link(root / skill / "zero", "/dev/zero");
            link(root / skill / "usr", "/usr");
            link(root / skill / "gone", "nowhere");
        }
    }
    // other-link now differs only in that link's text, /dev/null instead of /dev/zero.
    fs::remove(copies / "other-link/zero");
    link(copies / "other-link/zero", "/dev/null");
    // other-byte differs only in one byte after 100000 'x', "End" against "end", so the content
    // has to be compared to its end.
    write_file(copies / "other-byte/SKILL.md", std::string(100000, 'x') + "End");
    // extra-empty-dir differs only by an empty folder, which the expected report still counts as
    // identical.
    fs::create_directories(copies / "extra-empty-dir/empty");

    const auto start = std::chrono::steady_clock::now();
    auto r = h.run({"sync", "--dry-run"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The skills are reported in name order; only the identical ones are offered for re-linking,
    // and the two real variants are left alone.
    EXPECT_EQ(r.out,
              "dry run — no changes will be made\n\n"
              "claude (.claude/skills)\n"
              "  variant-identical extra-empty-dir — identical to the Commons — could be re-linked\n"
              "  variant   other-byte — left alone\n"
              "  variant   other-link — left alone\n"
              "  variant-identical same — identical to the Commons — could be re-linked\n"
              "Everything is up to date.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
}

TEST(Safety, EnvironmentVariablesThatAreNotTextAreRefusedWhenRead) {
    struct Case {
        std::string var;
        bool refused;
    };
    // The four variables that decide where the run reads or writes are refused when their value is
    // not UTF-8; USERPROFILE and JUNK are not, so those runs go on and link the skill.
    const std::vector<Case> cases = {
        {"MIRTHLODE_TARGET_ROOT", true}, {"MIRTHLODE_HOME", true}, {"XDG_CONFIG_HOME", true},
        {"XDG_STATE_HOME", true},        {"USERPROFILE", false},   {"JUNK", false},
    };
    for (const auto& c : cases) {
        Home h;
        fs::create_directories(h / ".claude");
        write_file(h / ".agents/skills/one/SKILL.md", "one");
        h.env()[c.var] = "/tmp/\xff\xfe";
        auto r = h.run({"sync"});
        EXPECT_EQ(r.err, c.refused ? "error: the environment variable " + c.var + " is not valid UTF-8\n" : "")
            << c.var;
        EXPECT_EQ(r.code, c.refused ? 1 : 0) << c.var;
        // A refused run links nothing.
        EXPECT_EQ(fs::is_symlink(h / ".claude/skills/one"), !c.refused) << c.var;
    }

    // HOME counts only when MIRTHLODE_TARGET_ROOT is not set: a real home is
    // never changed because the variable meant to move the run was not text.
    Home h;
    fs::create_directories(h / ".agents");
    // The run's environment still holds MIRTHLODE_TARGET_ROOT, as the erase below shows, so this
    // HOME is not read and the run succeeds.
    h.env()["HOME"] = "/tmp/\xff";
    EXPECT_EQ(h.run({"sync"}).code, 0);
    // Without it HOME is read, and the run is refused.
    h.env().erase("MIRTHLODE_TARGET_ROOT");
    auto r = h.run({"sync"});
    EXPECT_EQ(r.err, "error: the environment variable HOME is not valid UTF-8\n");
    EXPECT_EQ(r.code, 1);

    // An MCP value that names such a variable says so.
    Home m;
    fs::create_directories(m / ".claude");
    // The server's env value names BAD, whose value is set below to bytes that are not UTF-8; the
    // error names both the server and the reference.
    write_file(m / ".agents/mcp.json", R"({"mcpServers": {"api": {"command": "api", "env": {"T": "${env:BAD}"}}}})");
    m.env()["BAD"] = "\xff";
    r = m.run({"sync"});
    EXPECT_EQ(r.err, "error: mcp server `api`: ${env:BAD} is not valid UTF-8\n");
    EXPECT_EQ(r.code, 1);
}

TEST(Safety, CommonsNamesThatAreNotTextAreSkippedAndNeverLinked) {
    Home h;
    fs::create_directories(h / ".claude");
    // The string is split after \xff because a hex escape would otherwise swallow the following
    // hex digit d.
    write_file(h / ".agents/skills/b\xff" "d/SKILL.md", "bad");
    write_file(h / ".agents/commands/caf\xe9.md", "bad");
    write_file(h / ".agents/commands/ok.md", "ok");
    // What an earlier run made of the name: a link that points nowhere.
    link(h / ".claude/skills/b\xEF\xBF\xBD" "d", "../../.agents/skills/b\xEF\xBF\xBD" "d");
    // A link of someone else's whose name is not text is shown as text.
    link(h / ".claude/skills/x\xff", "/elsewhere");

    // Each bad byte is shown as \x and two hex digits; both warnings come again on every run,
    // since those names stay skipped.
    const std::string warnings =
        "warning: Commons skills/b\\xffd: name is not valid UTF-8, skipped\n"
        "warning: Commons commands/caf\\xe9.md: name is not valid UTF-8, skipped\n";
    auto r = h.run({"sync"});
    // The earlier run's link points nowhere and is removed as dangling; the foreign link is shown
    // with replacement bytes in place of its bad byte but kept; ok.md is linked; the two changes
    // are the removal and the new link.
    EXPECT_EQ(r.out,
              "claude (.claude/skills)\n"
              "  dangling  b\xEF\xBF\xBD" "d\n"
              "  foreign   x\xEF\xBF\xBD — not ours — left alone\n"
              "claude (.claude/commands)\n"
              "  missing   ok\n"
              "\n2 changes made.\n");
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(r.code, 0);
    // The only entry left in the skills folder is the foreign link.
    EXPECT_EQ(std::distance(fs::directory_iterator(h / ".claude/skills"), fs::directory_iterator()), 1);
    // The link is relative: up out of .claude/commands to the home, then into the Commons.
    EXPECT_EQ(fs::read_symlink(h / ".claude/commands/ok.md"), "../../.agents/commands/ok.md");
    EXPECT_EQ(std::distance(fs::directory_iterator(h / ".claude/commands"), fs::directory_iterator()), 1);

    // On the second run nothing is dangling or missing any more, so only the foreign entry is
    // listed, while both warnings repeat.
    r = h.run({"sync"});
    EXPECT_EQ(r.out,
              "claude (.claude/skills)\n"
              "  foreign   x\xEF\xBF\xBD — not ours — left alone\n"
              "Everything is up to date.\n");
    EXPECT_EQ(r.err, warnings);
}

TEST(Safety, ControlCharactersInNamesAreEscapedInTheReport) {
    Home h;
    fs::create_directories(h / ".claude");
    // A newline followed by text laid out like a report line; printed as \n, it stays on its own
    // line of the report and cannot pass for a separate entry.
    write_file(h / ".agents/skills/evil\n  linked   fake/SKILL.md", "x");
    write_file(h / ".agents/skills/red\x1b[31m\x7f\xc2\x9b/SKILL.md", "x");
    // A tab is printed as \t.
    write_file(h / ".agents/skills/tab\there/SKILL.md", "x");
    auto r = h.run({"sync", "--dry-run"});
    EXPECT_EQ(r.out,
              "dry run — no changes will be made\n\n"
              "claude (.claude/skills)\n"
              "  missing   evil\\n  linked   fake\n"
              "  missing   red\\u{1b}[31m\\u{7f}\\u{9b}\n"
              "  missing   tab\\there\n"
              "\n3 changes would be made.\n");
    EXPECT_EQ(r.err, "");
}

TEST(Safety, RemovingAServerKeepsTheByteOrderMarkOfConfigToml) {
    Home h;
    fs::create_directories(h / ".codex");
    // The server is disabled in the Commons, so sync takes it out of codex's config.
    write_file(h / ".agents/mcp.json", R"({"mcpServers": {"old": {"command": "old", "disabled": true}}})");
    const std::string bom = "\xEF\xBB\xBF";
    // The file opens with a byte order mark and uses CRLF line endings; only the old table and its
    // blank line go, and the mark, the line endings and the user's own table stay.
    write_file(h / ".codex/config.toml",
               bom + "model = \"o3\"\r\n\r\n[mcp_servers.old]\r\ncommand = \"old\"\r\n\r\n[mcp_servers.mine]\r\n"
                     "command = \"mine\"\r\n");
    auto r = h.run({"sync"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(h / ".codex/config.toml"),
              bom + "model = \"o3\"\r\n\r\n[mcp_servers.mine]\r\ncommand = \"mine\"\r\n");
}

}  // namespace
