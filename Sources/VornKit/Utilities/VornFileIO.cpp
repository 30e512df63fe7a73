#include "VornFileIO.h"

#include "VornASCII.h"
#include "VornChecksum.h"
#include "VornTaskCancelled.h"
#include "VornUniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

std::optional<std::string> vornReadFileCapped(const fs::path& path, std::size_t limit, std::error_code& error,
                                              struct stat* info) {
    error.clear();
    const VornUniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if (info != nullptr) {
        *info = status;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error.assign(errno, std::generic_category());
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        if (static_cast<std::size_t>(got) > limit - bytes.size()) {
            error = std::make_error_code(std::errc::file_too_large);  // it grew while being read
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void vornWriteFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode, bool durable) {
    const fs::path folder = path.parent_path();
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    VornUniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));  // created with mode 0600
    if (!file) {
        throw fs::filesystem_error("cannot create a temporary file for", path,
                                   std::error_code(errno, std::generic_category()));
    }
    auto fail = [&](const char* what) {
        const int error = errno;
        file.reset();
        ::unlink(temporary.c_str());
        throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
    };
    if (::fchmod(file.get(), mode) != 0) {
        fail("cannot set the permissions of");
    }
    if (!vornWriteAll(file.get(), bytes)) {
        fail("cannot write");
    }
    if (durable && ::fsync(file.get()) != 0) {
        fail("cannot flush");
    }
    if (file.close() != 0) {
        fail("cannot close");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot replace");
    }
    if (!durable) {
        return;
    }
    // The new name is durable only once the folder is flushed; a folder that refuses is no failure
    // of the write itself.
    const VornUniqueFd directory(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) {
        ::fsync(directory.get());
    }
}

namespace {

// Copies `from` to a new file `to` (which must not exist), for file systems without hard links.
bool copyToNewFile(const fs::path& from, const fs::path& to) {
    const VornUniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (source.get() < 0) {
        return false;
    }
    const VornUniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.get() < 0) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || (got > 0 && !vornWriteAll(target.get(), std::string_view(buffer, static_cast<std::size_t>(got))))) {
            ::unlink(to.c_str());
            return false;
        }
        if (got == 0) {
            return ::fsync(target.get()) == 0;
        }
    }
}

}  // namespace

bool vornKeepAside(const fs::path& path, const std::string& name) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT;  // gone meanwhile: nothing left to lose
    }
    if (S_ISDIR(info.st_mode)) {
        return true;  // a folder is never replaced by the rename of a file
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path target = attempt == 0 ? fs::path(name) : fs::path(name + "-" + std::to_string(attempt));
        if (::link(path.c_str(), target.c_str()) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        return copyToNewFile(path, target);
    }
    return false;
}

namespace {

// Errors of a rename that say the file system does not do what was asked, rather than that it
// refused this move.
bool flagRefused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Errors of a hard link that concern this move itself: the name is taken, the source is gone, or
// the folder cannot take the name at all (no space, no quota, read-only). Any other says the file
// system makes no links (EPERM, ENOSYS, EOPNOTSUPP, or EIO as rclone's mount answers), and so does
// ENOENT while the source is still there: sshfs passes on the answer of a server whose link
// extension says "no such file" for a file it has.
bool linkFailedForThisMove(int error, int fromFolder, const char* from) {
    switch (error) {
        case ENOENT: {
            struct stat source {};
            return ::fstatat(fromFolder, from, &source, AT_SYMLINK_NOFOLLOW) != 0;
        }
        case EEXIST:
        case ENOTDIR:
        case EACCES:
        case EROFS:
        case ENOSPC:
        case EDQUOT:
        case ENAMETOOLONG:
        case ELOOP:
        case EXDEV:
            return true;
        default:
            return false;
    }
}

enum class LinkMove { moved, failed, noLinks };

// Moves the file `from` by a hard link under `to` and the removal of the old name. The old name
// goes only once the new one is seen to hold the same file: a file system (or a server behind
// sshfs) may answer yes to a link it never made.
LinkMove moveByLink(int fromFolder, const char* from, int toFolder, const char* to, const struct stat& source,
                    int& error) {
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) {
        error = errno;
        return linkFailedForThisMove(error, fromFolder, from) ? LinkMove::failed : LinkMove::noLinks;
    }
    struct stat linked {};
    if (::fstatat(toFolder, to, &linked, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return error == ENOENT ? LinkMove::noLinks : LinkMove::failed;
    }
    if (!vornSameFileSeen(source, linked)) {
        error = EEXIST;  // whatever has the name is not ours to remove
        return LinkMove::failed;
    }
    if (::unlinkat(fromFolder, from, 0) == 0) {
        return LinkMove::moved;
    }
    error = errno;
    ::unlinkat(toFolder, to, 0);
    return LinkMove::failed;
}

// The last way, for a file system that neither refuses a taken name in a rename nor makes hard
// links: the name is looked at right before a plain rename. Nothing is made under it first, since
// such a file system may act on an item made and closed there (rclone's mount uploads it when the
// late release comes, and removes the renamed file that then differs from it). A folder or file
// put there by another writer between the look and the rename is replaced, except where the file
// system refuses to replace a folder.
int renameIfStillFree(int fromFolder, const char* from, int toFolder, const char* to) {
    struct stat there {};
    if (::fstatat(toFolder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    if (::renameat(fromFolder, from, toFolder, to) == 0) {
        return 0;
    }
    return errno == ENOTEMPTY || errno == EISDIR ? EEXIST : errno;
}

}  // namespace

bool vornSameFileSeen(const struct stat& a, const struct stat& b) {
    if (a.st_dev != b.st_dev || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
        return false;
    }
    if (a.st_ino == b.st_ino) {
        return true;
    }
    return S_ISREG(a.st_mode) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool vornIsFileWritten(const struct stat& named, const VornWrittenFile& written) {
    return S_ISREG(named.st_mode) && named.st_dev == written.closed.st_dev && named.st_ino == written.closed.st_ino &&
           named.st_size == written.bytes && named.st_mtim.tv_sec == written.closed.st_mtim.tv_sec &&
           named.st_mtim.tv_nsec == written.closed.st_mtim.tv_nsec;
}

std::optional<std::string> vornDigestOfName(int folder, const char* name, std::int64_t bytes, struct stat& named,
                                            std::stop_token stop) {
    const VornUniqueFd file = vornOpenRegularFile(folder, name, O_NOFOLLOW | O_NONBLOCK, named);
    if (!file) {
        return std::nullopt;
    }
    try {
        VornReadBack read = vornReadBack(file.get(), bytes, std::move(stop));
        return read.whole(bytes) ? std::move(read.sha256) : std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

bool VornUnsettledFileSystems::contains(dev_t device) const {
    const std::lock_guard guard(lock_);
    return devices_.contains(device);
}

void VornUnsettledFileSystems::add(dev_t device) {
    const std::lock_guard guard(lock_);
    devices_.insert(device);
}

int vornStatusOfClosedFile(int fd, std::int64_t bytes, struct stat& status, std::stop_token stop,
                           VornUnsettledFileSystems* unsettled, std::chrono::milliseconds settling) {
    using namespace std::chrono;
    const steady_clock::time_point deadline = steady_clock::now() + settling;
    milliseconds pause(5);
    if (::fstat(fd, &status) != 0) {
        return errno;
    }
    // The pauses end as soon as a stop is asked for.
    std::mutex pausing;
    std::condition_variable_any woken;
    while (S_ISREG(status.st_mode) && status.st_size != bytes) {
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        if (unsettled != nullptr && unsettled->contains(status.st_dev)) {
            break;  // seen not to settle for an earlier file: waiting again would only cost time
        }
        // Asked of the file system itself; the kernel keeps the answer, which fstat then gives.
        // Where that cannot be asked, fstat still gives what the kernel is told in time.
        struct statx asked {};
        (void)::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &asked);
        if (::fstat(fd, &status) != 0) {
            return errno;
        }
        if (status.st_size == bytes) {
            break;
        }
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline) {
            if (unsettled != nullptr && S_ISREG(status.st_mode)) {
                unsettled->add(status.st_dev);
            }
            break;
        }
        std::unique_lock held(pausing);
        woken.wait_for(held, stop, std::min<steady_clock::duration>(pause, deadline - now), [] { return false; });
        pause = std::min(pause * 2, milliseconds(200));
    }
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    return 0;
}

VornReadBack vornReadBack(int fd, std::int64_t bytes, std::stop_token stop) {
    const auto bufferSize =
        static_cast<std::size_t>(std::clamp<std::int64_t>(bytes + 1, 1, VornChecksum::defaultChunkSize));
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(bufferSize);
    VornSHA256 hasher;
    VornReadBack read;
    // Up to one byte past the count written: a file that holds more is no copy of what was written.
    while (read.bytesRead <= bytes) {
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(bufferSize), bytes + 1 - read.bytesRead));
        const ssize_t got = ::pread(fd, buffer.get(), wanted, read.bytesRead);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::system_error(errno, std::system_category());
        }
        if (got == 0) {
            break;
        }
        const std::int64_t counted = std::min<std::int64_t>(got, bytes - read.bytesRead);
        if (counted > 0) {
            hasher.update(buffer.get(), static_cast<std::size_t>(counted));
        }
        read.bytesRead += got;
    }
    if (read.bytesRead > bytes) {
        read.bytesRead = bytes + 1;
    } else {
        read.sha256 = read.bytesRead == bytes ? std::optional<std::string>(hasher.finalizeHex()) : std::nullopt;
    }
    return read;
}

bool vornNameShowsFile(int folder, const char* name, const VornWrittenFile& written,
                       const std::function<std::string()>& writtenSHA256, std::stop_token stop) {
    struct stat named {};
    if (!S_ISREG(written.closed.st_mode) || ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (vornIsFileWritten(named, written)) {
        return true;
    }
    // Another inode, or another time: only the bytes under the name can say whose file it is.
    const std::optional<std::string> shown = vornDigestOfName(folder, name, written.bytes, named, std::move(stop));
    return shown && VornASCII::equalIgnoringCase(*shown, writtenSHA256());
}

int vornMoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return vornMoveWithoutReplacingAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

int vornMoveWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to) {
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (!flagRefused(error)) {
        return error;
    }
    struct stat source {};
    if (::fstatat(fromFolder, from, &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    // A hard link refuses a taken name just as the flag does; a folder cannot be linked.
    if (!S_ISDIR(source.st_mode)) {
        switch (moveByLink(fromFolder, from, toFolder, to, source, error)) {
            case LinkMove::moved:
                return 0;
            case LinkMove::failed:
                return error;
            case LinkMove::noLinks:
                break;
        }
    }
    return renameIfStillFree(fromFolder, from, toFolder, to);
}
