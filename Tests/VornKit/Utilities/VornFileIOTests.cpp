/*
 * Tests for atomic whole-file writing, size-capped reading, the single-descriptor owner and
 * read-back digests, each run against a fresh temporary folder. The write tests call
 * vornWriteFileAtomically, then read the file back, check its permission bits through stat, and
 * list the folder with namesIn, so a temporary file left behind shows up as an extra name. The
 * failure tests also check that a failed write throws a filesystem_error naming the requested
 * path. The read tests pass in a pre-set error code and a stat buffer and check how each is filled
 * for regular files, FIFOs, folders and files that grow.
 */
#include "VornFileIO.h"
#include "VornChecksum.h"
#include "VornTaskCancelled.h"
#include "VornTestSupport.h"
#include "VornUniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sorted so the result can be compared with a fixed vector whatever order the directory iterator
// yields; any leftover temporary from a writer appears as an extra name.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissionsOf(const fs::path& path) {
    struct stat info {};
    // EXPECT rather than ASSERT so the helper can still return a value; on failure info stays
    // zeroed and the result is 0.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
    // regular file with st_mode 0100600 compares equal to 0600.
    return info.st_mode & 07777;
}

}  // namespace

TEST(VornFileIO, WritesExactlyTheBytesWithTheGivenModeAndNoLeftovers) {
    VornTestTempDir dir;
    // A 077 umask would strip the group and other bits from 0644 and 0640, so those rows coming
    // back intact show the given mode is applied whatever the mask.
    const VornScopedUmask strict(077);  // the mode given wins over the mask
    // The length is given because the embedded NUL would otherwise end the string after one byte.
    const std::string binary("a\0b\r\n\xff", 6);
    const std::string large(300'000, 'x');
    struct Row {
        const char* name;
        std::string bytes;
        mode_t mode;
    } const rows[] = {
        {"secret.json", "{\"pin\":\"1234\"}", 0600},
        {"shared.json", binary, 0644},
        {"empty", "", 0640},
        {"large", large, 0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir / row.name;
        vornWriteFileAtomically(file, row.bytes, row.mode);
        EXPECT_EQ(vornReadFile(file), row.bytes);
        EXPECT_EQ(permissionsOf(file), row.mode);
    }
    // Exactly the four targets remain, so no temporary outlived its write.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "large", "secret.json", "shared.json"}));
}

TEST(VornFileIO, ReplacesByRenameSoTheOldFileIsNeverRewritten) {
    VornTestTempDir dir;
    const fs::path file = dir.write("settings.json", "old content, longer than the new");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // A second name for the old file: a writer that truncated and rewrote in place would change it.
    const fs::path oldName = dir / "settings.before";
    // The hard link shares the old inode, so it keeps showing the old bytes only if the new
    // content went into a different file.
    fs::create_hard_link(file, oldName);

    vornWriteFileAtomically(file, "new", 0600);

    EXPECT_EQ(vornReadFile(file), "new");
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(vornReadFile(oldName), "old content, longer than the new");
    // Only the target and its second name remain, with no temporary beside them.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"settings.before", "settings.json"}));
}

TEST(VornFileIO, FailuresThrowNamingTheFileAndLeaveEverythingAsItWas) {
    VornTestTempDir dir;
    dir.write("folder/inside", "kept");
    dir.write("plain", "a file where a folder belongs");
    struct Row {
        const char* name;
        fs::path target;
    } const rows[] = {
        {"a folder stands at the path", dir / "folder"},
        {"the parent folder is missing", dir / "missing/file.json"},
        {"the parent is a file", dir / "plain/file.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // Each row must throw; reaching the next line means the write wrongly succeeded.
            vornWriteFileAtomically(row.target, "lost?", 0600);
            ADD_FAILURE() << "no error";
        } catch (const fs::filesystem_error& error) {
            // The error names the path asked for, not any temporary the writer used.
            EXPECT_EQ(error.path1(), row.target);
            EXPECT_NE(error.code().value(), 0);
        }
        // After every failure the folder holds just what it held before: no temporary, no partial
        // file, the nested file untouched.
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "plain"}));
        EXPECT_EQ(namesIn(dir / "folder"), std::vector<std::string>{"inside"});
        EXPECT_EQ(vornReadFile(dir / "plain"), "a file where a folder belongs");
    }
}

TEST(VornFileIO, AWriteThatFailsHalfWayKeepsTheOldFileAndRemovesTheTemporary) {
    VornTestTempDir dir;
    const fs::path file = dir.write("profiles.json", "the old profiles");
    bool threw = false;
    int code = 0;
    {
        // The kernel refuses the write part way through, as a full disk would.
        const VornScopedFileSizeLimit limit(4096);
        try {
            vornWriteFileAtomically(file, std::string(64 * 1024, 'n'), 0600);
        } catch (const fs::filesystem_error& error) {
            threw = true;
            code = error.code().value();
        }
    }

    EXPECT_TRUE(threw);
    // EFBIG is the error for exceeding the file size limit, carried through unchanged in the
    // exception's code.
    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(vornReadFile(file), "the old profiles");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"profiles.json"});
}

TEST(VornUniqueFd, OwnsOneDescriptorAndReportsWriteFailures) {
    VornTestTempDir dir;
    const fs::path path = dir.write("data", "");
    int raw = -1;
    {
        // Opened with O_CLOEXEC so the flag check below has something to find on the descriptor
        // that was moved.
        VornUniqueFd first(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        raw = first.get();
        // Moving hands over the same descriptor number and leaves the source empty, so only one
        // owner will close it.
        VornUniqueFd second(std::move(first));
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from descriptor is empty
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(vornWriteAll(second.get(), "written"));
        EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    }
    // With its owner gone the number no longer refers to an open descriptor, so fcntl fails with
    // EBADF.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed when its owner went out of scope
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(vornReadFile(path), "written");

    // Every write to /dev/full fails with ENOSPC, so vornWriteAll must return false and leave that
    // errno.
    VornUniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    EXPECT_FALSE(vornWriteAll(full.get(), "no room"));
    EXPECT_EQ(errno, ENOSPC);
    // An explicit close returns 0 and empties the owner; a second close on the empty owner also
    // returns 0.
    EXPECT_EQ(full.close(), 0);
    EXPECT_FALSE(full);
    EXPECT_EQ(full.close(), 0);  // closing an empty owner is harmless
}

TEST(VornFileIO, CappedReadGivesWholeRegularFilesAndSaysWhyOtherwise) {
    VornTestTempDir dir;
    const fs::path exact = dir.write("exact", std::string(100, 'e'));
    const fs::path over = dir.write("over", std::string(101, 'o'));
    const fs::path fifo = dir / "fifo";
    // Only a non-blocking open or a check before opening keeps this row from waiting forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody writes: a blocking open would hang
    fs::create_directories(dir / "folder");
    struct Row {
        const char* name;
        fs::path path;
        std::error_code expected;
    } const rows[] = {
        {"exactly the limit", exact, {}},
        {"one byte over", over, std::make_error_code(std::errc::file_too_large)},
        {"missing", dir / "missing", std::make_error_code(std::errc::no_such_file_or_directory)},
        {"FIFO", fifo, std::make_error_code(std::errc::invalid_argument)},
        {"folder", dir / "folder", std::make_error_code(std::errc::invalid_argument)},
        // Reports a size of 0, then delivers more than the limit: caught while reading.
        {"grows while read", "/proc/self/status", std::make_error_code(std::errc::file_too_large)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Pre-set to a failure so a success that left the code untouched would be caught.
        std::error_code error = std::make_error_code(std::errc::io_error);  // cleared on success
        struct stat info {};
        const std::optional<std::string> bytes = vornReadFileCapped(row.path, 100, error, &info);
        EXPECT_EQ(error, row.expected);
        // An empty error_code converts to false, so a value is expected exactly where no error is.
        EXPECT_EQ(bytes.has_value(), !row.expected);
        if (bytes) {
            EXPECT_EQ(*bytes, vornReadFile(row.path));
        }
        // Every row but the missing file fills info from the file that was opened, including the
        // FIFO and the folder that are then refused.
        if (row.path != dir / "missing") {
            EXPECT_NE(info.st_ino, 0u);  // the status of the opened file
        }
    }
}

// Reading a file back for the count written, whatever size it shows: the digest only where it
// holds exactly that many bytes; else how many came before it ended, or one past the count where
// it holds more.
TEST(VornFileIO, ReadBackGivesTheDigestOnlyOfExactlyTheBytesWritten) {
    const VornTestTempDir dir;
    // Three million bytes generated from seed 7; the same generator gives the digest its expected
    // input.
    const std::string bytes = vornTestBytes(3'000'000, 7);
    const fs::path file = dir.write("copy.bin", bytes);
    const VornUniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    const struct {
        std::int64_t written;
        std::int64_t read;
        bool whole;
    } cases[] = {{3'000'000, 3'000'000, true}, {3'000'001, 3'000'000, false}, {2'999'999, 3'000'000, false},
                 {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // For written 2,999,999 the file holds more, so reading stops one past at 3,000,000; for
        // written 0 it stops at 1; for 3,000,001 the file ends first at 3,000,000.
        const VornReadBack read = vornReadBack(opened.get(), c.written);
        EXPECT_EQ(read.bytesRead, c.read);
        EXPECT_EQ(read.whole(c.written), c.whole);
        EXPECT_EQ(read.sha256, c.whole ? std::optional<std::string>(VornSHA256::hexDigest(bytes)) : std::nullopt);
    }
    std::stop_source stopped;
    // Stop is requested before the call, so the read must give up with VornTaskCancelled rather
    // than return a partial result.
    stopped.request_stop();
    EXPECT_THROW(vornReadBack(opened.get(), 3'000'000, stopped.get_token()), VornTaskCancelled);
}
