#include "SledLandingRecords.h"

#include "VornFileIO.h"
#include "VornTestSpawn.h"
#include "VornTestSupport.h"
#include "VornUniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* roleVariable = "VORN_LANDING_RECORD_ROLE";
constexpr const char* pathVariable = "VORN_LANDING_RECORD_PATH";

// This binary started again as a writer that records a file, makes it and ends without clearing
// the record, as a writer killed then would: "made" once it said which file it made, "unsaid"
// before.
const bool helperRole = [] {
    const char* role = std::getenv(roleVariable);
    if (role == nullptr) {
        return false;
    }
    const fs::path path = std::getenv(pathVariable);
    SledLandingRecord record(path);
    const VornUniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!record.recorded() || !file || !vornWriteAll(file.get(), "half of the file")) {
        std::_Exit(3);
    }
    if (std::string(role) == "made") {
        record.identify(file.get());
    }
    std::_Exit(0);  // no destructor runs: the record stays
}();

// Runs a writer in `role` for `path` and waits for it to end.
void writeAndEnd(const std::string& role, const fs::path& path) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t writer =
        vornSpawnWithEnvironment({self, "--gtest_filter=-*"}, {{roleVariable, role}, {pathVariable, path.string()}});
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::vector<fs::path> records() {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator entry(sledLandingRecordsFolder(), error), end; !error && entry != end;
         entry.increment(error)) {
        found.push_back(entry->path());
    }
    return found;
}

}  // namespace

// What an ended writer recorded goes only while it is the very file made; a record whose file is
// gone or is another file goes alone; a record that never said which file was made removes
// nothing; a live writer's record and file stay; a sweep of one folder leaves other folders'
// records; a record that is no record goes with nothing else touched.
TEST(SledLandingRecords, AnEndedWritersFileGoesOnlyWhileItIsTheFileItMade) {
    (void)helperRole;
    const VornTestTempDir state;
    const VornScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const VornTestTempDir here;
    fs::create_directories(here / "a");
    fs::create_directories(here / "b");

    struct Case {
        const char* label;
        const char* role;
        const char* then;  // what happens to the file after its writer ended
        bool removed;
    } const cases[] = {
        {"the file made", "made", "nothing", true},
        {"another file now at its name", "made", "replaced", false},
        {"its file gone", "made", "removed", false},
        {"a writer that never said which file it made", "unsaid", "nothing", false},
    };
    std::vector<fs::path> paths;
    int index = 0;
    for (const Case& c : cases) {
        const fs::path path = here / "a" / (".vornsled-case-" + std::to_string(index++) + ".nolock.part");
        paths.push_back(path);
        ASSERT_NO_FATAL_FAILURE(writeAndEnd(c.role, path));
        if (std::string(c.then) == "replaced") {
            fs::remove(path);
            std::ofstream(path) << "another program's";
        } else if (std::string(c.then) == "removed") {
            fs::remove(path);
        }
    }
    ASSERT_EQ(records().size(), std::size(cases));
    // Another folder's leftover, and a live writer's file in this one.
    const fs::path elsewhere = here / "b" / ".vornsled-elsewhere.nolock.part";
    ASSERT_NO_FATAL_FAILURE(writeAndEnd("made", elsewhere));
    const fs::path live = here / "a" / ".vornsled-live.nolock.part";
    SledLandingRecord liveRecord(live);
    {
        const VornUniqueFd file(::open(live.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        liveRecord.identify(file.get());
    }
    // What no record of this program names, though it sits among the records.
    const fs::path bystander = here / "a" / "bystander.txt";
    std::ofstream(bystander) << "kept";
    std::ofstream(sledLandingRecordsFolder() / "0123456789abcdef-garbage.record") << "path=" << bystander.string();

    sledRemoveRecordedLeftovers(here / "a");
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        const Case& c = cases[at];
        const bool there = fs::exists(paths[at]);
        if (std::string(c.then) == "removed") {
            EXPECT_FALSE(there) << c.label;
        } else {
            EXPECT_EQ(there, !c.removed) << c.label;
        }
    }
    EXPECT_EQ(vornReadFile(paths[1]), "another program's");
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(bystander));
    // Left: the live writer's record, the other folder's and the malformed one (not of this folder).
    EXPECT_EQ(records().size(), 3U);

    sledRemoveRecordedLeftovers();
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(bystander));
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(records().front(), liveRecord.recordFile());

    liveRecord.clear();
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(fs::exists(live));
}

// The records folder removed while the program runs (a user clearing the state folder): the next
// record makes it again, readable by this user alone, and says which file it names.
TEST(SledLandingRecords, ARecordIsKeptWhenItsFolderWasRemovedMeanwhile) {
    const VornTestTempDir state;
    const VornScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const VornTestTempDir here;
    {
        SledLandingRecord first(here / ".vornsled-first.nolock.part");
        ASSERT_TRUE(first.recorded());
    }
    fs::remove_all(sledLandingRecordsFolder());
    const fs::path path = here / ".vornsled-second.nolock.part";
    SledLandingRecord second(path);
    ASSERT_TRUE(second.recorded());
    const VornUniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    second.identify(file.get(), true);
    EXPECT_EQ(records(), std::vector<fs::path>{second.recordFile()});
    EXPECT_EQ(fs::status(sledLandingRecordsFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(vornReadFile(second.recordFile()).find("\nino="), std::string::npos);
}
