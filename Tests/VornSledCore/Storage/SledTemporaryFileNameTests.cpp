#include "LocalFileProvider.h"
#include "SledLeftoverTestSupport.h"
#include "VornTestFuseView.h"
#include "SledTemporaryFileName.h"
#include "VornFileIO.h"
#include "VornTestSpawn.h"
#include "VornUUID.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// This binary started again in a helper role (chosen by the environment, played before the tests
// would run): a writer that can be put in another PID namespace and killed there.
constexpr const char* roleVariable = "VORN_HELD_FILE_ROLE";
constexpr const char* destinationVariable = "VORN_HELD_FILE_DESTINATION";
constexpr const char* reportVariable = "VORN_HELD_FILE_REPORT";

const bool helperRole = [] {
    const char* role = std::getenv(roleVariable);
    if (role == nullptr) {
        return false;
    }
    const std::filesystem::path destination = std::getenv(destinationVariable);
    if (std::string(role) == "hold") {
        // Holds its download's sibling as a transfer under way does, until it is killed.
        SledHeldFile held = sledCreateHeldFile(sledHiddenSibling(destination, "download"), 0600);
        (void)vornWriteAll(held.holder.get(), "half of the file");
        const std::filesystem::path report = std::getenv(reportVariable);
        std::ofstream(report.string() + ".partial") << held.path.string();
        std::filesystem::rename(report.string() + ".partial", report);
        for (;;) {
            ::pause();
        }
    }
    if (std::string(role) == "sweep") {
        // A fresh instance about to write into the destination's folder (no earlier reading of it).
        sledRemoveStaleSiblings(destination);
        std::_Exit(0);
    }
    if (std::string(role) == "write") {
        // A fresh instance writing the destination (no earlier reading of the folder).
        const std::filesystem::path source = destination.string() + ".source";
        LocalFileProvider().uploadFile(source, destination.string(), std::nullopt, {}, {});
        std::_Exit(0);
    }
    std::_Exit(2);
}();

// Runs this binary again as a fresh instance in `role` for `destination` and waits for it.
void runFreshInstance(const std::string& role, const std::filesystem::path& destination) {
    const int status = vornRunThisProgramAgain({{roleVariable, role}, {destinationVariable, destination.string()}});
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Mounts at `mounted` a small ext4 image, made in `dir`, that holds each of `names`, those of `aged`
// last changed two days ago: no writer can set a change time back, but debugfs can on an image.
// Mounting it needs root: without, the test is skipped (the caller checks IsSkipped()), but under
// CI=true it fails.
void mountImageWithAgedFiles(const VornTestTempDir& dir, const std::vector<std::string>& names,
                             const std::vector<std::string>& aged, const std::filesystem::path& mounted) {
    for (const std::string& name : names) {
        dir.write("content/" + name, "part");
    }
    const std::filesystem::path image = dir / "disk.img";
    const std::string quotedImage = vornShellQuote(image.string());
    ASSERT_EQ(vornShell("mkfs.ext4 -q -F -d " + vornShellQuote((dir / "content").string()) + " " + quotedImage + " 4M")
                  .exitCode,
              0);
    const std::string twoDaysAgo = vornShell("date -u -d '2 days ago' +%Y%m%d%H%M%S").output.substr(0, 14);
    for (const std::string& name : aged) {
        ASSERT_EQ(vornShell("debugfs -w -R 'sif /" + name + " ctime " + twoDaysAgo + "' " + quotedImage + " 2>/dev/null")
                      .exitCode,
                  0);
    }
    std::filesystem::create_directory(mounted);
    if (vornShell("mount -o loop " + quotedImage + " " + vornShellQuote(mounted.string())).exitCode != 0) {
        if (VornTestServices::inCI()) {
            FAIL() << "cannot mount a file system image (CI=true)";
        }
        GTEST_SKIP() << "cannot mount a file system image (needs root)";
    }
}

// Unmounts what mountImageWithAgedFiles() mounted even when the test fails part way.
struct Unmount {
    std::filesystem::path at;
    ~Unmount() { vornShell("umount " + vornShellQuote(at.string())); }
};

// Whether some process holds a lock on the file at `path` (false when it cannot be opened).
bool lockIsHeld(const std::filesystem::path& path) {
    const VornUniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return file && ::fcntl(file.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

}  // namespace

TEST(SledTemporaryFileName, PrefixUpperCaseUUIDAndTheSafeNameCutToFit) {
    struct Case {
        std::string prefix;
        std::string fileName;
        std::size_t maxBytes;
        std::string tail;  // what follows prefix + UUID + "-"
    } const cases[] = {
        {"vornsled-relay-", "report.pdf", 255, "report.pdf"},
        {"vornsled-relay-", "../../etc/passwd", 255, "passwd"},
        {"vornsled-preview-", "..\\..\\windows\\evil.exe", 255, "evil.exe"},
        {"vornsled-edit-", "", 247, "sleded-file.bin"},
        {"vornsled-edit-", "...", 247, "sleded-file.bin"},
        // Cut at the limit; a two-byte character that does not fit whole is left out entirely.
        {"p-", std::string(400, 'n'), 255, std::string(255 - 2 - 37, 'n')},
        {"p-", repeated("\xc5\x9f", 200), 255, repeated("\xc5\x9f", (255 - 2 - 37) / 2)},
        {"p-", repeated("\xc5\x9f", 200), 254, repeated("\xc5\x9f", (254 - 2 - 37) / 2)},
        // A limit the prefix and UUID already fill keeps them whole and adds nothing.
        {"p-", "name", 20, ""},
    };
    for (const Case& c : cases) {
        const std::string name = sledTemporaryFileName(c.prefix, c.fileName, c.maxBytes);
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.starts_with(c.prefix));
        const std::string uuid = name.substr(c.prefix.size(), 36);
        ASSERT_TRUE(VornUUID::fromString(uuid));
        EXPECT_EQ(VornUUID::fromString(uuid)->uuidString(), uuid) << "upper-case UUID";
        EXPECT_EQ(name.substr(c.prefix.size() + 36), "-" + c.tail);
        EXPECT_EQ(name.find('/'), std::string::npos);
        if (!c.tail.empty()) {
            EXPECT_LE(name.size(), c.maxBytes);
        }
    }
    EXPECT_EQ(sledTemporaryFileName("p-", std::string(400, 'n')).size(), 255u) << "fits a file name by default";
    EXPECT_NE(sledTemporaryFileName("p-", "x"), sledTemporaryFileName("p-", "x"));
}

// A hidden sibling names its destination and says a lock guards it, so a later write into the same
// folder removes what a killed writer left (its lock freed by the kernel), whatever destination it
// stood for (a landing name is new on every run), and nothing else: not a file whose lock is held,
// not one that no lock guards and that changed within a day (even with an old modification time,
// as a copy that keeps its source's has), not an earlier build's file (its writer may still run),
// not a name of any other form, not a folder.
TEST(SledTemporaryFileName, LeftoversOfEndedWritersGoBeforeTheFolderIsWrittenAgain) {
    VornTestTempDir dir;
    const std::filesystem::path destination = dir / "report.pdf";

    const std::filesystem::path fresh = sledHiddenSibling(destination, "transfer");
    EXPECT_EQ(fresh.parent_path(), dir.path());
    EXPECT_TRUE(fresh.filename().string().starts_with(".vornsled-transfer-"));
    EXPECT_TRUE(fresh.filename().string().ends_with("." + sledDestinationKey("report.pdf") + ".lock.part"));
    EXPECT_TRUE(sledUnheldSibling(destination).filename().string().ends_with(".nolock.part"));

    const SledHeldFile held = sledCreateHeldFile(sledHiddenSibling(destination, "download"), 0600);
    EXPECT_TRUE(held.path.filename().string().ends_with(".lock.part")) << held.path;
    struct Case {
        std::string name;
        bool removed;
        bool oldModificationTime = false;
    } const cases[] = {
        {sledSiblingName("report.pdf", "lock"), true},
        {sledSiblingName("report.pdf", "lock", "download"), true},
        {sledSiblingName("report.pdf", "lock", ""), true},
        {held.path.filename().string(), false},                                       // its lock is held
        {sledSiblingName("report.pdf", "nolock"), false, true},                       // changed today
        {sledSiblingName("report.pdf", sledLocklessOwnerTag()), false, true},         // an earlier build's
        {sledSiblingName("other.pdf", "lock"), true},                                 // another destination
        {".vornsled-" + VornUUID::random().uuidString() + ".part", false},            // no holder named
        {".vornsled-x." + sledDestinationKey("report.pdf") + ".garbage.part", false},  // not a sibling's name
        // Names a user may give in the same style: only the exact shape this program writes goes.
        {".vornsled-notes.2024.lock.part", false},
        {".vornsled-" + lowerCase(VornUUID::random().uuidString()) + "." + sledDestinationKey("a") + ".lock.part", false},
        {".vornsled-holiday-" + VornUUID::random().uuidString() + "." + sledDestinationKey("a") + ".lock.part", false},
        {".vornsled-" + VornUUID::random().uuidString() + "." + sledDestinationKey("a").substr(1) + ".lock.part", false},
        {".vornsled-" + VornUUID::random().uuidString() + ".ABCDEF0123456789.lock.part", false},
        {".vornsled-" + VornUUID::random().uuidString() + "." + sledDestinationKey("a") + ".lock.copy.part", false},
        {".vornsled-" + VornUUID::random().uuidString() + "." + sledDestinationKey("a") + ".lock.part.part", false},
        {".vornsled-transfer-download-" + VornUUID::random().uuidString() + "." + sledDestinationKey("a") + ".lock.part",
         false},
    };
    for (const Case& c : cases) {
        if (c.name != held.path.filename().string()) {
            dir.write(c.name, "left over");
        }
        if (c.oldModificationTime) {
            std::filesystem::last_write_time(dir / c.name,
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(72));
        }
    }
    const std::string folderName = sledSiblingName("report.pdf", "lock");
    std::filesystem::create_directory(dir / folderName);
    dir.write("report.pdf", "the file that was there");

    sledRemoveStaleSiblings(destination);
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / folderName));
    EXPECT_EQ(vornReadFile(destination), "the file that was there");
}

// A writer in another PID namespace (a sandbox, a container) cannot be told apart by its process
// id: its lock is what shows it running. Its file survives another instance writing the same
// destination; once it is killed (its lock gone with it), the next fresh instance removes it.
TEST(SledTemporaryFileName, AWriterInAnotherPIDNamespaceKeepsItsFileUntilItIsKilled) {
    VORN_REQUIRE_TOOL("unshare");
    (void)helperRole;
    VornTestTempDir dir;
    const std::filesystem::path destination = dir / "big.iso";
    const std::filesystem::path report = dir / "report";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::map<std::string, std::string> hold{
        {roleVariable, "hold"}, {destinationVariable, destination.string()}, {reportVariable, report.string()}};
    pid_t sandbox = vornSpawnWithEnvironment({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", self, "--gtest_filter=-*"},
                              hold);
    ASSERT_GT(sandbox, 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a broken build only
    int status = 0;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < giveUp &&
           ::waitpid(sandbox, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(std::filesystem::exists(report)) << "the sandboxed writer did not start (needs root)";
    const std::filesystem::path sandboxed = vornReadFile(report);
    ASSERT_EQ(sandboxed.parent_path(), dir.path());

    dir.write("big.iso.source", "this instance's copy");
    LocalFileProvider().uploadFile(dir / "big.iso.source", destination.string(), std::nullopt, {}, {});
    EXPECT_EQ(vornReadFile(destination), "this instance's copy");
    EXPECT_EQ(vornReadFile(sandboxed), "half of the file");

    ::kill(sandbox, SIGKILL);
    ::waitpid(sandbox, &status, 0);
    // The kernel ends the sandbox's writer after unshare itself; its lock goes with it.
    while (lockIsHeld(sandboxed) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(lockIsHeld(sandboxed));
    ASSERT_NO_FATAL_FAILURE(runFreshInstance("write", destination));
    EXPECT_FALSE(std::filesystem::exists(sandboxed));
    EXPECT_EQ(vornReadFile(destination), "this instance's copy");
}

// Where nothing shows whether a file is in use (no lock could be taken), only a day without any
// change of the file makes it a leftover; a name an earlier build wrote (its holder part no
// "lock" or "nolock") is not one of this build's and stays however old. The change time cannot be
// set back by any writer, so the files live on a small ext4 file system whose inodes are dated
// with debugfs.
TEST(SledTemporaryFileName, AFileNothingShowsInUseGoesOnlyAfterADayWithoutChange) {
    VORN_REQUIRE_TOOL("mkfs.ext4");
    VORN_REQUIRE_TOOL("debugfs");
    VornTestTempDir dir;
    const std::string untouched = sledSiblingName("notes.txt", "nolock");
    const std::string earlierBuild = sledSiblingName("notes.txt", sledLocklessOwnerTag(), "download");
    const std::string changedToday = sledSiblingName("notes.txt", "nolock");
    const std::filesystem::path mounted = dir / "mnt";
    ASSERT_NO_FATAL_FAILURE(
        mountImageWithAgedFiles(dir, {untouched, earlierBuild, changedToday}, {untouched, earlierBuild}, mounted));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    const Unmount unmount{mounted};
    sledRemoveStaleSiblings(mounted / "notes.txt");
    const bool untouchedGone = !std::filesystem::exists(mounted / untouched);
    const bool earlierGone = !std::filesystem::exists(mounted / earlierBuild);
    const bool todayKept = std::filesystem::exists(mounted / changedToday);
    EXPECT_TRUE(untouchedGone);
    EXPECT_FALSE(earlierGone);
    EXPECT_TRUE(todayKept);
}

namespace {

using FuseKind = std::optional<VornTestFuseView::Kind>;

std::string kindName(const testing::TestParamInfo<FuseKind>& info) {
    return info.param ? VornTestFuseView::name(*info.param) : "LocalFolder";
}

std::vector<FuseKind> everyKindOfFolder() {
    std::vector<FuseKind> kinds = {FuseKind()};
    for (const VornTestFuseView::Kind kind : VornTestFuseView::kinds()) {
        kinds.emplace_back(kind);
    }
    return kinds;
}

}  // namespace

class SledMoveWithoutReplacing : public testing::TestWithParam<FuseKind> {};

// The one move of the program that never replaces: on a local folder by the rename flag, on a
// bindfs view and sshfs of ProFTPD (no rename flags) by a hard link, on rclone's mount and on sshfs
// of rclone's server (no hard links either: EIO, and "no such file" for a file that is there) by a
// look right before a plain rename. Each way moves files and folders to a free name and refuses a
// taken one, leaving both sides as they were; a temporary made there is held under a name its
// readers can judge.
TEST_P(SledMoveWithoutReplacing, MovesToAFreeNameAndRefusesATakenOneOnEveryKindOfFolder) {
    // The items are read beneath the view, and made there too except on sshfs, where the login
    // must own what it links: rclone's mount may show a file of a folder it has just renamed empty
    // for a moment, which is no concern of the move. davfs2 sends a file to the share a while after
    // it is closed and learns of files made beside it only when it reads their folder again, so
    // there the items are made and read through the view, by name: where its folders cannot be
    // listed ("Invalid argument"), whether a folder is empty is not looked at.
    std::optional<VornTestTempDir> local;
    std::optional<VornTestFuseView> view;
    std::filesystem::path folder;
    std::filesystem::path beneath;
    std::filesystem::path making;
    if (GetParam()) {
        view.emplace(*GetParam());
        VORN_REQUIRE_FUSE_VIEW(*view);
        folder = view->path();
        const bool davfs = *GetParam() == VornTestFuseView::Kind::davfs;
        beneath = davfs ? folder : view->source();
        const bool sshfs = *GetParam() == VornTestFuseView::Kind::sshfsProftpd ||
                           *GetParam() == VornTestFuseView::Kind::sshfsRclone;
        making = sshfs || davfs ? folder : beneath;
    } else {
        local.emplace();
        folder = beneath = making = local->path();
    }
    const auto write = [](const std::filesystem::path& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    write(making / "a.txt", "moving");
    write(making / "taken.txt", "was there");
    std::filesystem::create_directories(making / "tree" / "sub");
    write(making / "tree" / "sub" / "b.txt", "inside");
    std::filesystem::create_directory(making / "taken-folder");

    struct Case {
        std::string from;
        std::string to;
        int error;
    } const cases[] = {
        {"a.txt", "taken.txt", EEXIST},
        {"a.txt", "taken-folder", EEXIST},
        {"tree", "taken-folder", EEXIST},
        {"tree", "taken.txt", EEXIST},
        {"a.txt", "moved.txt", 0},
        {"tree", "moved-tree", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(vornMoveWithoutReplacing(folder / c.from, folder / c.to), c.error);
        EXPECT_EQ(std::filesystem::exists(beneath / c.from), c.error != 0);
    }
    EXPECT_EQ(vornReadFile(beneath / "moved.txt"), "moving");
    EXPECT_EQ(vornReadFile(beneath / "moved-tree" / "sub" / "b.txt"), "inside");
    EXPECT_EQ(vornReadFile(beneath / "taken.txt"), "was there");
    if (!view || view->listsFolders()) {
        EXPECT_TRUE(std::filesystem::is_empty(beneath / "taken-folder"));
    }

    const SledHeldFile held = sledCreateHeldFile(sledHiddenSibling(folder / "report.pdf", "download"), 0600);
    EXPECT_TRUE(held.path.filename().string().ends_with(GetParam() ? ".nolock.part" : ".lock.part")) << held.path;
    EXPECT_TRUE(std::filesystem::exists(held.path));
    std::filesystem::remove(held.path);
}

INSTANTIATE_TEST_SUITE_P(Folders, SledMoveWithoutReplacing, testing::ValuesIn(everyKindOfFolder()), kindName);

// One folder seen as itself and through a bindfs view, which keeps file locks apart from the
// folder beneath it: a live writer's temporary made through either survives a write through the
// other; a killed writer's temporary in the folder itself (its lock free) goes through the folder,
// but through the view, where a free lock proves nothing, it stays while it changed within a day;
// files a user named like temporaries always stay.
TEST(SledTemporaryFileName, TwoViewsOfOneFolderRemoveOnlyWhatEachCanProveLeftOver) {
    VornTestTempDir dir;
    VornTestFuseView view(dir.path());
    VORN_REQUIRE_FUSE_VIEW(view);
    const SledHeldFile liveBeneath = sledCreateHeldFile(sledHiddenSibling(dir / "report.pdf", "download"), 0600);
    const SledHeldFile liveInView = sledCreateHeldFile(sledHiddenSibling(view / "report.pdf", "download"), 0600);
    ASSERT_TRUE(liveBeneath.path.filename().string().ends_with(".lock.part"));
    ASSERT_TRUE(liveInView.path.filename().string().ends_with(".nolock.part"));
    const std::string killed = sledSiblingName("report.pdf", "lock");
    const std::string users[] = {".vornsled-notes.2024.lock.part", ".vornsled-notes.2024.nolock.part"};
    dir.write(killed, "half");
    for (const std::string& name : users) {
        dir.write(name, "the user's own");
    }
    const std::string beneath = liveBeneath.path.filename().string();
    const std::string inView = liveInView.path.filename().string();

    runFreshInstance("sweep", view / "report.pdf");
    for (const std::string& name : {beneath, inView, killed, users[0], users[1]}) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << "after a write through the view: " << name;
    }

    runFreshInstance("sweep", dir / "report.pdf");
    for (const std::string& name : {beneath, inView, users[0], users[1]}) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << "after a write beside the view: " << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / killed));
}

// Through a view where locks prove nothing, a killed writer's temporary goes once it has not
// changed for a day, whatever its name says of a lock; one changed today and a user's file named
// alike stay. The change time cannot be set back by any writer, so the folder is a small ext4 file
// system whose inodes are dated with debugfs, seen through bindfs.
TEST(SledTemporaryFileName, ThroughAFuseViewAKilledWritersFileGoesAfterADayWithoutChange) {
    VORN_REQUIRE_TOOL("mkfs.ext4");
    VORN_REQUIRE_TOOL("debugfs");
    VornTestTempDir dir;
    const std::string oldLocked = sledSiblingName("notes.txt", "lock", "download");
    const std::string oldUnlocked = sledSiblingName("notes.txt", "nolock");
    const std::string todayLocked = sledSiblingName("notes.txt", "lock");
    const std::string usersOld = ".vornsled-notes.2024.lock.part";
    const std::filesystem::path mounted = dir / "mnt";
    ASSERT_NO_FATAL_FAILURE(mountImageWithAgedFiles(dir, {oldLocked, oldUnlocked, todayLocked, usersOld},
                                                    {oldLocked, oldUnlocked, usersOld}, mounted));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    // Made before the view on it, so that the view goes first.
    const Unmount unmount{mounted};
    VornTestFuseView view(mounted);
    VORN_REQUIRE_FUSE_VIEW(view);
    runFreshInstance("sweep", view / "notes.txt");
    EXPECT_FALSE(std::filesystem::exists(mounted / oldLocked));
    EXPECT_FALSE(std::filesystem::exists(mounted / oldUnlocked));
    EXPECT_TRUE(std::filesystem::exists(mounted / todayLocked));
    EXPECT_TRUE(std::filesystem::exists(mounted / usersOld));
}
