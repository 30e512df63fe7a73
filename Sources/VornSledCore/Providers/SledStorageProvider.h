#pragma once

#include "SledFileEntry.h"
#include "VornFileIO.h"
#include "VornLanguage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

// Progress of one download or upload: (bytes done, bytes in total; 0 while the provider does not
// know the total). Providers may call it from any thread, any number of times; it must return
// quickly. An empty function means "no progress wanted".
using SledProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// What a download leaves behind: the size of the file now at the local destination, and the
// lower-case hexadecimal SHA-256 of the file as the source side knows it (absent when the provider
// cannot tell; the transfer engine then relies on its own hash of the downloaded file).
// `modeOfItsOwn`: the file came with the source's own permission bits (or the source has such
// bits to give); false for a store whose objects have none, whose downloads are created with the
// process's defaults. The transfer engine then gives a file that replaces another that file's bits.
struct SledDownloadResult {
    std::int64_t bytes = 0;
    std::optional<std::string> remoteSHA256;
    bool modeOfItsOwn = true;
};

// A digest a back end can take of the bytes it holds, for telling two files of one size apart
// without copying either.
enum class SledContentDigest { md5, sha256 };

// What an upload learnt about the bytes that landed: their SHA-256 (lower-case hexadecimal) as the
// back end computed it of the bytes it received (and checked before accepting them), or as this
// computer read them back from where they landed. Absent when the back end cannot hash, was given
// no digest to check, or gave nothing; the transfer engine then reports the copy as completed but
// not verified.
struct SledUploadResult {
    std::optional<std::string> storedSHA256;
};

// An entry a listing or a walk left out, with why. `path` is the provider's path of it, `reason`
// the user text.
struct SledSkippedEntry {
    enum class Why {
        // Its name cannot be one component of a path (empty, "." or "..", holding "/" or a NUL
        // byte): S3 keys may hold such pieces, and a server that ignores the delimiter can list a
        // name holding "/".
        unusableName,
        symbolicLink,  // a link inside a folder, which a copy of the folder does not follow
        specialFile,   // a pipe, socket or device inside a folder, which a copy of the folder does not read
        hidden,        // a name beginning with "." on a back end whose listings leave such names out
        tooDeep,       // a folder below the depth a walk enters
        // An item that came or went while its folder was read (two readings that disagree on it):
        // neither copied nor deleted on the strength of one reading; the next listing settles it.
        changing,
        // A folder that went between its parent's listing and its own: neither copied nor deleted,
        // nor anything below it on the other side.
        vanished,
    };
    std::string name;
    std::string path;
    bool isDirectory = false;
    std::string reason;
    Why why = Why::unusableName;
};

// The reason given for a hidden item a listing leaves out.
std::string sledHiddenItemReason();
// The reason given for an item a listing leaves out because it changed while it was read.
std::string sledChangingItemReason();
// The reason given for a folder a walk leaves out because it went while the walk read its parent.
std::string sledVanishedItemReason();

// The user text of a folder deletion refused because the folder `name` still holds something.
std::string sledFolderNotEmptyText(const std::string& name);

// A listing with the entries it left out.
struct SledListing {
    std::vector<SledFileEntry> entries;
    std::vector<SledSkippedEntry> skipped;
};

// A whole tree read ahead for one walk, handed out folder by folder. listing() gives for a folder
// of the tree exactly what the provider's listDirectoryWithSkipped() would give for it then (or
// does that very listing where what was read ahead cannot tell); a walk asks for each folder once,
// from several threads at once.
class SledTreeListing {
public:
    virtual ~SledTreeListing() = default;
    virtual SledListing listing(const std::string& folderPath, std::stop_token stop) const = 0;
    // How many of these listings a walk may keep in flight; nothing: as many as it keeps of the
    // provider's own listings.
    virtual std::optional<int> listingsAtOnce() const { return std::nullopt; }
};

// Whether a walk enters the folder `name` found `depth` levels below the walked folder (1: in it).
using SledWalkEnters = std::function<bool(std::string_view name, int depth)>;

// What a destination held when the user looked at it: nothing, or an item of this size and time
// (as precise as the listing gave it) and, in an object store, this entity tag.
struct SledListedDestination {
    bool exists = false;
    std::int64_t sizeBytes = 0;
    std::optional<VornDate> modifiedAt;
    std::optional<std::string> eTag;
    SledTimePrecision modifiedAtPrecision = SledTimePrecision::precise;

    static SledListedDestination of(const std::optional<SledFileEntry>& entry);
};

// The user text of a write refused because its destination is no longer what was listed there.
std::string sledChangedSinceListedText(VornLanguage language = VornLanguage::current());

// A replacement or a removal refused at the moment it would have happened: the destination is no
// longer what the caller listed there, and it stays as it is. what() is the user text.
class SledChangedSinceListed : public std::runtime_error {
public:
    SledChangedSinceListed() : std::runtime_error(sledChangedSinceListedText()) {}
};

// A copy on this disk that did not check out where it landed: reading it back did not give the
// bytes written (fewer, or more), or gave other bytes than were sent, or could not read it at all.
// The copy was removed and, where it was to replace a file, that file stays. `kind` says which,
// what() the user text. A reading that stops short proves only that the folder has not shown the
// whole file so far, not that it kept less: a mount may show it later.
class SledCopyNotKept : public std::runtime_error {
public:
    enum class Kind { notShownWhole, readBackDiffers, notReadBack };

    // Reading back the copy meant for `shown` gave `read` of the `written` bytes (`written` + 1:
    // more than were written).
    static SledCopyNotKept notShownWhole(const std::filesystem::path& shown, std::int64_t read, std::int64_t written,
                                         bool replacing, VornLanguage language = VornLanguage::current());
    // The copy of `fileName` read back with the SHA-256 `read` where `expected` was sent.
    static SledCopyNotKept readBackDiffers(const std::string& fileName, const std::string& expected,
                                           const std::string& read, bool replacing,
                                           VornLanguage language = VornLanguage::current());
    // The copy written into the folder `folder` could not be read back, for the system's `reason`.
    static SledCopyNotKept notReadBack(const std::filesystem::path& folder, std::error_code reason, bool replacing,
                                       VornLanguage language = VornLanguage::current());

    Kind kind() const noexcept { return kind_; }

private:
    SledCopyNotKept(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// Reads the copy open as `file`, meant for `shown` in `folder`, back up to one byte past the
// `bytes` written, and returns its SHA-256; a reading that fails throws SledCopyNotKept::notReadBack,
// one that gives fewer bytes or more throws SledCopyNotKept::notShownWhole. `stop` ends the reading.
std::string sledReadBackWhole(int file, std::int64_t bytes, const std::filesystem::path& folder,
                              const std::filesystem::path& shown, bool replacing, std::stop_token stop);

// A copy on this disk that was given its name, after which the name did not show it: neither the
// same file nor one holding the bytes written. Not counted as copied; whatever has the name stays,
// since it may be another writer's. what() is the user text, naming the copy by `shown`.
class SledCopyNameLost : public std::runtime_error {
public:
    explicit SledCopyNameLost(const std::string& shown, VornLanguage language = VornLanguage::current());
};

// Every copy that lands on this disk under a name passes here once it has the name: unless the
// entry `name` of the open folder `folder` (or AT_FDCWD) shows the file written (`written`, taken
// once it was closed), or a file holding its bytes, whose SHA-256 `writtenSHA256` gives when asked
// (vornNameShowsFile), throws SledCopyNameLost naming `shown`. The name is read to its end once
// begun, so a caller never reports a copy that was put in place as cancelled.
void sledRequireNameShowsCopy(int folder, const char* name, const std::filesystem::path& shown,
                              const VornWrittenFile& written, const std::function<std::string()>& writtenSHA256);

// The same for a copy that is verified: the name is read back once, in full and without following
// a link, and that one reading both verifies the copy and shows that the name holds it. Returns the
// SHA-256 read: `expectedSHA256` (any letter case) for a copy that landed whole; another only where
// the name still shows the very file written, whose bytes then differ from what was to be written
// (the caller's comparison reports it). Nothing where the name shows that very file but it cannot
// be read back (the copy stands, unchecked). Throws SledCopyNameLost otherwise.
std::optional<std::string> sledReadBackNamedCopy(int folder, const char* name, const std::filesystem::path& shown,
                                                 const VornWrittenFile& written, const std::string& expectedSHA256);

// What must still hold when an upload replaces its destination.
struct SledReplaceConditions {
    // What the destination held when the user decided to replace it. A back end that can look
    // checks it just before its copy replaces the file and then throws SledChangedSinceListed;
    // an object store also asks the server to store the copy only over that object (or only where
    // there is none). Absent: whatever is there is replaced.
    std::optional<SledListedDestination> listed;
    // Called just before the copy replaces the destination, while it still can be kept: before the
    // rename into place, or before an object store is sent the last bytes of the body (and perhaps
    // earlier too, once the bytes are sent). Throwing stops the upload with that error and the
    // destination stays as it was.
    std::function<void()> beforeReplacing;
};

// One storage back end (this computer's disk, an SFTP server, an S3/R2 bucket) seen as a tree of
// text paths. The transfer engine, the walker and the preview reach storage only through this
// interface.
//
// Implementations are small values without shared mutable state: any number of calls may run at
// once, from any thread, on one provider. Callers hold them through a type-erased holder
// (std::shared_ptr<SledStorageProvider>) and do not keep them beyond the operation at hand.
//
// Every operation but displayName() blocks until it is done and reports failure by throwing:
// a SledError, or the platform's own error (std::filesystem::filesystem_error, std::system_error)
// passed on unchanged. Operations take the caller's std::stop_token; a provider that stops because
// the caller asked throws VornTaskCancelled (never SledError::cancelled, which a provider may raise
// for a cancellation of its own). A provider may also ignore the token and run the call to its end.
class SledStorageProvider {
public:
    virtual ~SledStorageProvider() = default;

    // The name shown for the back end.
    virtual std::string displayName() const = 0;

    // The direct children of the folder at `at`, one level only, in listing order (folders first,
    // then names by localizedStandardLess, stable: see sortListing). Each entry's path can be passed
    // back unchanged to this provider's operations.
    virtual std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const = 0;

    // The same listing with the entries it left out, for a walk that must not lose them silently:
    // on a back end that hides names beginning with "." (this computer's disk, SFTP), each such
    // item is there with Why::hidden. The default leaves nothing out.
    virtual SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const;

    // For a walk of the folder `at` that enters only the folders `enters` allows: the tree read
    // ahead where that costs fewer round trips than a listing per folder, else nothing (the
    // default), and the walk lists folder by folder. Throws what the listing of `at` would.
    virtual std::unique_ptr<SledTreeListing> listTree(const std::string& at, const SledWalkEnters& enters,
                                                      std::stop_token stop) const;

    // Leaves the whole file at `remotePath` at the local path `to`, creating missing parent folders
    // and replacing a file already there.
    virtual SledDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& to,
                                            const SledProgressCallback& onProgress, std::stop_token stop) const = 0;

    // Stores the local file `localURL` at the path `to`. `sha256Hex`, when present, is the caller's
    // lower-case hexadecimal SHA-256 of the local file; a provider may store it or check the stored
    // copy against it, and returns the digest of the stored bytes when the back end computed one
    // (never `sha256Hex` merely handed back unchecked).
    virtual SledUploadResult uploadFile(const std::filesystem::path& localURL, const std::string& to,
                            const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                            std::stop_token stop) const = 0;

    // uploadFile into the folder `insideFolder` the user chose (empty: no such folder): a back end
    // with symbolic links checks, just before the copy takes its final name, that no folder from
    // there down to `to` is a link. The default is uploadFile.
    virtual SledUploadResult uploadFileInside(const std::filesystem::path& localURL, const std::string& to,
                                              const std::string& insideFolder,
                                              const std::optional<std::string>& sha256Hex,
                                              const SledProgressCallback& onProgress, std::stop_token stop) const;

    // uploadFileInside for a caller still hashing the file while it goes up: `sha256Hex` gives the
    // digest (or nothing) when called, waiting for it if need be, and is called at most once. A back
    // end that needs the digest before the first byte (a signed request) asks at once, which is the
    // default; one that checks the stored copy asks only once the bytes are up, so the hash and the
    // send overlap.
    // `conditions` say what must still hold when the copy replaces the destination; the default
    // checks none of them (the caller checked before).
    virtual SledUploadResult uploadFileInsideHashing(const std::filesystem::path& localURL, const std::string& to,
                                                     const std::string& insideFolder,
                                                     const std::function<std::optional<std::string>()>& sha256Hex,
                                                     const SledProgressCallback& onProgress,
                                                     const SledReplaceConditions& conditions,
                                                     std::stop_token stop) const;

    // Why this back end can never store a file at `path` (`writing`), or give one from there — a
    // path longer than its tools carry, a name it cannot hold — in the user's words; nothing when
    // nothing stands in the way before trying. Sends nothing: a batch asks before it makes any
    // folder for the file. The default knows no such reason.
    virtual std::optional<std::string> pathOutOfReach(const std::string& path, bool writing) const;

    // Why this back end can never take the file `fileName` of `sizeBytes` in the one upload it
    // makes of it, in the user's words; nothing when it may try. Sends nothing and reads nothing:
    // a copy asks before it hashes the file. The default knows no such limit.
    virtual std::optional<std::string> uploadSizeOutOfReach(const std::string& fileName, std::int64_t sizeBytes) const;

    // The digests of `files` (lower-case hexadecimal), read from the bytes stored at their paths
    // now, by path. A file the back end cannot hash (gone, unreadable, a link, a name
    // its tools cannot carry, no tool) is left out: a caller then knows nothing of its content.
    // Cancellation passes on. The default hashes nothing.
    virtual std::map<std::string, std::string> contentDigests(const std::vector<SledFileEntry>& files,
                                                              SledContentDigest kind, std::stop_token stop) const;

    // Creates the folder at `at` with its missing parents; an existing folder is no error.
    virtual void createDirectory(const std::string& at, std::stop_token stop) const = 0;

    // Creates the folder the user named at `at`, in a folder that exists, and refuses with
    // "An item named '<name>' already exists." when the name is taken, creating nothing. The
    // default is createDirectory, for back ends whose own creation already refuses a taken name or
    // where a folder is only a prefix of keys.
    virtual void createNewDirectory(const std::string& at, std::stop_token stop) const;

    // Removes the item at `at`. `isDirectory` says what kind of item the path names, for back ends
    // that need to know.
    virtual void deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const = 0;

    // deleteItem of a file only while it is still as `listed`: a back end that can look checks it
    // just before the removal (an object store also asks the server to remove only that object)
    // and throws SledChangedSinceListed, keeping the file. The default is deleteItem: the caller
    // checked before.
    virtual void deleteItemAsListed(const std::string& at, bool isDirectory, const SledListedDestination& listed,
                                    std::stop_token stop) const;

    // Renames or moves the item at `from` to `to`.
    virtual void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                            std::stop_token stop) const = 0;

    // A cheap check that the back end is reachable and the credentials work; returns on success.
    virtual void testConnection(std::stop_token stop) const = 0;

    // The listing order every provider returns: folders before files, and within each group by name
    // under localizedStandardLess. Stable: entries that compare equal keep the order they came in.
    static void sortListing(std::vector<SledFileEntry>& entries);

protected:
    SledStorageProvider() = default;
    SledStorageProvider(const SledStorageProvider&) = default;
    SledStorageProvider& operator=(const SledStorageProvider&) = default;
    SledStorageProvider(SledStorageProvider&&) = default;
    SledStorageProvider& operator=(SledStorageProvider&&) = default;
};
