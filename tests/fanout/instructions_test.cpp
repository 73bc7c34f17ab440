// Bringing the Commons AGENTS.md to the agents.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/config.h"
#include "core/context.h"
#include "fanout/instructions.h"
#include "support/support.h"

using namespace testing_support;
using fanout::InstructionItem;
using fanout::InstructionState;

namespace {

// Tests how the instruction fan-out plans one item per selected agent from a temporary home whose
// Commons holds an AGENTS.md, how it applies those items and how it removes import lines.
// InstructionsHome builds that home, points the run context's home and Commons inside it and
// writes the Commons file. plan() selects targets again on every call, so a test makes agent
// directories or files first and plans afterwards. item() picks one agent's item out of a fresh
// plan. Applying and then planning again checks that each state moves from its to-do form to its
// done form.
struct InstructionsHome {
    TempDir dir;
    core::RunContext ctx;
    core::Config config;
    fs::path commons_file;

    InstructionsHome() {
        // Home and Commons both sit inside the temporary directory, so every path a test checks is
        // built from dir.
        ctx.home = dir.path();
        ctx.commons = dir / ".agents";
        commons_file = ctx.commons / "AGENTS.md";
        // write_file makes the missing .agents directory too; tests that need the Commons file
        // gone or replaced remove it afterwards.
        write_file(commons_file, "shared\n");
    }
    std::vector<InstructionItem> plan() const {
        // Targets are selected again on each call, so agent directories made after construction
        // are planned.
        return fanout::plan_instructions(ctx, core::select_targets(ctx.home, config), commons_file);
    }
    InstructionItem item(const std::string& agent) const {
        for (const auto& i : plan()) {
            if (i.agent == agent) return i;
        }
        // ADD_FAILURE lets the test go on, and the default-constructed item returned then makes
        // the later checks fail as well.
        ADD_FAILURE() << "no item for " << agent;
        return {};
    }
    // An agent counts as installed once its directory exists; no file is made in it.
    void install(const std::string& agent_dir) const { fs::create_directories(dir / agent_dir); }
};

}  // namespace

TEST(ImportLine, NamesTheCommonsFromTheHome) {
    InstructionsHome h;
    // A Commons under the home is written with a tilde; once it lies elsewhere the absolute path
    // is used, e.g. /srv/shared/agents followed by AGENTS.md.
    EXPECT_EQ(fanout::import_line(h.ctx), "~/.agents/AGENTS.md");
    h.ctx.commons = "/srv/shared/agents";
    EXPECT_EQ(fanout::import_line(h.ctx), "/srv/shared/agents/AGENTS.md");
}

TEST(PlanInstructions, NothingWithoutACommonsFile) {
    InstructionsHome h;
    h.install(".claude");
    // Even with an agent installed, a Commons file that was removed leaves nothing to plan.
    fs::remove(h.commons_file);
    EXPECT_TRUE(h.plan().empty());
    // A directory standing at the Commons file's path counts as no file either.
    fs::create_directories(h.commons_file);
    EXPECT_TRUE(h.plan().empty());
}

TEST(PlanInstructions, OneItemPerMechanismThenApplied) {
    InstructionsHome h;
    for (auto d : {".claude", ".codex", ".roo", ".cursor", ".openclaw"}) h.install(d);
    auto plan = h.plan();
    ASSERT_EQ(plan.size(), 3u);  // cursor and openclaw have no instructions
    EXPECT_EQ(plan[0].agent, "claude");
    // The first agent takes an import line in its own file, so its item has no link target.
    EXPECT_EQ(plan[0].state, InstructionState::import);
    // The item's line carries the leading @, which fanout::import_line in the test above leaves
    // out.
    EXPECT_EQ(plan[0].import_line, "@~/.agents/AGENTS.md");
    EXPECT_FALSE(plan[0].link_target.has_value());
    EXPECT_EQ(plan[1].agent, "codex");
    EXPECT_EQ(plan[1].state, InstructionState::missing);
    // The link text is relative to the instruction file's directory: one .. climbs from the agent
    // directory to the home.
    EXPECT_EQ(plan[1].link_target, "../.agents/AGENTS.md");
    EXPECT_EQ(plan[2].agent, "roo");
    EXPECT_EQ(plan[2].path, h.dir / ".roo/rules/AGENTS.md");
    // This file sits one directory deeper under rules, so its text climbs one more level.
    EXPECT_EQ(plan[2].link_target, "../../.agents/AGENTS.md");

    // Applied in plan order: the import appends its line to the agent's file, and each link, read
    // through, returns the Commons text.
    for (const auto& item : plan) ASSERT_TRUE(fanout::apply_instruction(item).ok()) << item.agent;
    EXPECT_EQ(read_file(h.dir / ".claude/CLAUDE.md"), "@~/.agents/AGENTS.md\n");
    EXPECT_EQ(read_file(h.dir / ".codex/AGENTS.md"), "shared\n");
    EXPECT_EQ(read_file(h.dir / ".roo/rules/AGENTS.md"), "shared\n");

    // Planning the applied home again turns import into imported and missing into linked, so a
    // second run has nothing left to do.
    auto again = h.plan();
    EXPECT_EQ(again[0].state, InstructionState::imported);
    EXPECT_EQ(again[1].state, InstructionState::linked);
    EXPECT_EQ(again[2].state, InstructionState::linked);
}

TEST(PlanInstructions, ImportLineIsFoundInItsVariousForms) {
    InstructionsHome h;
    h.install(".claude");
    const fs::path file = h.dir / ".claude/CLAUDE.md";
    // Blanks around the line, CRLF endings, no final newline and a space after the @ all still
    // count as the import.
    for (std::string text : {"intro\n   @~/.agents/AGENTS.md  \nmore\n", "intro\r\n@~/.agents/AGENTS.md\r\n",
                             "@  ~/.agents/AGENTS.md"}) {
        write_file(file, text);
        EXPECT_EQ(h.item("claude").state, InstructionState::imported) << text;
    }
    // Text before the @ on the same line makes it no import line, so the plan still asks to add
    // one.
    write_file(file, "see @~/.agents/AGENTS.md\n");
    EXPECT_EQ(h.item("claude").state, InstructionState::import);
}

TEST(PlanInstructions, AnInstructionsFileThatIsTheCommonsFileIsLeftAsItIs) {
    InstructionsHome h;
    h.install(".claude");
    // A link that already leads to the Commons file counts as linked even for the agent that takes
    // an import, so no line is added.
    fs::create_symlink("../.agents/AGENTS.md", h.dir / ".claude/CLAUDE.md");
    EXPECT_EQ(h.item("claude").state, InstructionState::linked);

    // The other way round: the Commons file links to the agent's own file.
    fs::remove(h.dir / ".claude/CLAUDE.md");
    write_file(h.dir / ".claude/CLAUDE.md", "mine\n");
    fs::remove(h.commons_file);
    // Now the Commons file is the link and the agent's file is real; both reach one file, so the
    // state is linked and the agent's text stays as it was.
    fs::create_symlink("../.claude/CLAUDE.md", h.commons_file);
    EXPECT_EQ(h.item("claude").state, InstructionState::linked);
    EXPECT_EQ(read_file(h.dir / ".claude/CLAUDE.md"), "mine\n");
}

TEST(ApplyInstruction, AppendsOnANewLineAndKeepsTheText) {
    InstructionsHome h;
    h.install(".claude");
    const fs::path file = h.dir / ".claude/CLAUDE.md";
    // No trailing newline here: apply must start its line on a new one instead of joining it to
    // the text.
    write_file(file, "# mine");
    ASSERT_TRUE(fanout::apply_instruction(h.item("claude")).ok());
    EXPECT_EQ(read_file(file), "# mine\n@~/.agents/AGENTS.md\n");

    // An empty file gets only the line, with no blank line ahead of it.
    write_file(file, "");
    ASSERT_TRUE(fanout::apply_instruction(h.item("claude")).ok());
    EXPECT_EQ(read_file(file), "@~/.agents/AGENTS.md\n");
}

// The file is replaced whole (never truncated first), through a link, with
// its permission bits kept.
TEST(ApplyInstruction, WritesThroughALinkKeepingTheMode) {
    InstructionsHome h;
    h.install(".claude");
    const fs::path real = h.dir / "dotfiles/CLAUDE.md";
    // The 0600 mode set next lets the test tell whether the mode carries over to the file that
    // replaces this one.
    write_file(real, "# mine\n");
    ::chmod(real.c_str(), 0600);
    fs::create_symlink("../dotfiles/CLAUDE.md", h.dir / ".claude/CLAUDE.md");
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);

    ASSERT_TRUE(fanout::apply_instruction(h.item("claude")).ok());
    // The link itself stays in place; the new text lands in its target under dotfiles.
    EXPECT_TRUE(fs::is_symlink(h.dir / ".claude/CLAUDE.md"));
    EXPECT_EQ(read_file(real), "# mine\n@~/.agents/AGENTS.md\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(st.st_ino, before.st_ino);  // a new file moved into place
    // Planning reads through the link and finds the line just written.
    EXPECT_EQ(h.item("claude").state, InstructionState::imported);
}

TEST(ApplyInstruction, RefusesAFileThatIsNotText) {
    InstructionsHome h;
    h.install(".claude");
    const fs::path file = h.dir / ".claude/CLAUDE.md";
    // The length is given so that every byte of the literal goes into the string.
    const std::string binary = std::string("\xff\xfe binary", 9);
    write_file(file, binary);
    auto item = h.item("claude");
    // Planning does not reject this content and still asks for an import; only apply fails, and
    // the bytes are left as they were.
    EXPECT_EQ(item.state, InstructionState::import);
    EXPECT_FALSE(fanout::apply_instruction(item).ok());
    EXPECT_EQ(read_file(file), binary);
}

TEST(PlanInstructions, ConflictsLinksAndOwners) {
    InstructionsHome h;
    // Writing the file also makes the agent directory, which is enough for that agent to be
    // selected.
    const fs::path path = h.dir / ".codex/AGENTS.md";
    // The marker in the text names an owner, so the file is a conflict instead of something to
    // link over.
    write_file(path, "notes\n<claude-mem-context>\n");
    auto item = h.item("codex");
    EXPECT_EQ(item.state, InstructionState::conflict);
    EXPECT_EQ(item.owner, "claude-mem");
    // The note names the path and the owner found.
    EXPECT_EQ(fanout::instruction_note(item),
              path.string() + " is owned by claude-mem — move or merge it, then sync again");

    // Here the owner's name appears only after 2048 filler bytes and not in the tag form used
    // above; no owner is found and the note falls back to something else.
    write_file(path, std::string(2048, 'x') + "claude-mem");
    item = h.item("codex");
    EXPECT_FALSE(item.owner.has_value());
    EXPECT_EQ(fanout::instruction_note(item),
              path.string() + " is owned by something else — move or merge it, then sync again");

    fs::remove(path);
    write_file(h.dir / "other.md", "x");
    // A link to a file outside the Commons is foreign, and its note says it is left alone.
    fs::create_symlink("../other.md", path);
    item = h.item("codex");
    EXPECT_EQ(item.state, InstructionState::foreign);
    EXPECT_EQ(fanout::instruction_note(item), "points outside the Commons — left alone");

    fs::remove(path);
    // An absolute link to the Commons file is linked as well, unlike the link to other.md above.
    fs::create_symlink(h.commons_file, path);
    EXPECT_EQ(h.item("codex").state, InstructionState::linked);
}

TEST(PlanInstructions, AgentDirectoryThatIsALink) {
    InstructionsHome h;
    fs::create_directories(h.dir / "dotfiles/codex");
    // The agent directory is a link into dotfiles, so its files really sit two levels below the
    // home.
    fs::create_directory_symlink("dotfiles/codex", h.dir / ".codex");
    const fs::path path = h.dir / ".codex/AGENTS.md";
    // A link written from the agent path as it looks leads nowhere.
    fs::create_symlink("../.agents/AGENTS.md", path);

    auto item = h.item("codex");
    // The one-level text, read from the real folder, finds nothing, so the state is missing and
    // not linked.
    EXPECT_EQ(item.state, InstructionState::missing);
    // The planned text is worked out from the real folder: two .. climb from the dotfiles folder
    // to the home.
    EXPECT_EQ(item.link_target, "../../.agents/AGENTS.md");
    // Applying replaces the broken link with the planned one; reading through it then gives the
    // Commons text.
    ASSERT_TRUE(fanout::apply_instruction(item).ok());
    EXPECT_EQ(read_file(path), "shared\n");
    EXPECT_EQ(h.item("codex").state, InstructionState::linked);
}

TEST(RemoveImportLine, CutsOnlyTheLine) {
    InstructionsHome h;
    const fs::path file = h.dir / ".claude/CLAUDE.md";
    // Two import forms, one with blanks and CRLF and one with a space after the @, are cut whole
    // with their line endings; a, b and c keep their own endings.
    write_file(file, "a\r\n @~/.agents/AGENTS.md \r\nb\n@ ~/.agents/AGENTS.md\nc");
    auto removed = fanout::remove_import_line(h.ctx, file);
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    EXPECT_EQ(read_file(file), "a\r\nb\nc");

    // A second pass finds no line, reports false and leaves the file unchanged.
    removed = fanout::remove_import_line(h.ctx, file);
    ASSERT_TRUE(removed.ok());
    EXPECT_FALSE(*removed);
    EXPECT_EQ(read_file(file), "a\r\nb\nc");

    // An absent file is no error; it reports that nothing was removed.
    removed = fanout::remove_import_line(h.ctx, h.dir / "absent.md");
    ASSERT_TRUE(removed.ok());
    EXPECT_FALSE(*removed);
}

// An import line is the Commons's when its path leads to the Commons
// AGENTS.md, however the Commons is named; a line naming another file, a
// copy of the Commons elsewhere, or a relative path stays the user's.
TEST(RemoveImportLine, CutsTheLineWhicheverPathNamesTheCommons) {
    InstructionsHome h;
    TempDir outside;
    // outside/commons is a directory link to the Commons and gives it a second absolute name.
    fs::create_directory_symlink(h.ctx.commons, outside / "commons");
    // A real copy with the same layout, which must not count as the Commons.
    write_file(outside / "copy/.agents/AGENTS.md", "shared\n");
    const std::string alias = (outside / "commons").string();
    const fs::path file = h.dir / "notes.md";
    const std::string copy_line = "@" + (outside / "copy/.agents/AGENTS.md").string() + "\n";
    // Lines: the alias path, the alias with a doubled slash and a dot, another file under the
    // alias, the copy, a relative path and the tilde form; only the first, second and last reach
    // the Commons file.
    write_file(file, "a\n@" + alias + "/AGENTS.md\n@ " + alias + "//./AGENTS.md\r\n@" + alias + "/NOTES.md\n" +
                         copy_line + "@.agents/AGENTS.md\n@~/.agents/AGENTS.md\nb\n");
    // One pass names the Commons by its own path and one by the alias; the outcome must not depend
    // on which.
    for (const bool by_alias : {false, true}) {
        SCOPED_TRACE(by_alias);
        core::RunContext ctx = h.ctx;
        if (by_alias) ctx.commons = outside / "commons";
        // Planned with the line the other path writes: imported already.
        write_file(h.dir / ".claude/CLAUDE.md", by_alias ? "@~/.agents/AGENTS.md\n" : "@" + alias + "/AGENTS.md\n");
        const auto state = [&] {
            const auto plan =
                fanout::plan_instructions(ctx, core::select_targets(ctx.home, h.config), ctx.commons / "AGENTS.md");
            // Any plan other than a single item yields missing, which none of the checks below
            // accept.
            return plan.size() == 1 ? plan[0].state : InstructionState::missing;
        };
        // Each pass has written the line the other naming produces, yet the plan reports imported,
        // so a line matches by where it leads.
        EXPECT_EQ(state(), InstructionState::imported);
        // A line naming the copy leads elsewhere, so an import is still needed.
        write_file(h.dir / ".claude/CLAUDE.md", copy_line);
        EXPECT_EQ(state(), InstructionState::import);

        const fs::path copy = h.dir / (by_alias ? "by-alias.md" : "by-own-path.md");
        // Each pass works on its own copy of the notes, so both start from the same text.
        fs::copy_file(file, copy);
        auto removed = fanout::remove_import_line(ctx, copy);
        ASSERT_TRUE(removed.ok());
        EXPECT_TRUE(*removed);
        // What stays: a, the NOTES line, the copy line, the relative line and b.
        EXPECT_EQ(read_file(copy), "a\n@" + alias + "/NOTES.md\n" + copy_line + "@.agents/AGENTS.md\nb\n");
    }
}
