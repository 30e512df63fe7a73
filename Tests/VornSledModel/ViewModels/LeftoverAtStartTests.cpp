#include "ModelTestSupport.h"

#include "SledLandingRecords.h"
#include "VornFileIO.h"
#include "VornTestSpawn.h"
#include "VornUniqueFd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* roleVariable = "VORN_MODEL_KILLED_WRITER";

// This binary started again as a run killed while it wrote a recorded file: the record stays.
const bool killedWriter = [] {
    const char* path = std::getenv(roleVariable);
    if (path == nullptr) {
        return false;
    }
    SledLandingRecord record{fs::path(path)};
    const VornUniqueFd file(::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!record.recorded() || !file || !vornWriteAll(file.get(), "half of the copy")) {
        std::_Exit(3);
    }
    record.identify(file.get());
    std::_Exit(0);
}();

}  // namespace

// The program's start removes what an earlier run, killed while it copied, recorded and left in a
// folder (here one the panes do not show), and nothing else there.
TEST_F(ModelTest, StartingRemovesWhatAKilledRunRecordedAndLeftAndNothingElse) {
    (void)killedWriter;
    const VornTestTempDir state;
    const VornScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const VornTestTempDir elsewhere;
    const fs::path left = elsewhere / ".vornsled-transfer-left.nolock.part";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t writer = vornSpawnWithEnvironment({self, "--gtest_filter=-*"}, {{roleVariable, left.string()}});
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const fs::path another = elsewhere / ".vornsled-transfer-another.nolock.part";
    std::ofstream(another) << "another program's";
    ASSERT_TRUE(fs::exists(left));

    auto model = makeModel();
    model.reset();  // waits for the work it started

    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(vornReadFile(another), "another program's");
}
