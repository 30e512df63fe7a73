#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

// The whole content of the regular file at `path` when it holds at most `limit` bytes. Opened
// without blocking, so a FIFO standing where a file belongs cannot stall the caller. Otherwise
// nothing, and `error` says why: the system error of open, fstat or read (ENOENT for a missing
// file), std::errc::invalid_argument for anything but a regular file, std::errc::file_too_large
// when the file is, or grows while being read, larger than `limit`. `info`, when given, receives
// the status of the opened file whenever fstat succeeds.
std::optional<std::string> vornReadFileCapped(const std::filesystem::path& path, std::size_t limit,
                                              std::error_code& error, struct stat* info = nullptr);

// Replaces the file at `path` with `bytes` so that a reader, or the file after a crash, holds the
// old content or the new one, never a part: the bytes go to a hidden temporary sibling created with
// the permission bits `mode` (umask does not apply), which is flushed to disk, renamed over `path`,
// and the rename made durable by flushing the folder. On failure throws
// std::filesystem::filesystem_error naming `path`, after removing the temporary; `path` is then
// untouched. Not `durable`: nothing is flushed, and the file holds the old or the new content for
// every reader and after the writer is killed, but a crash of the machine may lose either.
void vornWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                             bool durable = true);

// Keeps the file at `path` under the new name `name` (or, when that is taken, `name`-1, -2, ...),
// before something replaces it. A hard link keeps even a file this process may not read and
// leaves the original in place until the new content replaces it; a copy stands in where links
// are not possible. True when the file is kept or there is nothing to keep (no file, or a folder,
// which the rename of a file never replaces); false when it could not be kept.
bool vornKeepAside(const std::filesystem::path& path, const std::string& name);

// Gives the file or folder `from` the name `to` (in the same file system) only while nothing has
// that name. Where the file system refuses rename flags (NFS, FUSE), a file is hard-linked to its
// new name, and its old name removed once the new one is seen to hold it; where hard links are
// refused too (rclone's mount, sshfs of a server that makes none), the name is looked at right
// before a plain rename, so something put there by another writer in that moment is replaced.
// Nothing is ever made under the new name but the item itself. Returns 0 or an errno value: EEXIST
// when something has the name, EXDEV across file systems.
int vornMoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The same for names in open folders (AT_FDCWD for the working folder), as `renameat` takes them.
int vornMoveWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to);

// Whether two statuses show one file: the same device and inode, or, where a file system numbers
// each name of a file apart (sshfs), a regular file of the same size and modification time there.
bool vornSameFileSeen(const struct stat& a, const struct stat& b);

// What a copy wrote, for telling later whether a name shows it: the count of bytes it wrote, and
// the status of its file taken once the writer had closed it. The size is the count, never the
// status's: a mount may not have settled the size of a file just written (davfs2 answers 0 until
// the file is closed, and after times were set on it, until it is renamed).
struct VornWrittenFile {
    std::int64_t bytes = 0;
    struct stat closed {};
};

// The file systems whose sizes were seen not to settle in the wait below: a file written there is
// judged by reading it back at once, without waiting again, so a mount that never settles costs a
// job one wait, not a wait per file. Shared by the copies of one job (or one receiving server); any
// thread may use it.
class VornUnsettledFileSystems {
public:
    bool contains(dev_t device) const;
    void add(dev_t device);

private:
    mutable std::mutex lock_;
    std::set<dev_t> devices_;
};

// Fills `status` with the status of the open file `fd`, whose writer closed it after writing
// `bytes` bytes. A mount may show such a file at a size from before its writer's last writes for a
// moment: the kernel keeps the status a FUSE mount last gave for the mount's attribute timeout (a
// second in rclone's), and rclone's mount, when it read the folder while the file was being sent,
// answers with the size it listed until it reads the folder again. So a regular file that shows
// another size is asked again, past the kernel's copy, for up to `settling` before its status
// stands. The size it then shows proves nothing either way: the caller reads the file back to
// judge it (vornReadBack). Where `unsettled` knows the file's file system, the status stands at
// once; one that still shows another size after the wait is added to it. The wait ends at once with
// VornTaskCancelled when `stop` is requested. Returns 0, or the errno value of the status that could
// not be read.
int vornStatusOfClosedFile(int fd, std::int64_t bytes, struct stat& status, std::stop_token stop = {},
                           VornUnsettledFileSystems* unsettled = nullptr,
                           std::chrono::milliseconds settling = std::chrono::milliseconds(2000));

// What reading back a file that was written with `bytes` bytes gave, whatever size its status
// shows: the count read before it ended (`bytes` + 1 when it holds more), and, when it held exactly
// `bytes` bytes, their SHA-256 (lower-case hexadecimal).
struct VornReadBack {
    std::int64_t bytesRead = 0;
    std::optional<std::string> sha256;

    bool whole(std::int64_t bytes) const { return sha256.has_value() && bytesRead == bytes; }
};

// Reads the open file `fd` back at its offsets (its own offset is left alone) for `bytes` bytes and
// looks one byte past them. A read error throws std::system_error; VornTaskCancelled passes on once
// `stop` is requested.
VornReadBack vornReadBack(int fd, std::int64_t bytes, std::stop_token stop = {});

// Whether the entry `name` of the open folder `folder` (or AT_FDCWD) shows the file that was
// written and then given that name: the same file, by device, inode and modification time, of the
// size written; else a regular file that, opened under the name without following a link, holds
// exactly `written.bytes` bytes whose SHA-256 is `writtenSHA256()` (any letter case; asked only
// then), read back whatever size a mount shows for the moment. The second way holds where a file system gives a renamed file a new inode or another
// fraction of a second in its time (rclone's mount with its cache, sshfs's links). Size and time
// alone never count: the file of another writer that took the name is not the one written. A name
// that cannot be opened or read shows nothing; VornTaskCancelled passes on once `stop` is requested
// while it is read, and whatever `writtenSHA256` throws passes on.
bool vornNameShowsFile(int folder, const char* name, const VornWrittenFile& written,
                       const std::function<std::string()>& writtenSHA256, std::stop_token stop = {});

// Whether the status `named` of a name is the file written, by device, inode, time and the size written.
bool vornIsFileWritten(const struct stat& named, const VornWrittenFile& written);

// The SHA-256 (lower-case hexadecimal) of the regular file the entry `name` of `folder` shows,
// opened without following a link and read back (vornReadBack) for exactly `bytes` bytes, with its
// status in `named`; nothing when it is no regular file, or reading it does not give exactly that
// many bytes. The size its status shows is not asked: a mount may show it late. VornTaskCancelled passes
// on once `stop` is requested while it is read.
std::optional<std::string> vornDigestOfName(int folder, const char* name, std::int64_t bytes, struct stat& named,
                                            std::stop_token stop = {});
