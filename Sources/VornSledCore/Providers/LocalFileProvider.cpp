#include "LocalFileProvider.h"

#include "SledError.h"
#include "SledListingError.h"
#include "SledTemporaryFileName.h"
#include "VornASCII.h"
#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornLocalizationStore.h"
#include "VornTaskCancelled.h"
#include "VornUniqueFd.h"

#include <gio/gio.h>
#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

[[noreturn]] void throwErrno(const std::string& what, const fs::path& first, const fs::path& second, int error) {
    throw fs::filesystem_error(what, first, second, std::error_code(error, std::system_category()));
}

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

// Sockets, pipes and devices carry their mode as ls writes it ("srwxr-xr-x"), so a sync can
// tell them from files without asking the disk again; regular files, folders and links have none.
std::optional<std::string> specialFilePermissions(mode_t mode) {
    char type = 0;
    if (S_ISSOCK(mode)) {
        type = 's';
    } else if (S_ISFIFO(mode)) {
        type = 'p';
    } else if (S_ISCHR(mode)) {
        type = 'c';
    } else if (S_ISBLK(mode)) {
        type = 'b';
    } else {
        return std::nullopt;
    }
    std::string text(1, type);
    const char letters[] = {'r', 'w', 'x'};
    for (int bit = 8; bit >= 0; --bit) {
        text += (mode & (mode_t{1} << bit)) ? letters[(8 - bit) % 3] : '-';
    }
    return text;
}

// The text of a path with trailing separators dropped ("/a/b/" names the same item as "/a/b").
std::string withoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Moves the bytes of `in` to `out` and returns how many were written. copy_file_range lets the
// kernel (or the file system, by sharing extents) do the work without a trip through user memory;
// where it is refused, a plain read/write loop takes over.
std::int64_t copyContents(int in, int out, const fs::path& source, const fs::path& destination) {
    bool kernelCopy = true;
    std::vector<char> buffer;
    std::int64_t written = 0;
    for (;;) {
        if (kernelCopy) {
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (copied > 0) {
                written += copied;
                continue;
            }
            if (copied == 0) {
                return written;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
                kernelCopy = false;
                buffer.resize(std::size_t{1} << 20);
                continue;
            }
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                throwErrno("cannot write", destination, errno);  // the destination's room, not the source's
            }
            throwErrno("cannot copy", source, destination, errno);
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) {
            return written;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("cannot read", source, errno);
        }
        if (!vornWriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            throwErrno("cannot write", destination, errno);
        }
        written += got;
    }
}

struct OpenedSource {
    VornUniqueFd fd;
    struct stat status {};
};

// Opens a regular file to copy; a folder or a special file is refused without being opened.
OpenedSource openSource(const fs::path& source) {
    OpenedSource opened;
    opened.fd = vornOpenRegularFile(AT_FDCWD, source.c_str(), 0, opened.status);
    if (!opened.fd && errno != 0) {
        throwErrno("cannot open the file to copy", source, errno);
    }
    if (S_ISDIR(opened.status.st_mode)) {
        throwErrno("cannot copy a folder as a file", source, EISDIR);
    }
    if (!opened.fd) {
        throwErrno("cannot copy something that is not a regular file", source, EINVAL);
    }
    return opened;
}

// The SHA-256 of the bytes a copy of `in` holds, read from the source, for a copy whose name shows
// another inode or time once it has it. Read once: a caller that reports the source's digest takes
// it from here when the check needed it.
class DigestOfCopied {
public:
    DigestOfCopied(const OpenedSource& in, const fs::path& source) : in_(in), source_(source) {}

    std::string operator()(std::int64_t bytes) {
        if (!digest_) {
            try {
                digest_ = VornChecksum::sha256(in_.fd.get(), bytes, VornChecksum::defaultChunkSize, {});
            } catch (const std::system_error& error) {
                throwErrno("cannot read", source_, error.code().value());
            }
        }
        return *digest_;
    }
    const std::optional<std::string>& known() const { return digest_; }

private:
    const OpenedSource& in_;
    const fs::path& source_;
    std::optional<std::string> digest_;
};

// Gives the file open as `file` the source's access and modification times. Where a copy is
// checked before it stands, only once it passed: a copy that fails never carries the source's time,
// so no later comparison takes it for the source. A file system that keeps no times leaves it.
void giveTimesOf(const struct stat& source, int file) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(file, times);
}

// Writes the source's bytes into `out`, and with `withAttributes` its permission bits and times too.
// Without, the caller gives them once the file is closed: davfs2 shows a file whose status was
// changed while it was written as empty until it is renamed. Returns the count of bytes written.
std::int64_t fillCopy(int in, const struct stat& inStatus, const VornUniqueFd& out, const fs::path& source,
                      const fs::path& destination, bool durable, bool withAttributes) {
    const std::int64_t bytes = copyContents(in, out.get(), source, destination);
    if (withAttributes) {
        ::fchmod(out.get(), inStatus.st_mode & 0777);
        giveTimesOf(inStatus, out.get());
    }
    // Replacing a file must not leave an empty one after a crash; a new file risks nothing.
    if (durable && ::fdatasync(out.get()) != 0) {
        throwErrno("cannot write", destination, errno);
    }
    return bytes;
}

// The status of the file `name` of `folder` once its writer has closed it, not following a link.
struct stat statusAfterClose(int folder, const char* name, const fs::path& shown) {
    struct stat closed {};
    if (::fstatat(folder, name, &closed, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno("cannot write", shown, errno);
    }
    return closed;
}

// A copy made beside its destination, held (so seen in use by anyone sharing the folder) until it
// has its final name where its lock shows, and closed once written elsewhere.
struct CopiedTemporary {
    SledHeldFile file;
    VornWrittenFile written;
};

// Copies the regular file `in`, opened from `source`, to a new temporary file named `temporary`
// (by sledHiddenSibling). On failure the temporary file is gone.
CopiedTemporary copyToTemporary(const OpenedSource& in, const fs::path& source, const fs::path& temporary,
                                bool durable) {
    CopiedTemporary copied;
    try {
        copied.file = sledCreateHeldFile(temporary, 0600);
    } catch (const fs::filesystem_error& error) {
        throwErrno("cannot create the copy", temporary, error.code().value());
    }
    // Written and closed through a second descriptor, so that closing it reports a delayed write
    // error while the holder keeps the lock.
    VornUniqueFd out(::fcntl(copied.file.holder.get(), F_DUPFD_CLOEXEC, 0));
    try {
        if (!out) {
            throwErrno("cannot create the copy", copied.file.path, errno);
        }
        copied.written.bytes = fillCopy(in.fd.get(), in.status, out, source, copied.file.path, durable, false);
        if (out.close() != 0) {
            throwErrno("cannot write", copied.file.path, errno);
        }
        if (!copied.file.locked) {
            copied.file.holder.reset();
        }
        copied.written.closed = statusAfterClose(AT_FDCWD, copied.file.path.c_str(), copied.file.path);
        return copied;
    } catch (...) {
        out.reset();
        ::unlink(copied.file.path.c_str());
        throw;
    }
}

// A copy to a place where nothing is yet, written into an unnamed file of the destination's folder
// and given its name only when complete: a failure (or a crash) leaves nothing behind, and the one
// folder operation per file keeps parallel copies into one folder from queueing on its lock.
// Nothing when the file system offers no unnamed files (or cannot name one); the caller then
// copies through a named temporary sibling. A name taken meanwhile is never replaced.
std::optional<VornWrittenFile> copyToNewName(const OpenedSource& in, const fs::path& source,
                                             const fs::path& destination) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    VornUniqueFd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!out) {
        return std::nullopt;
    }
    VornWrittenFile written;
    written.bytes = fillCopy(in.fd.get(), in.status, out, source, destination, false, true);
    const std::string handle = vornDescriptorPath(out.get());
    if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) {
            throw SledError::remoteCommandFailed(LocalFileProvider::alreadyExistsMessage(destination));
        }
        return std::nullopt;
    }
    // Which file was written, from its own descriptor; what it shows once closed, from its name.
    struct stat identity {};
    const bool identified = ::fstat(out.get(), &identity) == 0;
    if (out.close() != 0 || !identified) {
        const int error = errno;
        ::unlink(destination.c_str());
        throwErrno("cannot write", destination, error);
    }
    written.closed = statusAfterClose(AT_FDCWD, destination.c_str(), destination);
    if (written.closed.st_dev != identity.st_dev || written.closed.st_ino != identity.st_ino) {
        throw SledCopyNameLost(destination.string());
    }
    return written;
}

// A local copy: the size of the file now at the destination, the source's SHA-256 when the check
// of the name had to read it, and the digest read back under the name when one was asked for.
struct CopiedIntoPlace {
    std::int64_t size = 0;
    std::optional<std::string> sourceSHA256;
    std::optional<std::string> storedSHA256;
};

// The copy made beside its destination, once its writer closed it, before it is named: reading it
// back must give every byte written, and nothing more. A mount may show a file closed moments ago
// at an older size for a while, so the size it shows refuses nothing: where it is not the count
// written, after the wait for it (which `stop` ends), the copy is read back to judge it. With
// `expectedSHA256` it is read back once here in any case, where a copy that differs can still go
// without touching the destination. Only then does it take the source's times (through a
// descriptor of its own, after the close: davfs2 shows a file whose times were set while it was
// written as empty until it is renamed). Returns what the copy's name must show, and the digest
// read against `expectedSHA256`. On failure the copy is removed.
std::pair<VornWrittenFile, std::optional<std::string>> checkBeforeNaming(const CopiedTemporary& copied,
                                                                          const struct stat& source,
                                                                          const fs::path& destination,
                                                                          const std::optional<std::string>& expectedSHA256,
                                                                          const std::string& fileName, bool replacing,
                                                                          std::stop_token stop) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const std::int64_t bytes = copied.written.bytes;
    try {
        const VornUniqueFd file(::open(copied.file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat closed {};
        if (!file) {
            throw SledCopyNotKept::notReadBack(folder, std::error_code(errno, std::system_category()), replacing);
        }
        ::fchmod(file.get(), source.st_mode & 0777);  // a file system without bits keeps its own
        if (const int error = vornStatusOfClosedFile(file.get(), bytes, closed, stop); error != 0) {
            throw SledCopyNotKept::notReadBack(folder, std::error_code(error, std::system_category()), replacing);
        }
        if (!S_ISREG(closed.st_mode)) {
            throw SledCopyNotKept::notShownWhole(destination, 0, bytes, replacing);
        }
        std::optional<std::string> read;
        if (expectedSHA256 || closed.st_size != bytes) {
            const std::string back = sledReadBackWhole(file.get(), bytes, folder, destination, replacing, stop);
            if (expectedSHA256) {
                read = back;
                if (!VornASCII::equalIgnoringCase(*read, *expectedSHA256)) {
                    throw SledCopyNotKept::readBackDiffers(fileName, *expectedSHA256, *read, replacing);
                }
            }
        }
        giveTimesOf(source, file.get());
        VornWrittenFile written{bytes, {}};
        if (::fstat(file.get(), &written.closed) != 0) {
            throw SledCopyNotKept::notReadBack(folder, std::error_code(errno, std::system_category()), replacing);
        }
        return {written, read};
    } catch (...) {
        ::unlink(copied.file.path.c_str());
        throw;
    }
}

// Once the copy has its name `destination`: with `expectedSHA256` the name is read back once, which
// verifies the copy and shows that the name holds it (a copy that reads back otherwise is removed
// again while the name still shows the very file written); without, the name must show the file
// written (or the source's bytes, read from the source only then).
CopiedIntoPlace checkNamed(const OpenedSource& in, const fs::path& source, const fs::path& destination,
                           const VornWrittenFile& written, const std::optional<std::string>& expectedSHA256) {
    CopiedIntoPlace copied{written.bytes, std::nullopt, std::nullopt};
    if (expectedSHA256) {
        copied.storedSHA256 = sledReadBackNamedCopy(AT_FDCWD, destination.c_str(), destination, written, *expectedSHA256);
        if (copied.storedSHA256 && !VornASCII::equalIgnoringCase(*copied.storedSHA256, *expectedSHA256)) {
            ::unlink(destination.c_str());
            throw SledCopyNotKept::readBackDiffers(destination.filename().string(), *expectedSHA256,
                                                   *copied.storedSHA256, false);
        }
        return copied;
    }
    DigestOfCopied digest(in, source);
    sledRequireNameShowsCopy(AT_FDCWD, destination.c_str(), destination, written,
                             [&] { return digest(written.bytes); });
    copied.sourceSHA256 = digest.known();
    return copied;
}

// The local copy behind both download and upload. A file that was there is replaced only by a
// copy that checked out beside it; a name that was free when the copy began and is taken when it
// lands is not: the copy fails with "already exists" and the newcomer stays.
CopiedIntoPlace copyIntoPlace(const fs::path& source, const fs::path& destination,
                              const std::optional<std::string>& expectedSHA256, std::stop_token stop) {
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path());
    }
    struct stat existing {};
    const bool replacing = ::lstat(destination.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) {
        throw SledError::remoteCommandFailed(LocalFileProvider::alreadyExistsMessage(destination));
    }
    const OpenedSource in = openSource(source);
    if (!replacing) {
        if (const std::optional<VornWrittenFile> written = copyToNewName(in, source, destination)) {
            return checkNamed(in, source, destination, *written, expectedSHA256);
        }
    }
    sledRemoveStaleSiblings(destination);
    const CopiedTemporary copied = copyToTemporary(in, source, sledHiddenSibling(destination), replacing);
    // A copy that replaces a file is read back before it does; one to a free name once it has it.
    const std::pair<VornWrittenFile, std::optional<std::string>> checked =
        checkBeforeNaming(copied, in.status, destination, replacing ? expectedSHA256 : std::nullopt,
                          destination.filename().string(), replacing, std::move(stop));
    const VornWrittenFile& written = checked.first;
    const std::optional<std::string>& read = checked.second;
    const int error = replacing ? (::rename(copied.file.path.c_str(), destination.c_str()) == 0 ? 0 : errno)
                                : vornMoveWithoutReplacing(copied.file.path, destination);
    if (error != 0) {
        ::unlink(copied.file.path.c_str());
        if (error == EEXIST) {
            throw SledError::remoteCommandFailed(LocalFileProvider::alreadyExistsMessage(destination));
        }
        throwErrno("cannot put the copy in place", destination, error);
    }
    if (read) {
        CopiedIntoPlace placed{written.bytes, std::nullopt, read};
        sledRequireNameShowsCopy(AT_FDCWD, destination.c_str(), destination, written, [&] { return *read; });
        return placed;
    }
    return checkNamed(in, source, destination, written, expectedSHA256);
}

// A move between two file systems: the item is copied next to its target under a hidden name,
// put in place without replacing anything, and only then removed from where it was; a file only
// once its new name is seen to show the copy.
void moveAcrossFileSystems(const fs::path& from, const fs::path& to, std::stop_token stop) {
    fs::path temporary = sledHiddenSibling(to);
    std::optional<CopiedTemporary> copied;
    try {
        struct stat status {};
        if (::lstat(from.c_str(), &status) != 0) {
            throwErrno("cannot move", from, errno);
        }
        std::optional<OpenedSource> in;
        std::optional<VornWrittenFile> written;
        std::optional<DigestOfCopied> digest;
        if (S_ISREG(status.st_mode)) {
            in.emplace(openSource(from));
            copied.emplace(copyToTemporary(*in, from, temporary, false));
            temporary = copied->file.path;
            // The source goes only once its copy read back as it: checked before it is named.
            digest.emplace(*in, from);
            written = checkBeforeNaming(*copied, in->status, to, (*digest)(copied->written.bytes),
                                        to.filename().string(), false, stop)
                          .first;
        } else {
            fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        if (const int error = vornMoveWithoutReplacing(temporary, to); error != 0) {
            if (error == EEXIST) {
                throw SledError::remoteCommandFailed(LocalFileProvider::alreadyExistsMessage(to));
            }
            throwErrno("cannot move", from, to, error);
        }
        if (written) {
            sledRequireNameShowsCopy(AT_FDCWD, to.c_str(), to, *written, [&] { return (*digest)(written->bytes); });
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
    fs::remove_all(from);
}

std::error_code errorCodeOfTrash(const GError* error) {
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
            case G_IO_ERROR_PERMISSION_DENIED: return std::make_error_code(std::errc::permission_denied);
            case G_IO_ERROR_NOT_SUPPORTED: return std::make_error_code(std::errc::not_supported);
            case G_IO_ERROR_NO_SPACE: return std::make_error_code(std::errc::no_space_on_device);
            default: break;
        }
    }
    return std::make_error_code(std::errc::io_error);
}

}  // namespace

VornWrittenFile LocalFileProvider::writeNewCopy(int source, const struct stat& status, const fs::path& sourceShown,
                                                int folder, const std::string& name, const fs::path& shown,
                                                SledLandingRecord* record) {
    VornUniqueFd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        throwErrno("cannot create the copy", shown, errno);
    }
    if (record != nullptr) {
        record->identify(out.get());
    }
    VornWrittenFile written;
    written.bytes = fillCopy(source, status, out, sourceShown, shown, false, false);
    // A mount may send the file on only when it is closed, so the close can fail the write too.
    if (out.close() != 0) {
        throwErrno("cannot write", shown, errno);
    }
    // The bits once it is closed (see fillCopy), through a descriptor that reads, whatever they are.
    const VornUniqueFd closed(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!closed) {
        throwErrno("cannot write", shown, errno);
    }
    ::fchmod(closed.get(), status.st_mode & 0777);  // a file system without bits keeps its own
    if (::fstat(closed.get(), &written.closed) != 0) {
        throwErrno("cannot write", shown, errno);
    }
    return written;
}

LocalFileProvider::LocalFileProvider(std::string displayName) : displayName_(std::move(displayName)) {}

std::string LocalFileProvider::displayName() const {
    return displayName_;
}

VornDate LocalFileProvider::modificationDate(const timespec& time) {
    using namespace std::chrono;
    return VornDate(duration_cast<microseconds>(seconds(time.tv_sec) + nanoseconds(time.tv_nsec)));
}

std::string LocalFileProvider::alreadyExistsMessage(const fs::path& target) {
    const std::string name = fs::path(withoutTrailingSlashes(target.string())).filename().string();
    return vornText("An item named '" + name + "' already exists.", "'" + name + "' adlı bir öğe zaten var.");
}

std::vector<SledFileEntry> LocalFileProvider::listDirectory(const std::string& at, std::stop_token) const {
    return listing(at, false).entries;
}

SledListing LocalFileProvider::listDirectoryWithSkipped(const std::string& at, std::stop_token) const {
    try {
        return listing(at, true);
    } catch (const fs::filesystem_error& error) {
        // Another program removed the folder after its parent was read: with nothing else of its
        // name there now, a walk names it and goes on. Anything in its place, or any other failure
        // to read it, still fails the listing.
        struct stat status {};
        if (error.code() == std::errc::no_such_file_or_directory && ::lstat(at.c_str(), &status) != 0 &&
            errno == ENOENT) {
            throw SledListingError::vanished(at);
        }
        throw;
    }
}

SledListing LocalFileProvider::listing(const std::string& at, bool withHidden) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(at.c_str()));
    if (!directory) {
        throwErrno("cannot list the folder", at, errno);
    }
    const int directoryFD = ::dirfd(directory.get());
    const fs::path base(at);
    std::vector<SledFileEntry> entries;
    std::vector<SledSkippedEntry> hidden;
    std::optional<std::string> unreadable;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(directory.get());
        if (item == nullptr) {
            if (errno != 0) {
                throwErrno("cannot list the folder", at, errno);
            }
            break;
        }
        const std::string name = item->d_name;
        if (name.empty() || name == "." || name == "..") {
            continue;
        }
        if (name.front() == '.') {
            if (withHidden) {
                struct stat status {};
                if (::fstatat(directoryFD, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                    continue;
                }
                hidden.push_back({name, (base / name).string(), S_ISDIR(status.st_mode), sledHiddenItemReason(),
                                  SledSkippedEntry::Why::hidden});
            }
            continue;
        }
        SledFileEntry entry;
        entry.name = name;
        entry.path = (base / name).string();
        struct stat status {};
        // Not following links: a link to a folder is not a folder of this one.
        if (::fstatat(directoryFD, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;  // gone since the folder was read: nothing is there to list
            }
            // A folder that can be read but not entered names its children without telling what
            // they are. Guessing "an empty file" would let a mirror delete the other side's real
            // files, so the listing as a whole is refused; a pane that only browses can still show
            // what was understood.
            if (!unreadable) {
                unreadable = name;
            }
            continue;
        }
        entry.isDirectory = S_ISDIR(status.st_mode);
        entry.isSymbolicLink = S_ISLNK(status.st_mode);
        entry.permissions = specialFilePermissions(status.st_mode);
        entry.sizeBytes = entry.isDirectory ? 0 : static_cast<std::int64_t>(status.st_size);
        entry.modifiedAt = modificationDate(status.st_mtim);
        entries.push_back(std::move(entry));
    }
    sortListing(entries);
    if (unreadable) {
        throw SledListingError::unreadableEntry(at, *unreadable, std::move(entries));
    }
    std::sort(hidden.begin(), hidden.end(),
              [](const SledSkippedEntry& a, const SledSkippedEntry& b) { return a.name < b.name; });
    return SledListing{std::move(entries), std::move(hidden)};
}

SledDownloadResult LocalFileProvider::downloadFile(const std::string& remotePath, const fs::path& to,
                                                   const SledProgressCallback& onProgress, std::stop_token stop) const {
    const CopiedIntoPlace copied = copyIntoPlace(remotePath, to, std::nullopt, std::move(stop));
    if (onProgress) {
        onProgress(copied.size, copied.size);
    }
    SledDownloadResult result;
    result.bytes = copied.size;
    result.remoteSHA256 = copied.sourceSHA256;
    if (!result.remoteSHA256) {
        try {
            result.remoteSHA256 = VornChecksum::sha256(remotePath, 1'048'576);
        } catch (const std::exception&) {
            // A source that cannot be hashed leaves the comparison to the caller's own digest.
        }
    }
    return result;
}

namespace {

// The digest of the regular file at `path`, opened without following a link; nothing when it
// cannot be read whole.
std::optional<std::string> digestOfFile(const std::string& path, SledContentDigest kind, const std::stop_token& stop) {
    const VornUniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context ||
        EVP_DigestInit_ex(context.get(), kind == SledContentDigest::md5 ? EVP_md5() : EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(
        std::clamp<std::int64_t>(status.st_size, 1, VornChecksum::defaultChunkSize)));
    for (;;) {
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return std::nullopt;
    }
    return vornHexLower(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

std::map<std::string, std::string> LocalFileProvider::contentDigests(const std::vector<SledFileEntry>& files,
                                                                    SledContentDigest kind, std::stop_token stop) const {
    // A small file costs more to open than to hash: with several read at once, one waiting for
    // the disk keeps no other waiting. A short list is read here alone.
    constexpr std::size_t filesPerReader = 64;
    constexpr std::size_t mostReaders = 8;
    const std::size_t readers = std::min(mostReaders, files.size() / filesPerReader + 1);
    std::vector<std::optional<std::string>> found(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto read = [&] {
        for (std::size_t index = next++; index < files.size(); index = next++) {
            try {
                found[index] = digestOfFile(files[index].path, kind, stop);
            } catch (...) {
                const std::lock_guard guard(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = files.size();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t reader = 1; reader < readers; ++reader) {
            helpers.emplace_back(read);
        }
        read();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::map<std::string, std::string> digests;
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (found[index]) {
            digests.emplace(files[index].path, std::move(*found[index]));
        }
    }
    return digests;
}

SledUploadResult LocalFileProvider::uploadFile(const fs::path& localURL, const std::string& to,
                                               const std::optional<std::string>& sha256Hex,
                                               const SledProgressCallback& onProgress, std::stop_token stop) const {
    // The caller wants the copy checked when it gives a digest: the bytes are read back once from
    // where they landed, which also shows that the name holds them.
    const std::optional<std::string> expected =
        sha256Hex && !sha256Hex->empty() ? sha256Hex : std::optional<std::string>();
    const CopiedIntoPlace copied = copyIntoPlace(localURL, to, expected, std::move(stop));
    if (onProgress) {
        onProgress(copied.size, copied.size);
    }
    SledUploadResult result;
    result.storedSHA256 = copied.storedSHA256;
    return result;
}

void LocalFileProvider::createDirectory(const std::string& at, std::stop_token) const {
    std::error_code error;
    fs::create_directories(at, error);
    if (error) {
        throw fs::filesystem_error("cannot create the folder", at, error);
    }
    if (!fs::is_directory(at)) {
        throw fs::filesystem_error("cannot create the folder", at, std::make_error_code(std::errc::file_exists));
    }
}

void LocalFileProvider::createNewDirectory(const std::string& at, std::stop_token) const {
    const fs::path folder(withoutTrailingSlashes(at));
    if (::mkdir(folder.c_str(), 0777) == 0) {
        return;
    }
    const int error = errno;
    if (error == EEXIST) {
        throw SledError::remoteCommandFailed(alreadyExistsMessage(folder));
    }
    throwErrno("cannot create the folder", folder, error);
}

void LocalFileProvider::deleteItem(const std::string& at, bool isDirectory, std::stop_token) const {
    // The item goes only while it is still the kind that was listed: a file replaced by a folder
    // of the same name (or the other way round) is someone else's, and stays.
    struct stat status {};
    if (::lstat(at.c_str(), &status) == 0 && S_ISDIR(status.st_mode) != isDirectory) {
        const std::string name = fs::path(withoutTrailingSlashes(at)).filename().string();
        throw SledError::remoteCommandFailed(
            isDirectory ? vornText("'" + name + "' is no longer the folder that was listed; it is not deleted.",
                                   "'" + name + "' artık listelenen klasör değil; silinmedi.")
                        : vornText("'" + name + "' is no longer the file that was listed; it is not deleted.",
                                   "'" + name + "' artık listelenen dosya değil; silinmedi."));
    }
    GFile* file = g_file_new_for_path(at.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!trashed) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        const std::error_code code =
            error != nullptr ? errorCodeOfTrash(error) : std::make_error_code(std::errc::io_error);
        if (error != nullptr) {
            g_error_free(error);
        }
        throw fs::filesystem_error("cannot move to the Trash (" + message + ")", at, code);
    }
}

void LocalFileProvider::renameItem(const std::string& from, const std::string& to, bool, std::stop_token stop) const {
    const fs::path source(withoutTrailingSlashes(from));
    const fs::path target(withoutTrailingSlashes(to));
    if (source.lexically_normal() == target.lexically_normal()) {
        return;
    }
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        throw SledError::remoteCommandFailed(alreadyExistsMessage(target));
    }
    const int error = vornMoveWithoutReplacing(source, target);
    if (error == 0) {
        return;
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        throw SledError::remoteCommandFailed(alreadyExistsMessage(target));
    }
    if (error == EXDEV) {
        moveAcrossFileSystems(source, target, stop);
        return;
    }
    throwErrno("cannot rename", source, target, error);
}

void LocalFileProvider::testConnection(std::stop_token) const {}
