// What a listing on an SFTP server gives while the world changes under it: a folder that cannot be
// read for a moment, names whose line breaks print lines that look like entries, folders that go
// while a walk reads their parent. A listing that did not complete is an error, never fewer items,
// and no line a name forged is ever taken for an item.

#include "DualPaneSyncPlanner.h"
#include "LocalFileProvider.h"
#include "RecursiveDirectoryWalker.h"
#include "SFTPStorageProvider.h"
#include "SFTPTestSupport.h"
#include "SledError.h"
#include "SledListingError.h"
#include "VornTestForwardingProvider.h"
#include "VornTestFuseView.h"
#include "VornFileIO.h"
#include "VornTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The logins whose listings are put to the test: the OpenSSH server's with a shell and without
// one, and asyncssh's server, which fails to read a busy folder now and then by itself.
class SFTPListingLoginTest : public ::testing::Test, public ::testing::WithParamInterface<SFTPTestAccount> {
protected:
    void SetUp() override { VORN_REQUIRE_SERVICE(sftpTestService(GetParam())); }
    void TearDown() override { SFTPStorageProvider::closeSharedConnections(); }
    SFTPStorageProvider accountProvider() const { return sftpTestProvider(GetParam()); }
};

// The login with a shell alone: without one, a folder holding a name with a line break is refused
// (see ALineANameForgedIsNeverAnItem).
class SFTPShellListingTest : public SFTPListingLoginTest {};

// The OpenSSH server's logins, with a shell and without: its reading of a folder leaves out, without
// a word, each item it cannot look at.
class SFTPOpenSSHListingTest : public SFTPListingLoginTest {};

// The columns `ls -ln` prints in sftp before a name, for an item made today at 08:00: `kind` is the
// permission text's first letter.
std::string forgedColumns(char kind) {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    ::localtime_r(&now, &fields);
    char day[16];
    std::strftime(day, sizeof day, "%b %e", &fields);
    return std::string(1, kind) + (kind == 'd' ? "rwxr-xr-x    ? 0        0            4096 " : "rw-r--r--    ? 0        0               7 ") +
           day + " 08:00 ";
}

std::set<std::string> namesOf(const std::vector<RelativeFileNode>& files) {
    std::set<std::string> names;
    for (const RelativeFileNode& node : files) {
        names.insert(node.relativePath);
    }
    return names;
}

// Flips the mode of `folder` between `unreadable` (none unless given) and 0755 until stopped,
// leaving it 0755: the server's login is not root, so each flip takes the folder from it for a
// moment.
class ModeFlipper {
public:
    explicit ModeFlipper(fs::path folder, fs::perms unreadable = fs::perms::none,
                         std::chrono::milliseconds readableFor = 20ms)
        : thread_([folder = std::move(folder), unreadable, readableFor](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  fs::permissions(folder, unreadable, fs::perm_options::replace);
                  std::this_thread::sleep_for(2ms);
                  fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
                  std::this_thread::sleep_for(readableFor);
              }
          }) {}

private:
    std::jthread thread_;
};

// What a listing of `folder` came to: its items, a failure, or the word that the folder is gone
// (which a walk takes for a folder to leave out).
enum class ListingOutcome { listed, failed, gone };

void PrintTo(ListingOutcome outcome, std::ostream* out) {
    *out << (outcome == ListingOutcome::listed ? "listed" : outcome == ListingOutcome::failed ? "failed" : "gone");
}

ListingOutcome listingOutcome(const SFTPStorageProvider& provider, const std::string& folder) {
    try {
        (void)provider.listDirectoryWithSkipped(folder, {});
        return ListingOutcome::listed;
    } catch (const SledListingError& error) {
        return error.kind() == SledListingError::Kind::vanished ? ListingOutcome::gone : ListingOutcome::failed;
    } catch (const SledError&) {
        return ListingOutcome::failed;
    }
}

}  // namespace

// A mirror from a server folder to this disk while the folder cannot be read now and then (its mode
// flipped, as for any brief read failure): each walk gives every item the folder holds or fails,
// and so a mirror never deletes a local file that stands on both sides. A folder holding another
// user's name that forges a line for a file is walked the same way; on a login without a shell it
// is refused every time.
TEST_P(SFTPListingLoginTest, AFolderBrieflyUnreadableIsWalkedWholeOrNotAtAll) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    const VornTestTempDir local;
    const LocalFileProvider disk;
    const std::string forgedName = "cgg\n" + forgedColumns('-') + "ghost";
    for (const bool forged : {false, true}) {
        SCOPED_TRACE(forged ? "with a forged line" : "plain");
        const std::string folder = forged ? "forged" : "plain";
        fs::create_directory(remote.disk(folder));
        std::set<std::string> standing;
        for (int index = 0; index < 10; ++index) {
            const std::string name = "f" + std::to_string(index) + ".txt";
            vornWriteFileAtomically(remote.disk(folder) / name, "content", 0644);
            local.write(folder + "/" + name, "content");
            standing.insert(name);
        }
        std::set<std::string> held = standing;
        if (forged) {
            vornWriteFileAtomically(remote.disk(folder) / forgedName, "content", 0644);
            held.insert(forgedName);
        }
        int whole = 0;
        int failed = 0;
        {
            const ModeFlipper flipper(remote.disk(folder));
            for (int walk = 0; walk < 15; ++walk) {
                try {
                    const RecursiveDirectoryWalker::Collected walked =
                        RecursiveDirectoryWalker::collectFilesAndSkipped(remote / folder, provider, {}, 8, {});
                    // Every item, listed or, where the readings could not agree on it, named as
                    // left out while it changed: never missing.
                    std::set<std::string> seen = namesOf(walked.files);
                    for (const SkippedFileNode& node : walked.skipped) {
                        EXPECT_EQ(node.entry.why, SledSkippedEntry::Why::changing) << node.relativePath;
                        seen.insert(node.relativePath);
                    }
                    ASSERT_EQ(seen, held) << "walk " << walk;
                    const RecursiveDirectoryWalker::Collected mine =
                        RecursiveDirectoryWalker::collectFilesAndSkipped((local / folder).string(), disk, {}, 8, {});
                    for (const SyncPlanItem& item : DualPaneSyncPlanner::planRecursive(
                             walked.files, mine.files, SyncDirectionMode::mirrorLeftToRight, true, walked.skipped,
                             mine.skipped)) {
                        EXPECT_NE(item.action(), SyncActionKind::deleteOnRight) << item.relativeName();
                    }
                    ++whole;
                } catch (const SledError& error) {
                    ++failed;
                    EXPECT_FALSE(std::string(error.what()).empty());
                }
            }
        }
        if (forged && !sftpTestHasShell(GetParam())) {
            EXPECT_EQ(whole, 0) << "a folder whose lines could be forged is not listed without a shell";
        }
        RecordProperty(folder + "Whole", whole);
        RecordProperty(folder + "Failed", failed);
        // Readable again, the folder lists whole.
        if (!forged || sftpTestHasShell(GetParam())) {
            EXPECT_EQ(namesOf(RecursiveDirectoryWalker::collectFiles(remote / folder, provider, {}, 8, {})), held);
        }
    }
}

// Another user's names whose line breaks print whole entry lines: one for a file that is not there
// ("ghost"), one for a file this disk holds and the server does not ("report"), one showing a plain
// file as a folder. No listing ever takes such a line for an item: on a login without a shell the
// folder is refused with a clear error; with one, each name is listed as itself, so a mirror from
// this disk copies "report" over.
TEST_P(SFTPListingLoginTest, ALineANameForgedIsNeverAnItem) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    const VornTestTempDir local;
    const LocalFileProvider disk;
    const std::vector<std::string> forged = {"note\n" + forgedColumns('-') + "report",
                                             "cgg\n" + forgedColumns('-') + "ghost",
                                             "x\n" + forgedColumns('d') + "plain.txt"};
    for (const std::string& name : forged) {
        vornWriteFileAtomically(remote.disk(name), "content", 0644);
    }
    vornWriteFileAtomically(remote.disk("plain.txt"), "content", 0644);
    local.write("report", "content");

    if (!sftpTestHasShell(GetParam())) {
        for (int reading = 0; reading < 3; ++reading) {
            try {
                const std::vector<SledFileEntry> entries = provider.listDirectory(remote.path(), {});
                ADD_FAILURE() << "listed " << entries.size() << " items";
            } catch (const SledError& error) {
                EXPECT_NE(std::string(error.what()).find("line break"), std::string::npos) << error.what();
            }
        }
        EXPECT_THROW((void)RecursiveDirectoryWalker::collectFilesAndSkipped(remote.path(), provider, {}, 8, {}),
                     SledError);
        return;
    }
    std::set<std::string> held(forged.begin(), forged.end());
    held.insert("plain.txt");
    for (int reading = 0; reading < 3; ++reading) {
        std::set<std::string> names;
        for (const SledFileEntry& entry : provider.listDirectory(remote.path(), {})) {
            EXPECT_FALSE(entry.isDirectory) << entry.name;
            names.insert(entry.name);
        }
        EXPECT_EQ(names, held);
    }
    const RecursiveDirectoryWalker::Collected walked =
        RecursiveDirectoryWalker::collectFilesAndSkipped(remote.path(), provider, {}, 8, {});
    const RecursiveDirectoryWalker::Collected mine =
        RecursiveDirectoryWalker::collectFilesAndSkipped(local.path().string(), disk, {}, 8, {});
    bool reportCopied = false;
    for (const SyncPlanItem& item : DualPaneSyncPlanner::planRecursive(
             mine.files, walked.files, SyncDirectionMode::mirrorLeftToRight, true, mine.skipped, walked.skipped)) {
        if (item.relativeName() == "report") {
            reportCopied = item.action() == SyncActionKind::copyLeftToRight;
        }
        EXPECT_NE(item.relativeName(), "ghost");
    }
    EXPECT_TRUE(reportCopied);
}

// A name whose second line is a folder's entry line for "cbar", renamed to "cbar" (a plain file)
// and back again and again: the two readings of a listing on the login with a shell may each see
// another of the two, and no listing ever shows "cbar" as a folder, nor names as left out a name
// the folder never held (the first line of the forged name).
TEST_P(SFTPShellListingTest, AFileRenamedOverAForgedFolderLineIsNeverAFolder) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    const std::string forged = "cyy\n" + forgedColumns('d') + "cbar";
    vornWriteFileAtomically(remote.disk(forged), "content", 0644);
    vornWriteFileAtomically(remote.disk("other.txt"), "content", 0644);
    std::atomic<int> renames{0};
    std::jthread renamer([&](std::stop_token stop) {
        const fs::path a = remote.disk(forged);
        const fs::path b = remote.disk("cbar");
        while (!stop.stop_requested()) {
            fs::rename(a, b);
            std::this_thread::sleep_for(1ms);
            fs::rename(b, a);
            std::this_thread::sleep_for(1ms);
            renames.fetch_add(1);
        }
    });
    int failed = 0;
    for (int listing = 0; listing < 40; ++listing) {
        try {
            const SledListing listed = provider.listDirectoryWithSkipped(remote.path(), {});
            for (const SledFileEntry& entry : listed.entries) {
                EXPECT_FALSE(entry.isDirectory) << "listing " << listing << ": " << entry.name;
                EXPECT_TRUE(entry.name == "other.txt" || entry.name == "cbar" || entry.name == forged) << entry.name;
            }
            for (const SledSkippedEntry& skipped : listed.skipped) {
                EXPECT_TRUE(skipped.name == "cbar" || skipped.name == forged) << "listing " << listing << ": " << skipped.name;
                EXPECT_EQ(skipped.why, SledSkippedEntry::Why::changing);
            }
        } catch (const SledError&) {
            ++failed;
        }
    }
    renamer.request_stop();
    renamer.join();
    RecordProperty("failed", failed);
    RecordProperty("renames", renames.load());
    EXPECT_LT(failed, 40);
}

// A subfolder that goes between its parent's listing and its own is named as vanished, neither
// copied nor deleted (nor anything below it on the other side), and the walk goes on: once with
// the folder removed right after its parent was listed, then while another program keeps making
// and removing subfolders, where every walk ends with a plan.
TEST_P(SFTPListingLoginTest, ASubfolderThatVanishesDuringAWalkIsARowAndTheWalkGoesOn) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    const VornTestTempDir local;
    const LocalFileProvider disk;
    fs::create_directories(remote.disk("stays"));
    vornWriteFileAtomically(remote.disk("stays") / "a.txt", "content", 0644);
    fs::create_directories(remote.disk("gone"));
    vornWriteFileAtomically(remote.disk("gone") / "b.txt", "content", 0644);
    local.write("gone/b.txt", "content");
    local.write("gone/c.txt", "content");

    // The server's own provider, whose listing of the walked folder removes "gone" on the server's
    // disk as soon as it is read: the walk lists "gone" after it went.
    class RemovingAfterListing final : public SledStorageProvider {
    public:
        RemovingAfterListing(const SFTPStorageProvider& server, std::string root, fs::path gone)
            : server_(server), root_(std::move(root)), gone_(std::move(gone)) {}
        std::string displayName() const override { return server_.displayName(); }
        std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
            return listDirectoryWithSkipped(at, std::move(stop)).entries;
        }
        SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override {
            SledListing listing = server_.listDirectoryWithSkipped(at, std::move(stop));
            if (at == root_) {
                fs::remove_all(gone_);
            }
            return listing;
        }
        SledDownloadResult downloadFile(const std::string& remotePath, const fs::path& to,
                                        const SledProgressCallback& onProgress, std::stop_token stop) const override {
            return server_.downloadFile(remotePath, to, onProgress, std::move(stop));
        }
        SledUploadResult uploadFile(const fs::path& localURL, const std::string& to,
                                    const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                                    std::stop_token stop) const override {
            return server_.uploadFile(localURL, to, sha256Hex, onProgress, std::move(stop));
        }
        void createDirectory(const std::string& at, std::stop_token stop) const override {
            server_.createDirectory(at, std::move(stop));
        }
        void deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const override {
            server_.deleteItem(at, isDirectory, std::move(stop));
        }
        void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                        std::stop_token stop) const override {
            server_.renameItem(from, to, isDirectory, std::move(stop));
        }
        void testConnection(std::stop_token stop) const override { server_.testConnection(std::move(stop)); }

    private:
        const SFTPStorageProvider& server_;
        std::string root_;
        fs::path gone_;
    };
    const RemovingAfterListing removing(provider, remote.path(), remote.disk("gone"));
    const RecursiveDirectoryWalker::Collected walked =
        RecursiveDirectoryWalker::collectFilesAndSkipped(remote.path(), removing, {}, 8, {});
    EXPECT_EQ(namesOf(walked.files), std::set<std::string>{"stays/a.txt"});
    ASSERT_EQ(walked.skipped.size(), 1u);
    EXPECT_EQ(walked.skipped.front().relativePath, "gone");
    EXPECT_EQ(walked.skipped.front().entry.why, SledSkippedEntry::Why::vanished);
    EXPECT_TRUE(walked.skipped.front().entry.isDirectory);
    const RecursiveDirectoryWalker::Collected mine =
        RecursiveDirectoryWalker::collectFilesAndSkipped(local.path().string(), disk, {}, 8, {});
    for (const SyncPlanItem& item : DualPaneSyncPlanner::planRecursive(
             walked.files, mine.files, SyncDirectionMode::mirrorLeftToRight, true, walked.skipped, mine.skipped)) {
        if (item.relativeName().starts_with("gone")) {
            EXPECT_EQ(item.action(), SyncActionKind::identicalSkip) << item.relativeName();
        }
    }
    // A walk that cannot report what it leaves out fails instead.
    fs::create_directories(remote.disk("gone"));
    EXPECT_THROW((void)RecursiveDirectoryWalker::collectFiles(remote.path(), removing, {}, 8, {}), SledListingError);

    // Another program making subfolders (each with a file) and removing them again.
    const fs::path busy = remote.disk("busy");
    fs::create_directories(busy);
    std::jthread churn([&busy](std::stop_token stop) {
        const auto folder = [&busy](int index) { return busy / ("cd" + std::to_string(index)); };
        for (int index = 0; !stop.stop_requested(); ++index) {
            fs::create_directories(folder(index));
            vornWriteFileAtomically(folder(index) / "x.txt", "content", 0644);
            std::error_code ignored;
            fs::remove_all(folder(index - 6), ignored);
            std::this_thread::sleep_for(2ms);
        }
    });
    int vanished = 0;
    for (int preview = 0; preview < 12; ++preview) {
        try {
            const RecursiveDirectoryWalker::Collected collected =
                RecursiveDirectoryWalker::collectFilesAndSkipped(remote.path(), provider, {}, 8, {});
            EXPECT_TRUE(namesOf(collected.files).contains("stays/a.txt"));
            for (const SkippedFileNode& node : collected.skipped) {
                vanished += node.entry.why == SledSkippedEntry::Why::vanished ? 1 : 0;
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "preview " << preview << ": " << error.what();
        }
    }
    RecordProperty("vanished", vanished);
}

// A folder whose parent the server's login can read but not search (mode 0644) stands: the OpenSSH
// server leaves every item of such a parent out of its reading, "." too, so that reading proves
// nothing, and the folder's listing fails as for any folder that cannot be read. With the parent's
// mode flipping between 0644 and 0755 every 2 ms (or 0644 for 2 ms in 22), no listing calls the
// folder gone, and each walk from the parent gives all of the folder's files (or names one as left
// out while it changed) or fails, as a walk does whose parent becomes unsearchable right after it
// was listed. A folder that is really gone is still found gone beside it.
TEST_P(SFTPOpenSSHListingTest, AFolderWhoseParentCannotBeSearchedIsNeverGone) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    const fs::path up = remote.disk("up");
    fs::create_directories(up / "kid");
    std::set<std::string> held;
    for (int index = 0; index < 10; ++index) {
        const std::string name = "f" + std::to_string(index) + ".txt";
        vornWriteFileAtomically(up / "kid" / name, "content", 0644);
        held.insert("kid/" + name);
    }
    const std::string kid = remote / "up/kid";
    fs::permissions(up, fs::perms(0644), fs::perm_options::replace);
    // Its failure says that it cannot be read and why, as the server gave it, never that it is not found.
    try {
        const std::vector<SledFileEntry> entries = provider.listDirectoryWithSkipped(kid, {}).entries;
        ADD_FAILURE() << "listed " << entries.size() << " items";
    } catch (const SledListingError& error) {
        ADD_FAILURE() << error.what();
    } catch (const SledError& error) {
        EXPECT_EQ(error.message(), "The folder '" + kid + "' cannot be read: Permission denied.");
    }
    fs::permissions(up, fs::perms(0755), fs::perm_options::replace);
    EXPECT_EQ(listingOutcome(provider, remote / "up/went"), ListingOutcome::gone);

    // A walk from the parent, which becomes unsearchable right after it was listed, fails.
    class LockingAfterListing final : public VornTestDelegatingProvider<SFTPStorageProvider> {
    public:
        LockingAfterListing(SFTPStorageProvider server, std::string parent, fs::path parentOnDisk)
            : VornTestDelegatingProvider(std::move(server)), parent_(std::move(parent)), onDisk_(std::move(parentOnDisk)) {}
        SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override {
            SledListing listing = inner().listDirectoryWithSkipped(at, std::move(stop));
            if (at == parent_) {
                fs::permissions(onDisk_, fs::perms(0644), fs::perm_options::replace);
            }
            return listing;
        }

    private:
        std::string parent_;
        fs::path onDisk_;
    };
    try {
        const RecursiveDirectoryWalker::Collected walked = RecursiveDirectoryWalker::collectFilesAndSkipped(
            remote / "up", LockingAfterListing(provider, remote / "up", up), {}, 8, {});
        ADD_FAILURE() << walked.files.size() << " files, " << walked.skipped.size() << " left out";
    } catch (const SledListingError& error) {
        ADD_FAILURE() << error.what();
    } catch (const SledError&) {
    }
    fs::permissions(up, fs::perms(0755), fs::perm_options::replace);

    {
        const ModeFlipper flipper(up, fs::perms(0644), 2ms);
        for (int listing = 0; listing < 4; ++listing) {
            EXPECT_NE(listingOutcome(provider, kid), ListingOutcome::gone) << "listing " << listing;
        }
    }
    // Readable for longer at a time, so that the parent lists and the folder's own listing fails
    // now and then.
    int whole = 0;
    int failed = 0;
    const ModeFlipper flipper(up, fs::perms(0644), 20ms);
    for (int walk = 0; walk < 4; ++walk) {
        try {
            const RecursiveDirectoryWalker::Collected walked =
                RecursiveDirectoryWalker::collectFilesAndSkipped(remote / "up", provider, {}, 8, {});
            std::set<std::string> seen = namesOf(walked.files);
            for (const SkippedFileNode& node : walked.skipped) {
                EXPECT_EQ(node.entry.why, SledSkippedEntry::Why::changing) << "walk " << walk << ": " << node.relativePath;
                if (node.relativePath == "kid") {
                    seen.insert(held.begin(), held.end());
                }
                seen.insert(node.relativePath);
            }
            seen.erase("kid");
            EXPECT_EQ(seen, held) << "walk " << walk;
            ++whole;
        } catch (const SledListingError& error) {
            EXPECT_NE(error.kind(), SledListingError::Kind::vanished) << "walk " << walk << ": " << error.what();
            ++failed;
        } catch (const SledError&) {
            ++failed;
        }
    }
    RecordProperty("whole", whole);
    RecordProperty("failed", failed);
}

// A folder's reading through the shell where the folder lists "went.txt" and a look at it finds
// nothing there, with GNU find and with the shell's glob. Where the item went between the reading
// of the folder and the look (the view lists it until it was looked at there), the reading is
// whole without it: read again, the folder no longer holds it. (Another program removing items as
// the server reads a busy folder does the same now and then.) Where the folder lists it every time
// (a broken item a failing file system lists), the reading fails: it is still listed, so nothing
// shows it gone.
TEST(SFTPShellNamesTest, AnItemIsLeftOutOfAReadingOnlyWhereTheFolderReadAgainLacksIt) {
    for (const VornTestFuseView::Kind kind :
         {VornTestFuseView::Kind::listsOneUntilLookedAt, VornTestFuseView::Kind::listsOneThatWent}) {
        SCOPED_TRACE(VornTestFuseView::name(kind));
        const bool went = kind == VornTestFuseView::Kind::listsOneUntilLookedAt;
        VornTestFuseView view(kind);
        VORN_REQUIRE_FUSE_VIEW(view);
        for (const bool gnuFind : {true, false}) {
            // A folder of each reading's own: the view shows the item until it is looked at in that folder.
            const std::string top = gnuFind ? "find" : "glob";
            fs::create_directories(view.source() / top / "folder");
            vornWriteFileAtomically(view.source() / top / "stays.txt", "content", 0644);
            vornWriteFileAtomically(view.source() / top / ".hidden", "hidden", 0644);
            for (const fs::path& folder : {view / top, view / top / "folder"}) {
                SCOPED_TRACE(folder.string() + (gnuFind ? ", GNU find" : ", the glob"));
                const VornShellResult ran = vornShell(SFTPStorageProvider::remoteNamesCommand(folder.string(), gnuFind));
                const std::string_view tag = gnuFind ? std::string_view("stamped\0", 8) : std::string_view("names\0", 6);
                ASSERT_TRUE(std::string_view(ran.output).starts_with(tag)) << ran.output;
                const std::string_view fields = std::string_view(ran.output).substr(tag.size());
                if (!went) {
                    EXPECT_THROW((void)SFTPStorageProvider::readShellNames(fields, gnuFind), SledError) << ran.output;
                    continue;
                }
                const SFTPStorageProvider::ShellNames read = SFTPStorageProvider::readShellNames(fields, gnuFind);
                const std::set<std::string> names(read.names.begin(), read.names.end());
                const bool inside = folder.filename() == "folder";
                EXPECT_EQ(names, (inside ? std::set<std::string>() : std::set<std::string>{"folder", "stays.txt"}));
                EXPECT_EQ(read.hidden.size(), inside ? 0u : 1u);
                EXPECT_EQ(read.names.size(), names.size()) << "a name of the reading read again twice";
            }
        }
    }
}

// The SFTP-only login reading a folder whose file "went.txt" the server cannot look at for a
// while, which OpenSSH's server then leaves out of the folder's reading without a word. Where it
// cannot during the folder's first two readings (as while another program made the folder
// unsearchable), the listing holds the file all the same: with its size, or, where only a reading
// after the long lines showed it (as one that came meanwhile), as left out while it changes; and a
// mirror from the server deletes nothing. Where it can look at it only while the folder's third reading is open,
// no reading without it stands: the listing says the folder cannot be read and names the file,
// and the walk of a mirror fails, so that the mirror deletes nothing either.
TEST(SFTPOnlyLoginListingTest, AnItemAReadingLeftOutIsListedOrTheFolderCannotBeRead) {
    VORN_REQUIRE_SERVICE(sftpTestService(SFTPTestAccount::sftpOnly));
    const SFTPStorageProvider provider = sftpTestProvider(SFTPTestAccount::sftpOnly);
    const LocalFileProvider disk;
    for (const VornTestFuseView::Kind kind :
         {VornTestFuseView::Kind::hidesOneUntilThirdReading, VornTestFuseView::Kind::showsOneDuringThirdReading}) {
        SCOPED_TRACE(VornTestFuseView::name(kind));
        const bool shownLater = kind == VornTestFuseView::Kind::hidesOneUntilThirdReading;
        VornTestFuseView view(kind, SFTPTestAccount::sftpOnly);
        VORN_REQUIRE_FUSE_VIEW(view);
        const VornTestTempDir local;
        // A folder for the listing and one for the walk: the view counts the readings of each.
        for (const std::string folder : {"listed", "walked"}) {
            fs::create_directory(view.source() / folder);
            fs::permissions(view.source() / folder, fs::perms(0755), fs::perm_options::replace);
            vornWriteFileAtomically(view.source() / folder / "went.txt", "the server's copy", 0644);
            vornWriteFileAtomically(view.source() / folder / "stays.txt", "stays", 0644);
            local.write(folder + "/went.txt", "the server's copy");
            local.write(folder + "/stays.txt", "stays");
        }
        try {
            const SledListing listing = provider.listDirectoryWithSkipped(view.loginPath() + "/listed", {});
            std::map<std::string, std::int64_t> sizes;
            for (const SledFileEntry& entry : listing.entries) {
                sizes[entry.name] = entry.sizeBytes;
            }
            for (const SledSkippedEntry& item : listing.skipped) {
                EXPECT_EQ(item.why, SledSkippedEntry::Why::changing) << item.name;
                EXPECT_FALSE(item.isDirectory) << item.name;
                sizes.emplace(item.name, 17);
            }
            EXPECT_TRUE(shownLater) << "listed without a word on an item no look found";
            EXPECT_EQ(sizes, (std::map<std::string, std::int64_t>{{"stays.txt", 5}, {"went.txt", 17}}));
        } catch (const SledListingError& error) {
            ADD_FAILURE() << error.what();
        } catch (const SledError& error) {
            EXPECT_FALSE(shownLater) << error.what();
            const std::string words = error.what();
            EXPECT_NE(words.find("cannot be read"), std::string::npos) << words;
            EXPECT_NE(words.find("'went.txt'"), std::string::npos) << words;
        }
        try {
            const RecursiveDirectoryWalker::Collected walked =
                RecursiveDirectoryWalker::collectFilesAndSkipped(view.loginPath() + "/walked", provider, {}, 8, {});
            EXPECT_TRUE(shownLater) << "walked without a word on an item no look found";
            std::set<std::string> seen = namesOf(walked.files);
            for (const SkippedFileNode& node : walked.skipped) {
                EXPECT_EQ(node.entry.why, SledSkippedEntry::Why::changing) << node.relativePath;
                seen.insert(node.relativePath);
            }
            EXPECT_EQ(seen, (std::set<std::string>{"stays.txt", "went.txt"}));
            const RecursiveDirectoryWalker::Collected mine =
                RecursiveDirectoryWalker::collectFilesAndSkipped((local / "walked").string(), disk, {}, 8, {});
            for (const SyncPlanItem& item :
                 DualPaneSyncPlanner::planRecursive(walked.files, mine.files, SyncDirectionMode::mirrorLeftToRight, true,
                                                    walked.skipped, mine.skipped)) {
                EXPECT_NE(item.action(), SyncActionKind::deleteOnRight) << item.relativeName();
            }
        } catch (const SledError& error) {
            EXPECT_FALSE(shownLater) << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Logins, SFTPListingLoginTest,
                         ::testing::Values(SFTPTestAccount::shell, SFTPTestAccount::sftpOnly,
                                           SFTPTestAccount::asyncssh),
                         sftpTestAccountName);
INSTANTIATE_TEST_SUITE_P(Logins, SFTPShellListingTest, ::testing::Values(SFTPTestAccount::shell), sftpTestAccountName);
INSTANTIATE_TEST_SUITE_P(Logins, SFTPOpenSSHListingTest,
                         ::testing::Values(SFTPTestAccount::shell, SFTPTestAccount::sftpOnly), sftpTestAccountName);
