/*
 * Tests lexical path normalization, reading link text relative to a link's directory, and
 * core::write_atomic. The small helpers below list a directory, read the umask and build the
 * hidden temporary name that the write tests expect for this process. The write tests check many
 * cases. Missing parents are created. Modes are kept on replace. Links and dangling link chains
 * are written through. An expect_absent hint changes no outcome. Every failure leaves the old
 * content and no temporary. Leftovers recorded by dead runs are cleared.
 */
#include "core/fsutil.h"

#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/leftovers.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

using core::normalize_path;
using core::resolve_link_target;
using core::write_atomic;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Returns names as a set, so comparisons ignore order and also catch hidden entries such as
// leftover temporaries.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The umask can only be read by setting it, so it is set to 022 and the old mask is put back at
// once; with a mask of 022 a new 0666 file gets 0644.
unsigned current_umask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// For "file.json" in process 1234 this gives ".file.json.mirthlode-1234", the temporary beside the
// file that the tests expect to be gone afterwards.
std::string temp_name_of(const std::string& name) {
    return "." + name + ".mirthlode-" + std::to_string(::getpid());
}

// ".." above the root is dropped ("/a/../.." gives "/"), while ".." above a relative start is kept
// ("a/b/../../../c" gives "../c"). Anything that reduces to nothing, including ".", gives the
// empty path.
TEST(NormalizePath, IsLexical) {
    EXPECT_EQ(normalize_path("a/./b/../c"), fs::path("a/c"));
    EXPECT_EQ(normalize_path("../../x"), fs::path("../../x"));
    EXPECT_EQ(normalize_path("a/../.."), fs::path(".."));
    EXPECT_EQ(normalize_path("a/b/../../../c"), fs::path("../c"));
    EXPECT_EQ(normalize_path("/a/../.."), fs::path("/"));
    EXPECT_EQ(normalize_path("/../x/./y"), fs::path("/x/y"));
    EXPECT_EQ(normalize_path("//a//b/"), fs::path("/a/b"));
    EXPECT_EQ(normalize_path(""), fs::path());
    EXPECT_EQ(normalize_path("."), fs::path());
    EXPECT_EQ(normalize_path("a/.."), fs::path());
}

// The text form gives, byte for byte, what walking the components gives, for
// every path of up to five parts drawn from names, ".", "..", and empty
// parts (repeated and trailing separators), absolute or not.
TEST(NormalizeText, SameTextAsTheComponentWalk) {
    // Reference walk: ".." pops the last name unless it is itself ".."; with nothing to pop it is
    // kept only for relative paths. Empty parts and "." are skipped.
    const auto by_components = [](const fs::path& path) {
        const bool anchored = path.has_root_directory();
        std::vector<std::string> parts;
        for (const fs::path& part : path.relative_path()) {
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!parts.empty() && parts.back() != "..") {
                    parts.pop_back();
                } else if (!anchored) {
                    parts.push_back("..");
                }
                continue;
            }
            parts.push_back(part.string());
        }
        std::string out = anchored ? "/" : "";
        for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "/") + parts[i];
        return out;
    };
    // Five pieces over lengths one to five give 5+25+125+625+3125 paths plus the empty one, 3906
    // in all, each tried in three forms.
    const std::vector<std::string> pieces = {"a", "bc", ".", "..", ""};
    std::vector<std::string> paths = {""};
    std::vector<std::string> shorter = {""};
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> longer;
        for (const std::string& path : shorter) {
            for (const std::string& piece : pieces) longer.push_back(length == 1 ? piece : path + "/" + piece);
        }
        paths.insert(paths.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    for (const std::string& path : paths) {
        // The third form adds a doubled leading separator and a trailing one, which must give the
        // same result as the single-slash absolute form.
        for (const std::string& whole : {path, "/" + path, "//" + path + "/"}) {
            EXPECT_EQ(core::normalize_text(whole), by_components(whole)) << whole;
            EXPECT_EQ(normalize_path(whole).native(), by_components(whole)) << whole;
        }
    }
    // The text is read from the given directory and then normalized. An absolute text ignores the
    // directory, and an empty directory leaves a relative text relative.
    EXPECT_EQ(core::resolve_link_text("/h/.claude/skills", "../../.agents/skills/x"), "/h/.agents/skills/x");
    EXPECT_EQ(core::resolve_link_text("/h/.claude/skills", "//a/./b/../c/"), "/a/c");
    EXPECT_EQ(core::resolve_link_text("", "../y"), "../y");
    EXPECT_EQ(core::resolve_link_text("/", "x/.."), "/");
}

// The first argument is the link itself, so its parent "/h/.claude/skills" is the base; "../../"
// then climbs to "/h".
TEST(ResolveLinkTarget, ReadsTheTextFromTheLinksDirectory) {
    EXPECT_EQ(resolve_link_target("/h/.claude/skills/x", "../../.agents/skills/x"),
              fs::path("/h/.agents/skills/x"));
    EXPECT_EQ(resolve_link_target("/h/.claude/skills/x", "/a/./b/../c"), fs::path("/a/c"));
    EXPECT_EQ(resolve_link_target("x", "../y"), fs::path("../y"));
}

TEST(WriteAtomic, CreatesMissingDirectoriesAndANewFileWithTheUsualMode) {
    TempDir dir;
    fs::path path = dir / "a/b/c.json";
    auto written = write_atomic(path, "{}");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, path);
    EXPECT_EQ(read_file(path), "{}");
    // A new file gets 0666 minus the umask, so it is not made private.
    EXPECT_EQ(mode_of(path), 0666u & ~current_umask());
    EXPECT_EQ(names_in(dir / "a/b"), std::set<std::string>{"c.json"});
}

TEST(WriteAtomic, ReplacingKeepsThePermissionBits) {
    TempDir dir;
    // 0400 shows that a file its owner cannot write is still replaced, and stays 0400.
    for (unsigned mode : {0600u, 0640u, 0755u, 0400u}) {
        fs::path path = dir / ("f" + std::to_string(mode));
        write_file(path, "old secret");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(write_atomic(path, "new secret"));
        EXPECT_EQ(read_file(path), "new secret");
        EXPECT_EQ(mode_of(path), mode);
    }
}

TEST(WriteAtomic, WritesThroughALinkAndKeepsTheLink) {
    TempDir dir;
    fs::path target = dir / "elsewhere/settings.json";
    write_file(target, "old");
    fs::create_directories(dir / "home/.claude");
    fs::path link = dir / "home/.claude/settings.json";
    fs::create_symlink(target, link);

    auto written = write_atomic(link, "new");
    ASSERT_TRUE(written);
    // The result names the file actually written, the canonical target, not the link.
    EXPECT_EQ(*written, fs::canonical(target));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(read_file(target), "new");
    // No temporary remains beside the target either.
    EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{"settings.json"});
}

TEST(WriteAtomic, ADanglingRelativeLinkCreatesItsTargetWithParents) {
    TempDir dir;
    fs::create_directories(dir / "home");
    fs::path link = dir / "home/config.toml";
    fs::create_symlink("../store/deep/config.toml", link);

    auto written = write_atomic(link, "x = 1\n");
    ASSERT_TRUE(written);
    // The relative text is read from "home", so "../store/deep" lands under dir, and both missing
    // parents are created.
    EXPECT_EQ(*written, dir / "store/deep/config.toml");
    EXPECT_EQ(read_file(dir / "store/deep/config.toml"), "x = 1\n");
    EXPECT_TRUE(fs::is_symlink(link));
}

// Through a dangling link to another link the file the last one names is
// written, and no link on the way becomes a file; links in a circle name none.
TEST(WriteAtomic, ADanglingChainOfLinksKeepsEveryLink) {
    TempDir dir;
    fs::path link = dir / "home/settings.json";
    fs::create_directories(dir / "home");
    fs::create_symlink("s1.json", link);
    fs::create_symlink("../store/s2.json", dir / "home/s1.json");

    auto written = write_atomic(link, "new");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "store/s2.json");
    EXPECT_EQ(read_file(dir / "store/s2.json"), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dir / "home/s1.json"));

    // Two links naming each other reach no file: the write fails and both stay links.
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_FALSE(write_atomic(dir / "a", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
}

// A caller that found nothing at the path may say so; whatever came there
// since is written as it would have been without the hint.
TEST(WriteAtomic, ExpectedAbsentButThereIsWrittenAsWithoutTheHint) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> put;  // what came meanwhile
        fs::path written;                              // relative to the case's directory
        unsigned mode;
    };
    // The options ask for 0600 on new files, still masked by the umask.
    const unsigned fresh = 0600u & ~current_umask();
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, "file.json", fresh},
        {"nothing, nor a parent", [](const fs::path&) {}, "file.json", fresh},
        {"a file", [](const fs::path& dir) { write_file(dir / "file.json", "old"); ::chmod((dir / "file.json").c_str(), 0644); },
         "file.json", 0644},
        {"a link", [](const fs::path& dir) {
             write_file(dir / "elsewhere/real.json", "old");
             ::chmod((dir / "elsewhere/real.json").c_str(), 0640);
             fs::create_symlink("elsewhere/real.json", dir / "file.json");
         }, "elsewhere/real.json", 0640},
        {"a dangling link", [](const fs::path& dir) { fs::create_symlink("deep/new.json", dir / "file.json"); },
         "deep/new.json", fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // This case puts the path under a "sub" directory that does not exist, so the hint must
        // coexist with creating a parent.
        const fs::path dir = c.name == "nothing, nor a parent" ? root / "sub" : root.path();
        c.put(dir);
        // expect_absent tells write_atomic nothing was there; each case then puts something there
        // before the call.
        const core::WriteOptions options{.new_file_mode = 0600, .expect_absent = true};
        auto written = write_atomic(dir / "file.json", "new", options);
        ASSERT_TRUE(written);
        EXPECT_EQ(fs::canonical(*written), fs::canonical(dir / c.written));
        EXPECT_EQ(read_file(dir / c.written), "new");
        EXPECT_EQ(mode_of(dir / c.written), c.mode);
        // file.json stays a link exactly in the cases where the written file lies elsewhere.
        EXPECT_EQ(fs::is_symlink(dir / "file.json"), c.written != "file.json");
        EXPECT_FALSE(fs::exists(dir / temp_name_of("file.json")));
    }

    // A directory that came there is refused and left as it was.
    TempDir dir;
    // Writing "file.json/inside" makes file.json a directory holding one file.
    write_file(dir / "file.json/inside", "kept");
    // The directory is refused even with the hint, and its content is untouched.
    ASSERT_FALSE(write_atomic(dir / "file.json", "new", {.expect_absent = true}));
    EXPECT_EQ(read_file(dir / "file.json/inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"file.json"});
}

// Every failure leaves the old content and no temporary file.
class WriteAtomicFailure : public ::testing::Test {
protected:
    // Every failure test starts with "old" at dir/file.json, which ExpectUntouched later checks.
    void SetUp() override { write_file(path, "old"); }
    void ExpectUntouched() {
        EXPECT_EQ(read_file(path), "old");
        EXPECT_FALSE(fs::exists(dir / temp_name_of("file.json")));
    }
    TempDir dir;
    fs::path path = dir / "file.json";
};

TEST_F(WriteAtomicFailure, DestinationIsADirectory) {
    fs::path target = dir / "sub";
    fs::create_directory(target);
    write_file(target / "inside", "kept");
    auto written = write_atomic(target, "new");
    ASSERT_FALSE(written);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_file(target / "inside"), "kept");
    // Only the original two entries remain, so no temporary was left beside the directory.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file.json", "sub"}));
}

TEST(WriteAtomic, RemovesTheTemporariesKilledRunsLeftBesideItsFileOnly) {
    TempDir dir;
    write_file(dir / "file.json", "old");
    // Those a process that is gone recorded, one with this run's own id
    // among them: they are cleared as a changing run clears them once it
    // holds the lock.
    const std::vector<std::string> leftovers = {temp_name_of("file.json"), ".file.json.mirthlode-999999999",
                                                ".file.json.mirthlode-99999999999999999999999",
                                                ".odd\xEF\xBF\xBD.json.mirthlode-999999998"};
    TempDir state;
    std::vector<std::pair<char, fs::path>> recorded;
    // Each leftover is recorded with the kind 'f' under the state directory, in a record that
    // belongs to a process that is no longer running.
    for (const auto& name : leftovers) recorded.emplace_back('f', dir / name);
    testing_support::write_dead_run_record(state.path(), recorded);
    // A living process (the one that started this test) may be writing its own.
    const std::string living = ".file.json.mirthlode-" + std::to_string(::getppid());
    const std::set<std::string> kept = {".file.json.mirthlode-", ".file.json.mirthlode-12x", living,
                                        ".other.json.mirthlode-5", "file.json.mirthlode-5", ".file.json.mirthlode-9"};
    for (const auto& name : leftovers) write_file(dir / name, "secret copy");
    for (const auto& name : kept) write_file(dir / name, "someone's");
    // This name becomes a directory instead of a file before clearing.
    fs::remove(dir / ".file.json.mirthlode-9");
    fs::create_directory(dir / ".file.json.mirthlode-9");  // not a file: never ours

    std::ostringstream out, err;
    core::Reporter reporter(out, err);
    core::clear_left_behind(state.path(), reporter);
    ASSERT_TRUE(write_atomic(dir / "file.json", "new"));
    // A name that is not text names its temporary with a replacement character.
    ASSERT_TRUE(write_atomic(dir / "odd\xFF.json", "new"));
    std::set<std::string> expected = kept;
    expected.insert({"file.json", "odd\xFF.json"});
    // Exactly the kept names plus the two written files remain. So only the recorded names
    // vanished, and write_atomic removed nothing else beside its file.
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(dir / "file.json"), "new");
}

TEST_F(WriteAtomicFailure, ParentCannotBeCreated) {
    // path is a regular file, so it cannot serve as the parent directory of child.json.
    auto written = write_atomic(path / "child.json", "new");
    ASSERT_FALSE(written);
    ExpectUntouched();
}

TEST_F(WriteAtomicFailure, WriteFailsPartWay) {
    // A file size limit makes the write itself fail, whoever runs the test.
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write return EFBIG
    // (file_too_large) instead of killing the test process.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // A 16-byte soft limit against a 4096-byte write fails part way. The limit and handler are
    // restored before any assertion can end the test.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_atomic(path, std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_too_large);
    ExpectUntouched();
}

// Permission bits do not stop root, so as root the attempt is made by a child
// that has given up its privileges first.
TEST_F(WriteAtomicFailure, ReadOnlyDirectory) {
    // Without write permission on the directory, no temporary can be created beside the file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        // The child reports through its exit status: 2 if it cannot drop privileges, 0 if the
        // write failed with permission_denied, otherwise 1. _exit skips the test framework's exit
        // handlers in the forked copy.
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            auto written = write_atomic(path, "new");
            ::_exit(!written && written.error() == std::errc::permission_denied ? 0 : 1);
        }
        // The directory is made writable again before asserting, so the checks below and the
        // cleanup of dir can still run.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        auto written = write_atomic(path, "new");
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), std::errc::permission_denied);
    }
    EXPECT_EQ(read_file(path), "old");
    // The failed attempt left no temporary in the read-only directory.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file.json"}));
}

}  // namespace
