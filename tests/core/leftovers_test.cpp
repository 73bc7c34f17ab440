#include "core/leftovers.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/fsutil.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

using core::HiddenKind;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string hidden(const std::string& name) { return "." + name + ".mirthlode-" + std::to_string(::getpid()); }

// What the next run clears, as it reports it.
std::string cleared(const fs::path& state) {
    std::ostringstream out, err;
    core::Reporter reporter(out, err);
    core::clear_left_behind(state, reporter);
    return err.str();
}

// A run records what it is about to make and takes its record out when
// nothing of it is left; what is left (made and never removed) stays
// recorded, whatever bytes its name holds, for the next run to remove. A
// name where something else already stood is never the run's.
TEST(RunRecord, KeepsWhatIsLeftForTheNextRunOnly) {
    TempDir dir, state;
    const fs::path odd = dir / hidden("od\xFF\nd");
    const fs::path mine = dir / hidden("mine");
    const fs::path raced = dir / hidden("raced");
    write_file(mine, "the user's own");
    {
        core::RunRecord record(state.path());
        ASSERT_EQ(core::run_record(), &record);
        EXPECT_TRUE(core::write_atomic(dir / "a.json", "a"));
        core::record_hidden({{odd, HiddenKind::tree}, {mine, HiddenKind::temporary}, {raced, HiddenKind::tree}});
        fs::create_directories(odd / "sub");
        write_file(raced, "came meanwhile");
        core::hidden_not_ours(raced);
        EXPECT_EQ(core::left_behind(state.path()), std::vector<fs::path>{}) << "not while its run is at work";
    }
    EXPECT_EQ(core::run_record(), nullptr);
    EXPECT_EQ(core::left_behind(state.path()), std::vector<fs::path>{odd});
    EXPECT_EQ(cleared(state.path()), "warning: removed " + (dir / ".od\\xff\\nd.mirthlode-").string() +
                                         std::to_string(::getpid()) + ", left behind by an interrupted run\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.json", hidden("mine"), hidden("raced")}));
    EXPECT_EQ(read_file(mine), "the user's own");
    EXPECT_EQ(names_in(state.path()), std::set<std::string>{}) << "the record is taken out once cleared";

    // A run that made nothing it left takes its record out itself.
    {
        core::RunRecord record(state.path());
        EXPECT_TRUE(core::write_atomic(dir / "b.json", "b"));
        EXPECT_EQ(names_in(state.path()).size(), 1u);
    }
    EXPECT_EQ(names_in(state.path()), std::set<std::string>{});
}

// Without the lock there is no record: nothing is written down.
TEST(RunRecord, NothingIsRecordedWithoutOne) {
    TempDir dir;
    ASSERT_EQ(core::run_record(), nullptr);
    core::record_hidden(dir / hidden("x"), HiddenKind::tree);
    EXPECT_TRUE(core::write_atomic(dir / "a.json", "a"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.json"});
}

// The record of a process that still runs is another run's, at work now:
// neither named nor cleared.
TEST(ClearLeftBehind, LeavesWhatALivingProcessRecorded) {
    TempDir dir, state;
    const fs::path tree = dir / ".x.mirthlode-1";
    write_file(tree / "f", "x");
    const std::string entry = "t " + std::to_string(tree.native().size()) + " " + tree.native() + "\n";
    write_file(state / ("leftovers-" + std::to_string(::getppid())), entry);
    EXPECT_EQ(core::left_behind(state.path()), std::vector<fs::path>{});
    EXPECT_EQ(cleared(state.path()), "");
    EXPECT_TRUE(fs::exists(tree / "f"));
}

}  // namespace
