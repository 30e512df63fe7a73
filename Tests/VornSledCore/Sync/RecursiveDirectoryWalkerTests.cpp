#include "DualPaneSyncPlanner.h"
#include "LocalFileProvider.h"
#include "RecursiveDirectoryWalker.h"
#include "SledError.h"
#include "SledListingError.h"
#include "VornLocalizedCompare.h"
#include "VornRawValue.h"
#include "VornTaskCancelled.h"
#include "VornTestForwardingProvider.h"
#include "VornTestMemoryProvider.h"
#include "VornTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int defaultDepth = 12;

std::vector<std::string> relativePaths(const std::vector<RelativeFileNode>& nodes) {
    std::vector<std::string> paths;
    for (const RelativeFileNode& node : nodes) {
        paths.push_back(node.relativePath);
    }
    return paths;
}

std::vector<RelativeFileNode> walk(const SledStorageProvider& provider, const std::string& root,
                                   const std::vector<std::string>& patterns = {}, int maxDepth = defaultDepth) {
    return RecursiveDirectoryWalker::collectFiles(root, provider, patterns, maxDepth, {});
}

// The error of type E that a walk of `root` ends with (nothing when it succeeds or fails otherwise).
template <class E>
std::optional<E> walkError(const SledStorageProvider& provider, const std::string& root) {
    try {
        walk(provider, root);
    } catch (const E& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// A back end whose listing of one folder carries an entry no honest file system would produce,
// as a hostile or broken server might send it.
class HostileListingProvider final : public VornTestForwardingProvider {
public:
    HostileListingProvider(VornTestMemoryProvider store, std::string folder, SledFileEntry extra)
        : VornTestForwardingProvider(std::move(store)), folder_(std::move(folder)), extra_(std::move(extra)) {}

    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
        std::vector<SledFileEntry> entries = store().listDirectory(at, stop);
        if (at == folder_) {
            entries.push_back(extra_);
        }
        return entries;
    }

private:
    std::string folder_;
    SledFileEntry extra_;
};

}  // namespace

// Real folders on this computer's disk, through the local provider.

TEST(RecursiveDirectoryWalker, FindsEveryFileBelowTheRootSortedByRelativePath) {
    const VornTestTempDir root;
    for (const char* file : {"b.txt", "A.txt", "10.txt", "9.txt", "x/y/z.bin", "x/a.txt", "X2/10/f", "X2/9/f"}) {
        root.write(file, file);
    }
    fs::create_directories(root / "empty/deeper");
    root.write(".hidden/secret.txt", "s");
    root.write(".dotfile", "d");

    const std::vector<RelativeFileNode> nodes = walk(LocalFileProvider(), root.path().string());
    EXPECT_EQ(relativePaths(nodes), (std::vector<std::string>{"9.txt", "10.txt", "A.txt", "b.txt", "x/a.txt",
                                                               "x/y/z.bin", "X2/9/f", "X2/10/f"}));
    for (const RelativeFileNode& node : nodes) {
        SCOPED_TRACE(node.relativePath);
        // Each node keeps the provider's own entry, whose path leads back to the file.
        EXPECT_EQ(node.entry.path, (root / node.relativePath).string());
        EXPECT_EQ(node.entry.name, fs::path(node.relativePath).filename().string());
        EXPECT_EQ(node.entry.sizeBytes, static_cast<std::int64_t>(node.relativePath.size()));
        EXPECT_FALSE(node.entry.isDirectory);
        EXPECT_TRUE(node.entry.modifiedAt.has_value());
    }
    EXPECT_EQ(nodes[5].parentRelativeDirectory(), "x/y");
    EXPECT_EQ(nodes[0].parentRelativeDirectory(), std::nullopt);
}

TEST(RecursiveDirectoryWalker, DepthLimitCountsTheRootAsZero) {
    const VornTestTempDir root;
    for (const char* file : {"r.txt", "a/1.txt", "a/b/2.txt", "a/b/c/3.txt"}) {
        root.write(file, "x");
    }
    const struct {
        int maxDepth;
        std::vector<std::string> found;
    } cases[] = {
        {0, {"r.txt"}},
        {1, {"a/1.txt", "r.txt"}},
        {2, {"a/1.txt", "a/b/2.txt", "r.txt"}},
        {3, {"a/1.txt", "a/b/2.txt", "a/b/c/3.txt", "r.txt"}},
        {defaultDepth, {"a/1.txt", "a/b/2.txt", "a/b/c/3.txt", "r.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDepth);
        EXPECT_EQ(relativePaths(walk(LocalFileProvider(), root.path().string(), {}, c.maxDepth)), c.found);
    }
    EXPECT_THROW(walk(LocalFileProvider(), root.path().string(), {}, -1), std::invalid_argument);
}

// A walk that reports what it leaves out names each folder below the limit (not entered) and each
// hidden item this disk leaves out of its listings (a hidden folder once, not entered); excluded
// names are not reported, and the plain walk keeps leaving both out without failing.
TEST(RecursiveDirectoryWalker, FoldersBelowTheLimitAndHiddenItemsAreNamedNotEntered) {
    const VornTestTempDir root;
    for (const char* file : {"r.txt", ".env", "a/.gitignore", "a/b/2.txt", "a/b/c/3.txt", ".git/HEAD", "a/.cache/x"}) {
        root.write(file, "x");
    }
    const struct {
        int maxDepth;
        std::vector<std::string> patterns;
        std::vector<std::string> skipped;  // "<relative path> <why> <folder?>"
    } cases[] = {
        {1, {}, {".env hidden file", ".git hidden folder", "a/.cache hidden folder", "a/.gitignore hidden file",
                 "a/b tooDeep folder"}},
        {2, {".git", "*.gitignore"}, {".env hidden file", "a/.cache hidden folder", "a/b/c tooDeep folder"}},
        {3, {}, {".env hidden file", ".git hidden folder", "a/.cache hidden folder", "a/.gitignore hidden file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDepth);
        const auto found = RecursiveDirectoryWalker::collectFilesAndSkipped(root.path().string(), LocalFileProvider(),
                                                                            c.patterns, c.maxDepth, {});
        std::vector<std::string> skipped;
        for (const SkippedFileNode& node : found.skipped) {
            const bool hidden = node.entry.why == SledSkippedEntry::Why::hidden;
            EXPECT_TRUE(hidden || node.entry.why == SledSkippedEntry::Why::tooDeep);
            EXPECT_EQ(node.entry.reason, hidden ? "Hidden item; not copied"
                                                : "More than " + std::to_string(c.maxDepth) +
                                                      " folder levels deep; not copied");
            EXPECT_EQ(node.entry.path, (root / node.relativePath).string());
            skipped.push_back(node.relativePath + (hidden ? " hidden" : " tooDeep") +
                              (node.entry.isDirectory ? " folder" : " file"));
        }
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(relativePaths(walk(LocalFileProvider(), root.path().string(), c.patterns, c.maxDepth)),
                  relativePaths(found.files));
    }
}

TEST(RecursiveDirectoryWalker, ExclusionPatternsSkipFilesAndWholeFolders) {
    const VornTestTempDir root;
    for (const char* file : {"a.TMP", "keep.txt", "Node_Modules/pkg/index.js", "src/node_modules/x.js", "src/main.c",
                             "src/main.o", "build.log"}) {
        root.write(file, "x");
    }
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> found;
    } cases[] = {
        {{" *.tmp "}, {"build.log", "keep.txt", "Node_Modules/pkg/index.js", "src/main.c", "src/main.o",
                       "src/node_modules/x.js"}},
        {{"node_modules"}, {"a.TMP", "build.log", "keep.txt", "src/main.c", "src/main.o"}},
        {{"", "  ", "\n"}, {"a.TMP", "build.log", "keep.txt", "Node_Modules/pkg/index.js", "src/main.c",
                            "src/main.o", "src/node_modules/x.js"}},
        {{"*.o", "*.LOG", "SRC"}, {"a.TMP", "keep.txt", "Node_Modules/pkg/index.js"}},
        {{"pkg/index.js", "*"}, {"a.TMP", "build.log", "keep.txt", "Node_Modules/pkg/index.js", "src/main.c",
                                 "src/main.o", "src/node_modules/x.js"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns.front());
        EXPECT_EQ(relativePaths(walk(LocalFileProvider(), root.path().string(), c.patterns)), c.found);
    }
}

TEST(RecursiveDirectoryWalker, HostileButLegalNamesPassThroughUnchanged) {
    const VornTestTempDir root;
    const std::string longName(255, 'n');
    const std::vector<std::string> names = {"with space", "quote'\"s", "back\\slash", "new\nline", "bad\xff\xfe bytes",
                                            longName, "tab\tand\u202Ebidi"};
    for (const std::string& name : names) {
        root.write(fs::path(name) / name, name);
    }
    const std::vector<RelativeFileNode> nodes = walk(LocalFileProvider(), root.path().string());
    ASSERT_EQ(nodes.size(), names.size());
    for (const RelativeFileNode& node : nodes) {
        SCOPED_TRACE(node.relativePath);
        const std::string name = node.entry.name;
        EXPECT_EQ(node.relativePath, name + "/" + name);
        EXPECT_EQ(vornReadFile(node.entry.path), name);
    }
}

TEST(RecursiveDirectoryWalker, ALinkToAFolderIsAFileAndIsNotFollowed) {
    const VornTestTempDir root;
    root.write("real/inside.txt", "x");
    fs::create_directory_symlink(root / "real", root / "link");
    fs::create_directory_symlink(root.path(), root / "real/loop");
    EXPECT_EQ(relativePaths(walk(LocalFileProvider(), root.path().string())),
              (std::vector<std::string>{"link", "real/inside.txt", "real/loop"}));
}

// A copy of a folder reads nothing through a link and nothing that is not a regular file: links to
// a file and to a folder outside it, a pipe and a socket are each named with the reason, in the
// order the walk meets them; what lies in the folder is found as ever.
TEST(RecursiveDirectoryWalker, ACopysWalkLeavesOutLinksPipesAndSockets) {
    const VornTestTempDir dir;
    dir.write("private/id", "PRIVATE KEY");
    dir.write("share/plain.txt", "plain");
    dir.write("share/sub/deep.txt", "deep");
    fs::create_symlink("../private/id", dir / "share/key");
    fs::create_directory_symlink("../private", dir / "share/outside");
    ASSERT_EQ(::mkfifo((dir / "share/sub/pipe").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A short relative path: the temporary folder may be too deep for a socket address.
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "share/sub");
    std::strcpy(address.sun_path, "socket");
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fs::current_path(previous);
    ::close(listener);
    ASSERT_EQ(bound, 0);

    const auto found = RecursiveDirectoryWalker::collectFilesAndSkipped((dir / "share").string(), LocalFileProvider(),
                                                                        {}, defaultDepth, {}, true);
    EXPECT_EQ(relativePaths(found.files), (std::vector<std::string>{"plain.txt", "sub/deep.txt"}));
    std::vector<std::string> skipped;
    for (const SkippedFileNode& node : found.skipped) {
        EXPECT_EQ(node.entry.path, (dir / "share" / node.relativePath).string());
        skipped.push_back(node.relativePath + " " + std::to_string(static_cast<int>(node.entry.why)) + ": " +
                          node.entry.reason);
    }
    const std::string link = std::to_string(static_cast<int>(SledSkippedEntry::Why::symbolicLink)) + ": '";
    const std::string special = std::to_string(static_cast<int>(SledSkippedEntry::Why::specialFile)) + ": '";
    const std::string notFollowed = "' is a symbolic link; links inside a folder are not followed.";
    const std::string notRead = "' is a pipe, socket or device, not a regular file; it is not copied.";
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "sub/pipe " + special + "pipe" + notRead,
                           "sub/socket " + special + "socket" + notRead,
                           "key " + link + "key" + notFollowed,
                           "outside " + link + "outside" + notFollowed,
                       }));
    // A sync's walk keeps them, for its plan to leave alone by what each is.
    EXPECT_EQ(relativePaths(walk(LocalFileProvider(), (dir / "share").string())),
              (std::vector<std::string>{"key", "outside", "plain.txt", "sub/deep.txt", "sub/pipe", "sub/socket"}));
}

// Paths the name order holds equal in different folders ("Dir/x.txt" beside "dir/x.txt", a name
// composed beside the same name decomposed) come in one order, by their bytes, whichever folder's
// listing ends first.
TEST(RecursiveDirectoryWalker, PathsTheNameOrderHoldsEqualComeInOneOrderHoweverTheListingsEnd) {
    const std::string composed = "\xc3\xa9";    // é
    const std::string decomposed = "e\xcc\x81";  // e and a combining acute accent
    const std::vector<std::string> expected = {
        "Dir/sub/y.txt", "dir/sub/y.txt", "Dir/x.txt", "dir/x.txt", decomposed + "/x.txt", composed + "/x.txt",
    };
    // On this disk, ten walks with the listings in flight together.
    const VornTestTempDir root;
    for (const std::string& file : expected) {
        root.write(file, file);
    }
    for (int run = 0; run < 10; ++run) {
        EXPECT_EQ(relativePaths(walk(LocalFileProvider(), root.path().string())), expected) << run;
    }
    // Each of the two folders' listings made to end after the other's: a folder's subfolder is
    // listed only once the folder's own listing has ended.
    for (const auto& [first, second] : {std::pair{"Dir", "dir"}, std::pair{"dir", "Dir"}}) {
        SCOPED_TRACE(first);
        const VornTestMemoryProvider store;
        for (const std::string& file : expected) {
            store.addFile("/r/" + file, file);
        }
        const auto firstDone = std::make_shared<VornTestGate>();
        store.setScript(VornTestMemoryProvider::Operation::list, "/r/" + std::string(second), {.gate = firstDone});
        store.setScript(VornTestMemoryProvider::Operation::list, "/r/" + std::string(first) + "/sub",
                        {.onStart = [firstDone] { firstDone->open(); }});
        EXPECT_EQ(relativePaths(walk(store, "/r")), expected);
    }
}

TEST(RecursiveDirectoryWalker, AMissingRootFailsTheWalk) {
    const VornTestTempDir root;
    try {
        (void)walk(LocalFileProvider(), (root / "absent").string());
        ADD_FAILURE() << "walked";
    } catch (const SledListingError& error) {
        EXPECT_EQ(error.kind(), SledListingError::Kind::vanished);
        EXPECT_EQ(error.folderPath(), (root / "absent").string());
    }
}

namespace {

// This disk, where another program removes the folder `removed` the moment a walk comes to list it.
class RemovingLocalProvider final : public VornTestDelegatingProvider<LocalFileProvider> {
public:
    explicit RemovingLocalProvider(fs::path removed)
        : VornTestDelegatingProvider(LocalFileProvider()), removed_(std::move(removed)) {}
    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
        return listDirectoryWithSkipped(at, stop).entries;
    }
    SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override {
        if (fs::path(at) == removed_) {
            fs::remove_all(removed_);
        }
        return inner().listDirectoryWithSkipped(at, stop);
    }

private:
    const fs::path removed_;
};

}  // namespace

// On this disk too, a subfolder removed between its parent's listing and its own is named as
// vanished and the walk goes on; a walk that cannot report it fails.
TEST(RecursiveDirectoryWalker, ASubfolderRemovedFromThisDiskMidWalkIsNamedAndTheWalkGoesOn) {
    const VornTestTempDir root;
    root.write("a.txt", "a");
    root.write("gone/deep/b.txt", "b");
    root.write("z/c.txt", "c");
    const RemovingLocalProvider disk(root / "gone");
    const RecursiveDirectoryWalker::Collected collected =
        RecursiveDirectoryWalker::collectFilesAndSkipped(root.path().string(), disk, {}, 8, {});
    EXPECT_EQ(relativePaths(collected.files), (std::vector<std::string>{"a.txt", "z/c.txt"}));
    ASSERT_EQ(collected.skipped.size(), 1u);
    EXPECT_EQ(collected.skipped.front().relativePath, "gone");
    EXPECT_EQ(collected.skipped.front().entry.why, SledSkippedEntry::Why::vanished);

    root.write("gone/b.txt", "b");
    const std::optional<SledListingError> unreported = walkError<SledListingError>(disk, root.path().string());
    ASSERT_TRUE(unreported);
    EXPECT_EQ(unreported->kind(), SledListingError::Kind::vanished);
}

// Failures and cancellation, scripted on the in-memory back end.

TEST(RecursiveDirectoryWalker, AFailingListingAnywhereFailsTheWholeWalkUnchanged) {
    const VornTestMemoryProvider store;
    store.addFile("/root/a.txt", "a");
    store.addFile("/root/d1/d2/d3/deep.txt", "d");
    store.addFile("/root/z/last.txt", "z");
    store.setScript(VornTestMemoryProvider::Operation::list, "/root/d1/d2/d3",
                    {.error = std::make_exception_ptr(SledError::remoteCommandFailed("permission denied"))});
    const std::optional<SledError> error = walkError<SledError>(store, "/root");
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Remote operation failed: permission denied");
    // Nothing below the failing folder was listed; of the folders after it only a sibling that was
    // already in flight beside the way down may have been.
    std::vector<std::string> calls = store.calls();
    std::erase(calls, "list /root/z");
    EXPECT_EQ(calls, (std::vector<std::string>{"list /root", "list /root/d1", "list /root/d1/d2",
                                               "list /root/d1/d2/d3"}));
}

TEST(RecursiveDirectoryWalker, ATruncatedListingIsAnErrorNeverAShorterTree) {
    const VornTestMemoryProvider store;
    store.addFile("/bucket/photos/1.jpg", "1");
    store.addFile("/bucket/top.txt", "t");
    const std::vector<SledFileEntry> firstPage = {
        SledFileEntry{"1.jpg", "/bucket/photos/1.jpg", false, 1, std::nullopt, std::nullopt, std::nullopt}};
    store.setScript(VornTestMemoryProvider::Operation::list, "/bucket/photos",
                    {.error = std::make_exception_ptr(SledListingError::tooLarge("/bucket/photos", firstPage))});
    const std::optional<SledListingError> error = walkError<SledListingError>(store, "/bucket");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SledListingError::Kind::tooLarge);
    EXPECT_EQ(error->folderPath(), "/bucket/photos");
    EXPECT_EQ(error->entriesRead(), firstPage);  // still there for a pane that only browses
    EXPECT_STREQ(error->what(), "Listing too large: /bucket/photos");
    // The truncated folder excluded by a pattern is never listed, so the walk succeeds.
    EXPECT_EQ(relativePaths(walk(store, "/bucket", {"photos"})), (std::vector<std::string>{"top.txt"}));
}

// A subfolder that went between its parent's listing and its own: a walk that reports what it
// leaves out names it as vanished and goes on; one that cannot report it fails, and so does every
// walk whose own folder went.
TEST(RecursiveDirectoryWalker, ASubfolderThatVanishedIsNamedAndTheWalkGoesOn) {
    const VornTestMemoryProvider store;
    store.addFile("/root/a.txt", "a");
    store.addFile("/root/gone/b.txt", "b");
    store.addFile("/root/z/c.txt", "c");
    store.setScript(VornTestMemoryProvider::Operation::list, "/root/gone",
                    {.error = std::make_exception_ptr(SledListingError::vanished("/root/gone"))});
    const RecursiveDirectoryWalker::Collected collected =
        RecursiveDirectoryWalker::collectFilesAndSkipped("/root", store, {}, 8, {});
    EXPECT_EQ(relativePaths(collected.files), (std::vector<std::string>{"a.txt", "z/c.txt"}));
    ASSERT_EQ(collected.skipped.size(), 1u);
    EXPECT_EQ(collected.skipped.front().relativePath, "gone");
    EXPECT_EQ(collected.skipped.front().entry.name, "gone");
    EXPECT_EQ(collected.skipped.front().entry.path, "/root/gone");
    EXPECT_TRUE(collected.skipped.front().entry.isDirectory);
    EXPECT_EQ(collected.skipped.front().entry.why, SledSkippedEntry::Why::vanished);
    EXPECT_EQ(collected.skipped.front().entry.reason, sledVanishedItemReason());

    const std::optional<SledListingError> unreported = walkError<SledListingError>(store, "/root");
    ASSERT_TRUE(unreported);
    EXPECT_EQ(unreported->kind(), SledListingError::Kind::vanished);
    EXPECT_FALSE(unreported->isPartialListing());

    store.setScript(VornTestMemoryProvider::Operation::list, "/root",
                    {.error = std::make_exception_ptr(SledListingError::vanished("/root"))});
    EXPECT_THROW((void)RecursiveDirectoryWalker::collectFilesAndSkipped("/root", store, {}, 8, {}), SledListingError);
}

TEST(RecursiveDirectoryWalker, NamesThatCannotBePathComponentsFailTheWalk) {
    const std::string nul("a\0b", 3);
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../../etc"),
                                    std::string("a/b"), nul}) {
        SCOPED_TRACE(name);
        const VornTestMemoryProvider store;
        store.addFile("/root/sub/ok.txt", "o");
        for (const bool isDirectory : {false, true}) {
            const HostileListingProvider provider(
                store, "/root/sub",
                SledFileEntry{name, "/elsewhere", isDirectory, 0, std::nullopt, std::nullopt, std::nullopt});
            const std::optional<SledListingError> error = walkError<SledListingError>(provider, "/root");
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), SledListingError::Kind::unsafeName);
            EXPECT_EQ(error->folderPath(), "/root/sub");
            EXPECT_EQ(error->name(), name);
        }
    }
    // A pattern that excludes the name lets the rest of the tree through.
    const VornTestMemoryProvider store;
    store.addFile("/root/ok.txt", "o");
    const HostileListingProvider provider(
        store, "/root", SledFileEntry{"..", "/", true, 0, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(relativePaths(walk(provider, "/root", {".."})), (std::vector<std::string>{"ok.txt"}));
}

TEST(RecursiveDirectoryWalker, ListsOnceForEachFolderItVisits) {
    const VornTestMemoryProvider store;
    for (const char* file : {"/r/a/1", "/r/a/b/2", "/r/a/b/c/3", "/r/skip/4", "/r/skip/inner/5", "/r/6"}) {
        store.addFile(file, "x");
    }
    EXPECT_EQ(relativePaths(walk(store, "/r", {"skip"}, 2)), (std::vector<std::string>{"6", "a/1", "a/b/2"}));
    // Nothing for the excluded folder, nothing for the one beyond the limit.
    EXPECT_EQ(store.calls(), (std::vector<std::string>{"list /r", "list /r/a", "list /r/a/b"}));
}

namespace {

// An in-memory back end whose listings of chosen folders wait until that many listings are in
// flight together, and which notes the most it ever saw at once.
class RendezvousProvider final : public VornTestForwardingProvider {
public:
    // With `treeListingsAtOnce`, the walk gets a tree whose listings are this provider's and which
    // lets it keep that many in flight.
    RendezvousProvider(VornTestMemoryProvider store, std::set<std::string> meeting,
                       std::optional<int> treeListingsAtOnce = std::nullopt)
        : VornTestForwardingProvider(std::move(store)), meeting_(std::move(meeting)),
          treeListingsAtOnce_(treeListingsAtOnce) {}

    std::unique_ptr<SledTreeListing> listTree(const std::string&, const SledWalkEnters&,
                                              std::stop_token) const override {
        class Tree final : public SledTreeListing {
        public:
            Tree(const RendezvousProvider& provider, int atOnce) : provider_(provider), atOnce_(atOnce) {}
            SledListing listing(const std::string& folderPath, std::stop_token stop) const override {
                return provider_.listDirectoryWithSkipped(folderPath, stop);
            }
            std::optional<int> listingsAtOnce() const override { return atOnce_; }

        private:
            const RendezvousProvider& provider_;
            const int atOnce_;
        };
        return treeListingsAtOnce_ ? std::make_unique<Tree>(*this, *treeListingsAtOnce_) : nullptr;
    }

    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
        std::unique_lock guard(lock_);
        ++inFlight_;
        most_ = std::max(most_, inFlight_);
        arrived_.notify_all();
        if (meeting_.contains(at)) {
            ++met_;
            arrived_.notify_all();
            arrived_.wait(guard, [this] { return met_ >= meeting_.size(); });
        }
        guard.unlock();
        std::vector<SledFileEntry> entries = store().listDirectory(at, stop);
        guard.lock();
        --inFlight_;
        return entries;
    }
    std::size_t most() const {
        std::lock_guard guard(lock_);
        return most_;
    }

private:
    std::set<std::string> meeting_;
    std::optional<int> treeListingsAtOnce_;
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    mutable std::size_t inFlight_ = 0;
    mutable std::size_t most_ = 0;
    mutable std::size_t met_ = 0;
};

}  // namespace

// Sibling folders are listed at once: each of the five listings below waits until all five are in
// flight, which only a walk holding several listings at a time lets happen; and never more than
// the walk's bound, however many folders wait.
TEST(RecursiveDirectoryWalker, SiblingFoldersAreListedTogetherWithinTheBound) {
    const VornTestMemoryProvider store;
    std::set<std::string> meeting;
    std::vector<std::string> expected;
    for (int folder = 0; folder < 5; ++folder) {
        const std::string name = "f" + std::to_string(folder);
        store.addFile("/r/" + name + "/inner/deep.txt", "d");
        store.addFile("/r/" + name + "/top.txt", "t");
        meeting.insert("/r/" + name);
        expected.push_back(name + "/inner/deep.txt");
        expected.push_back(name + "/top.txt");
    }
    for (int folder = 0; folder < 30; ++folder) {
        store.addFile("/r/many/m" + std::to_string(folder) + "/x.txt", "x");
        expected.push_back("many/m" + std::to_string(folder) + "/x.txt");
    }
    std::sort(expected.begin(), expected.end(), localizedStandardLess);
    const RendezvousProvider provider(store, meeting);
    EXPECT_EQ(relativePaths(walk(provider, "/r")), expected);
    EXPECT_GE(provider.most(), 5u);
    EXPECT_LE(provider.most(), static_cast<std::size_t>(RecursiveDirectoryWalker::listingsAtOnce));
    std::vector<std::string> calls = store.calls();
    EXPECT_EQ(calls.size(), std::set<std::string>(calls.begin(), calls.end()).size()) << "each folder listed once";
    EXPECT_EQ(calls.size(), 1u + 5u * 2u + 1u + 30u);
}

// A tree read ahead may let the walk keep more listings in flight than it keeps of a provider's
// own (twelve siblings meet here), and never more than that.
TEST(RecursiveDirectoryWalker, ATreeReadAheadSetsHowManyListingsAreInFlight) {
    const VornTestMemoryProvider store;
    std::set<std::string> meeting;
    for (int folder = 0; folder < 40; ++folder) {
        const std::string path = "/r/f" + std::to_string(folder);
        store.addFile(path + "/x.txt", "x");
        if (folder < 12) {
            meeting.insert(path);
        }
    }
    const RendezvousProvider provider(store, meeting, 12);
    EXPECT_EQ(relativePaths(walk(provider, "/r")).size(), 40u);
    EXPECT_EQ(provider.most(), 12u);
}

// Whatever order the listings end in, the result is the one of a walk listing one folder at a
// time: files sorted, the entries left out in the order that walk meets them, and of several
// failures the one it would meet first.
TEST(RecursiveDirectoryWalker, ListingsEndingOutOfOrderGiveTheOneAtATimeResult) {
    const VornTestMemoryProvider store;
    for (const char* file : {"/r/a/1.txt", "/r/a/in/2.txt", "/r/b/3.txt", "/r/b/in/4.txt", "/r/c/5.txt"}) {
        store.addFile(file, "x");
    }
    // The first folder's listing ends only once the last one's subfolder has been listed.
    const auto lastDone = std::make_shared<VornTestGate>();
    store.setScript(VornTestMemoryProvider::Operation::list, "/r/a", {.gate = lastDone});
    store.setScript(VornTestMemoryProvider::Operation::list, "/r/b/in", {.onStart = [lastDone] { lastDone->open(); }});
    struct Hostile final : VornTestForwardingProvider {
        using VornTestForwardingProvider::VornTestForwardingProvider;
        SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override {
            SledListing listing{store().listDirectory(at, stop), {}};
            if (at != "/r") {
                listing.skipped.push_back(SledSkippedEntry{"left/out", at + "/left/out", false, "left out"});
                listing.entries.push_back(SledFileEntry{"..", "/", true, 0, std::nullopt, std::nullopt, std::nullopt});
            }
            return listing;
        }
    };
    const Hostile provider(store);
    const RecursiveDirectoryWalker::Collected found =
        RecursiveDirectoryWalker::collectFilesAndSkipped("/r", provider, {}, defaultDepth, {});
    EXPECT_EQ(relativePaths(found.files),
              (std::vector<std::string>{"a/1.txt", "a/in/2.txt", "b/3.txt", "b/in/4.txt", "c/5.txt"}));
    std::vector<std::string> skipped;
    for (const SkippedFileNode& node : found.skipped) {
        skipped.push_back(node.relativePath);
    }
    // In each folder its left-out names first, then its listing in order, subfolders entered in place.
    EXPECT_EQ(skipped, (std::vector<std::string>{"a/left/out", "a/in/left/out", "a/in/..", "a/..", "b/left/out",
                                                  "b/in/left/out", "b/in/..", "b/..", "c/left/out", "c/.."}));

    // Two failures, the later one in walk order first in time: the earlier one is what the walk
    // throws.
    const VornTestMemoryProvider failing;
    for (const char* file : {"/r/a/deep/1.txt", "/r/z/2.txt"}) {
        failing.addFile(file, "x");
    }
    const auto laterFailed = std::make_shared<VornTestGate>();
    failing.setScript(VornTestMemoryProvider::Operation::list, "/r/z",
                      {.onStart = [laterFailed] { laterFailed->open(); },
                       .error = std::make_exception_ptr(SledError::remoteCommandFailed("later"))});
    failing.setScript(VornTestMemoryProvider::Operation::list, "/r/a/deep",
                      {.gate = laterFailed, .error = std::make_exception_ptr(SledError::remoteCommandFailed("earlier"))});
    const std::optional<SledError> error = walkError<SledError>(failing, "/r");
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Remote operation failed: earlier");
}

// A failing listing stops the listings after it in walk order that are still in flight, and the
// walk returns only once they have ended; a stop request does the same to all of them and lists
// nothing more.
TEST(RecursiveDirectoryWalker, ListingsInFlightAreStoppedAndAwaited) {
    // Each waits for its stop, so the walk could not return without stopping it.
    class Waiting final : public VornTestForwardingProvider {
    public:
        Waiting(VornTestMemoryProvider store, std::string waiting)
            : VornTestForwardingProvider(std::move(store)), waiting_(std::move(waiting)) {}
        std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
            if (at == waiting_) {
                started->open();
                std::mutex lock;
                std::condition_variable_any never;
                std::unique_lock guard(lock);
                never.wait(guard, stop, [] { return false; });
                ended = true;
                throw VornTaskCancelled();
            }
            return store().listDirectory(at, stop);
        }
        std::shared_ptr<VornTestGate> started = std::make_shared<VornTestGate>();
        mutable std::atomic<bool> ended{false};

    private:
        std::string waiting_;
    };

    const VornTestMemoryProvider store;
    for (const char* file : {"/r/a/1.txt", "/r/b/2.txt", "/r/b/in/3.txt"}) {
        store.addFile(file, "x");
    }
    const Waiting afterTheFailure(store, "/r/b");
    store.setScript(VornTestMemoryProvider::Operation::list, "/r/a",
                    {.gate = afterTheFailure.started,
                     .error = std::make_exception_ptr(SledError::remoteCommandFailed("gone"))});
    const std::optional<SledError> error = walkError<SledError>(afterTheFailure, "/r");
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Remote operation failed: gone");
    EXPECT_TRUE(afterTheFailure.ended);

    const VornTestMemoryProvider other;
    for (const char* file : {"/r/a/1.txt", "/r/a/in/2.txt", "/r/b/3.txt"}) {
        other.addFile(file, "x");
    }
    const Waiting cancelled(other, "/r/b");
    std::stop_source stop;
    other.setScript(VornTestMemoryProvider::Operation::list, "/r/a",
                    {.onStart = [&] { cancelled.started->wait(); stop.request_stop(); }});
    EXPECT_THROW(RecursiveDirectoryWalker::collectFiles("/r", cancelled, {}, defaultDepth, stop.get_token()),
                 VornTaskCancelled);
    EXPECT_TRUE(cancelled.ended);
    std::vector<std::string> calls = other.calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"list /r", "list /r/a"})) << "nothing listed after the stop";
}

TEST(RecursiveDirectoryWalker, AStopRequestEndsTheWalkBeforeTheNextListing) {
    const VornTestMemoryProvider store;
    store.addFile("/r/a/1", "x");
    store.addFile("/r/b/2", "x");
    store.addFile("/r/c/3", "x");
    store.addFile("/r/a/below/4", "x");
    std::stop_source stop;
    store.setScript(VornTestMemoryProvider::Operation::list, "/r/a", {.onStart = [&] { stop.request_stop(); }});
    EXPECT_THROW(RecursiveDirectoryWalker::collectFiles("/r", store, {}, defaultDepth, stop.get_token()),
                 VornTaskCancelled);
    // Its siblings may have been in flight beside it already; nothing below it was listed.
    std::vector<std::string> calls = store.calls();
    std::erase(calls, "list /r/b");
    std::erase(calls, "list /r/c");
    EXPECT_EQ(calls, (std::vector<std::string>{"list /r", "list /r/a"}));

    const VornTestMemoryProvider untouched;
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(RecursiveDirectoryWalker::collectFiles("/", untouched, {}, defaultDepth, early.get_token()),
                 VornTaskCancelled);
    EXPECT_TRUE(untouched.calls().empty());
}

namespace {

// Plans the two walked sides in every mode: every row but "plain.txt" is left alone with `reason`,
// exactly the paths `leftAlone` are, and nodes handed over to be used up give the same plan.
void expectLeftAloneInEveryMode(const std::vector<RelativeFileNode>& left, const std::vector<RelativeFileNode>& right,
                                const std::string& reason, const std::set<std::string>& leftAlone) {
    for (const auto mode : {SyncDirectionMode::mirrorLeftToRight, SyncDirectionMode::mirrorRightToLeft,
                            SyncDirectionMode::twoWayUpdate}) {
        SCOPED_TRACE(rawValue(mode));
        std::set<std::string> skipped;
        const std::vector<SyncPlanItem> plan = DualPaneSyncPlanner::planRecursive(left, right, mode, true);
        EXPECT_EQ(DualPaneSyncPlanner::planRecursive(std::vector(left), std::vector(right), mode, true), plan);
        for (const SyncPlanItem& item : plan) {
            if (item.reason() == reason) {
                EXPECT_EQ(item.action(), SyncActionKind::identicalSkip);
                EXPECT_EQ(item.bytesToTransfer(), 0);
                skipped.insert(item.relativeName());
            } else {
                EXPECT_EQ(item.relativeName(), "plain.txt");
            }
        }
        EXPECT_EQ(skipped, leftAlone);
    }
}

}  // namespace

// Links on the real disk, walked and planned as a sync does: nothing at or beneath a link on either
// side is copied, replaced or deleted, whatever the mode.
TEST(DualPaneSyncPlanner, SymbolicLinksOnEitherSideAreLeftAloneWithEverythingBeneathThem) {
    VornTestTempDir dir;
    dir.write("outside/x.txt", "not ours");
    dir.write("outside/y.txt", "not ours either");
    dir.write("L/sub/x.txt", "left x");
    dir.write("L/plain.txt", "same");
    dir.write("L/real.txt", "a regular file on the left");
    fs::create_directory_symlink(dir / "outside", dir / "L" / "docs");
    fs::create_symlink(dir / "outside" / "x.txt", dir / "L" / "flink.txt");
    dir.write("R/docs/a.txt", "a real file the left link hides");
    dir.write("R/flink.txt", "a regular file on the right");
    dir.write("R/plain.txt", "same");
    fs::create_directory_symlink(dir / "outside", dir / "R" / "sub");
    fs::create_symlink(dir / "outside" / "y.txt", dir / "R" / "real.txt");
    const auto left = walk(LocalFileProvider(), (dir / "L").string());
    const auto right = walk(LocalFileProvider(), (dir / "R").string());
    const std::set<std::string> linked = {"docs", "docs/a.txt", "flink.txt", "real.txt", "sub", "sub/x.txt"};
    expectLeftAloneInEveryMode(left, right, "Symbolic link, left alone", linked);
}

// A socket and a pipe on the real disk, facing a regular file and an orphan: the plan neither
// copies them, nor copies over them, nor deletes them, in any mode.
TEST(DualPaneSyncPlanner, SocketsAndPipesAreLeftAlone) {
    VornTestTempDir dir;
    dir.write("L/plain.txt", "same");
    dir.write("R/plain.txt", "same");
    dir.write("R/run/app.sock", "a regular file where the left has a socket");
    dir.write("L/queue", "a regular file where the right has a pipe");
    fs::create_directories(dir / "L" / "run");
    ASSERT_EQ(::mkfifo((dir / "R" / "queue").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "R" / "orphan.fifo").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A short relative path: the temporary folder may be too deep for a socket address.
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "L" / "run");
    std::strcpy(address.sun_path, "app.sock");
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fs::current_path(previous);
    ::close(listener);
    ASSERT_EQ(bound, 0);

    const auto left = walk(LocalFileProvider(), (dir / "L").string());
    const auto right = walk(LocalFileProvider(), (dir / "R").string());
    const auto socketEntry = std::find_if(left.begin(), left.end(), [](const auto& node) {
        return node.relativePath == "run/app.sock";
    });
    ASSERT_NE(socketEntry, left.end());
    ASSERT_TRUE(socketEntry->entry.permissions);
    EXPECT_EQ(socketEntry->entry.permissions->front(), 's');

    expectLeftAloneInEveryMode(left, right, "Not a regular file, left alone",
                               {"orphan.fifo", "queue", "run/app.sock"});
}
