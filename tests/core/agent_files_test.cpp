/*
 * Tests reading and editing the agent files that hold MCP server tables, in both their JSON and
 * TOML forms. Each fixture test writes a file into a temporary directory with file(). It then
 * either reads a table through core::read_config_table or drops entries through
 * core::remove_config_entry or core::remove_config_entries. Finally it checks the returned Result
 * or the exact bytes left on disk. Expected messages are built whole from where(), so they name
 * the same path the code under test printed. Separate tests cover the core::reading wrapper, the
 * shared read cache core::AgentFileReads and core::serialise_error.
 */
#include "core/agent_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/text_file.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

const std::string bom = "\xEF\xBB\xBF";

class AgentFiles : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory, and every helper builds its paths under it.
    testing_support::TempDir dir;

    // Overwrites any earlier file of that name, so a loop can reuse "agent.json" for each case.
    fs::path file(const std::string& content, const std::string& name = "agent.json") {
        write_file(dir / name, content);
        return dir / name;
    }
    // The path as text, spelled exactly as the messages under test print it.
    std::string where(const std::string& name = "agent.json") { return (dir / name).string(); }

    // Returns "(no error)" on success, so an unexpected success shows as a readable mismatch in
    // EXPECT_EQ instead of a call to error() on a good Result.
    std::string table_error(const fs::path& path, const std::string& key, bool toml) {
        auto table = core::read_config_table(path, key, toml);
        return table.ok() ? "(no error)" : table.error().message;
    }
    // A failed read is reported as a test failure, but an empty json::Value still comes back so
    // the caller's expectation can run.
    json::Value table(const fs::path& path, const std::string& key, bool toml) {
        auto table = core::read_config_table(path, key, toml);
        EXPECT_TRUE(table.ok()) << table.error().message;
        return table.ok() ? *table : json::Value();
    }
    // Removal that finds nothing to remove must leave the file as it was.
    void expect_nothing_removed(const fs::path& path, const std::string& key, bool toml,
                                const std::string& name = "a") {
        std::string before = read_file(path);
        auto removed = core::remove_config_entry(path, key, toml, name);
        ASSERT_TRUE(removed.ok()) << removed.error().message;
        // A false flag alone is not enough: the byte comparison below also catches a rewrite that
        // reformats the file without dropping anything.
        EXPECT_FALSE(removed->removed);
        EXPECT_EQ(read_file(path), before);
    }
    void expect_removed(const fs::path& path, const std::string& key, bool toml, const std::string& name) {
        auto removed = core::remove_config_entry(path, key, toml, name);
        ASSERT_TRUE(removed.ok()) << removed.error().message;
        EXPECT_TRUE(removed->removed);
        // written names the file that was changed; for a plain file that is the path passed in.
        EXPECT_EQ(removed->written, path);
    }
};

// Joins the keys with ';' in iteration order, so "b;x;a;" shows that document order was kept
// rather than sorted.
std::string keys(const json::Value& object) {
    std::string out;
    for (const auto& [k, v] : object.items()) out += k + ";";
    return out;
}

TEST_F(AgentFiles, MissingFilesReadAsEmpty) {
    // A missing TOML document reads as empty text, not as an error.
    auto doc = core::read_toml_document(dir / "config.toml");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(*doc, "");
    // The parent directory "no" does not exist either; the read still succeeds with an empty
    // object.
    auto value = core::read_json_file(dir / "no" / ".claude.json");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, json::Value::object());
    for (bool toml : {false, true}) {
        EXPECT_EQ(table(dir / "missing", "mcpServers", toml), json::Value::object());
        auto removed = core::remove_config_entry(dir / "missing", "mcpServers", toml, "a");
        ASSERT_TRUE(removed.ok());
        EXPECT_FALSE(removed->removed);
        // Removal from a missing file reports nothing removed and must not create the file.
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
}

TEST_F(AgentFiles, BlankJsonIsAnEmptyObject) {
    // Whitespace-only content, in each of these three forms, counts as an empty object rather than
    // a syntax error.
    for (std::string blank : {"", " \n\t\r\n", "\xC2\xA0\xE3\x80\x80\n"}) {
        auto value = core::read_json_file(file(blank));
        ASSERT_TRUE(value.ok()) << value.error().message;
        EXPECT_EQ(*value, json::Value::object());
    }
}

TEST_F(AgentFiles, JsonErrorsNameTheFileAndPosition) {
    auto with_bom = core::read_json_file(file(bom + "{}"));
    ASSERT_FALSE(with_bom.ok());
    EXPECT_EQ(with_bom.error().message, where() + " is not valid JSON (line 1, column 1) — left untouched");

    // Column 18 is the stray comma: two spaces, the twelve-byte quoted key, the colon, a space and
    // the brace fill columns 1 to 17.
    auto path = file("{\n  \"mcpServers\": {,}\n}");
    std::string message = where() + " is not valid JSON (line 2, column 18) — left untouched";
    EXPECT_EQ(table_error(path, "mcpServers", false), message);
    // Removal parses the file the same way and fails with the identical message, so nothing is
    // written.
    auto removal = core::remove_config_entry(path, "mcpServers", false, "x");
    ASSERT_FALSE(removal.ok());
    EXPECT_EQ(removal.error().message, message);
}

TEST_F(AgentFiles, UnreadableFiles) {
    // The \xFF byte is not valid UTF-8. Both readers refuse it at the read step, with the same
    // message and before any parsing.
    auto path = file("{\"a\": \"\xFF\"}");
    for (bool toml : {false, true})
        EXPECT_EQ(table_error(path, "a", toml), "cannot read " + where() + ": stream did not contain valid UTF-8");
    fs::create_directories(dir / "folder");
    // Reading a directory fails with a system message, so only the "cannot read <path>: " prefix
    // is checked; rfind at 0 works as a starts-with test.
    EXPECT_EQ(table_error(dir / "folder", "a", false).rfind("cannot read " + where("folder") + ": ", 0), 0u);
    EXPECT_FALSE(core::read_toml_document(dir / "folder").ok());
}

// Memory running short while a file is read or parsed is said of the file,
// as the system's own "not enough memory" is; any other exception is no
// read error and goes on.
TEST(ReadingAFile, RunningOutOfMemoryIsAReadError) {
    // Nothing is opened at this path; the lambda stands in for the read, and the path appears only
    // in the message.
    const fs::path path = "/home/u/.claude.json";
    // A std::bad_alloc thrown inside the callable is caught and turned into a read error that
    // names the path.
    auto failed = core::reading(path, []() -> util::Result<std::string> { throw std::bad_alloc(); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "cannot read /home/u/.claude.json: out of memory");
    // The text matches what cannot_read gives for errc::not_enough_memory, so both routes word the
    // failure alike.
    EXPECT_EQ(core::cannot_read(path, std::make_error_code(std::errc::not_enough_memory)).message,
              failed.error().message);
    // A successful callable's value passes through unchanged.
    EXPECT_EQ(*core::reading(path, []() -> util::Result<std::string> { return std::string("text"); }), "text");
    // Any other exception escapes reading() as it was thrown.
    EXPECT_THROW(core::reading(path, []() -> util::Result<std::string> { throw std::runtime_error("fault"); }),
                 std::runtime_error);
}

TEST_F(AgentFiles, JsonTopLevelOfAnotherKind) {
    // An array, null, string or number at the top level holds no tables. It yields an empty table,
    // and removal leaves the bytes alone without an error.
    for (std::string text : {"[]", "null", "\"text\"", "3"}) {
        auto path = file(text);
        EXPECT_EQ(table(path, "mcpServers", false), json::Value::object());
        expect_nothing_removed(path, "mcpServers", false);
    }
}

TEST_F(AgentFiles, JsonMemberThatIsNotAnObject) {
    for (std::string member : {"null", "[]", "\"x\"", "1"}) {
        // Unlike a top level of another kind, a member of the right name but the wrong kind is an
        // error that names the key, and removal still changes nothing.
        auto path = file("{\"mcpServers\": " + member + "}");
        EXPECT_EQ(table_error(path, "mcpServers", false), where() + ": `mcpServers` is not an object — left untouched");
        expect_nothing_removed(path, "mcpServers", false);
    }
    // An object without the key is simply an empty table.
    EXPECT_EQ(table(file("{\"other\": 1}"), "mcpServers", false), json::Value::object());
}

TEST_F(AgentFiles, JsonRemovalKeepsOrderAndOtherKeys) {
    auto path = file(R"({"theme":"dark","mcpServers":{"b":{"command":"b"},"x":{"url":"u"},"a":{}},"n":1.0})");
    EXPECT_EQ(keys(table(path, "mcpServers", false)), "b;x;a;");
    expect_removed(path, "mcpServers", false, "x");
    // The rewrite is pretty-printed with two-space indentation and no final newline. The other
    // keys keep their places, and 1.0 keeps its written form instead of becoming 1.
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"theme\": \"dark\",\n"
              "  \"mcpServers\": {\n"
              "    \"b\": {\n"
              "      \"command\": \"b\"\n"
              "    },\n"
              "    \"a\": {}\n"
              "  },\n"
              "  \"n\": 1.0\n"
              "}");
    // A second removal of x finds nothing and must not reformat the text written by the first.
    expect_nothing_removed(path, "mcpServers", false, "x");
}

TEST_F(AgentFiles, JsonRemovalOfTheLastEntryKeepsAnEmptyTable) {
    auto path = file("{\"mcpServers\": {\"only\": {}}, \"z\": []}\n");
    expect_removed(path, "mcpServers", false, "only");
    // The emptied table stays as {} rather than the key being dropped, and the input's trailing
    // newline is not kept.
    EXPECT_EQ(read_file(path), "{\n  \"mcpServers\": {},\n  \"z\": []\n}");
}

TEST_F(AgentFiles, RemovalThroughALinkWritesItsTarget) {
    auto target = file("{\"mcpServers\":{\"a\":{}}}", "settings.json");
    fs::create_symlink(target, dir / "link.json");
    auto removed = core::remove_config_entry(dir / "link.json", "mcpServers", false, "a");
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    // Both sides go through fs::canonical so that written can be compared with the target after
    // links are resolved.
    EXPECT_EQ(fs::canonical(removed->written), fs::canonical(target));
    // The link is left as a link rather than being replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_file(target), "{\n  \"mcpServers\": {}\n}");
}

TEST_F(AgentFiles, TomlTableFromSectionsInDocumentOrder) {
    // The table is assembled from the [mcp_servers.<name>] headers; b stands before a in the file,
    // and the keys keep that order.
    auto path = file("model = \"o3\"\n\n[mcp_servers.b]\ncommand = \"b\"\n\n[mcp_servers.a]\ncommand = \"a\"\n",
                     "config.toml");
    auto servers = table(path, "mcp_servers", true);
    EXPECT_EQ(keys(servers), "b;a;");
    EXPECT_EQ(servers["a"]["command"], "a");
    // Keys match whole: "mcp" is a prefix of mcp_servers but finds nothing.
    EXPECT_EQ(table(path, "mcp", true), json::Value::object());
}

TEST_F(AgentFiles, TomlInlineTableOrValueIsRefused) {
    // An inline table, a plain value and an array of tables all hold the key, but not as headed
    // sections, so both reading and removal refuse them.
    for (std::string text :
         {"mcp_servers = { a = { command = \"a\" } }\n", "mcp_servers = 1\n", "[[mcp_servers]]\ncommand = \"a\"\n"}) {
        auto path = file(text, "config.toml");
        EXPECT_EQ(table_error(path, "mcp_servers", true),
                  where("config.toml") + ": `mcp_servers` is not a table — left untouched");
        expect_nothing_removed(path, "mcp_servers", true);
    }
}

TEST_F(AgentFiles, TomlSyntaxErrorPositionCountsBytes) {
    auto path = file("a = 1\n# \xC3\xA9t\xC3\xA9\nb = = 2\n", "config.toml");
    std::string message = where("config.toml") + ": invalid TOML (line 3, column 5) — left untouched";
    EXPECT_EQ(table_error(path, "mcp_servers", true), message);
    auto removed = core::remove_config_entry(path, "mcp_servers", true, "a");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message, message);

    EXPECT_EQ(core::invalid_toml_text("a\nb\nc\xC3\xA9 x", 8), "invalid TOML (line 3, column 5)");
    EXPECT_EQ(core::invalid_toml_text("ab\n", 99), "invalid TOML (line 2, column 1)");
    EXPECT_EQ(core::invalid_toml_text("", 0), "invalid TOML (line 1, column 1)");
}

TEST_F(AgentFiles, TomlRemovalKeepsTheRestOfTheDocumentAndTheByteOrderMark) {
    auto path = file(bom + "# codex\nmodel = \"o3\"\n\n[mcp_servers.a]\ncommand = \"a\"  # first\n\n"
                           "[mcp_servers.x]\ncommand = \"x\"\n\n[mcp_servers.b]\ncommand = \"b\"\n",
                     "config.toml");
    // Only the [mcp_servers.x] header, its key and the blank line after them go. The byte order
    // mark, the top comment, a's trailing comment and the spacing all stay byte for byte.
    expect_removed(path, "mcp_servers", true, "x");
    EXPECT_EQ(read_file(path),
              bom + "# codex\nmodel = \"o3\"\n\n[mcp_servers.a]\ncommand = \"a\"  # first\n\n"
                    "[mcp_servers.b]\ncommand = \"b\"\n");
}

TEST_F(AgentFiles, TomlBlankOrWithoutTheEntryRemovesNothing) {
    // Blank text, whitespace only, a file without the key, and a table lacking entry "a" all leave
    // the file untouched.
    for (std::string text : {"", "  \n\t\n", "model = \"o3\"\n", "[mcp_servers.b]\ncommand = \"b\"\n"})
        expect_nothing_removed(file(text, "config.toml"), "mcp_servers", true);
}

// Several entries leave in one write, each as the caller decides on its
// value; the file ends as removing them one at a time would leave it.
TEST_F(AgentFiles, RemovingSeveralEntriesAtOnce) {
    // asked is what the caller requests; removed is the list of names expected back, in that
    // order.
    struct Case {
        std::string name;
        std::string text;
        bool toml;
        std::vector<std::string> asked;
        std::vector<std::string> removed;
    };
    // CRLF line ends, a banner, a comment directly above keep, a sub-table [mcp_servers.b.env] and
    // a trailing note. These test the one-write result against awkward layout.
    const std::string toml_text =
        "# codex\r\nmodel = \"o3\"\r\n\r\n# ---- servers: keep this banner ----\r\n\r\n"
        "[mcp_servers.a]\r\ncommand = \"a\"\r\n\r\n# about keep\r\n[mcp_servers.keep]\r\ncommand = \"mine\"\r\n\r\n"
        "[mcp_servers.b]\r\ncommand = \"b\"\r\n[mcp_servers.b.env]\r\nT = \"1\"\r\n\r\n"
        "# trailing note\r\n\r\n[mcp_servers.c]\r\ncommand = \"c\"\r\n";
    // Each expected removed list follows the asked order. It names each entry once although "a" or
    // "c" is asked twice, skips "gone", which is absent, and skips "keep", which the predicate
    // declines.
    const std::vector<Case> cases = {
        {"json", R"({"x": 1, "mcpServers": {"c": {"command": "c"}, "keep": {"command": "mine"}, "a": {"command": "a"},)"
                 R"( "b": {"command": "b"}}})",
         false, {"a", "b", "gone", "c", "keep", "a"}, {"a", "b", "c"}},
        {"toml", toml_text, true, {"c", "keep", "b", "a", "gone", "c"}, {"c", "b", "a"}},
        {"nothing ours", R"({"mcpServers": {"keep": {"command": "mine"}}})", false, {"keep", "gone"}, {}},
        // Nothing asked: a file that cannot be parsed is not even read.
        {"nothing asked", "{ not json", false, {}, {}},
    };
    // The entry whose command is "mine" is the user's.
    auto ours = [](const std::string&, const json::Value& entry) { return entry.value("command", "") != "mine"; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.toml ? "config.toml" : "agent.json";
        const std::string key = c.toml ? "mcp_servers" : "mcpServers";
        // What removing the same entries one at a time leaves.
        auto one_by_one = file(c.text, "one-" + name);
        // The reference file is made by removing the expected names one call at a time.
        for (const auto& gone : c.removed) expect_removed(one_by_one, key, c.toml, gone);

        auto path = file(c.text, name);
        // The predicate gets each asked entry's name and value; only entries for which it returns
        // true leave.
        auto removed = core::remove_config_entries(path, key, c.toml, c.asked, ours);
        ASSERT_TRUE(removed.ok()) << removed.error().message;
        EXPECT_EQ(removed->names, c.removed);
        // With nothing removed, the file keeps its exact text and written stays empty. This also
        // shows that the unparseable "nothing asked" file was never read.
        if (c.removed.empty()) {
            EXPECT_EQ(read_file(path), c.text);
            EXPECT_TRUE(removed->written.empty());
            continue;
        }
        EXPECT_EQ(removed->written, path);
        EXPECT_EQ(read_file(path), read_file(one_by_one));
        // Only the entry the predicate declined is left.
        EXPECT_EQ(keys(table(path, key, c.toml)), "keep;");
    }
}

// However many planners ask, side by side, a file is read once: they all
// get the first read, an error included, even after the file has changed.
TEST_F(AgentFiles, ReadsShareOneReadOfEachFile) {
    const fs::path json = file(R"({"mcpServers": {"a": {}}})");
    const fs::path broken = file("{", "broken.json");
    core::AgentFileReads reads;
    std::vector<core::AgentFileReads::Shared> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Even indices read the valid file and odd ones the broken file, all at the same time.
        threads.emplace_back([&, i] { got[i] = reads.read(i % 2 ? broken : json, false); });
    }
    for (auto& thread : threads) thread.join();
    // Both files are overwritten after the reads. Later reads must still give the first results,
    // so no file is read again.
    write_file(json, "{}");
    write_file(broken, "{}");
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Each later read compares equal to what its thread got, for the failed read as much as
        // for the good one.
        EXPECT_EQ(got[i], reads.read(i % 2 ? broken : json, false));
    }
    ASSERT_TRUE(got[0]->ok());
    EXPECT_EQ(keys((*got[0])->document), "mcpServers;");
    ASSERT_FALSE(got[1]->ok());
    // The error from the first read of the broken file is kept and handed out just as a success
    // would be.
    EXPECT_NE(got[1]->error().message.find("is not valid JSON"), std::string::npos);
    // The same path read as TOML is another read.
    EXPECT_NE(reads.read(json, true), got[0]);
}

TEST(SerialiseError, NamesThePath) {
    // The path comes after "cannot serialise " and before the given reason.
    EXPECT_EQ(core::serialise_error("/h/.claude.json", "invalid UTF-8 in a string"),
              "cannot serialise /h/.claude.json: invalid UTF-8 in a string");
}

}  // namespace
