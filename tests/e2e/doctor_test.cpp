// `mirthlode doctor`: whole runs over a throw-away home, exact output, and
// nothing left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/support.h"

using namespace testing_support;

namespace {

// Builds the header that doctor prints first. The four labels are padded to one column, Config and
// State are expected under the home itself, and a blank line ends the block.
std::string dirs(const Home& h, const fs::path& commons) {
    const std::string home = h.path().string();
    return "Commons " + commons.string() + "\nHome    " + home + "\nConfig  " + home + "/.config/mirthlode\n" +
           "State   " + home + "/.local/state/mirthlode\n\n";
}

// These are the expected rows for a detected pi. The root comes first, then one indented line per
// family giving its method and target. ReadOnlyConfigRoot also looks for this block as a substring
// of the output.
const std::string pi_rows =
    "  pi         .pi\n"
    "               skills fan-out → .pi/agent/skills\n"
    "               instructions symlink → .pi/agent/AGENTS.md\n";
// The gemini skills row names no target, since gemini reads the Commons itself. Both mcp and hooks
// merge keys into the same settings.json.
const std::string gemini_rows =
    "  gemini     .gemini\n"
    "               skills native (reads the Commons)\n"
    "               instructions symlink → .gemini/GEMINI.md\n"
    "               mcp key-merge → .gemini/settings.json\n"
    "               commands render → .gemini/commands\n"
    "               hooks key-merge → .gemini/settings.json\n";

// Runs mirthlode doctor in a child that has first created the probe file
// its own process id names in `root`, as a run killed half way leaves it.
RunResult doctor_with_leftover_probe(Home& h, const fs::path& root) {
    // Output goes to files in the home so that the child's stdout and stderr can be read back once
    // it has exited.
    const fs::path out = h / "out.txt", err = h / "err.txt";
    std::vector<std::string> env;
    // The environment is flattened into KEY=value strings before the fork, so the child only takes
    // pointers into strings that already exist.
    for (const auto& [k, v] : h.env()) env.push_back(k + "=" + v);
    const pid_t child = ::fork();
    if (child == 0) {
        // execve keeps the process id, so getpid here is the id the doctor run will have. The
        // probe file therefore carries exactly the name that run would use.
        write_file(root / (".mirthlode-probe-" + std::to_string(::getpid())), "");
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // execve needs the environment array to end with a null pointer.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // These are writable char arrays because argv takes non-const char pointers.
        char bin[] = MIRTHLODE_BIN, doctor[] = "doctor";
        char* argv[] = {bin, doctor, nullptr};
        ::execve(bin, argv, envp.data());
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The code is -1 when the child did not exit normally. It is 126 when execve failed, from the
    // _exit above.
    return {read_file(out), read_file(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

// With neither a Commons nor any agent root, the header and an empty agent list still reach
// stdout. The missing Commons is an error on stderr and sets exit code 1.
TEST(Doctor, NoCommonsNoAgents) {
    Home h;
    auto r = h.run({"doctor"});
    EXPECT_EQ(r.out, dirs(h, h / ".agents") +
                         "Detected agents (0 of 12):\n"
                         "  none — no agent config root found\n"
                         "\n"
                         "12 known agents are not installed and were skipped.\n");
    EXPECT_EQ(r.err, "error: no Commons at " + (h / ".agents").string() + " — run `mirthlode init` to create one\n");
    EXPECT_EQ(r.code, 1);
}

TEST(Doctor, WholeReport) {
    Home h;
    const fs::path c = h / ".agents";
    write_file(c / "skills/real/SKILL.md", "real");
    write_file(h / "projects/mine/SKILL.md", "mine");
    // This relative link resolves against skills/, so ../../projects/mine leads to
    // h/projects/mine. That resolved path is what Sourced entries prints.
    fs::create_symlink("../../projects/mine", c / "skills/mine");
    // This dangling link is still listed as sourced and marked "(source missing)". It is left out
    // of the skills count of 2, which is real plus mine, and draws a warning.
    fs::create_symlink(h / "deleted", c / "skills/zgone");
    write_file(c / "commands/review.md", "review");
    // Stop.toml and Custom.toml both count, giving hooks 2. Only notes.md, which is not a .toml
    // file, is warned about and skipped.
    write_file(c / "hooks/Stop.toml", "");
    write_file(c / "hooks/Custom.toml", "");
    write_file(c / "hooks/notes.md", "");
    write_file(c / "AGENTS.md", "shared");
    // tasks shows under Protocol surfaces. .git, notes.txt and subagents are listed under other
    // tools, and subagents also gets a rename warning.
    fs::create_directories(c / "tasks");
    fs::create_directories(c / ".git");
    write_file(c / "notes.txt", "");
    write_file(c / "subagents/old.md", "");
    // A mirthlode.toml in the old ~/.mirthlode directory produces the first warning, telling the
    // user to move it to the config directory.
    write_file(h / ".mirthlode/mirthlode.toml", "");
    // codex is turned off although its root exists. It is then neither listed nor among the 9
    // skipped, which are the 12 known agents minus pi, gemini and codex. The custom tool adds the
    // third detected row.
    write_file(h / ".config/mirthlode/mirthlode.toml", "[targets]\ncodex = false\n\n[custom.tool]\nroot = \".tool\"\nskills = \".tool/skills\"\n");
    for (auto dir : {".pi", ".codex", ".gemini", ".tool"}) fs::create_directories(h / dir);
    // The snapshot is taken after setup. Comparing it after the run shows that doctor left nothing
    // behind, its probe files included.
    const auto before = snapshot(h.path());

    auto r = h.run({"doctor"});
    EXPECT_EQ(r.out, dirs(h, c) +
                         "Commons contents:\n"
                         "  skills        2 (2 sourced)\n"
                         "  commands      1\n"
                         "  agents        0\n"
                         "  hooks         2\n"
                         "  AGENTS.md     present\n"
                         "  mcp.json      absent\n"
                         "\n"
                         "Sourced entries:\n"
                         "  skills/mine ← " + (h / "projects/mine").string() + "\n"
                         "  skills/zgone ← " + (h / "deleted").string() + " (source missing)\n"
                         "\n"
                         ".agents Protocol surfaces:\n"
                         "  tasks\n"
                         "\n"
                         "Other tools in the Commons:\n"
                         "  .git\n"
                         "  notes.txt\n"
                         "  subagents\n"
                         "\n"
                         "Detected agents (3 of 12):\n" +
                         pi_rows + gemini_rows +
                         "  tool       .tool\n"
                         "               skills fan-out → .tool/skills\n"
                         "\n"
                         "9 known agents are not installed and were skipped.\n");
    EXPECT_EQ(r.err, "warning: " + (h / ".mirthlode").string() + " is no longer read — move mirthlode.toml to " +
                         (h / ".config/mirthlode").string() + " and delete the directory\n" +
                         "warning: Commons skills/zgone: symlink target is missing, skipped\n"
                         "warning: Commons hooks/notes.md: not a `<Event>.toml` file, skipped\n"
                         "warning: " + (c / "subagents").string() +
                         " is no longer a family — the agents family reads agents/; rename the directory\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(snapshot(h.path()), before);  // the probe files are gone, nothing else written
}

// One listing of each family gives its count, its warnings and its Sourced
// entries: every link not dot-prefixed is one, whether the scan takes it as
// an entry (a skill, a command), warns about it (a dangling link, a
// directory among the commands, a name that is not UTF-8) or not.
TEST(Doctor, EveryLinkOfAFamilyIsSourcedWhatEverTheScanMakesOfIt) {
    Home h;
    const fs::path c = h / ".agents";
    write_file(h / "repo/skill/SKILL.md", "s");
    write_file(h / "repo/cmd.md", "c");
    write_file(c / "skills/plain/SKILL.md", "p");
    fs::create_symlink("../../repo/skill", c / "skills/linked");
    // A dot-prefixed link is only warned about. It is neither counted nor listed as sourced.
    fs::create_symlink(h / "repo/skill", c / "skills/.hidden");
    // The 0xff byte is printed on stdout as the replacement character (bytes EF BF BD) but escaped
    // as \xff on stderr. Its Sourced row sorts before skills/linked by byte order.
    fs::create_symlink(h / "repo/skill", c / "skills/b\xff");
    fs::create_directories(c / "commands");
    fs::create_symlink("../../repo/cmd.md", c / "commands/cmd.md");
    // A .md link to a directory is sourced but skipped with "not a markdown file". So commands
    // shows 2 counted, cmd.md and plain.md, against 3 sourced.
    fs::create_symlink("../../repo", c / "commands/dir.md");
    fs::create_symlink("../../repo/gone.md", c / "commands/gone.md");
    write_file(c / "commands/plain.md", "p");
    write_file(c / "agents/a.md", "a");

    auto r = h.run({"doctor"});
    EXPECT_EQ(r.out, dirs(h, c) +
                         "Commons contents:\n"
                         "  skills        2 (2 sourced)\n"
                         "  commands      2 (3 sourced)\n"
                         "  agents        1\n"
                         "  hooks         absent\n"
                         "  AGENTS.md     absent\n"
                         "  mcp.json      absent\n"
                         "\n"
                         "Sourced entries:\n"
                         "  skills/b\xEF\xBF\xBD ← " + (h / "repo/skill").string() + "\n"
                         "  skills/linked ← " + (h / "repo/skill").string() + "\n"
                         "  commands/cmd.md ← " + (h / "repo/cmd.md").string() + "\n"
                         "  commands/dir.md ← " + (h / "repo").string() + "\n"
                         "  commands/gone.md ← " + (h / "repo/gone.md").string() + " (source missing)\n"
                         "\n"
                         "Detected agents (0 of 12):\n"
                         "  none — no agent config root found\n"
                         "\n"
                         "12 known agents are not installed and were skipped.\n");
    EXPECT_EQ(r.err,
              "warning: Commons skills/.hidden: dot-prefixed names are invisible to agents and are never synced\n"
              "warning: Commons skills/b\\xff: name is not valid UTF-8, skipped\n"
              "warning: Commons commands/dir.md: not a markdown file, skipped\n"
              "warning: Commons commands/gone.md: symlink target is missing, skipped\n");
    EXPECT_EQ(r.code, 0);
}

// The warning only when the agents that read ~/.agents really miss the
// Commons: not when one of the two is a link to the other.
TEST(Doctor, CommonsOverride) {
    // These are the shapes that make the configured Commons and ~/.agents one directory or two.
    enum class Link { none, commons_to_default, default_to_commons };
    struct Case {
        std::string commons;  // relative to the home directory
        bool warned;
        Link link = Link::none;
    };
    // "./.agents" is the default path spelled differently, so it draws no warning. A separate
    // directory warns, and a link in either direction does not.
    for (const Case& c : {Case{"./.agents", false}, Case{"other/commons", true},
                          Case{"other/commons", false, Link::commons_to_default},
                          Case{"other/commons", false, Link::default_to_commons}}) {
        // The trace shows the link shape as its enum index.
        SCOPED_TRACE(c.commons + " " + std::to_string(static_cast<int>(c.link)));
        Home h;
        for (auto dir : {".codex", ".pi", ".gemini"}) fs::create_directories(h / dir);
        if (c.link == Link::commons_to_default) {
            fs::create_directories(h / ".agents");
            // The parent is made first so that the link can be created at other/commons.
            fs::create_directories((h / c.commons).parent_path());
            fs::create_directory_symlink(h / ".agents", h / c.commons);
        } else {
            fs::create_directories(h / c.commons);
            if (c.link == Link::default_to_commons) fs::create_directory_symlink(h / c.commons, h / ".agents");
        }
        h.env()["MIRTHLODE_HOME"] = (h / c.commons).string();
        auto r = h.run({"doctor"});
        // Only codex and gemini are named in the warning, even though a pi root exists as well.
        EXPECT_EQ(r.err, c.warned ? "warning: MIRTHLODE_HOME points the Commons at " + (h / c.commons).string() +
                                        ", but codex and gemini read " + (h / ".agents").string() +
                                        " directly and will not see it\n"
                                  : "");
        EXPECT_EQ(r.code, 0);
    }
}

TEST(Doctor, ReadOnlyConfigRoot) {
    Home h;
    fs::create_directories(h / ".agents");
    fs::create_directories(h / ".pi");
    // The home is opened to group and others so that the unprivileged child below can reach .pi
    // and the copied binary.
    fs::permissions(h.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // .pi is made read-only, so doctor's write probe there must fail.
    ASSERT_EQ(::chmod((h / ".pi").c_str(), 0555), 0);
    const std::string expected_err =
        "error: pi config root is not writable: " + (h / ".pi").string() + "\n";
    if (::geteuid() == 0) {
        // Root writes anywhere: the run goes to an unprivileged child, with a
        // copy of the binary it can reach wherever the build tree lies.
        const fs::path binary = copy_of_binary(h / "bin");
        const pid_t child = ::fork();
        if (child == 0) {
            // If the ids cannot be dropped, the child exits with 2, which fails the check below.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            // GoogleTest expectations made in a forked child would not reach the parent. The
            // child's exit code carries the outcome of all three checks instead.
            auto r = run_program(binary, {"doctor"}, h.env());
            ::_exit(r.code == 1 && r.err == expected_err && r.out.find(pi_rows) != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        auto r = h.run({"doctor"});
        EXPECT_EQ(r.err, expected_err);
        EXPECT_NE(r.out.find(pi_rows), std::string::npos);
        EXPECT_EQ(r.code, 1);
    }
    ::chmod((h / ".pi").c_str(), 0755);
    EXPECT_TRUE(fs::is_empty(h / ".pi"));
}

TEST(Doctor, ProbeLeftByAKilledRun) {
    Home h;
    fs::create_directories(h / ".agents");
    fs::create_directories(h / ".pi");
    // The probe in .pi already exists under the name this run will use, so doctor must probe
    // without stumbling on it.
    auto r = doctor_with_leftover_probe(h, h / ".pi");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    // The leftover is not this run's to remove; nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(h / ".pi"), fs::directory_iterator()), 1);
}
