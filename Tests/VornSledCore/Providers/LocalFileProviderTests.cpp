/*
 * Exercises LocalFileProvider against real folders: how listDirectory orders, filters and fails;
 * how downloadFile and uploadFile land copies through a hidden '.vornsled-' temporary renamed into
 * place; and how renameItem, deleteItem and createDirectory treat taken names, other file systems
 * and missing items. Each test builds its own tree in a VornTestTempDir, and some also need a
 * small tmpfs or a FUSE view. Three helpers in the anonymous namespace turn a listing into its
 * names, find leftover temporaries in one folder, and turn a thrown SledError into its description
 * so messages compare as plain strings.
 */
#include "LocalFileProvider.h"

#include "RecursiveDirectoryWalker.h"
#include "SledError.h"
#include "SledListingError.h"
#include "VornChecksum.h"
#include "VornTestFuseView.h"
#include "VornTestSupport.h"
#include "VornTestTmpfs.h"
#include "VornXDG.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps the provider's order, so comparing against a literal vector checks order as well as
// membership.
std::vector<std::string> names(const std::vector<SledFileEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        result.push_back(entry.name);
    }
    return result;
}

// Names of the hidden copies the provider writes before renaming them into place.
std::vector<std::string> leftoverPartFiles(const fs::path& folder) {
    std::vector<std::string> found;
    // directory_iterator does not descend, so only this one folder is searched; subfolders such as
    // "sub" are checked with their own calls.
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".vornsled-")) {
            found.push_back(name);
        }
    }
    return found;
}

// Returns the description of a SledError the operation throws. Any other exception reaches the
// test unchanged, and a normal return yields a marker string, so an expected message fails to
// match with a readable value instead of passing silently.
template <typename Operation>
std::string sledErrorText(Operation&& operation) {
    try {
        operation();
    } catch (const SledError& error) {
        return error.description();
    }
    return "(no SledError)";
}

}  // namespace

TEST(LocalFileProvider, ListsFoldersFirstThenNamesInLocalizedOrderSkippingHidden) {
    VornTestTempDir dir;
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "A");
    dir.write("a10.txt", "0123456789");
    dir.write("a2.txt", "xy");
    dir.write(".hidden", "secret");
    fs::create_directories(dir / ".git");
    dir.write("A/inside.txt", std::string(5000, 'z'));

    const auto entries = LocalFileProvider().listDirectory(dir.path().string(), {});
    // Folders A and b come before every file, with case set aside between them. a2.txt precedes
    // a10.txt, so digit runs compare as numbers (2 below 10); compared character by character, '1'
    // would put a10 first. The dot names .hidden and .git are dropped.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"A", "b", "a2.txt", "a10.txt"}));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].sizeBytes, 0) << "a folder lists with size 0, whatever the file system says";
    EXPECT_EQ(entries[0].path, (dir / "A").string());
    EXPECT_FALSE(entries[2].isDirectory);
    EXPECT_EQ(entries[2].sizeBytes, 2);
    EXPECT_EQ(entries[3].path, (dir / "a10.txt").string());
    EXPECT_TRUE(entries[3].modifiedAt.has_value());
    // A local entry carries a modification time but neither permissions nor an entity tag.
    EXPECT_FALSE(entries[3].permissions.has_value());
    EXPECT_FALSE(entries[3].eTag.has_value());
}

TEST(LocalFileProvider, EmptyAndHiddenOnlyFoldersListEmpty) {
    VornTestTempDir dir;
    fs::create_directories(dir / "empty");
    dir.write("hidden-only/.a", "1");
    dir.write("hidden-only/.b/c", "2");
    const LocalFileProvider provider;
    EXPECT_TRUE(provider.listDirectory((dir / "empty").string(), {}).empty());
    // A folder holding only dot names lists as empty, hidden subfolder included, just as a truly
    // empty folder does.
    EXPECT_TRUE(provider.listDirectory((dir / "hidden-only").string(), {}).empty());
}

TEST(LocalFileProvider, ALinkToAFolderListsAsAFileAndIsNotFollowed) {
    VornTestTempDir dir;
    dir.write("target/deep.txt", "deep");
    fs::create_directories(dir / "list");
    fs::create_directory_symlink(dir / "target", dir / "list" / "link");
    dir.write("list/plain.txt", "p");
    const auto entries = LocalFileProvider().listDirectory((dir / "list").string(), {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "link");
    // The link to a folder is reported as a non-directory marked as a link, so nothing that walks
    // by isDirectory descends into target; plain.txt sorts after it as a file.
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_TRUE(entries[0].isSymbolicLink);
    EXPECT_FALSE(entries[1].isSymbolicLink);
}

// A folder that can be read but not entered names its children and nothing more. Guessing them to
// be empty files once let a mirror delete the other side's real files; the listing, and so any
// walk through the folder, fails instead. Runs in its own process: as root the permission bits
// hold nothing back, so the process first becomes an unprivileged user.
TEST(LocalFileProvider, AFolderThatCanBeReadButNotEnteredFailsItsListingAndTheWalk) {
    // In threadsafe style the child is a fresh run of the test binary executing only this test,
    // and only that child gives up root below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const VornTestTempDir dir("VORN_TEST_UNENTERABLE_DIR");
    dir.write("tree/ok.txt", "ok");
    dir.write("tree/locked/a.txt", "aaaa");
    // The temp dir and tree stay readable and enterable by others so the unprivileged child can
    // reach locked at all.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "tree", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Read without execute: the child can read the names inside locked but cannot stat them, so
    // the kind of a.txt cannot be learned.
    fs::permissions(dir / "tree" / "locked", fs::perms::owner_read | fs::perms::others_read);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                std::exit(10);
            }
            int failures = 0;
            try {
                (void)LocalFileProvider().listDirectory((dir / "tree" / "locked").string(), {});
                ++failures;
            } catch (const SledListingError& error) {
                // The listing must fail on the first child it cannot inspect, name it, and hand
                // back no partial entries; each mismatch adds one to the exit code.
                failures += error.kind() != SledListingError::Kind::unreadableEntry || error.name() != "a.txt" ||
                            !error.entriesRead().empty();
                // This line feeds the regular expression after the block, which also requires
                // "failures=0".
                std::fprintf(stderr, "%s\n", error.what());
            }
            try {
                (void)RecursiveDirectoryWalker::collectFiles((dir / "tree").string(), LocalFileProvider(), {}, 12, {});
                ++failures;
            } catch (const SledListingError& error) {
                failures += error.kind() != SledListingError::Kind::unreadableEntry;
            }
            std::fprintf(stderr, "failures=%d\n", failures);
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "Cannot read what 'a.txt' is in .*locked\nfailures=0");
    // Runs in the parent, which kept its identity, and restores the owner's execute bit so the
    // tree can be removed afterwards.
    fs::permissions(dir / "tree" / "locked", fs::perms::owner_all);
}

TEST(LocalFileProvider, ListingSomethingThatIsNotAReadableFolderFailsWithThePlatformError) {
    VornTestTempDir dir;
    const auto file = dir.write("plain.txt", "x");
    const LocalFileProvider provider;
    // A plain file and a path that does not exist both throw the standard filesystem_error from
    // listDirectory.
    for (const fs::path& path : {file, dir / "missing"}) {
        EXPECT_THROW(provider.listDirectory(path.string(), {}), fs::filesystem_error) << path;
    }
}

// A walk lists each folder after its parent: one removed meanwhile is named as no longer there,
// which the walk reports and passes over; anything of its name in its place is a failure, as is a
// missing folder to a pane, which shows the system's words.
TEST(LocalFileProvider, AFolderNoLongerThereIsVanishedToAWalkAndAnythingInItsPlaceIsNot) {
    VornTestTempDir dir;
    dir.write("file", "x");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const LocalFileProvider provider;
    const struct {
        const char* name;
        bool vanished;
    } cases[] = {{"missing", true}, {"missing/below", true}, {"file", false}, {"dangling", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        try {
            (void)provider.listDirectoryWithSkipped(path, {});
            ADD_FAILURE() << "listed";
        } catch (const SledListingError& error) {
            EXPECT_TRUE(c.vanished) << error.what();
            EXPECT_EQ(error.kind(), SledListingError::Kind::vanished);
            EXPECT_EQ(error.folderPath(), path);
        } catch (const fs::filesystem_error& error) {
            EXPECT_FALSE(c.vanished) << error.what();
        }
        // listDirectory, used by a pane, throws filesystem_error for all four cases, vanished ones
        // included.
        EXPECT_THROW((void)provider.listDirectory(path, {}), fs::filesystem_error);
    }
}

TEST(LocalFileProvider, HostileNamesListAndCopyByteForByte) {
    VornTestTempDir dir;
    // Spaces, quotes, a backslash, a newline, bytes 0xff 0xfe that are not valid UTF-8, and 251
    // 'L's plus ".txt", which is 255 bytes, the usual per-name limit on Linux file systems.
    const std::vector<std::string> hostile = {
        "with space.txt", "quote\"d 'name'.txt", "back\\slash.txt", "new\nline.txt",
        std::string("bad\xff\xfe utf8.txt"), std::string(255 - 4, 'L') + ".txt",
    };
    const LocalFileProvider provider;
    for (const auto& name : hostile) {
        dir.write(fs::path("src") / name, "content of " + name);
        const fs::path copy = dir / "copy" / name;
        // Each copy creates the copy folder on the first call; result.bytes must equal the content
        // length exactly.
        const auto result = provider.downloadFile((dir / "src" / name).string(), copy, {}, {});
        EXPECT_EQ(vornReadFile(copy), "content of " + name);
        EXPECT_EQ(result.bytes, static_cast<std::int64_t>(("content of " + name).size()));
    }
    const auto listed = names(provider.listDirectory((dir / "copy").string(), {}));
    // Equal counts together with each name being found shows every name came back byte for byte
    // and nothing extra appeared.
    EXPECT_EQ(listed.size(), hostile.size());
    for (const auto& name : hostile) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    }
    EXPECT_TRUE(leftoverPartFiles(dir / "copy").empty());
}

TEST(LocalFileProvider, DownloadReplacesAFileCreatesTheFolderChainAndReportsOnce) {
    VornTestTempDir dir;
    // 300,000 'q' bytes plus "tail" makes 300,004 bytes, the size expected in the result and in
    // the single progress report.
    const auto source = dir.write("source.bin", std::string(300'000, 'q') + "tail");
    const std::string sourceDigest = VornChecksum::sha256(source);
    const LocalFileProvider provider;

    struct Case {
        std::string label;
        fs::path destination;
        std::optional<std::string> existing;
    };
    const std::vector<Case> cases = {
        {"onto an existing file", dir / "out" / "existing.bin", "old and longer than nothing"},
        {"into a missing folder chain", dir / "new" / "deeper" / "still" / "file.bin", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.existing) {
            // dir.write takes a path relative to the temp dir, so the destination is made relative
            // before the old file is planted.
            dir.write(fs::relative(c.destination, dir.path()), *c.existing);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        const auto result = provider.downloadFile(
            source.string(), c.destination, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); },
            {});
        EXPECT_EQ(vornReadFile(c.destination), vornReadFile(source));
        EXPECT_EQ(result.bytes, 300'004);
        EXPECT_EQ(result.remoteSHA256, sourceDigest) << "the download reports the source's digest";
        // Progress is reported exactly once, with done equal to total at 300,004, for a file
        // replaced and for one written into a new folder chain.
        EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{300'004, 300'004}}));
        // The temporary sits beside the destination, so its parent is where a leftover would
        // remain.
        EXPECT_TRUE(leftoverPartFiles(c.destination.parent_path()).empty());
    }
}

TEST(LocalFileProvider, CopyKeepsPermissionBitsAndModificationTime) {
    VornTestTempDir dir;
    const auto source = dir.write("script.sh", "#!/bin/sh\n");
    // Owner rwx and group r-x with nothing for others; the copy must carry these bits exactly.
    fs::permissions(source, fs::perms(0750));
    // Set two days back so a copy that merely took the current time could not pass by accident.
    const auto stamp = fs::last_write_time(source) - std::chrono::hours(48);
    fs::last_write_time(source, stamp);
    const fs::path copy = dir / "copy.sh";
    LocalFileProvider().uploadFile(source, copy.string(), std::nullopt, {}, {});
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0750));
    // Exact equality, so the stamp is carried at full resolution rather than rounded.
    EXPECT_EQ(fs::last_write_time(copy), stamp);
}

TEST(LocalFileProvider, CopyOntoAFolderFailsAndLeavesTheFolderTree) {
    VornTestTempDir dir;
    const auto source = dir.write("report.txt", "new");
    // report.txt is a folder holding a file, so replacing it as a file would destroy keep.txt.
    dir.write("dest/report.txt/keep.txt", "precious");
    const LocalFileProvider provider;
    const std::string expected = "Remote operation failed: An item named 'report.txt' already exists.";
    // Both directions refuse with the same taken-name message instead of removing or entering the
    // folder.
    EXPECT_EQ(sledErrorText([&] { provider.downloadFile(source.string(), dir / "dest" / "report.txt", {}, {}); }),
              expected);
    EXPECT_EQ(sledErrorText([&] {
                  provider.uploadFile(source, (dir / "dest" / "report.txt").string(), std::nullopt, {}, {});
              }),
              expected);
    EXPECT_EQ(vornReadFile(dir / "dest" / "report.txt" / "keep.txt"), "precious");
}

TEST(LocalFileProvider, FailedCopiesLeaveTheFileThatWasThere) {
    // A 1 MiB tmpfs that the 3 MiB source cannot fit on, which makes the copy fail with no space.
    VornTestTmpfs small("1m");
    VORN_REQUIRE_TMPFS(small);
    VornTestTempDir dir;
    const auto big = dir.write("big.bin", std::string(3 * 1024 * 1024, 'b'));
    const auto existing = small / "existing.bin";
    {
        // The braces close the stream before the provider touches the file, so "the old copy" is
        // on disk first.
        std::ofstream(existing, std::ios::binary) << "the old copy";
    }
    const LocalFileProvider provider;
    struct Case {
        std::string label;
        fs::path source;
        std::string expectedInMessage;
    };
    // Each case fails at a different point, running out of space, a missing source, a folder as
    // source, and each message must carry the system's words for it.
    const std::vector<Case> cases = {
        {"no room on the destination", big, "No space left on device"},
        {"a source that vanished", dir / "vanished.bin", "No such file or directory"},
        {"a folder as the source", dir.path(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            provider.uploadFile(c.source, existing.string(), std::nullopt, {}, {});
            ADD_FAILURE() << "the copy succeeded";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.expectedInMessage), std::string::npos) << error.what();
        }
        // After every failed case the file already there is unchanged and no temporary remains on
        // the tmpfs.
        EXPECT_EQ(vornReadFile(existing), "the old copy");
        EXPECT_TRUE(leftoverPartFiles(small.path()).empty());
    }
}

TEST(LocalFileProvider, RenameRefusesAnExistingTargetAndAcceptsItself) {
    VornTestTempDir dir;
    const auto x = dir.write("x.txt", "x");
    const auto y = dir.write("y.txt", "y");
    fs::create_directories(dir / "folder");
    const LocalFileProvider provider;

    // Renaming an item to itself, with or without a trailing slash, succeeds and changes nothing.
    provider.renameItem(x.string(), x.string(), false, {});
    provider.renameItem(x.string(), x.string() + "/", false, {});
    EXPECT_EQ(vornReadFile(x), "x");

    // A taken name is refused whether a file or a folder holds it, and both items stay as they
    // were.
    for (const fs::path& target : {y, dir / "folder"}) {
        EXPECT_EQ(sledErrorText([&] { provider.renameItem(x.string(), target.string(), false, {}); }),
                  "Remote operation failed: An item named '" + target.filename().string() + "' already exists.");
    }
    EXPECT_EQ(vornReadFile(x), "x");
    EXPECT_EQ(vornReadFile(y), "y");

    provider.renameItem(x.string(), (dir / "folder" / "moved.txt").string(), false, {});
    EXPECT_FALSE(fs::exists(x));
    EXPECT_EQ(vornReadFile(dir / "folder" / "moved.txt"), "x");
    // A missing source is a filesystem_error, not the SledError used for taken names.
    EXPECT_THROW(provider.renameItem((dir / "absent").string(), (dir / "z").string(), false, {}), fs::filesystem_error);
}

TEST(LocalFileProvider, RenameAcrossFileSystemsCopiesThenRemoves) {
    VornTestTmpfs other("4m");
    VORN_REQUIRE_TMPFS(other);
    VornTestTempDir dir;
    const auto file = dir.write("file.txt", "moving file");
    dir.write("tree/a.txt", "a");
    dir.write("tree/sub/b.txt", "b");
    const LocalFileProvider provider;

    // The tmpfs is a different file system, so both the file and the whole tree (isDirectory true)
    // must be copied over and the originals removed.
    provider.renameItem(file.string(), (other / "file.txt").string(), false, {});
    provider.renameItem((dir / "tree").string(), (other / "tree").string(), true, {});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(vornReadFile(other / "file.txt"), "moving file");
    EXPECT_EQ(vornReadFile(other / "tree" / "sub" / "b.txt"), "b");

    // Back again onto a name that exists there: refused, nothing lost on either side.
    dir.write("file.txt", "other content");
    // The same refusal applies across file systems: the copy back is stopped before it can replace
    // file.txt.
    EXPECT_EQ(sledErrorText([&] { provider.renameItem((other / "file.txt").string(), file.string(), false, {}); }),
              "Remote operation failed: An item named 'file.txt' already exists.");
    EXPECT_EQ(vornReadFile(other / "file.txt"), "moving file");
    EXPECT_EQ(vornReadFile(file), "other content");
    EXPECT_TRUE(leftoverPartFiles(other.path()).empty());
}

TEST(LocalFileProvider, DeleteMovesToTheTrashAndReportsAFailure) {
    VornTestTempDir dir;
    const auto file = dir.write("trash-me.txt", "to the trash");
    dir.write("trash-folder/inner.txt", "inner");
    const LocalFileProvider provider;
    // The freedesktop trash layout keeps trashed items in Trash/files under the XDG data home.
    const fs::path trash = VornXDG::dataHome() / "Trash" / "files";

    provider.deleteItem(file.string(), false, {});
    provider.deleteItem((dir / "trash-folder").string(), true, {});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir / "trash-folder"));

    bool foundFile = false;
    bool foundFolder = false;
    for (const auto& item : fs::directory_iterator(trash)) {
        const std::string name = item.path().filename().string();
        // Matched by name prefix and content rather than by exact name.
        foundFile = foundFile || (name.starts_with("trash-me") && vornReadFile(item.path()) == "to the trash");
        foundFolder = foundFolder || (name.starts_with("trash-folder") && fs::exists(item.path() / "inner.txt"));
    }
    EXPECT_TRUE(foundFile) << "the file is in " << trash;
    EXPECT_TRUE(foundFolder) << "the folder is in " << trash;

    try {
        provider.deleteItem((dir / "never-existed").string(), false, {});
        ADD_FAILURE() << "trashing a missing item succeeded";
    } catch (const fs::filesystem_error& error) {
        // Trashing a missing item throws a filesystem_error with no_such_file_or_directory whose
        // text mentions the trash.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("Trash"), std::string::npos) << error.what();
    }
}

TEST(LocalFileProvider, CreatesFoldersAndNeverFailsTheConnectionTest) {
    VornTestTempDir dir;
    const LocalFileProvider provider("Bu Bilgisayar");
    EXPECT_EQ(provider.displayName(), "Bu Bilgisayar");
    // With no name given, the provider calls itself "This Computer".
    EXPECT_EQ(LocalFileProvider().displayName(), "This Computer");

    provider.createDirectory((dir / "a" / "b" / "c").string(), {});
    // A second call on the same chain succeeds, so creation is idempotent; only a file in the way
    // makes it throw.
    provider.createDirectory((dir / "a" / "b" / "c").string(), {});
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    const auto file = dir.write("a/file", "x");
    EXPECT_THROW(provider.createDirectory(file.string(), {}), fs::filesystem_error);

    std::stop_source stopped;
    stopped.request_stop();
    // Even with a stop already requested, the connection test does not throw.
    EXPECT_NO_THROW(provider.testConnection(stopped.get_token()));
}

// Runs the FUSE test once for each view kind that VornTestFuseView::kinds returns.
class LocalFileProviderOnFuse : public testing::TestWithParam<VornTestFuseView::Kind> {};

// A folder on a file system that refuses rename flags (every FUSE view, as NFS does; rclone's mount
// and sshfs of rclone's server make no hard links either) takes every write: a copy to a new name
// and one that replaces a file land whole and verified, renames and moves from another file system
// put items in place, and a name already taken is never replaced. No temporary is left behind, and
// once nothing is pending the store behind the view holds every file whole.
TEST_P(LocalFileProviderOnFuse, EveryWriteLandsWholeInAFolderWithoutRenameFlagsAndNoTakenNameIsReplaced) {
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);
    VornTestTempDir elsewhere;
    const std::string bytes(300'000, 'v');
    const fs::path source = elsewhere.write("source.bin", bytes);
    const std::string digest = VornChecksum::sha256(source, 65'536);
    const LocalFileProvider provider;

    // uploadFile is given the expected digest and must report the stored file's digest equal to
    // it, for a new name and for one that replaces a file.
    const SledUploadResult fresh = provider.uploadFile(source, (view / "new.bin").string(), digest, {}, {});
    EXPECT_EQ(fresh.storedSHA256, digest);
    // The unnamed stream writes and closes at the end of the statement, so old.bin exists before
    // the replacing upload.
    std::ofstream(view / "old.bin") << "the old contents";
    const SledUploadResult replaced = provider.uploadFile(source, (view / "old.bin").string(), digest, {}, {});
    EXPECT_EQ(replaced.storedSHA256, digest);
    const SledDownloadResult downloaded = provider.downloadFile(source.string(), view / "sub" / "down.bin", {}, {});
    EXPECT_EQ(downloaded.remoteSHA256, digest);
    for (const char* name : {"new.bin", "old.bin", "sub/down.bin"}) {
        EXPECT_EQ(VornChecksum::sha256(view / name, 65'536), digest) << name;
    }

    // Renames inside the folder, and moves into it from another file system, of a file and a tree.
    provider.renameItem((view / "new.bin").string(), (view / "renamed.bin").string(), false, {});
    EXPECT_EQ(VornChecksum::sha256(view / "renamed.bin", 65'536), digest);
    elsewhere.write("moving.txt", "moved whole");
    elsewhere.write("tree/sub/b.txt", "b");
    provider.renameItem((elsewhere / "moving.txt").string(), (view / "moving.txt").string(), false, {});
    provider.renameItem((elsewhere / "tree").string(), (view / "tree").string(), true, {});
    EXPECT_EQ(vornReadFile(view / "moving.txt"), "moved whole");
    EXPECT_FALSE(fs::exists(elsewhere / "moving.txt"));
    EXPECT_FALSE(fs::exists(elsewhere / "tree"));

    // Onto a taken name, from inside and from elsewhere: refused, both items as they were.
    elsewhere.write("late.txt", "late");
    elsewhere.write("late-tree/c.txt", "c");
    struct Case {
        fs::path from;
        fs::path to;
        // Two refused renames inside the view and two from elsewhere, each with a file and a tree.
        bool isDirectory;
    } const cases[] = {
        {view / "renamed.bin", view / "moving.txt", false},
        {view / "tree", view / "old.bin", true},
        {elsewhere / "late.txt", view / "moving.txt", false},
        {elsewhere / "late-tree", view / "tree", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sledErrorText([&] { provider.renameItem(c.from.string(), c.to.string(), c.isDirectory, {}); }),
                  "Remote operation failed: An item named '" + c.to.filename().string() + "' already exists.")
            << c.from;
        // A refused rename leaves its source where it was.
        EXPECT_TRUE(fs::exists(c.from)) << c.from;
    }
    EXPECT_EQ(vornReadFile(view / "moving.txt"), "moved whole");
    EXPECT_EQ(VornChecksum::sha256(view / "old.bin", 65'536), digest);
    // The refused tree was not merged into the existing tree.
    EXPECT_FALSE(fs::exists(view / "tree" / "c.txt"));
    // Where davfs2 cannot list a folder ("Invalid argument"), the leftovers are looked for in the
    // store behind it, once nothing is pending.
    if (view.listsFolders()) {
        EXPECT_TRUE(leftoverPartFiles(view.path()).empty());
        EXPECT_TRUE(leftoverPartFiles(view / "sub").empty());
    }

    // A file in a folder rclone's write cache has just renamed reads as empty through the view
    // until the cache has sent it: the moved tree is read once nothing is pending.
    ASSERT_TRUE(view.remount()) << view.failure();
    for (const fs::path& store : {view.source(), view.path()}) {
        for (const char* name : {"renamed.bin", "old.bin", "sub/down.bin"}) {
            EXPECT_EQ(VornChecksum::sha256(store / name, 65'536), digest) << store / name;
        }
        EXPECT_EQ(vornReadFile(store / "moving.txt"), "moved whole");
        EXPECT_EQ(vornReadFile(store / "tree" / "sub" / "b.txt"), "b") << store;
    }
    EXPECT_TRUE(leftoverPartFiles(view.source()).empty());
    EXPECT_TRUE(leftoverPartFiles(view.source() / "sub").empty());
}

// Each instance is named by VornTestFuseView::name of its kind, so a failure names the view it ran
// on.
INSTANTIATE_TEST_SUITE_P(Mounts, LocalFileProviderOnFuse, testing::ValuesIn(VornTestFuseView::kinds()),
                         [](const testing::TestParamInfo<VornTestFuseView::Kind>& info) {
                             return VornTestFuseView::name(info.param);
                         });

