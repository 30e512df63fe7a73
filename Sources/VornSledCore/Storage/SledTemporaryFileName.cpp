#include "SledTemporaryFileName.h"

#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornUUID.h"
#include "VornUniqueFd.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view siblingPrefix = ".vornsled-";
constexpr std::string_view siblingSuffix = ".part";
// The holder part of a name: a lock guards the file while its writer lives, or none could be taken.
constexpr std::string_view lockedHolder = "lock";
constexpr std::string_view unlockedHolder = "nolock";
// How long a file nothing proves in use must stay unchanged before it counts as left over.
constexpr auto unprovenLeftoverAge = std::chrono::hours(24);

// A folder's leftovers, read once a minute at most: the hidden siblings whose writers had ended.
// Made on first use, so that a write made before main (by a static initialiser) finds it.
SledLeftoverReadings<std::pair<dev_t, ino_t>>& readings() {
    static SledLeftoverReadings<std::pair<dev_t, ino_t>> made(std::chrono::minutes(1));
    return made;
}

// The labels this program puts before the UUID of a hidden sibling's name.
constexpr std::array<std::string_view, 2> siblingLabels = {"download", "transfer"};
constexpr std::size_t uuidLength = 36;
constexpr std::size_t destinationKeyLength = 16;

bool isUpperCaseUUID(std::string_view text) {
    if (text.size() != uuidLength) {
        return false;
    }
    const std::optional<VornUUID> uuid = VornUUID::fromString(text);
    return uuid && uuid->uuidString() == text;
}

bool isDestinationKey(std::string_view text) {
    return text.size() == destinationKeyLength &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The destination key and holder part of a hidden sibling's name: exactly the shape siblingName
// writes (".vornsled-", a label of ours or none, an upper-case UUID, ".", the key, ".lock" or
// ".nolock", ".part"). Nothing for any other name, however alike: a user's own file named in the
// same style is never taken for one of ours.
std::optional<std::pair<std::string_view, std::string_view>> siblingParts(std::string_view name) {
    if (!name.starts_with(siblingPrefix) || !name.ends_with(siblingSuffix)) {
        return std::nullopt;
    }
    std::string_view inner = name.substr(siblingPrefix.size(), name.size() - siblingPrefix.size() - siblingSuffix.size());
    for (const std::string_view label : siblingLabels) {
        if (inner.size() > label.size() && inner.starts_with(label) && inner[label.size()] == '-') {
            inner.remove_prefix(label.size() + 1);
            break;
        }
    }
    if (inner.size() < uuidLength + 1 + destinationKeyLength + 1 || !isUpperCaseUUID(inner.substr(0, uuidLength)) ||
        inner[uuidLength] != '.') {
        return std::nullopt;
    }
    inner.remove_prefix(uuidLength + 1);
    const std::string_view key = inner.substr(0, destinationKeyLength);
    const std::string_view holder = inner.substr(destinationKeyLength);
    if (!isDestinationKey(key) || (holder != ".lock" && holder != ".nolock")) {
        return std::nullopt;
    }
    return std::make_pair(key, holder.substr(1));
}

// Whether every process that can reach the file system of `info` sees the same file locks: a
// file system of this machine's kernel, on a disk or in memory. A network file system (locks may
// be kept per client, or not at all with nolock or nobrl) or a FUSE one (a view such as bindfs or
// sshfs keeps its own locks apart from the files beneath it) may show a lock free while its writer
// holds it.
bool sharesLocks(const struct statfs& info) {
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case REISERFS_SUPER_MAGIC:
        case NILFS_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case 0x3153464aUL:  // jfs
        case 0xca451a4eUL:  // bcachefs
        case 0x7366746eUL:  // ntfs3
            return true;
        default:
            return false;
    }
}

bool folderSharesLocks(int directory) {
    struct statfs info {};
    return ::fstatfs(directory, &info) == 0 && sharesLocks(info);
}

SledLeftoverReadings<std::pair<dev_t, ino_t>>::Found readFolder(const fs::path& folder) {
    SledLeftoverReadings<std::pair<dev_t, ino_t>>::Found leftovers;
    const VornUniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return leftovers;
    }
    std::error_code status;
    for (fs::directory_iterator entry(folder, status), end; !status && entry != end; entry.increment(status)) {
        const std::string name = entry->path().filename().string();
        const auto parts = siblingParts(name);
        if (parts && sledHeldFileHasEnded(directory.get(), name, parts->second)) {
            leftovers.emplace(std::string(parts->first), name);
        }
    }
    return leftovers;
}

[[noreturn]] void throwHeldFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string sledTemporaryFileName(std::string_view prefix, std::string_view fileName, std::size_t maxBytes) {
    std::string name = std::string(prefix) + VornUUID::random().uuidString() + "-";
    if (name.size() >= maxBytes) {
        return name;
    }
    const std::string safe = LANNetworkHelpers::sanitizeIncomingFileName(fileName);
    name += LANNetworkHelpers::utf8Prefix(safe, maxBytes - name.size());
    return name;
}

namespace {

fs::path siblingName(const fs::path& destination, std::string_view label, std::string_view holder) {
    std::string name(siblingPrefix);
    if (!label.empty()) {
        name.append(label).append("-");
    }
    name += VornUUID::random().uuidString() + "." + sledDestinationKey(destination.filename().string()) + "." +
            std::string(holder) + std::string(siblingSuffix);
    return destination.parent_path() / name;
}

}  // namespace

bool sledLocksReachEveryWriter(const std::filesystem::path& folder) {
    struct statfs info {};
    return ::statfs(folder.empty() ? "." : folder.c_str(), &info) == 0 && sharesLocks(info);
}

std::filesystem::path sledHiddenSibling(const std::filesystem::path& destination, std::string_view label) {
    return siblingName(destination, label, lockedHolder);
}

std::filesystem::path sledUnheldSibling(const std::filesystem::path& destination, std::string_view label) {
    return siblingName(destination, label, unlockedHolder);
}

SledHeldFile sledCreateHeldFile(const std::filesystem::path& path, mode_t mode) {
    // Made under the name that claims no lock, and given the one that does only once the lock is
    // held: a file named as locked whose lock is free has surely lost its writer. Where readers may
    // not see the lock (a network or FUSE file system), it is not taken and the name keeps saying
    // so, which also spares a rename those file systems may not do without replacing.
    const std::string lockedName = path.filename().string();
    const std::string marker = "." + std::string(lockedHolder) + ".";
    const std::size_t at = lockedName.rfind(marker);
    if (at == std::string::npos) {
        throwHeldFileError("not the name of a held file", path, EINVAL);
    }
    const fs::path making = path.parent_path() / (lockedName.substr(0, at + 1) + std::string(unlockedHolder) +
                                                  lockedName.substr(at + marker.size() - 1));
    // Where no lock will show, the record of the file is written before the file is made, so no
    // moment of its life goes unrecorded.
    const bool lockable = sledLocksReachEveryWriter(path.parent_path());
    SledLandingRecord record = lockable ? SledLandingRecord() : SledLandingRecord(making);
    SledHeldFile made{making, VornUniqueFd(::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)),
                      false, {}};
    if (!made.holder) {
        throwHeldFileError("cannot create a temporary file", making, errno);
    }
    if (!lockable) {
        record.identify(made.holder.get());
        made.record = std::move(record);
        return made;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(made.holder.get(), F_OFD_SETLK, &lock) != 0) {
        // No locks here (ENOLCK, say): the name keeps saying so, and a record says whose it is.
        made.record = SledLandingRecord(making);
        made.record.identify(made.holder.get());
        return made;
    }
    if (const int error = vornMoveWithoutReplacing(making, path); error != 0) {
        ::unlink(making.c_str());
        throwHeldFileError("cannot name a temporary file", path, error);
    }
    made.path = path;
    made.locked = true;
    return made;
}

bool sledHeldFileHasEnded(int directory, const std::string& name, std::string_view holder) {
    const VornUniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (holder == lockedHolder && folderSharesLocks(directory)) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(file.get(), F_OFD_GETLK, &probe) == 0) {
            return probe.l_type == F_UNLCK;
        }
    }
    // The change time, which no writer can set back (a copy that keeps its source's modification
    // time, say, would look old by that one while still being written).
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
    return std::chrono::system_clock::now() - changed >= unprovenLeftoverAge;
}

void sledRemoveStaleSiblings(const std::filesystem::path& destination) {
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    sledRemoveRecordedLeftovers(folder);
    const std::vector<std::string> leftovers =
        readings().takeAll({info.st_dev, info.st_ino}, [&] { return readFolder(folder); });
    if (leftovers.empty()) {
        return;
    }
    // Removed by name inside the folder that was read; never a folder (unlinkat without
    // AT_REMOVEDIR refuses one), and a name that is gone by now is no error.
    const VornUniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return;
    }
    for (const std::string& name : leftovers) {
        ::unlinkat(directory.get(), name.c_str(), 0);
    }
}

std::string sledDestinationKey(std::string_view name) {
    VornSHA256 digest;
    digest.update(name);
    return digest.finalizeHex().substr(0, destinationKeyLength);
}
