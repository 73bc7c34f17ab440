// Classifying, planning and applying fan-out links.
#include <gtest/gtest.h>

#include "core/commons.h"
#include "fanout/link.h"
#include "support/support.h"

using namespace testing_support;
using fanout::LinkEntry;
using fanout::LinkState;

namespace {

// Every entry planned, the ones found linked included.
util::Result<std::vector<LinkEntry>> plan_all(const fs::path& surface, const fanout::CommonsPlace& root,
                                              const std::vector<core::CommonsEntry>& entries) {
    // plan_links reports the count of linked entries through this out-parameter; plan_all throws
    // it away.
    std::size_t linked = 0;
    // Passing true keeps linked entries in the result; with false they are only counted, as a
    // later test compares.
    return fanout::plan_links(surface, root, entries, true, linked);
}

// A home with a Commons at .agents and skills named by the caller.
struct LinkHome {
    TempDir dir;
    // Declared after dir, so dir is built first and these paths can be taken from it.
    fs::path commons = dir / ".agents";
    // The surface is where links are made; nothing creates it here except link() or applying.
    fs::path surface = dir / ".claude/skills";

    void skill(const std::string& name, const std::string& body = "body") {
        // write_file creates the missing parents, so one call makes the skill directory with its
        // SKILL.md.
        write_file(commons / "skills" / name / "SKILL.md", body);
    }
    std::vector<LinkEntry> plan() const {
        // The Commons is scanned again each time, so skills added later are planned; .value()
        // expects planning to succeed.
        return plan_all(surface, commons, core::scan_commons_family(commons, core::Family::skills).entries).value();
    }
    // As planning classifies what stands at a name in the surface.
    fanout::EntryClass classify(const std::string& name) const {
        // A fresh judge for one name, built from the surface, the Commons and link_base of the
        // two.
        return fanout::LinkJudge(surface, commons, fanout::link_base(surface, commons)).classify(name);
    }
    void link(const std::string& name, const std::string& text) const {
        // The surface is made on demand, so a test can place a link before anything is applied.
        fs::create_directories(surface);
        fs::create_symlink(text, surface / name);
    }
};

std::map<std::string, LinkEntry> by_name(const std::vector<LinkEntry>& entries) {
    std::map<std::string, LinkEntry> out;
    // emplace keeps the first entry for a name, and the map orders entries by name.
    for (const auto& e : entries) out.emplace(e.name, e);
    return out;
}

}  // namespace

TEST(RelativePath, WalksUpAndDown) {
    EXPECT_EQ(fanout::relative_path("/a/b", "/a/b"), ".");
    EXPECT_EQ(fanout::relative_path("/a/b", "/a"), "..");
    EXPECT_EQ(fanout::relative_path("/a", "/a/b/c"), "b/c");
    // From the surface, two levels up reach /h and then lead down into the Commons entry: the text
    // links use.
    EXPECT_EQ(fanout::relative_path("/h/.claude/skills", "/h/.agents/skills/foo"), "../../.agents/skills/foo");
    // The from-path is normalised first: /h/x/./y/.. becomes /h/x, so /h/z is one level up from
    // it.
    EXPECT_EQ(fanout::relative_path("/h/x/./y/..", "/h/z"), "../z");
    // Only one side absolute: the normalised target itself.
    EXPECT_EQ(fanout::relative_path("rel/dir", "/h/./z"), "/h/z");
}

TEST(IsUnder, ComparesWholeComponents) {
    EXPECT_TRUE(fanout::is_under("/h/.agents/skills/x", "/h/.agents"));
    EXPECT_TRUE(fanout::is_under("/h/.agents", "/h/.agents"));
    // The sibling's name begins the same but is a different component, so it is not under.
    EXPECT_FALSE(fanout::is_under("/h/.agents-old/x", "/h/.agents"));
}

TEST(PlanLinks, EveryStateOfAWantedEntry) {
    LinkHome h;
    for (auto name : {"linked", "absolute", "other", "missing", "copy", "changed", "ext", "dotted", "detour"})
        h.skill(name);
    h.link("linked", "../../.agents/skills/linked");
    // Written differently but the same path: still linked; ".." counts as written.
    h.link("dotted", ".././../.agents//skills/dotted/");
    // As said above, the .. after x is not folded away, so this text is not the expected one and
    // the entry is stale.
    h.link("detour", "../../.agents/x/../skills/detour");
    // An absolute link to the right entry is still stale, since the plan wants the relative text.
    h.link("absolute", (h.commons / "skills/absolute").string());
    // Leads into the Commons but to another skill's entry, so this one is stale.
    h.link("other", "../../.agents/skills/linked");
    write_file(h.surface / "copy/SKILL.md", "body");
    // An extra empty subdirectory does not stop this copy from matching the Commons entry.
    fs::create_directories(h.surface / "copy/empty-subdir");
    // One letter differs from the Commons body, so this real directory is a variant.
    write_file(h.surface / "changed/SKILL.md", "bodY");
    fs::create_directories(h.dir / ".agents-old/skills/ext");
    // The target lies in a sibling tree whose name begins like the Commons: foreign.
    h.link("ext", "../../.agents-old/skills/ext");

    auto plan = h.plan();
    auto m = by_name(plan);
    EXPECT_EQ(m["linked"].state, LinkState::linked);
    EXPECT_EQ(m["dotted"].state, LinkState::linked);
    EXPECT_EQ(m["detour"].state, LinkState::stale);
    EXPECT_EQ(m["absolute"].state, LinkState::stale);
    EXPECT_EQ(m["other"].state, LinkState::stale);
    EXPECT_EQ(m["missing"].state, LinkState::missing);
    EXPECT_EQ(m["copy"].state, LinkState::variant_identical);
    EXPECT_EQ(m["changed"].state, LinkState::variant);
    EXPECT_EQ(m["ext"].state, LinkState::foreign);
    EXPECT_EQ(m["missing"].expected, "../../.agents/skills/missing");
    EXPECT_EQ(m["missing"].link, h.surface / "missing");

    std::vector<std::string> order;
    for (const auto& e : plan) order.push_back(e.name);
    // Entries come out ordered by name, not by the order skills were made or linked.
    EXPECT_EQ(order, (std::vector<std::string>{"absolute", "changed", "copy", "detour", "dotted", "ext", "linked",
                                               "missing", "other"}));
}

TEST(PlanLinks, LeftoversAreDanglingOrForeignOrIgnored) {
    LinkHome h;
    h.skill("kept");
    h.skill("live-elsewhere");
    h.link("old-skill", "../../.agents/skills/old-skill");       // our link, entry gone
    h.link("renamed", "../../.agents/skills/live-elsewhere");     // our live link, unknown name
    h.link("theirs", "/somewhere/else");                          // not ours
    write_file(h.surface / "notes.txt", "mine");                   // a real file

    auto m = by_name(h.plan());
    ASSERT_EQ(m.count("old-skill"), 1u);
    EXPECT_EQ(m["old-skill"].state, LinkState::dangling);
    // A leftover has no entry to link to, so it carries no expected text.
    EXPECT_FALSE(m["old-skill"].expected.has_value());
    EXPECT_EQ(m["theirs"].state, LinkState::foreign);
    EXPECT_FALSE(m["theirs"].expected.has_value());
    // A live link into the Commons under a name with no entry is not reported at all.
    EXPECT_EQ(m.count("renamed"), 0u);
    // Real files in the surface that match no entry are ignored as well.
    EXPECT_EQ(m.count("notes.txt"), 0u);
}

TEST(PlanLinks, UnreadableTargetIsNotDangling) {
    LinkHome h;
    fs::create_directories(h.commons / "skills");
    fs::create_symlink("loop", h.commons / "skills/loop");  // reading it fails with a loop
    write_file(h.commons / "skills/file", "x");
    // This link goes through the looping entry, so resolving it fails instead of finding nothing.
    h.link("looping", "../../.agents/skills/loop/x");
    // Below a regular file nothing can exist, and the test expects this link to be dangling.
    h.link("under-a-file", "../../.agents/skills/file/x");

    auto looping = h.classify("looping");
    ASSERT_TRUE(std::holds_alternative<fanout::OurLink>(looping));
    // Only a target found to be absent is dangling; a lookup that fails in another way is not.
    EXPECT_FALSE(std::get<fanout::OurLink>(looping).dangling);

    auto m = by_name(h.plan());
    EXPECT_EQ(m.count("looping"), 0u);  // kept: the Commons entry may come back
    EXPECT_EQ(m["under-a-file"].state, LinkState::dangling);
}

TEST(ClassifyEntry, TellsTheKinds) {
    LinkHome h;
    h.skill("x");
    // The judge answers with a variant: Absent when nothing stands at the name, Real for the
    // regular file, OurLink for a link into the Commons.
    EXPECT_TRUE(std::holds_alternative<fanout::Absent>(h.classify("none")));
    write_file(h.surface / "real", "r");
    EXPECT_TRUE(std::holds_alternative<fanout::Real>(h.classify("real")));
    h.link("ours", "../../.agents/skills/x");
    auto ours = h.classify("ours");
    ASSERT_TRUE(std::holds_alternative<fanout::OurLink>(ours));
    // OurLink keeps the text as written and the path it resolves to inside the Commons.
    EXPECT_EQ(std::get<fanout::OurLink>(ours).raw_target, "../../.agents/skills/x");
    EXPECT_EQ(std::get<fanout::OurLink>(ours).resolved, h.commons / "skills/x");
    EXPECT_FALSE(std::get<fanout::OurLink>(ours).dangling);
}

// A link is the Commons's whichever path it names the Commons by: its own,
// a link to it, the path a link to it leads to, or a path through a
// directory of the Commons that is itself a link elsewhere. A sibling whose
// name begins the same, a copy elsewhere with the same name, and a Commons
// that is a dangling link are not it.
TEST(CommonsPlace, KnowsTheCommonsByEveryPathThatReachesIt) {
    TempDir dir;
    const fs::path real = dir / "home/.agents";
    write_file(real / "skills/x/SKILL.md", "x");
    write_file(dir / "repo/commands/c.md", "c");
    // commands inside the Commons is a link out to a repository.
    fs::create_directory_symlink(dir / "repo/commands", real / "commands");
    fs::create_directories(dir / "srv");
    // srv/commons is a second name for the whole Commons.
    fs::create_directory_symlink(real, dir / "srv/commons");
    write_file(dir / "copy/.agents/skills/x/SKILL.md", "x");
    write_file(dir / "home/.agents-old/skills/x/SKILL.md", "x");

    struct Case {
        fs::path commons;  // as the run names it
        fs::path path;
        // The part of path inside the Commons, empty for the Commons itself, or nullopt when path
        // lies outside it.
        std::optional<std::string> inside;
    };
    const fs::path alias = dir / "srv/commons";
    // E.g. alias/skills/x under real gives skills/x, since both reach one directory, even for
    // entries that do not exist; a Commons named by a dangling link still holds paths written
    // under that name, but not those reached by other names.
    const std::vector<Case> cases = {
        {real, real / "skills/x", "skills/x"},
        {real, real, ""},
        {real, alias / "skills/x", "skills/x"},
        {real, alias / "skills/gone", "skills/gone"},
        {real, alias / "AGENTS.md", "AGENTS.md"},
        {real, alias / "commands/c.md", "commands/c.md"},
        {alias, real / "skills/x", "skills/x"},
        {alias, alias / "skills/x", "skills/x"},
        {alias, dir / "repo/commands/c.md", std::nullopt},  // the repository is not the Commons
        {real, dir / "home/.agents-old/skills/x", std::nullopt},
        {real, dir / "copy/.agents/skills/x", std::nullopt},
        {dir / "srv/gone", alias / "skills/x", std::nullopt},
        {dir / "srv/gone", dir / "srv/gone/skills/x", "skills/x"},
    };
    // Each case is checked once with a PlaceLookups passed in and once without; both must agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commons.string() + " " + c.path.string());
        const fanout::CommonsPlace place(c.commons);
        fanout::PlaceLookups seen;
        EXPECT_EQ(place.inside(c.path.native(), &seen), c.inside);
        EXPECT_EQ(place.inside(c.path.native()), c.inside);
    }
    // is compares two names for the Commons by where they lead, either way round.
    EXPECT_TRUE(fanout::CommonsPlace(alias).is(real));
    EXPECT_TRUE(fanout::CommonsPlace(real).is(alias));
    EXPECT_FALSE(fanout::CommonsPlace(real).is(dir / "copy/.agents"));

    // A link through the alias, classified by a run that names the Commons by its own path.
    fs::create_directories(dir / "home/.claude/skills");
    // From the surface, three levels up reach dir, and srv/commons then leads into the Commons.
    fs::create_symlink("../../../srv/commons/skills/x", dir / "home/.claude/skills/x");
    const fs::path surface = dir / "home/.claude/skills";
    auto found = fanout::LinkJudge(surface, real, fanout::link_base(surface, real)).classify("x");
    ASSERT_TRUE(std::holds_alternative<fanout::OurLink>(found));
    // The resolved path is given under the run's own name for the Commons.
    EXPECT_EQ(std::get<fanout::OurLink>(found).resolved, real / "skills/x");
    // Known as ours, yet stale, since the plan wants the text that goes through the Commons' own
    // path.
    EXPECT_EQ(by_name(plan_all(surface, real, core::scan_commons_family(real, core::Family::skills).entries).value())["x"]
                  .state,
              LinkState::stale);
}

TEST(ApplyLink, FixesWhatIsActionableAndLeavesTheRest) {
    LinkHome h;
    for (auto name : {"missing", "absolute", "changed"}) h.skill(name);
    h.link("absolute", (h.commons / "skills/absolute").string());
    h.link("gone", "../../.agents/skills/gone");
    write_file(h.surface / "changed/SKILL.md", "mine");

    // Every entry is applied, those with nothing to do included, and each reports success.
    for (const auto& entry : h.plan()) ASSERT_TRUE(fanout::apply_link(entry).ok()) << entry.name;

    EXPECT_EQ(fs::read_symlink(h.surface / "missing"), "../../.agents/skills/missing");
    EXPECT_EQ(fs::read_symlink(h.surface / "absolute"), "../../.agents/skills/absolute");
    // The dangling link is removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.surface / "gone")));
    // The variant's own text is left as it was.
    EXPECT_EQ(read_file(h.surface / "changed/SKILL.md"), "mine");
    for (const auto& entry : h.plan()) {
        // Afterwards only linked and variant remain, so a variant is never overwritten.
        EXPECT_TRUE(entry.state == LinkState::linked || entry.state == LinkState::variant) << entry.name;
    }
}

TEST(ApplyLink, MissingCreatesTheSurfaceDirectory) {
    LinkHome h;
    h.skill("a");
    auto plan = h.plan();
    ASSERT_EQ(plan.size(), 1u);
    // The surface does not exist before this; apply creates it and then the link.
    ASSERT_TRUE(fanout::apply_link(plan[0]).ok());
    EXPECT_EQ(read_file(h.surface / "a/SKILL.md"), "body");
}

// Planned before someone else made it: the very link wanted is success, any
// other link there is not.
TEST(ApplyLink, TheExpectedLinkAlreadyThereIsSuccess) {
    LinkHome h;
    h.skill("a");
    auto plan = h.plan();
    ASSERT_EQ(plan.size(), 1u);
    // Made after planning, so the plan still says missing.
    h.link("a", "../../.agents/skills/a");
    EXPECT_TRUE(fanout::apply_link(plan[0]).ok());
    // Both the free function and a fresh applier accept the link already there.
    EXPECT_TRUE(fanout::LinkApplier().apply(plan[0]).ok());
    fs::remove(h.surface / "a");
    // A link to another entry at that name is not the wanted one, so both refuse.
    h.link("a", "../../.agents/skills/b");
    EXPECT_FALSE(fanout::apply_link(plan[0]).ok());
    EXPECT_FALSE(fanout::LinkApplier().apply(plan[0]).ok());
}

TEST(ApplyLink, ReportsAFailure) {
    LinkHome h;
    h.skill("a");
    // A regular file sits where the surface directory belongs; planning still says missing, but
    // the directory cannot be made.
    write_file(h.dir / ".claude/skills", "a file where the directory should be");
    auto plan = h.plan();
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].state, LinkState::missing);
    EXPECT_FALSE(fanout::apply_link(plan[0]).ok());
}

// An agent directory that is a link to a folder elsewhere (a dotfile
// manager's layout): the link text must work from where the link really is.
TEST(PlanLinks, AgentDirectoryThatIsALink) {
    LinkHome h;
    h.skill("foo");
    h.skill("bar");
    fs::create_directories(h.dir / "dotfiles/claude/skills");
    // The agent directory is a link into dotfiles, so the real surface is three levels below the
    // home.
    fs::create_directory_symlink("dotfiles/claude", h.dir / ".claude");
    // Written from the agent path as it looks: broken from the real folder.
    h.link("bar", "../../.agents/skills/bar");

    auto m = by_name(h.plan());
    EXPECT_EQ(m["foo"].state, LinkState::missing);
    // Three .. climb from the real skills folder to the home.
    EXPECT_EQ(m["foo"].expected, "../../../.agents/skills/foo");
    // The two-level text breaks from the real folder, so this entry is stale.
    EXPECT_EQ(m["bar"].state, LinkState::stale);

    // The missing link is created and the stale one replaced; reading through both then gives the
    // body.
    for (const auto& entry : h.plan()) ASSERT_TRUE(fanout::apply_link(entry).ok());
    EXPECT_EQ(read_file(h.surface / "foo/SKILL.md"), "body");
    EXPECT_EQ(read_file(h.surface / "bar/SKILL.md"), "body");
    for (const auto& entry : h.plan()) EXPECT_EQ(entry.state, LinkState::linked) << entry.name;
    // The new three-level text is again known as ours.
    EXPECT_TRUE(std::holds_alternative<fanout::OurLink>(h.classify("foo")));
}

TEST(PlanLinks, AgentDirectoryLinkThatKeepsPathsWorking) {
    // The home itself reached through a link: relative texts still work,
    // so the plain form is kept.
    TempDir real;
    TempDir outer;
    // home is a link to the real temporary directory, and both surface and Commons sit beneath it.
    fs::create_directory_symlink(real.path(), outer / "home");
    const fs::path home = outer / "home";
    write_file(home / ".agents/skills/a/SKILL.md", "x");
    auto entries = core::scan_commons_family(home / ".agents", core::Family::skills).entries;
    auto plan = plan_all(home / ".claude/skills", home / ".agents", entries).value();
    ASSERT_EQ(plan.size(), 1u);
    // Surface and Commons move together under the link, so the plain two-level text still works.
    EXPECT_EQ(plan[0].expected, "../../.agents/skills/a");
}

TEST(SameContent, ComparesFilesAndTrees) {
    TempDir d;
    write_file(d / "a/x/f", "1");
    write_file(d / "a/g", "2");
    write_file(d / "b/x/f", "1");
    write_file(d / "b/g", "2");
    // An empty directory on one side only does not make the trees differ.
    fs::create_directories(d / "b/empty");
    EXPECT_TRUE(fanout::same_content(d / "a", d / "b"));
    write_file(d / "b/x/f", "3");
    EXPECT_FALSE(fanout::same_content(d / "a", d / "b"));
    // A tree against a file is never the same.
    EXPECT_FALSE(fanout::same_content(d / "a", d / "a/g"));
    EXPECT_TRUE(fanout::same_content(d / "a/g", d / "b/g"));
    // When one side does not exist the result is false.
    EXPECT_FALSE(fanout::same_content(d / "a/g", d / "nothing"));
}

// A link compares by where it leads: the text it holds, or the absolute
// text a copy of its tree writes for one that leads out of the tree.
TEST(SameContent, ComparesLinksByWhereTheyLead) {
    struct Case {
        std::string name;
        std::string a_text;  // in a/x/l
        std::string b_text;  // in b/x/l (b lies in d/other)
        bool same;
    };
    TempDir d;
    // The temporary directory in canonical form, used to build the absolute link texts.
    const std::string out = fs::canonical(d.path()).string() + "/nowhere";
    // In a, ../../nowhere reaches d/nowhere, outside the tree, so it equals the absolute text out;
    // the same text counts as the same even where, as in the first case, it leads to different
    // places from the two trees.
    const std::vector<Case> cases = {
        {"the same text", "../../../nowhere", "../../../nowhere", true},
        {"the text a copy writes", "../../nowhere", out, true},
        {"the same text inside", "../y", "../y", true},
        {"elsewhere", "../../nowhere", fs::canonical(d.path()).string() + "/elsewhere", false},
        {"inside against outside", "../y", out, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(d / "a");
        fs::remove_all(d / "other");
        fs::create_directories(d / "a/x");
        fs::create_directories(d / "other/b/x");
        fs::create_symlink(c.a_text, d / "a/x/l");
        fs::create_symlink(c.b_text, d / "other/b/x/l");
        // Checked both ways round, and each gives the same answer.
        EXPECT_EQ(fanout::same_content(d / "a", d / "other/b"), c.same);
        EXPECT_EQ(fanout::same_content(d / "other/b", d / "a"), c.same);
    }
}

TEST(FindLeftoverLinks, OurLinksAreDuplicates) {
    LinkHome h;
    h.skill("a");
    h.link("a", "../../.agents/skills/a");
    h.link("gone", "../../.agents/skills/gone");
    h.link("theirs", "/elsewhere");
    // Every link into the Commons, live or dangling, is listed as a duplicate; the link to
    // /elsewhere is not.
    auto leftovers = fanout::find_leftover_links(h.surface, h.commons).value();
    ASSERT_EQ(leftovers.size(), 2u);
    EXPECT_EQ(leftovers[0].name, "a");
    EXPECT_EQ(leftovers[1].name, "gone");
    for (const auto& e : leftovers) {
        EXPECT_EQ(e.state, LinkState::duplicate);
        EXPECT_FALSE(e.expected.has_value());
    }
    // A surface that does not exist gives an empty list and no error.
    EXPECT_TRUE(fanout::find_leftover_links(h.dir / "nowhere", h.commons).value().empty());
}

TEST(PlanLinks, WithoutLinkedRecordsTheRestIsTheSameAndLinkedAreCounted) {
    LinkHome h;
    for (auto name : {"a", "b", "c", "d"}) h.skill(name);
    h.link("a", "../../.agents/skills/a");
    h.link("c", "../../.agents/skills/c");
    h.link("old", "../../.agents/skills/old");
    const auto entries = core::scan_commons_family(h.commons, core::Family::skills).entries;

    std::size_t linked = 0;
    // With false, linked entries are left out and counted: a and c make 2.
    auto lean = fanout::plan_links(h.surface, h.commons, entries, false, linked).value();
    EXPECT_EQ(linked, 2u);
    std::vector<std::pair<std::string, LinkState>> kept, rest;
    for (const auto& e : lean) kept.emplace_back(e.name, e.state);
    for (const auto& e : h.plan()) {
        if (e.state != LinkState::linked) rest.emplace_back(e.name, e.state);
    }
    // Apart from the linked ones, both plans hold the same entries in the same order.
    EXPECT_EQ(kept, rest);
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, LinkState>>{
                        {"b", LinkState::missing}, {"d", LinkState::missing}, {"old", LinkState::dangling}}));
}

TEST(LinkApplier, CreatesTheSurfaceOnceAndAgainWhenItWentAway) {
    LinkHome h;
    for (auto name : {"a", "b", "c"}) h.skill(name);
    auto plan = h.plan();
    ASSERT_EQ(plan.size(), 3u);
    // One applier is reused for all three entries.
    fanout::LinkApplier applier;
    ASSERT_TRUE(applier.apply(plan[0]).ok());
    fs::remove_all(h.dir / ".claude");  // removed by someone else between two links
    ASSERT_TRUE(applier.apply(plan[1]).ok());
    ASSERT_TRUE(applier.apply(plan[2]).ok());
    // The first link went with the removed directory; b and c still succeed, so the applier makes
    // the surface again once it is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.surface / "a")));
    EXPECT_EQ(read_file(h.surface / "b/SKILL.md"), "body");
    EXPECT_EQ(fs::read_symlink(h.surface / "c"), "../../.agents/skills/c");

    // A file where the surface should be: every missing link fails alike.
    fs::remove_all(h.dir / ".claude");
    write_file(h.dir / ".claude/skills", "a file");
    // A fresh applier, with which each missing entry fails alike and none is skipped.
    fanout::LinkApplier blocked;
    for (const auto& entry : h.plan()) {
        EXPECT_EQ(entry.state, LinkState::missing);
        EXPECT_FALSE(blocked.apply(entry).ok()) << entry.name;
    }
}
