// Loading mirthlode.toml: the three parts, every refusal, and the JSON form
// of TOML items.
#include <gtest/gtest.h>

#include "core/config.h"
#include "support/support.h"
#include "toml/document.h"

namespace {

using core::Config;
using core::Family;
using testing_support::TempDir;
using testing_support::write_file;

class ConfigFile : public ::testing::Test {
protected:
    // Writes the text as mirthlode.toml in the fixture's directory and loads that directory; each
    // call overwrites the previous text.
    util::Result<Config> load(const std::string& text) {
        write_file(dir_ / "mirthlode.toml", text);
        return core::load_config(dir_.path());
    }
    std::string error(const std::string& text) {
        auto config = load(text);
        // Expects failure. An unexpected success returns "", so the caller's comparison fails
        // readably.
        EXPECT_FALSE(config) << text;
        return config ? "" : config.error().message;
    }
    std::string path() const { return (dir_ / "mirthlode.toml").string(); }

    TempDir dir_;
};

TEST_F(ConfigFile, MissingEmptyOrCommentOnlyFileIsTheEmptyConfig) {
    // A directory that does not exist gives the empty config, not an error.
    auto missing = core::load_config(dir_ / "nowhere");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->disabled.empty() && missing->custom.empty() && missing->mcp.empty());
    // A comment-only file and a file holding only a byte order mark both load as the empty config.
    for (std::string text : {"", "# nothing here\n\n", "\xEF\xBB\xBF"}) {
        auto config = load(text);
        ASSERT_TRUE(config) << text;
        EXPECT_TRUE(config->disabled.empty() && config->custom.empty() && config->mcp.empty());
    }
}

TEST_F(ConfigFile, ReadFailures) {
    // The invalid byte is caught while reading, before any TOML parsing.
    EXPECT_EQ(error("a = \"\xFF\"\n"), "cannot read " + path() + ": stream did not contain valid UTF-8");
    // A directory named mirthlode.toml makes the read itself fail; only the message prefix is
    // checked, because the system text after it varies.
    std::filesystem::create_directories(dir_ / "as_dir" / "mirthlode.toml");
    auto config = core::load_config(dir_ / "as_dir");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message.rfind("cannot read " + (dir_ / "as_dir" / "mirthlode.toml").string() + ": ", 0), 0u);
}

TEST_F(ConfigFile, SyntaxErrorGivesLineAndColumnInBytes) {
    // Column 10 is the x: the two bytes between the quotes take two columns, so columns count
    // bytes.
    EXPECT_EQ(error("a = 1\nb = 2\nc = \"\xC3\xA9\" x\n"), path() + " is not valid TOML (invalid TOML (line 3, column 10))");
    // "c = " with nothing after it fails at column 5, where the newline stands.
    EXPECT_EQ(error("a = 1\nb = 2\nc = \n"), path() + " is not valid TOML (invalid TOML (line 3, column 5))");
    EXPECT_EQ(error("[t]\n[t]\n"), path() + " is not valid TOML (invalid TOML (line 2, column 2))");
}

TEST_F(ConfigFile, TargetsRecordFalseInFileOrder) {
    // Only false values are recorded, in file order, and names are not checked against any list of
    // agents.
    auto config = load("[targets]\nzeta = false\nclaude = true\nnot-an-agent = false\n");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->disabled, (std::vector<std::string>{"zeta", "not-an-agent"}));
    auto dotted = load("targets.codex = false\n");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->disabled, std::vector<std::string>{"codex"});
    // A value of any kind other than a boolean is an error that names the key.
    EXPECT_EQ(error("[targets]\nclaude = 1\n"), path() + ": targets.claude must be true or false");
    EXPECT_EQ(error("[targets]\nclaude = \"no\"\n"), path() + ": targets.claude must be true or false");
    // An inline table or a plain value for targets is passed over without error and disables
    // nothing.
    for (std::string ignored : {"targets = { claude = false }\n", "targets = 3\n"}) {
        auto config = load(ignored);
        ASSERT_TRUE(config);
        EXPECT_TRUE(config->disabled.empty());
    }
}

TEST_F(ConfigFile, CustomAgents) {
    auto config = load(
        "[custom.b]\nroot = \"/opt/b\"\nagents = \"a\"\nsubagents = \"s\"\nskills = 3\nother = 1\n"
        "[custom.a]\nroot = \".a\"\ncommands = \"cmd\"\n");
    ASSERT_TRUE(config);
    ASSERT_EQ(config->custom.size(), 2u);
    // Custom agents keep file order: b before a.
    EXPECT_EQ(config->custom[0].name, "b");
    EXPECT_EQ(config->custom[0].root, "/opt/b");
    // For b, only subagents' "s" appears, under Family::agents. Its agents value, the numeric
    // skills and the unknown key are all absent from surfaces.
    EXPECT_EQ(config->custom[0].surfaces, (std::map<Family, std::string>{{Family::agents, "s"}}));
    EXPECT_EQ(config->custom[1].surfaces, (std::map<Family, std::string>{{Family::commands, "cmd"}}));
    // A missing root and a root that is not a string give the same error.
    EXPECT_EQ(error("[custom.x]\nskills = \"s\"\n"), path() + ": custom.x needs a `root`");
    EXPECT_EQ(error("[custom.x]\nroot = 1\n"), path() + ": custom.x needs a `root`");
    // A custom agent given as a dotted string or as an inline table is refused; it must be a
    // headed table.
    EXPECT_EQ(error("custom.x = \"dir\"\n"), path() + ": custom.x must be a table");
    EXPECT_EQ(error("[custom]\nx = { root = \"r\" }\n"), path() + ": custom.x must be a table");
}

TEST_F(ConfigFile, McpAllowlistsInNameOrder) {
    auto config = load("[mcp.zz]\nagents = []\n[mcp.aa]\nagents = [\"codex\", \"claude\", \"nobody\"]\n[mcp.mm]\n");
    ASSERT_TRUE(config);
    std::vector<std::string> names;
    for (const auto& [name, settings] : config->mcp) names.push_back(name);
    // The servers come out sorted by name, not in the file's zz, aa, mm order.
    EXPECT_EQ(names, (std::vector<std::string>{"aa", "mm", "zz"}));
    // Unknown agent names such as "nobody" are kept as written.
    EXPECT_EQ(*config->mcp["aa"].agents, (std::vector<std::string>{"codex", "claude", "nobody"}));
    // An empty list is kept as present but empty, unlike mm, whose missing agents key leaves the
    // optional unset.
    ASSERT_TRUE(config->mcp["zz"].agents.has_value());
    EXPECT_TRUE(config->mcp["zz"].agents->empty());
    EXPECT_FALSE(config->mcp["mm"].agents.has_value());
    EXPECT_TRUE(config->mcp["mm"].tweaks.empty());
}

TEST_F(ConfigFile, McpTweaksBecomeJsonObjects) {
    // The codex tweak comes first in the file, yet the tweaks come out with claude first.
    auto config = load(
        "[mcp.fs.tweaks.codex]\nz = 1\n[mcp.fs.tweaks.claude]\ntimeout = 5\nratio = nan\nwhen = 1979-05-27 07:32\n"
        "list = [1, 'a', {x = inf}]\n[mcp.fs.tweaks.claude.env]\nA = \"1\"\n");
    ASSERT_TRUE(config) << config.error().message;
    const auto& tweaks = config->mcp["fs"].tweaks;
    ASSERT_EQ(tweaks.size(), 2u);
    EXPECT_EQ(tweaks.begin()->first, "claude");
    // Keys keep file order inside a tweak. The nan and the inf inside the array become null, and
    // the local date-time gains seconds and a T. The claude.env sub-table becomes a nested object.
    EXPECT_EQ(tweaks.at("claude").dump(),
              R"({"timeout":5,"ratio":null,"when":"1979-05-27T07:32:00","list":[1,"a",{"x":null}],"env":{"A":"1"}})");
    // Tweaks written as dotted keys under [mcp.fs] load the same as headed tables.
    auto dotted = load("[mcp.fs]\ntweaks.claude.timeout = 5\n");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->mcp["fs"].tweaks.at("claude").dump(), R"({"timeout":5})");
}

TEST_F(ConfigFile, McpRefusals) {
    // The mcp key itself must be a headed table; an inline table and an array of tables are both
    // refused.
    EXPECT_EQ(error("mcp = { fs = {} }\n"), path() + ": `mcp` must be a table of servers written as [mcp.<name>]");
    EXPECT_EQ(error("[[mcp]]\n"), path() + ": `mcp` must be a table of servers written as [mcp.<name>]");
    // A server written inline under [mcp] is refused.
    EXPECT_EQ(error("[mcp]\nfs = { agents = [] }\n"), path() + ": mcp.fs must be a table");
    // agents must be an array whose elements are all strings; each fault has its own message.
    EXPECT_EQ(error("[mcp.fs]\nagents = \"claude\"\n"), path() + ": mcp.fs.agents must be a list of agent names");
    EXPECT_EQ(error("[mcp.fs]\nagents = [\"claude\", 1]\n"), path() + ": mcp.fs.agents must hold agent names");
    // tweaks must be headed too: a plain value and an inline table get the same message, and each
    // agent under it must be a table.
    EXPECT_EQ(error("[mcp.fs]\ntweaks = 1\n"), path() + ": mcp.fs.tweaks must be a table of agents");
    EXPECT_EQ(error("[mcp.fs]\ntweaks = { claude = { timeout = 5 } }\n"),
              path() + ": mcp.fs.tweaks must be a table of agents");
    EXPECT_EQ(error("[mcp.fs.tweaks]\nclaude = { timeout = 5 }\n"), path() + ": mcp.fs.tweaks.claude must be a table");
    // Any key other than agents or tweaks in a server's table is refused by name.
    EXPECT_EQ(error("[mcp.fs]\ncommand = \"npx\"\n"),
              path() + ": mcp.fs.command is not a setting — expected `agents` or `tweaks`");
}

TEST_F(ConfigFile, SectionsAreCheckedTargetsThenCustomThenMcp) {
    // The targets error is the one reported, although the mcp and custom faults come first in the
    // file; likewise custom is checked before mcp.
    EXPECT_EQ(error("[mcp.fs]\nx = 1\n[custom.c]\n[targets]\nclaude = 1\n"),
              path() + ": targets.claude must be true or false");
    EXPECT_EQ(error("[mcp.fs]\nx = 1\n[custom.c]\n"), path() + ": custom.c needs a `root`");
}

TEST(TomlToJson, ItemsOfEveryKind) {
    auto document = toml::parse("a = 1.5\nb = -inf\n[[t]]\nx = 1\n[[t]]\ny.z = 07:32:00\n");
    ASSERT_TRUE(document);
    // -inf becomes null, the array of tables becomes an array of objects, y.z becomes a nested
    // object, and the local time keeps its text.
    EXPECT_EQ(core::toml_item_to_json(toml::Item(document->root())).dump(),
              R"({"a":1.5,"b":null,"t":[{"x":1},{"y":{"z":"07:32:00"}}]})");
    // Written as -9223372036854775807 - 1 because 9223372036854775808 is not an std::int64_t
    // literal; the smallest value must come out exactly.
    EXPECT_EQ(core::toml_value_to_json(toml::Value::integer(-9223372036854775807 - 1)).dump(), "-9223372036854775808");
}

// Comparing an item with JSON directly gives what comparing its conversion does.
TEST(TomlEquals, AgreesWithTheConversion) {
    // big_table, big_inline and big_object describe the same twenty keys, k0 to k19 with values 0
    // to 19, as a headed table, an inline table and JSON.
    std::string big_table = "[t]\n", big_object, big_inline = "t = {";
    for (int i = 0; i < 20; ++i) {
        const std::string key = "k" + std::to_string(i);
        big_table += key + " = " + std::to_string(i) + "\n";
        big_inline += (i ? ", " : " ") + key + " = " + std::to_string(i);
        big_object += (i ? ",\"" : "{\"") + key + "\":" + std::to_string(i);
    }
    big_inline += " }\n";
    big_object += "}";
    // Dropping the last three characters "19}" and appending "99}" gives k19 = 99, so exactly one
    // value differs.
    const std::string big_changed = big_object.substr(0, big_object.size() - 3) + "99}";
    struct Case {
        std::string toml;  // a document; its item `t` is compared
        std::string json;
        bool equal;
    };
    // Integers and floats never match each other (1 against 1.0, 100 against 1E+2). Floats match
    // by value whatever the JSON spelling (1.50, 1E+2, -0.0e+00). Infinity and NaN match only
    // null, and -1 does not wrap to 18446744073709551615. Object key order is ignored, but array
    // order, length and extra keys, even null ones, are not.
    const std::vector<Case> cases = {
        {"t = 1", "1", true},
        {"t = 1", "1.0", false},
        {"t = 1", "\"1\"", false},
        {"t = 9223372036854775807", "9223372036854775807", true},
        {"t = -1", "-1", true},
        {"t = -1", "18446744073709551615", false},
        {"t = 0", "-0", true},
        {"t = 1", "-0", false},
        {"t = 1.5", "1.5", true},
        {"t = 1.0", "1", false},
        {"t = 0.0", "-0.0", true},
        {"t = inf", "null", true},
        {"t = nan", "null", true},
        {"t = inf", "1e308", false},
        {"t = 1.5", "1.50", true},
        {"t = 100.0", "1E+2", true},
        {"t = 100", "1E+2", false},
        {"t = 0.0", "-0.0e+00", true},
        {"t = 12345678901234568.0", "12345678901234567.89", true},
        {"t = inf", "1e400", false},
        {"t = 0.0", "1e-400", false},
        {"t = true", "true", true},
        {"t = true", "1", false},
        {"t = 'a\\b'", "\"a\\\\b\"", true},
        {"t = \"a\"", "\"b\"", false},
        {"t = 1979-05-27T07:32:00Z", "\"1979-05-27T07:32:00Z\"", true},
        {"t = 07:32", "\"07:32:00\"", true},
        {"t = [1, \"a\", [true]]", "[1, \"a\", [true]]", true},
        {"t = [1, 2]", "[2, 1]", false},
        {"t = [1]", "[1, 1]", false},
        {"t = []", "{}", false},
        {"t = { a = 1, b.c = 2 }", "{\"b\": {\"c\": 2}, \"a\": 1}", true},
        {"t = { a = 1 }", "{\"a\": 1, \"b\": 2}", false},
        {"t = { a = 1, b = 2 }", "{\"a\": 1}", false},
        {"t = { a = 1 }", "{\"a\": 2}", false},
        {"t = {}", "{}", true},
        {"t = {}", "[]", false},
        {"[t]\na = 1\n[t.u]\nb = [2]\n", "{\"u\": {\"b\": [2]}, \"a\": 1}", true},
        {"[t]\na = 1\n[t.u]\nb = [2]\n", "{\"u\": {\"b\": [3]}, \"a\": 1}", false},
        {"[t]\na = 1\n", "{\"a\": 1, \"u\": null}", false},
        {"[t]\n", "{}", true},
        {"[t]\n", "null", false},
        {"[[t]]\na = 1\n[[t]]\nb = 2\n", "[{\"a\": 1}, {\"b\": 2}]", true},
        {"[[t]]\na = 1\n[[t]]\nb = 2\n", "[{\"b\": 2}, {\"a\": 1}]", false},
        {"[[t]]\na = 1\n", "{\"a\": 1}", false},
        {big_table, big_object, true},
        {big_table, big_changed, false},
        {big_inline, big_object, true},
        {big_inline, big_changed, false},
    };
    for (const Case& c : cases) {
        auto document = toml::parse(c.toml);
        ASSERT_TRUE(document) << c.toml;
        const toml::Item* item = document->root().get("t");
        ASSERT_NE(item, nullptr) << c.toml;
        auto value = json::parse(c.json);
        ASSERT_TRUE(value) << c.json;
        // The direct comparison and the conversion followed by json::equal must both give the
        // expected answer, so the two always agree.
        EXPECT_EQ(core::toml_item_equals(*item, *value), c.equal) << c.toml << " vs " << c.json;
        EXPECT_EQ(json::equal(core::toml_item_to_json(*item), *value), c.equal) << c.toml << " vs " << c.json;
    }
}

}  // namespace
