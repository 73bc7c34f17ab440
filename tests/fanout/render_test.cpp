/*
 * Exercises the rendering of Commons commands into an agent's command files: spotting the
 * generated header, splitting front matter into a description and a body, turning these into JSON
 * or TOML text, planning each file's state, and applying that plan. The fixture builds a temporary
 * home in which plan() chains core::select_targets, core::scan_commons_family and
 * plan_rendered_commands. Each test therefore writes its Commons sources and rendered files first,
 * then plans. Applying takes one apply call per planned item followed by finish, and a fresh plan
 * then shows the result.
 */
#include "fanout/render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/commons.h"
#include "json/json.h"
#include "support/support.h"
#include "toml/toml.h"

namespace fanout {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The marker line as a std::string, so expected files can be built by appending to it; rendered
// TOML begins with it plus a newline.
const std::string header(generated_header);

// The marker may sit on any of the first three lines. After "a\nb\n" it is line three and counts;
// after "a\nb\nc\n" it is line four and does not. Carriage returns and surrounding spaces or tabs
// are trimmed before matching, but extra words after the marker spoil it.
TEST(GeneratedHeader, CountsOnlyInTheFirstThreeLines) {
    EXPECT_TRUE(has_generated_header(header));
    EXPECT_TRUE(has_generated_header("a\nb\n" + header + "\n"));
    EXPECT_FALSE(has_generated_header("a\nb\nc\n" + header + "\n"));
    EXPECT_TRUE(has_generated_header("x\r\n \t" + header + "  \r\nrest"));
    EXPECT_FALSE(has_generated_header(""));
    EXPECT_FALSE(has_generated_header("# mirthlode: this file is generated - edit the Commons instead"));
    EXPECT_FALSE(has_generated_header(header + " extra"));
}

// Shorthand for parse_front_matter, used by the FrontMatter tests.
FrontMatter parse(const std::string& text) { return parse_front_matter(text); }

// Text that does not open with a "---" line comes back unchanged as the body, carriage returns
// included, and has no description.
TEST(FrontMatter, WithoutFrontMatterTheWholeTextIsTheBody) {
    const FrontMatter plain = parse("line one\r\nline two\r\n");
    EXPECT_FALSE(plain.description);
    EXPECT_EQ(plain.body, "line one\r\nline two\r\n");

    EXPECT_EQ(parse("").body, "");
    EXPECT_FALSE(parse("").description);

    // A byte-order mark is not white space, so no front matter opens.
    const std::string bom = "\xEF\xBB\xBF---\ndescription: x\n---\nbody\n";
    EXPECT_FALSE(parse(bom).description);
    EXPECT_EQ(parse(bom).body, bom);

    // Four dashes do not open front matter.
    EXPECT_FALSE(parse("----\ndescription: x\n----\nbody\n").description);
}

// A value wrapped in quotes loses them, while quotes inside the value stay. A lone opening quote
// is still dropped, and '"x"' loses both layers to give x. Only the first colon separates key from
// value, so "a: b" survives whole.
TEST(FrontMatter, DescriptionLosesItsQuotesAndTheBodyItsLeadingBlankLines) {
    const FrontMatter parsed = parse("---\ndescription: \"Ship it\"\n---\n\nDeploy now.\n");
    EXPECT_EQ(parsed.description, "Ship it");
    EXPECT_EQ(parsed.body, "Deploy now.\n");

    EXPECT_EQ(parse("---\ndescription: 'single'\n---\n").description, "single");
    EXPECT_EQ(parse("---\ndescription: say \"hi\" now\n---\n").description, "say \"hi\" now");
    EXPECT_EQ(parse("---\ndescription: \"unclosed\n---\n").description, "unclosed");
    EXPECT_EQ(parse("---\ndescription: '\"x\"'\n---\n").description, "x");
    EXPECT_EQ(parse("---\ndescription: a: b\n---\n").description, "a: b");
}

TEST(FrontMatter, KeysAndDelimiters) {
    // Spaces around the delimiters count as nothing; "\r\n" becomes "\n".
    const FrontMatter parsed = parse("  ---  \r\nname: x\r\ndescription:\r\n --- \r\n\r\n  \r\nbody\r\nend");
    // A description key with nothing after it gives an empty string, which differs from having no
    // description at all.
    EXPECT_EQ(parsed.description, "");
    // Empty lines right after the closing delimiter are dropped, but a line of spaces stops the
    // dropping and stays. Every "\r\n" becomes "\n", and the last line gains a newline, so "end"
    // ends as "end\n".
    EXPECT_EQ(parsed.body, "  \nbody\nend\n");

    // The first "description" wins; case matters; lines without ":" are ignored.
    const FrontMatter first = parse("---\nDescription: no\nnot a pair\ndescription: one\ndescription: two\n---\n");
    EXPECT_EQ(first.description, "one");
    // Nothing after the closing delimiter leaves an empty body.
    EXPECT_EQ(first.body, "");

    // Front matter without a description key is still taken as front matter, yet description stays
    // absent.
    EXPECT_FALSE(parse("---\nname: x\n---\nbody\n").description);
}

// Without a closing "---" nothing is taken as front matter, so the whole input, opening dashes
// included, is the body.
TEST(FrontMatter, UnclosedFrontMatterIsPartOfTheBody) {
    const std::string text = "---\ndescription: x\nbody\n";
    const FrontMatter parsed = parse(text);
    EXPECT_FALSE(parsed.description);
    EXPECT_EQ(parsed.body, text);
}

TEST(RenderCommand, JsonHoldsDescriptionThenPromptWithoutHeader) {
    const auto text = render_command(core::RenderFormat::json, "Say \"hi\"", "line 1\nline \"2\"\n\n  ");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n  \"description\": \"Say \\\"hi\\\"\",\n  \"prompt\": \"line 1\\nline \\\"2\\\"\"\n}\n");
    EXPECT_FALSE(has_generated_header(*text));

    // With no description only prompt is written; the inner "\r\n" is kept and escaped, while the
    // trailing one is trimmed.
    const auto bare = render_command(core::RenderFormat::json, std::nullopt, "x\r\ny\r\n");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(*bare, "{\n  \"prompt\": \"x\\r\\ny\"\n}\n");
}

// TOML output is the header line followed by a document that toml::parse reads back, with the
// prompt's trailing blank lines trimmed and quotes of both kinds intact.
TEST(RenderCommand, TomlStartsWithTheHeaderAndReadsBack) {
    const auto text = render_command(core::RenderFormat::toml, "Say \"hi\"", "one\n\"two\"\n'three'\n\n");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->rfind(header + "\n", 0), 0u);
    // Skipping header.size() + 1 characters drops the header and its newline, leaving only the
    // TOML document to parse.
    const std::string document = text->substr(header.size() + 1);
    EXPECT_LT(document.find("description = "), document.find("prompt = "));
    EXPECT_EQ(document.back(), '\n');

    const auto bare = render_command(core::RenderFormat::toml, std::nullopt, "x");
    ASSERT_TRUE(bare.ok());
    // Without a description the document is a single prompt line.
    EXPECT_EQ(*bare, header + "\nprompt = \"x\"\n");

    auto parsed = toml::parse(document);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->root().get("description")->as_value()->as_string(), "Say \"hi\"");
    EXPECT_EQ(parsed->root().get("prompt")->as_value()->as_string(), "one\n\"two\"\n'three'");
}

// A home with gemini installed and a Commons holding commands.
struct RenderFixture : ::testing::Test {
    // A temporary home directory; every path below is built under it.
    TempDir home;
    // The Commons root; sources live at commands/<name>.md beneath it.
    fs::path commons = home / ".agents";
    // Where rendered files are looked for; SetUp does not create this directory.
    fs::path commands = home / ".gemini/commands";

    // Creating only the agent's directory is enough for select_targets to pick the agent;
    // NoRenderingAgentMeansAnEmptyPlan removes it to leave no target.
    void SetUp() override { fs::create_directories(home / ".gemini"); }

    void add_command(const std::string& name, const std::string& text) {
        write_file(commons / "commands" / (name + ".md"), text);
    }
    // Builds the text a managed file should hold, along the same path real rendering takes: split
    // the front matter, then render TOML. It dereferences without checking ok, so it suits only
    // text that renders.
    std::string rendered(const std::string& text) {
        const FrontMatter parsed = parse_front_matter(text);
        return *render_command(core::RenderFormat::toml, parsed.description, parsed.body);
    }
    // Plans with managed items kept, so every state shows up.
    RenderPlan plan() {
        return plan(true);
    }
    // Plans for the targets a default Config selects in this home, against the commands the
    // Commons scan finds. With keep_managed false, files already up to date are left out.
    RenderPlan plan(bool keep_managed) {
        return plan_rendered_commands(home.path(), core::select_targets(home.path(), core::Config{}),
                                      core::scan_commons_family(commons, core::Family::commands).entries,
                                      keep_managed);
    }
};

TEST_F(RenderFixture, EveryStateAndItsOrder) {
    const std::string deploy = "---\ndescription: Deploy\n---\nShip it.\n";
    add_command("deploy", deploy);
    add_command("edited", "Edited.\n");
    add_command("foreign", "Foreign.\n");
    add_command("fresh", "Fresh.\n");
    // Each file sets up one state. deploy.toml equals the rendering and is managed; edited.toml
    // has the header but other text and is drifted; foreign.toml lacks the header. fresh has no
    // file and is missing, and gone.json carries the header on its second line with no Commons
    // source, so it is orphaned. notes.toml has neither header nor source and appears nowhere.
    write_file(commands / "deploy.toml", rendered(deploy));
    write_file(commands / "edited.toml", header + "\nprompt = \"by hand\"\n");
    write_file(commands / "foreign.toml", "prompt = \"mine\"\n");
    write_file(commands / "gone.json", "\n" + header + "\n");
    write_file(commands / "deploy.json", header + "\n");  // a Commons name: never orphaned
    write_file(commands / "notes.toml", "not ours\n");

    const RenderPlan result = plan();
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(result.items.size(), 5u);
    const auto& items = result.items;
    // Commons commands come first in name order, then orphans, which have no text to write.
    EXPECT_EQ(items[0].name, "deploy");
    EXPECT_EQ(items[0].state, RenderState::managed);
    EXPECT_EQ(items[0].agent, "gemini");
    EXPECT_EQ(items[0].path, commands / "deploy.toml");
    EXPECT_EQ(items[0].text, rendered(deploy));
    EXPECT_EQ(items[1].state, RenderState::drifted);
    EXPECT_EQ(items[2].state, RenderState::foreign);
    EXPECT_EQ(items[3].name, "fresh");
    EXPECT_EQ(items[3].state, RenderState::missing);
    EXPECT_EQ(items[4].name, "gone");
    EXPECT_EQ(items[4].state, RenderState::orphaned);
    EXPECT_EQ(items[4].path, commands / "gone.json");
    EXPECT_FALSE(items[4].text);
}

TEST_F(RenderFixture, UnreadableFilesOnEitherSide) {
    add_command("bad", "\xFF\xFE");
    add_command("ours", "Ours.\n");
    add_command("binary", "Binary.\n");
    add_command("dir", "Dir.\n");
    // 252 characters plus ".toml" make a 257-character file name.
    add_command(std::string(252, 'L'), "Long.\n");  // no file can have its name: it stays missing
    write_file(commands / "ours.toml", header + "\n\xFF");  // ours, not text: written afresh
    write_file(commands / "binary.toml", "\xFF\xFE data");   // not ours: never replaced
    fs::create_directories(commands / "dir.toml");           // nothing to lose
    fs::create_directories(commands / "old.toml");           // not a file: no orphan
    write_file(commands / "old2.toml", header + "\n\xFF");  // unreadable as text: no orphan

    const RenderPlan result = plan();
    // bad.md is not valid UTF-8, so it yields the only error and no item of its own.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0],
              "cannot read " + (commons / "commands/bad.md").string() + ": stream did not contain valid UTF-8");
    std::vector<std::string> seen;
    for (const RenderedCommand& item : result.items) {
        seen.push_back(item.name + " " + std::string(render_state_word(item.state)));
    }
    // The 'L' name sorts first because capital letters come before lowercase ones in byte order.
    // ours.toml has the header but no readable text, so it is treated as missing rather than
    // drifted.
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(252, 'L') + " missing", "binary foreign",
                                              "dir missing", "ours missing"}));
}

// Without the agent's directory no target is selected, so a Commons command yields neither items
// nor errors.
TEST_F(RenderFixture, NoRenderingAgentMeansAnEmptyPlan) {
    fs::remove(home / ".gemini");
    add_command("deploy", "Ship it.\n");
    const RenderPlan result = plan();
    EXPECT_TRUE(result.items.empty());
    EXPECT_TRUE(result.errors.empty());
}

TEST_F(RenderFixture, ApplyingWritesRemovesAndLeavesForeignFilesAlone) {
    add_command("fresh", "Fresh.\n");
    add_command("edited", "Edited.\n");
    add_command("foreign", "Foreign.\n");
    write_file(commands / "edited.toml", header + "\nold\n");
    write_file(commands / "foreign.toml", "mine\n");
    write_file(commands / "gone.toml", header + "\n");

    RenderApplier applier;
    // Each planned item is applied in plan order, then finish is called once, before any file is
    // checked.
    for (const RenderedCommand& item : plan().items) EXPECT_TRUE(applier.apply(item).ok());
    applier.finish();

    EXPECT_EQ(read_file(commands / "fresh.toml"), rendered("Fresh.\n"));
    EXPECT_EQ(read_file(commands / "edited.toml"), rendered("Edited.\n"));
    EXPECT_EQ(read_file(commands / "foreign.toml"), "mine\n");
    EXPECT_FALSE(fs::exists(commands / "gone.toml"));

    // After applying, fresh and edited are managed, foreign is untouched, and gone.toml no longer
    // shows up at all.
    const RenderPlan after = plan();
    ASSERT_EQ(after.items.size(), 3u);
    for (const RenderedCommand& item : after.items) {
        EXPECT_EQ(item.state, item.name == "foreign" ? RenderState::foreign : RenderState::managed);
    }
}

TEST_F(RenderFixture, ApplyingReportsWhatFailed) {
    write_file(home / "blocker", "a file where a directory should be");
    // The parent of the target path is a regular file, so creating the directory fails, and the
    // message names that directory.
    const RenderedCommand blocked{"gemini", "x", home / "blocker/commands/x.toml", header + "\n",
                                  RenderState::missing};
    RenderApplier applier;
    const auto created = applier.apply(blocked);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message.rfind("cannot create " + (home / "blocker/commands").string() + ": ", 0), 0u);

    // Removing an orphan whose file does not exist fails too, with a message naming the path.
    const RenderedCommand gone{"gemini", "x", commands / "x.toml", std::nullopt, RenderState::orphaned};
    const auto removed = applier.apply(gone);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message.rfind("cannot remove " + (commands / "x.toml").string() + ": ", 0), 0u);
}

TEST(RenderLine, PadsTheStateWordToTen) {
    const RenderedCommand item{"gemini", "deploy", "/h/deploy.toml", std::nullopt, RenderState::orphaned};
    // render_line indents two spaces, pads the state word to ten characters and adds one space:
    // "orphaned" (8) is followed by three spaces, "drifted" (7) by four. Then come the name, the
    // agent and the state's note.
    EXPECT_EQ(render_line(item), "  orphaned   deploy → gemini — no longer in the Commons — will be removed");
    const RenderedCommand hand{"gemini", "x", "/h/x.toml", "", RenderState::drifted};
    EXPECT_EQ(render_line(hand),
              "  drifted    x → gemini — edited by hand — the Commons version will be restored");
    EXPECT_EQ(render_state_note(RenderState::missing), "not rendered yet");
    EXPECT_EQ(render_state_note(RenderState::foreign), "not generated by mirthlode — left alone");
}

// Planning with keep_managed false must give exactly the non-managed items of the full plan, in
// the same order. a and c are up to date and vanish, while b is missing and d drifted.
TEST_F(RenderFixture, WithoutManagedRecordsTheRestIsTheSame) {
    for (const char* name : {"a", "b", "c", "d"}) add_command(name, std::string(name) + ".\n");
    write_file(commands / "a.toml", rendered("a.\n"));
    write_file(commands / "c.toml", rendered("c.\n"));
    write_file(commands / "d.toml", header + "\nprompt = \"by hand\"\n");
    const RenderPlan lean = plan(false);
    std::vector<std::string> kept, rest;
    for (const auto& item : lean.items) kept.push_back(item.name + ":" + std::string(render_state_word(item.state)));
    for (const auto& item : plan().items) {
        if (item.state != RenderState::managed) rest.push_back(item.name + ":" + std::string(render_state_word(item.state)));
    }
    EXPECT_EQ(kept, rest);
    EXPECT_EQ(kept, (std::vector<std::string>{"b:missing", "d:drifted"}));
}

// Whether there is no command directory or a regular file at its path, nothing can be read there,
// so each command is missing. The second pass writes that file before planning.
TEST_F(RenderFixture, NoCommandDirectoryOrAFileInItsPlaceMeansEveryFileIsMissing) {
    add_command("a", "A.\n");
    add_command("b", "B.\n");
    for (bool file_in_place : {false, true}) {
        if (file_in_place) write_file(commands, "not a directory");
        std::vector<std::string> states;
        for (const auto& item : plan().items) states.push_back(item.name + ":" + std::string(render_state_word(item.state)));
        EXPECT_EQ(states, (std::vector<std::string>{"a:missing", "b:missing"})) << file_in_place;
    }
}

}  // namespace
}  // namespace fanout
