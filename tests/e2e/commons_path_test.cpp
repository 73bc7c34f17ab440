// The Commons named by two paths: its own, and a link to it outside the home
// (MIRTHLODE_HOME set to the link for some runs). Whole runs, exact output
// and files.
#include <gtest/gtest.h>

#include "support/support.h"

using namespace testing_support;

namespace {

void link(const fs::path& at, const std::string& text) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(text, at);
}

// A Commons with one entry of each family and AGENTS.md, and four agents
// that take them by every mechanism: claude (links and the import line),
// codex (a link at its instructions file, leftover skills links), pi (a
// skills link and an instructions link), roo (a link in its rules
// directory). `alias` is a link to the Commons from outside the home; a
// copy of a Commons elsewhere, with the same directory name, is not it.
struct TwoNamesHome : Home {
    TempDir outside;
    fs::path commons = *this / ".agents";
    fs::path alias = outside / "commons";

    TwoNamesHome() {
        write_file(commons / "skills/s1/SKILL.md", "s1");
        write_file(commons / "commands/c1.md", "c1");
        write_file(commons / "agents/a1.md", "a1");
        write_file(commons / "AGENTS.md", "shared");
        fs::create_directory_symlink(commons, alias);
        for (auto dir : {".claude", ".codex", ".pi", ".roo"}) fs::create_directories(*this / dir);
        write_file(outside / "copy/.agents/skills/s2/SKILL.md", "s2");
        link(*this / ".claude/skills/s2", (outside / "copy/.agents/skills/s2").string());
    }

    // A run with the Commons named by `via`: the alias, or (empty) the default.
    RunResult run_via(const fs::path& via, const std::vector<std::string>& args) const {
        auto env = this->env();
        if (!via.empty()) env["MIRTHLODE_HOME"] = via.string();
        return run_mirthlode(args, env);
    }
};

void expect_run(const RunResult& r, const std::string& out, int code = 0) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, code);
}

}  // namespace

// Whichever path made a link or the import line, a run that names the
// Commons by the other one sees it as the Commons's: sync adds no second
// import line and rewrites the family links to its own link text (as it does
// any link of the Commons not in canonical form), leaves the instructions
// links that reach the Commons file and cleans a leftover of a native agent;
// status then finds everything in sync; revert removes every link and the
// import line, whichever path made them. A link into a copy elsewhere that
// merely has the same name stays foreign throughout.
TEST(CommonsPath, OneCommonsWhicheverPathNamesIt) {
    struct Case {
        const char* name;
        bool made_via_alias;  // else made via the default path, then run via the alias
    };
    for (const Case& c : {Case{"made via the alias", true}, Case{"made via the default path", false}}) {
        SCOPED_TRACE(c.name);
        TwoNamesHome h;
        const fs::path first = c.made_via_alias ? h.alias : fs::path();
        const fs::path second = c.made_via_alias ? fs::path() : h.alias;
        const fs::path first_commons = c.made_via_alias ? h.alias : h.commons;
        const std::string import_line =
            c.made_via_alias ? "@" + (h.alias / "AGENTS.md").string() : std::string("@~/.agents/AGENTS.md");

        ASSERT_EQ(h.run_via(first, {"sync"}).code, 0);
        // A fan-out link an earlier run left where codex reads the Commons itself.
        link(h / ".codex/skills/s1", (first_commons / "skills/s1").string());

        expect_run(h.run_via(second, {"sync"}),
                   "claude (.claude/skills)\n"
                   "  stale     s1\n"
                   "  foreign   s2 — not ours — left alone\n"
                   "codex (.codex/skills)\n"
                   "  duplicate s1\n"
                   "pi (.pi/agent/skills)\n"
                   "  stale     s1\n"
                   "claude (.claude/commands)\n"
                   "  stale     c1\n"
                   "codex (.codex/prompts)\n"
                   "  stale     c1\n"
                   "roo (.roo/commands)\n"
                   "  stale     c1\n"
                   "claude (.claude/agents)\n"
                   "  stale     a1\n"
                   "\n"
                   "7 changes made.\n");
        EXPECT_EQ(read_file(h / ".claude/CLAUDE.md"), import_line + "\n");

        // What each resource holds now: the family links with the second
        // run's text, the instructions links as the first run made them.
        const fs::path second_commons = c.made_via_alias ? h.commons : h.alias;
        struct Held {
            const char* path;
            fs::path leads_to;
            bool second_run;  // made by the second run, else by the first
        };
        const std::vector<Held> held = {
            {".claude/skills/s1", "skills/s1", true},
            {".claude/commands/c1.md", "commands/c1.md", true},
            {".claude/agents/a1.md", "agents/a1.md", true},
            {".pi/agent/skills/s1", "skills/s1", true},
            {".codex/prompts/c1.md", "commands/c1.md", true},
            {".roo/commands/c1.md", "commands/c1.md", true},
            {".codex/AGENTS.md", "AGENTS.md", false},
            {".pi/agent/AGENTS.md", "AGENTS.md", false},
            {".roo/rules/AGENTS.md", "AGENTS.md", false},
        };
        for (const Held& each : held) {
            SCOPED_TRACE(each.path);
            std::error_code error;
            const fs::path text = fs::read_symlink(h / each.path, error);
            EXPECT_FALSE(error);
            const fs::path target = (each.second_run ? second_commons : first_commons) / each.leads_to;
            EXPECT_EQ(text, target.lexically_relative((h / each.path).parent_path()));
            EXPECT_TRUE(fs::exists(h / each.path));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(h / ".codex/skills/s1")));

        expect_run(h.run_via(second, {"status"}),
                   "claude (.claude/skills)  1 linked\n"
                   "  foreign           s2 — not ours — left alone\n"
                   "pi (.pi/agent/skills)  1 linked\n"
                   "claude (.claude/commands)  1 linked\n"
                   "codex (.codex/prompts)  1 linked\n"
                   "roo (.roo/commands)  1 linked\n"
                   "claude (.claude/agents)  1 linked\n"
                   "instructions (AGENTS.md)\n"
                   "  imported          claude — imports the Commons instructions\n"
                   "  linked            codex\n"
                   "  linked            pi\n"
                   "  linked            roo\n"
                   "\n"
                   "Everything is in sync.\n");

        // Everything made through the first path again, then reverted through the second.
        ASSERT_EQ(h.run_via(first, {"sync"}).code, 0);
        link(h / ".codex/skills/s1", (first_commons / "skills/s1").string());
        write_file(h / ".config/mirthlode/mirthlode.toml",
                   "[targets]\nclaude = false\ncodex = false\npi = false\nroo = false\n");
        expect_run(h.run_via(second, {"revert", "claude"}),
                   "removed .claude/skills/s1\n"
                   "removed .claude/commands/c1.md\n"
                   "removed .claude/agents/a1.md\n"
                   "removed the import line from .claude/CLAUDE.md\n"
                   "\n"
                   "4 removals made.\n");
        expect_run(h.run_via(second, {"revert", "codex"}),
                   "removed .codex/skills/s1\n"
                   "removed .codex/prompts/c1.md\n"
                   "removed .codex/AGENTS.md\n"
                   "\n"
                   "3 removals made.\n");
        expect_run(h.run_via(second, {"revert", "pi"}),
                   "removed .pi/agent/skills/s1\n"
                   "removed .pi/agent/AGENTS.md\n"
                   "\n"
                   "2 removals made.\n");
        expect_run(h.run_via(second, {"revert", "roo"}),
                   "removed .roo/commands/c1.md\n"
                   "removed .roo/rules/AGENTS.md\n"
                   "\n"
                   "2 removals made.\n");
        EXPECT_EQ(read_file(h / ".claude/CLAUDE.md"), "");
        std::vector<std::string> links_left;
        for (const auto& entry : fs::recursive_directory_iterator(h.path())) {
            if (entry.is_symlink()) links_left.push_back(entry.path().lexically_relative(h.path()).string());
        }
        EXPECT_EQ(links_left, std::vector<std::string>{".claude/skills/s2"});
    }
}
