#pragma once

#include "SledLandingRecords.h"
#include "SledStorageProvider.h"
#include "VornDate.h"

#include <ctime>
#include <string>
#include <string_view>

// The local file system as a storage provider. Paths are absolute file-system paths (byte strings:
// any name the kernel accepts, valid UTF-8 or not).
//
// Behaviour beyond the common interface:
// - Listing skips names that begin with "." (listDirectoryWithSkipped names them); an entry's type comes from lstat, so a link to a
//   folder lists as a file (marked isSymbolicLink) and is never followed; a socket, pipe or device
//   lists as a file whose permission text is its mode as ls writes it (SledFileEntry::isSpecialFile),
//   and a copy refuses it without opening it. An item that vanished
//   between reading the folder and asking is left out; a folder that is no longer there when
//   listDirectoryWithSkipped reads it fails with SledListingError::vanished. An item whose type cannot be read (a folder
//   that can be read but not entered) fails the listing with SledListingError::unreadableEntry,
//   which carries the entries that could be read: a tree that was not fully understood is never
//   passed off as one whose unknown items are empty files.
// - Downloads and uploads are the same local copy. The copy is written to an unnamed file (or,
//   where the file system has none, or a file is being replaced, a hidden temporary sibling) and
//   gets its name only when complete, so a failed copy (no room, a vanished source) leaves nothing
//   half-written and whatever was at the destination untouched. A folder at the destination is never replaced: the
//   copy fails with "An item named '<name>' already exists.". A temporary sibling must read back
//   every byte written once closed, whatever size a mount shows for the moment (SledCopyNotKept
//   otherwise). Once named, the name must show the copy
//   (sledRequireNameShowsCopy: the same file, or the bytes of the source), or the copy fails with
//   SledCopyNameLost. Progress is reported once, at the end.
//   A download also returns the SHA-256 of the source (absent when the source cannot be hashed);
//   an upload given a digest (the editor's save) reads the copy back once and returns the SHA-256
//   read: one that replaces a file through its sibling before the rename, so that a copy that
//   differs is removed and the file stays (SledCopyNotKept); one to a free name under its name,
//   removed again when it differs.
// - Deletion moves the item to the freedesktop Trash; it never unlinks. A failure to trash throws,
//   and so does an item that is no longer of the kind `isDirectory` says (nothing is trashed).
// - Renaming refuses an existing target (vornMoveWithoutReplacing, on any file system) with the
//   same "already exists" message, and across file systems falls back to copy then remove; a file
//   is removed only once its copy read back as the source before it was named, and its new name
//   shows that copy. A copy to a name that was free when it began
//   never replaces what took the name meanwhile.
// - The stop token ends only the wait for a mount to show a copy's size before it is named (the copy
//   is then removed): otherwise a started copy runs to its end, so a cancelled caller never leaves a
//   half-written file behind.
class LocalFileProvider final : public SledStorageProvider {
public:
    // The name shown for this computer's disk when the caller has none of its own.
    static constexpr std::string_view defaultDisplayName = "This Computer";

    explicit LocalFileProvider(std::string displayName = std::string(defaultDisplayName));

    std::string displayName() const override;
    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override;
    SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override;
    SledDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& to,
                                    const SledProgressCallback& onProgress, std::stop_token stop) const override;
    SledUploadResult uploadFile(const std::filesystem::path& localURL, const std::string& to,
                    const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                    std::stop_token stop) const override;
    // Read here, each file opened without following a link; one that is not a regular file, or
    // cannot be read, has none.
    std::map<std::string, std::string> contentDigests(const std::vector<SledFileEntry>& files, SledContentDigest kind,
                                                      std::stop_token stop) const override;
    void createDirectory(const std::string& at, std::stop_token stop) const override;
    // One mkdir of the name: whatever has it (a folder, a file, a dangling link) refuses it, with no
    // moment between a look and the creation for another writer to fall into.
    void createNewDirectory(const std::string& at, std::stop_token stop) const override;
    void deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const override;
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop) const override;
    void testConnection(std::stop_token stop) const override;

    // The user text of a rename or copy that would replace an existing item:
    // "An item named '<last path component of target>' already exists."
    static std::string alreadyExistsMessage(const std::filesystem::path& target);

    // Writes a copy of the open regular file `source` (whose status is `status`, and which errors
    // name `sourceShown`) as the new file `name` of the open folder `folder`, with the source's
    // permission bits, and closes it; a name that is taken fails with EEXIST, and a link there is
    // never followed. The source's times are
    // the caller's to give, once the copy has passed whatever it checks.
    // Returns the count of bytes written and the file's status after the close. On failure what
    // was made stays for the caller to remove; `shown` names the file in errors. `record`, when
    // given, is told which file was made as soon as it is.
    static VornWrittenFile writeNewCopy(int source, const struct stat& status, const std::filesystem::path& sourceShown,
                                        int folder, const std::string& name, const std::filesystem::path& shown,
                                        SledLandingRecord* record = nullptr);

    // A file system time as listings of this disk give it: to the microsecond.
    static VornDate modificationDate(const struct timespec& time);

private:
    // The folder's entries, and with `withHidden` its hidden items as skipped entries.
    static SledListing listing(const std::string& at, bool withHidden);

    std::string displayName_;
};
