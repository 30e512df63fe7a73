#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "SledTemporaryFileName.h"
#include "VornASCII.h"
#include "VornFileIO.h"
#include "VornLocalizationStore.h"
#include "VornTaskCancelled.h"
#include "VornTemporaryFile.h"
#include "VornUUID.h"
#include "VornUniqueFd.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

using detail::Moved;
using detail::batchLine;
using detail::fileSizeOrZero;
using detail::foldersBelow;
using detail::lastPathComponent;
using detail::moveFileWithoutReplacing;
using detail::parseDecimal;
using detail::remoteParentPrefix;
using detail::rethrowNamingDestination;
using detail::rowsBetweenEchoes;
using detail::runBatch;
using detail::uploadFragmentPath;

namespace {

// How far `process` has read the local file `file` (the offset of its descriptor open on it);
// absent when it has none open on it (yet, or any more).
std::optional<std::int64_t> readingOffset(pid_t process, const struct stat& file) {
    const std::string folder = "/proc/" + std::to_string(process);
    std::error_code error;
    for (fs::directory_iterator entry(folder + "/fd", error), end; !error && entry != end; entry.increment(error)) {
        struct stat opened {};
        if (::stat(entry->path().c_str(), &opened) != 0 || opened.st_dev != file.st_dev || opened.st_ino != file.st_ino) {
            continue;
        }
        // "pos:\t<offset>" leads the file; the process may end while it is read, which is no error.
        std::error_code readError;
        const std::optional<std::string> info =
            vornReadFileCapped(folder + "/fdinfo/" + entry->path().filename().string(), 4096, readError);
        constexpr std::string_view label = "pos:\t";
        if (info && info->starts_with(label)) {
            const std::string_view digits = std::string_view(*info).substr(label.size());
            return parseDecimal<std::int64_t>(digits.substr(0, digits.find('\n')));
        }
    }
    return std::nullopt;
}

// Follows a transfer while sftp works: `measure` tells the bytes done so far; each new value is
// reported (when there is a callback) and tells the session the transfer makes headway.
SFTPSharedSessions::WhileWaiting progressReporter(const SledProgressCallback& onProgress, std::int64_t total,
                                                 std::function<std::optional<std::int64_t>(pid_t)> measure) {
    return [&onProgress, total, measure = std::move(measure), reported = std::int64_t(-1)](pid_t sftp) mutable {
        const std::optional<std::int64_t> done = measure(sftp);
        if (done && *done != reported) {
            reported = *done;
            if (onProgress) {
                onProgress(total > 0 ? std::min(*done, total) : *done, total);
            }
        }
        return reported;
    };
}

// An upload goes up as ".vornsled-upload-<UUID>.<destination key>.<start, Unix seconds>.part".
constexpr std::string_view uploadFragmentPrefix = ".vornsled-upload-";
constexpr std::string_view uploadFragmentSuffix = ".part";

// A remote upload fragment is taken for abandoned (its writer killed, its connection lost) only
// when both its start, from its name, and its last write are more than a day old. No upload runs
// for a day without writing, and every upload writes a fragment of its own, so nothing writes to
// an abandoned one again. The start counts too because `put -p` gives a whole fragment the local
// file's old time while it waits to be checked and renamed. Other instances' uploads cannot be
// seen from here: the age is what keeps them safe.
constexpr auto abandonedUploadAge = std::chrono::hours(24);
// A remote folder is read for fragments at most this often per process, so that many uploads
// into one folder do not each read it; one abandoned then stays until a later reading.
constexpr auto abandonedUploadRereadAfter = std::chrono::minutes(10);

std::int64_t unixSecondsNow() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

}  // namespace

namespace detail {

// A fresh place beside `to` for an upload to go up as.
std::string uploadFragmentPath(const std::string& to) {
    return remoteParentPrefix(to) + std::string(uploadFragmentPrefix) + VornUUID::random().uuidString() + "." +
           sledDestinationKey(lastPathComponent(to)) + "." + std::to_string(unixSecondsNow()) +
           std::string(uploadFragmentSuffix);
}

}  // namespace detail

namespace {

// The destination key and start of a fragment's name; nothing for a name of any other form
// (those of earlier versions included, which tell neither).
std::optional<std::pair<std::string, std::int64_t>> uploadFragmentParts(std::string_view name) {
    if (!name.starts_with(uploadFragmentPrefix) || !name.ends_with(uploadFragmentSuffix)) {
        return std::nullopt;
    }
    const std::string_view inner = name.substr(
        uploadFragmentPrefix.size(), name.size() - uploadFragmentPrefix.size() - uploadFragmentSuffix.size());
    const std::size_t startDot = inner.rfind('.');
    if (startDot == std::string_view::npos || startDot == 0) {
        return std::nullopt;
    }
    const std::size_t keyDot = inner.rfind('.', startDot - 1);
    const std::optional<std::int64_t> start = parseDecimal<std::int64_t>(inner.substr(startDot + 1));
    if (keyDot == std::string_view::npos || !start) {
        return std::nullopt;
    }
    return std::pair{std::string(inner.substr(keyDot + 1, startDot - keyDot - 1)), *start};
}

// By login and folder.
SledLeftoverReadings<std::string> remoteReadings(abandonedUploadRereadAfter);

// The folder's abandoned upload fragments, from one glob listing inside it (sftp's glob matches
// the hidden names because the pattern spells their leading dot). The rows are read as a folder
// listing is, so a name with line breaks cannot pass a forged line for a fragment that exists.
SledLeftoverReadings<std::string>::Found readRemoteFolder(const SFTPStorageProvider& provider,
                                                          const std::string& folder, std::stop_token stop) {
    SledLeftoverReadings<std::string>::Found abandoned;
    const std::string enter = folder.empty() ? std::string() : batchLine("cd", {folder});
    // Unquoted, as quotes would make "*" literal; no match is no failure.
    const std::string list =
        "-ls -ln " + std::string(uploadFragmentPrefix) + "*" + std::string(uploadFragmentSuffix) + "\n";
    const std::string output = runBatch(provider, enter + list + "cd\n", stop);
    const std::optional<std::string_view> rows =
        rowsBetweenEchoes(output, {enter, list});
    if (!rows) {
        return abandoned;
    }
    const VornDate now = vornDateNow();
    const std::int64_t nowSeconds = unixSecondsNow();
    const std::int64_t ageSeconds = std::chrono::seconds(abandonedUploadAge).count();
    const std::vector<SledFileEntry> entries = SFTPStorageProvider::readBareListing(*rows, folder, std::nullopt, now);
    for (const SledFileEntry& entry : entries) {
        const auto parts = uploadFragmentParts(entry.name);
        const bool regularFile = entry.permissions && entry.permissions->starts_with('-');
        if (regularFile && parts && nowSeconds - parts->second > ageSeconds && entry.modifiedAt &&
            now - *entry.modifiedAt > abandonedUploadAge) {
            abandoned.emplace(parts->first, entry.name);
        }
    }
    return abandoned;
}

// The fragments this run's uploads made on a server and could not remove (the connection had
// gone), by account: this run knows their names, so they go as soon as an upload reaches that
// server again rather than waiting a day to be taken for abandoned.
struct LeftFragments {
    std::mutex lock;
    std::map<std::string, std::set<std::string>> byAccount;
};

LeftFragments& leftFragments() {
    static auto* left = new LeftFragments;
    return *left;
}

std::string accountOf(const SFTPStorageProvider& provider) {
    return provider.profile.username + "@" + provider.profile.host + ":" + std::to_string(provider.profile.port);
}

void noteLeftFragments(const SFTPStorageProvider& provider, const std::set<std::string>& fragments) {
    LeftFragments& left = leftFragments();
    std::lock_guard guard(left.lock);
    left.byAccount[accountOf(provider)].insert(fragments.begin(), fragments.end());
}

// Removes the fragments this run left on the provider's server; those it cannot remove stay noted.
void removeLeftFragments(const SFTPStorageProvider& provider, std::stop_token stop) {
    std::set<std::string> fragments;
    {
        LeftFragments& left = leftFragments();
        std::lock_guard guard(left.lock);
        const auto found = left.byAccount.find(accountOf(provider));
        if (found == left.byAccount.end()) {
            return;
        }
        fragments = std::move(found->second);
        left.byAccount.erase(found);
    }
    std::string script;
    for (const std::string& fragment : fragments) {
        script += "-" + batchLine("rm", {fragment});
    }
    try {
        runBatch(provider, script, stop);
    } catch (...) {
        noteLeftFragments(provider, fragments);
        if (stop.stop_requested()) {
            throw;
        }
    }
}

// Before an upload to `to`, removes the abandoned fragments (see abandonedUploadAge) of earlier
// uploads to that same destination; those of other destinations and younger ones stay. Failures
// are ignored: a leftover costs space on the server, not this upload.
void removeAbandonedUploadFragments(const SFTPStorageProvider& provider, const std::string& to, std::stop_token stop) {
    const std::string folder = remoteParentPrefix(to);
    const std::string where = provider.profile.username + "@" + provider.profile.host + ":" +
                              std::to_string(provider.profile.port) + "\n" + folder;
    try {
        // A folder that cannot be read counts as read, so it is not tried again before its time.
        const std::vector<std::string> abandoned =
            remoteReadings.take(where, sledDestinationKey(lastPathComponent(to)), [&] {
                try {
                    return readRemoteFolder(provider, folder, stop);
                } catch (const VornTaskCancelled&) {
                    throw;
                } catch (const std::exception&) {
                    return SledLeftoverReadings<std::string>::Found();
                }
            });
        std::string script;
        for (const std::string& name : abandoned) {
            script += "-" + batchLine("rm", {folder + name});
        }
        if (!script.empty()) {
            runBatch(provider, script, stop);
        }
    } catch (const VornTaskCancelled&) {
        throw;
    } catch (const std::exception&) {
    }
}

}  // namespace

SledDownloadResult SFTPStorageProvider::downloadFile(const std::string& remotePath, const fs::path& to,
                                                     const SledProgressCallback& onProgress,
                                                     std::stop_token stop) const {
    // The file arrives beside its destination and replaces it only when whole, so a failed or
    // cancelled download neither leaves a fragment nor destroys the file that was there. A path
    // sftp cannot carry is refused before anything is made for it.
    (void)batchLine("get -p", {remotePath, fs::absolute(sledHiddenSibling(to, "download")).string()});
    const fs::path parent = to.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent);
    }
    sledRemoveStaleSiblings(to);
    // Where every writer sees the same locks, the file is made and locked here and sftp writes
    // into it, so that anyone sharing the folder sees it in use for as long as this process (and
    // with it the sftp it started) lives. Elsewhere no lock would show, and sftp makes the file
    // itself: a descriptor of ours held open on it would be a second writer, which a file system
    // like rclone's mount uploads on its own when it is released, late and empty, over sftp's.
    // There a record, written before sftp makes the file, says whose it is (sftp ends with this
    // process), and says which file it is from the first moment it is seen.
    std::optional<SledHeldFile> held;
    fs::path partial;
    SledLandingRecord partialRecord;
    if (sledLocksReachEveryWriter(parent)) {
        held = sledCreateHeldFile(sledHiddenSibling(to, "download"), 0600);
        partial = held->path;
    } else {
        partial = sledUnheldSibling(to, "download");
        partialRecord = SledLandingRecord(partial);
    }
    VornTemporaryFile partialGuard(partial);
    const std::string getLine = batchLine("get -p", {remotePath, fs::absolute(partial).string()});
    std::mutex identifyLock;
    bool identified = !partialRecord.recorded();

    // The server hashes a large file while it is being sent, so the digest adds no time of its
    // own; a small one, once it is here, with others asked for meanwhile (which costs less than
    // starting a tool for each). The size is not known here: a file is large once more than
    // largestSharedDigestBytes of it arrived.
    const auto arrived = [&]() -> std::optional<std::int64_t> {
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0) {
            return std::nullopt;
        }
        if (const std::lock_guard guard(identifyLock); !identified) {
            const VornUniqueFd made(::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (made) {
                partialRecord.identify(made.get());
                identified = true;
            }
        }
        return info.st_size;
    };
    std::stop_source hashing;
    const std::stop_callback forwardStop(stop, [&hashing] { hashing.request_stop(); });
    std::mutex getLock;
    std::condition_variable_any getEnded;
    bool got = false;
    std::optional<std::string> digest;
    std::jthread hasher([&, token = hashing.get_token()] {
        try {
            bool small = false;
            {
                std::unique_lock guard(getLock);
                while (!token.stop_requested() && arrived().value_or(0) <= largestSharedDigestBytes) {
                    if (getEnded.wait_for(guard, token, std::chrono::milliseconds(5), [&] { return got; })) {
                        small = arrived().value_or(0) <= largestSharedDigestBytes;
                        break;
                    }
                }
            }
            if (!token.stop_requested()) {
                digest = small ? computeRemoteSHA256Shared(remotePath, token) : computeRemoteSHA256(remotePath, token);
            }
        } catch (const std::exception&) {
            digest.reset();  // no digest from the server: the download stands unchecked by it
        }
    });
    try {
        // The size of the arriving file is the progress; the total is not known here.
        runBatch(*this, getLine, stop, nullptr, progressReporter(onProgress, 0, [&arrived](pid_t) { return arrived(); }));
    } catch (...) {
        hashing.request_stop();
        throw;
    }
    {
        const std::lock_guard guard(getLock);
        got = true;
    }
    getEnded.notify_all();
    hasher.join();
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    fs::rename(partial, to);
    partialGuard.release();

    const std::int64_t size = fileSizeOrZero(to);
    if (onProgress) {
        onProgress(size, size);
    }
    return {size, digest};
}

SledUploadResult SFTPStorageProvider::uploadFile(const fs::path& localURL, const std::string& to,
                                     const std::optional<std::string>& sha256Hex,
                                     const SledProgressCallback& onProgress, std::stop_token stop) const {
    return uploadFileInside(localURL, to, std::string(), sha256Hex, onProgress, std::move(stop));
}

SledUploadResult SFTPStorageProvider::uploadFileInside(const fs::path& localURL, const std::string& to,
                                                       const std::string& insideFolder,
                                                       const std::optional<std::string>& sha256Hex,
                                                       const SledProgressCallback& onProgress,
                                                       std::stop_token stop) const {
    return uploadFileInsideHashing(localURL, to, insideFolder, [&] { return sha256Hex; }, onProgress, {},
                                   std::move(stop));
}

SledUploadResult SFTPStorageProvider::uploadFileInsideHashing(
    const fs::path& localURL, const std::string& to, const std::string& insideFolder,
    const std::function<std::optional<std::string>()>& sha256HexWhenUp, const SledProgressCallback& onProgress,
    const SledReplaceConditions& conditions, std::stop_token stop) const {
    const std::vector<std::string> chain =
        insideFolder.empty() ? std::vector<std::string>() : foldersBelow(insideFolder, to);
    // The file goes up under a temporary sibling name, is checked there, and only then renamed
    // over the destination (the server's atomic rename replaces an existing file): an interrupted
    // or mismatched upload never touches the file that was there. Every line is made before
    // anything runs, so a path sftp cannot carry is refused as such, not as what a half-done
    // upload would meet.
    const std::string partial = uploadFragmentPath(to);
    // Absolute: the session's sftp was started in whatever folder this process was in then.
    const std::string script = batchLine("put -p", {fs::absolute(localURL).string(), partial});
    const std::string renameLine = batchLine("rename", {partial, to});
    const std::string removeLine = "-" + batchLine("rm", {partial});
    // Before the partial file is written beside the destination, and again before the rename.
    if (!chain.empty()) {
        checkFolderChain(chain, stop);
    }
    removeAbandonedUploadFragments(*this, to, stop);
    removeLeftFragments(*this, stop);
    const auto removePartial = [&] {
        try {
            runBatch(*this, removeLine, std::stop_token());
        } catch (...) {
            // The upload's own error matters; the fragment goes once the server is reached again.
            noteLeftFragments(*this, {partial});
        }
    };
    std::string answered;
    struct stat local {};
    try {
        // sftp reads the file as it sends it: how far it has read is the progress.
        SFTPSharedSessions::WhileWaiting progress;
        if (::stat(localURL.c_str(), &local) == 0) {
            progress = progressReporter(onProgress, local.st_size,
                                        [&local](pid_t sftp) { return readingOffset(sftp, local); });
        }
        runBatch(*this, script, stop, &answered, progress);
    } catch (...) {
        // sftp echoes each batch line as it starts it: once the put runs, a fragment may exist.
        if (answered.find("sftp> put") != std::string::npos) {
            removePartial();
        }
        rethrowNamingDestination(partial, to);
    }

    std::optional<std::string> sha256Hex;
    try {
        // A source that changed while sftp read it says so, rather than as a digest that differs.
        if (conditions.beforeReplacing) {
            conditions.beforeReplacing();
        }
        sha256Hex = sha256HexWhenUp();
    } catch (...) {
        removePartial();
        throw;
    }
    std::optional<std::string> remote;
    if (sha256Hex && !sha256Hex->empty()) {
        try {
            remote = local.st_size <= largestSharedDigestBytes ? computeRemoteSHA256Shared(partial, stop)
                                                               : computeRemoteSHA256(partial, stop);
        } catch (const VornTaskCancelled&) {
            removePartial();
            throw;
        } catch (const std::exception&) {
            remote.reset();  // no digest from the server: the upload stands unchecked
        }
        if (remote && !VornASCII::equalIgnoringCase(*remote, *sha256Hex)) {
            removePartial();
            // Named as the user knows the file: the local file may be a temporary copy of it.
            throw SledError::checksumMismatch(lastPathComponent(to), *sha256Hex, *remote);
        }
    }
    try {
        if (!chain.empty()) {
            checkFolderChain(chain, stop);
        }
        // The last moment the file there can still be kept: nothing replaces it unless the copy is
        // still of the file that was read and the destination is still what the caller saw.
        if (conditions.beforeReplacing) {
            conditions.beforeReplacing();
        }
        if (conditions.listed) {
            checkStillAsListed(to, *conditions.listed, stop);
        }
        if (conditions.listed && !conditions.listed->exists) {
            // Where nothing was listed nothing is replaced, whatever came there since the look.
            const Moved moved = moveFileWithoutReplacing(*this, partial, to, stop);
            if (moved == Moved::targetExists) {
                throw SledChangedSinceListed();
            }
            if (moved == Moved::bothNamesStand) {
                const std::string name = lastPathComponent(to);
                throw SledError::remoteCommandFailed(vornText(
                    "The connection was lost before the server answered the upload's rename, and an item named '" +
                        name + "' is there now: this server cannot show whether it is the file uploaded, so the "
                        "upload is not counted.",
                    "Sunucu yüklemenin yeniden adlandırılmasını yanıtlamadan bağlantı koptu ve şimdi '" + name +
                        "' adlı bir öğe orada: bu sunucu onun yüklenen dosya olup olmadığını gösteremiyor; bu yüzden "
                        "yükleme sayılmıyor."));
            }
        } else {
            runBatch(*this, renameLine, stop);
        }
    } catch (...) {
        removePartial();
        rethrowNamingDestination(partial, to);
    }

    // Fragments that other uploads left meanwhile, while this one had the server; a stop now
    // leaves them for later, not this upload undone.
    try {
        removeLeftFragments(*this, stop);
    } catch (const VornTaskCancelled&) {
    }
    const std::int64_t size = fileSizeOrZero(localURL);
    if (onProgress) {
        onProgress(size, size);
    }
    return {remote};
}
