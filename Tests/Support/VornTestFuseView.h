#pragma once

#include "VornTestSupport.h"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class SFTPTestAccount;  // SFTPTestSupport.h

// A FUSE view of a folder, mounted on a fresh short private folder while the object lives and
// unmounted when it goes (also when the test failed). Each kind is one way users see a folder
// elsewhere as their own:
// - bindfs passes files through but keeps file locks of its own and refuses rename flags, as NFS
//   and most FUSE file systems do;
// - rclone's mount makes no hard links either; with its cache ("minimal", "writes", "full", each
//   mounted with the kernel keeping rclone's answers for a second, as users mount it) it behaves
//   like a local folder seen late, but a renamed file may show a new inode number and another
//   modification time; without it (its default, "off") it uploads each file as its writer
//   releases it, so an empty file made and closed under a name is sent after whatever is renamed
//   onto that name meanwhile, and the renamed file removed as "corrupted on transfer";
// - sshfs of the test services' SFTP logins: ProFTPD's links files (each name gets an inode
//   number of its own), rclone's server answers a link with "no such file";
// - davfs2 of the test services' WebDAV share (Apache's mod_dav): a file written through a
//   descriptor shows size 0 to fstat until it is closed, and once its times were set, until it is
//   renamed; each file is sent to the server when it is closed. On some kernels Debian 12's davfs2
//   answers every folder listing with "Invalid argument" while files still open, read and write by
//   name: listsFolders() says whether this mount does.
// When it cannot be mounted, mounted() is false and failure() says why.
class VornTestFuseView {
public:
    // The last ten are no way of seeing a folder but a disk or mount that fails, and are in no
    // list below: the tests' own pass-through (use_ino, nothing cached) that stores every file
    // written through it with its byte at offset 1,000 inverted, or only its first mebibyte (what
    // is written past it is dropped), and says each write was done; or one that stores what it is
    // given but whose folder readings also name "went.txt", which is not there when looked at:
    // until it was looked at in that folder, as an item removed right after its folder was read
    // (listsOneUntilLookedAt), or every time, as a broken item a failing file system lists
    // (listsOneThatWent, which the test servers' logins can reach); or one that stores what it is
    // given but refuses a look at the item "went.txt" that a folder holds ("Permission denied"):
    // until the folder's third reading begins, as while another program made the folder
    // unsearchable as it was read (hidesOneUntilThirdReading), or at every moment but while the
    // folder's third reading is open, as an item one reading showed that cannot be looked at
    // after (showsOneDuringThirdReading), both reachable by the test servers' logins; or one that
    // stores what it is given but, for half a second after a file's writer closed it or until it
    // is renamed, shows the file at half its size, as rclone's mount shows the size it listed
    // when it read the folder during the upload; or the same for three seconds, its reads still
    // giving every byte (showsSizeLateForSeconds); or one that shows such a file at half its size
    // until it is renamed, and whose reads of it end there too, as a mount that has not yet taken
    // the whole file (neverShowsWholeSize). Or one that stores what it is given, but where a read
    // reaching past pausedReadingAt bytes of a file waits until the test lets it go
    // (letReadingGo()), once it says so by pausedReading(): a reader held at a chosen point of its
    // copy (pausesReading).
    enum class Kind {
        bindfs,
        rcloneWrites,
        rcloneUncached,
        rcloneMinimal,
        rcloneFull,
        sshfsProftpd,
        sshfsRclone,
        davfs,
        flipsAByte,
        keepsOneMebibyte,
        listsOneUntilLookedAt,
        listsOneThatWent,
        hidesOneUntilThirdReading,
        showsOneDuringThirdReading,
        showsSizeLate,
        showsSizeLateForSeconds,
        neverShowsWholeSize,
        pausesReading
    };
    static constexpr long long pausedReadingAt = 4 << 20;

    // pausesReading: whether a read waits at pausedReadingAt now (or did), and lets every such
    // read go on, now and later.
    bool pausedReading() const { return std::filesystem::exists(source_ / ".vorn-paused"); }
    void letReadingGo() const { std::ofstream(source_ / ".vorn-go") << "go"; }

    // A view of a fresh folder of its own (for sshfs and davfs2, a fresh folder of the login or the
    // share, removed with the view).
    explicit VornTestFuseView(Kind kind = Kind::bindfs);
    // A view of the existing folder `source` of this disk (bindfs and rclone only).
    VornTestFuseView(const std::filesystem::path& source, Kind kind = Kind::bindfs);
    // A view of a fresh folder of its own (one of the tests' own kinds), mounted on a fresh folder
    // of the login `account`, which names it loginPath(): a login kept in a folder of its own
    // (the SFTP-only one) reaches no other.
    VornTestFuseView(Kind kind, SFTPTestAccount account);
    ~VornTestFuseView();
    VornTestFuseView(const VornTestFuseView&) = delete;
    VornTestFuseView& operator=(const VornTestFuseView&) = delete;

    // The kind as a test's name part ("RcloneUncachedView", ...), every kind, and the mounts that
    // show a file late or under another inode, time or size once renamed (rclone's and davfs2).
    static std::string name(Kind kind);
    static const std::vector<Kind>& kinds();
    static const std::vector<Kind>& lateKinds();

    // Whether a folder can be listed through the view; false where davfs2 answers listings with
    // "Invalid argument", and then a test judges what it wrote by reading each name.
    bool listsFolders() const;

    Kind kind() const { return kind_; }
    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    // The view, and the folder it shows as this disk holds it (the backing store).
    const std::filesystem::path& path() const { return mountPoint_; }
    const std::filesystem::path& source() const { return source_; }
    // The view as the login it was mounted for names it; empty for a view mounted elsewhere.
    const std::string& loginPath() const { return loginPath_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path() / child; }

    // Unmounts the view, waits for the program behind it to end, mounts it again and waits until
    // rclone has sent whatever its cache still held: everything written through the view is then
    // in the backing store, and nothing is pending. False (with failure() saying why) when the view
    // could not be mounted again.
    bool remount();

    // The lines of rclone's log that concern this view: its mount's whole log, or the lines of the
    // rclone SFTP server's log that name this view's folder. Empty for the other kinds.
    std::vector<std::string> rcloneLog() const;

private:
    void makeSource();
    void mount(bool again);
    bool unmount();
    bool waitForRcloneUploads();

    Kind kind_;
    std::optional<VornTestTempDir> ownSource_;
    std::filesystem::path source_;
    std::string serverFolder_;      // sshfs: the folder as the login names it
    std::string loginPath_;         // a view mounted in a login's folder: the mount point as it names it
    std::filesystem::path holder_;  // the private folder the mount point, cache and log lie in
    std::filesystem::path mountPoint_;
    pid_t tool_ = -1;  // the mounting program, run in the foreground as our child (not davfs2's, which runs apart)
    std::string rcURL_;
    bool mounted_ = false;
    std::string failure_;
};

inline void PrintTo(VornTestFuseView::Kind kind, std::ostream* out) { *out << VornTestFuseView::name(kind); }

// Skips the test with the reason when the view could not be mounted; fails it under CI=true, where
// /dev/fuse, the tools and the test services are there.
#define VORN_REQUIRE_FUSE_VIEW(view)                                                               \
    do {                                                                                           \
        if (!(view).mounted()) {                                                                   \
            if (VornTestServices::inCI()) {                                                        \
                FAIL() << "cannot mount a FUSE view (CI=true): " << (view).failure();              \
            }                                                                                      \
            GTEST_SKIP() << "cannot mount a FUSE view: " << (view).failure();                      \
        }                                                                                          \
    } while (0)
