/*
 * Gives the storage-provider interface its default behaviour, shared user texts and the checks
 * that a copy on this disk landed as written. Each optional virtual operation here either forwards
 * to the required operation it extends, dropping the extra arguments, or answers that nothing is
 * known. The copy checks run in this order: sledReadBackWhole reads the open copy back and throws
 * SledCopyNotKept when it is short, long or unreadable. Then sledRequireNameShowsCopy or
 * sledReadBackNamedCopy confirm that the final name still shows that copy, throwing
 * SledCopyNameLost otherwise. Every user text is given in English and Turkish.
 */
#include "SledStorageProvider.h"

#include "SledError.h"

#include "VornASCII.h"
#include "VornFileIO.h"
#include "VornLocalizationStore.h"
#include "VornLocalizedCompare.h"
#include "VornSystemErrorText.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

// Folders sort before files because a mixed pair returns a.isDirectory: a folder "b" goes ahead of
// a file "a". Within each group localizedStandardLess decides, and stable_sort keeps entries it
// finds equal in the order they arrived.
void SledStorageProvider::sortListing(std::vector<SledFileEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const SledFileEntry& a, const SledFileEntry& b) {
        if (a.isDirectory != b.isDirectory) {
            return a.isDirectory;
        }
        return localizedStandardLess(a.name, b.name);
    });
}

// These reason texts pass no language to vornText, whereas the texts further down take one as an
// argument.
std::string sledHiddenItemReason() {
    return vornText("Hidden item; not copied", "Gizli öğe; kopyalanmadı");
}

std::string sledChangingItemReason() {
    return vornText("Changed while listed; left as it is", "Listelenirken değişti; olduğu gibi bırakıldı");
}

std::string sledVanishedItemReason() {
    return vornText("Vanished while listed; left as it is", "Listelenirken kayboldu; olduğu gibi bırakıldı");
}

std::string sledFolderNotEmptyText(const std::string& name) {
    return vornText("The folder '" + name + "' is not empty; delete what it holds first.",
                    "'" + name + "' klasörü boş değil; önce içindekileri silin.");
}

// Default: the listing itself with an empty skipped list, so a back end that hides nothing needs
// no override.
SledListing SledStorageProvider::listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const {
    return SledListing{listDirectory(at, std::move(stop)), {}};
}

// Returning nullptr means no tree is read ahead, so the walk lists folder by folder.
std::unique_ptr<SledTreeListing> SledStorageProvider::listTree(const std::string&, const SledWalkEnters&,
                                                               std::stop_token) const {
    return nullptr;
}

// insideFolder is ignored here, so no folder between it and `to` is checked for links before the
// plain upload.
SledUploadResult SledStorageProvider::uploadFileInside(const std::filesystem::path& localURL, const std::string& to,
                                                       const std::string&, const std::optional<std::string>& sha256Hex,
                                                       const SledProgressCallback& onProgress,
                                                       std::stop_token stop) const {
    return uploadFile(localURL, to, sha256Hex, onProgress, std::move(stop));
}

// The digest function is called right away, before any byte goes up, so a caller still hashing
// waits here. The replace conditions are not looked at.
SledUploadResult SledStorageProvider::uploadFileInsideHashing(
    const std::filesystem::path& localURL, const std::string& to, const std::string& insideFolder,
    const std::function<std::optional<std::string>()>& sha256Hex, const SledProgressCallback& onProgress,
    const SledReplaceConditions&, std::stop_token stop) const {
    return uploadFileInside(localURL, to, insideFolder, sha256Hex(), onProgress, std::move(stop));
}

// No path is refused in advance; any failure surfaces only when the operation is tried.
std::optional<std::string> SledStorageProvider::pathOutOfReach(const std::string&, bool) const { return std::nullopt; }

// createDirectory accepts an existing folder, so this default does not refuse a taken name.
void SledStorageProvider::createNewDirectory(const std::string& at, std::stop_token stop) const {
    createDirectory(at, std::move(stop));
}

std::optional<std::string> SledStorageProvider::uploadSizeOutOfReach(const std::string&, std::int64_t) const {
    return std::nullopt;
}

// The listed state is ignored: the item is deleted whatever it holds now.
void SledStorageProvider::deleteItemAsListed(const std::string& at, bool isDirectory, const SledListedDestination&,
                                             std::stop_token stop) const {
    deleteItem(at, isDirectory, std::move(stop));
}

// An absent entry gives exists false with the default size 0 and no time or tag; a present one
// copies size, time, tag and time precision with exists true.
SledListedDestination SledListedDestination::of(const std::optional<SledFileEntry>& entry) {
    if (!entry) {
        return SledListedDestination{};
    }
    return SledListedDestination{true, entry->sizeBytes, entry->modifiedAt, entry->eTag, entry->modifiedAtPrecision};
}

std::string sledChangedSinceListedText(VornLanguage language) {
    return vornText("Changed since the preview", "Önizlemeden sonra değişti", std::nullopt, language);
}

// The message names the copy by `shown` and is built in the language passed in.
SledCopyNameLost::SledCopyNameLost(const std::string& shown, VornLanguage language)
    : std::runtime_error(vornText("The copy was given the name '" + shown +
                                      "', but that name no longer shows it; it is not counted as copied.",
                                  "Kopyaya '" + shown +
                                      "' adı verildi, ancak bu ad artık onu göstermiyor; kopyalanmış sayılmaz.",
                                  std::nullopt, language)) {}

namespace {

// A count with its digits grouped by threes, as people read large numbers.
std::string grouped(std::int64_t count, char separator) {
    // Worked example: -1234567 has 8 characters and first = 1. With at = 8 a separator goes in at
    // 5, giving "-1234,567". With at = 5 one goes in at 2, giving "-1,234,567". At at = 2 the loop
    // stops. Inserting at or after at - 3 never moves the digits before it.
    std::string digits = std::to_string(count);
    // Skipping a leading minus keeps a separator from landing right after the sign.
    const std::size_t first = digits.front() == '-' ? 1 : 0;
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) {
        digits.insert(at - 3, 1, separator);
    }
    return digits;
}

}  // namespace

SledCopyNotKept SledCopyNotKept::notShownWhole(const std::filesystem::path& shown, std::int64_t read,
                                               std::int64_t written, bool replacing, VornLanguage language) {
    // read > written means the read-back gave more bytes than were written; otherwise it stopped
    // short. English groups digits with ',', Turkish with '.'.
    const std::string english =
        read > written ? "'" + shown.string() + "': the folder shows more than the " + grouped(written, ',') +
                             " bytes written. The copy was removed"
                       : "'" + shown.string() + "': the folder has not yet shown the whole file; " +
                             grouped(read, ',') + " of the " + grouped(written, ',') +
                             " bytes written read back. The copy was removed";
    const std::string turkish =
        read > written ? "'" + shown.string() + "': klasör yazılan " + grouped(written, '.') +
                             " bayttan fazlasını gösteriyor. Kopya silindi"
                       : "'" + shown.string() + "': klasör dosyanın tamamını henüz göstermedi; yazılan " +
                             grouped(written, '.') + " baytın " + grouped(read, '.') +
                             " baytı geri okundu. Kopya silindi";
    // When replacing, the text adds that the earlier file is kept; otherwise the sentence just
    // ends.
    return SledCopyNotKept(Kind::notShownWhole,
                           replacing ? vornText(english + " and the file that was there is kept.",
                                                turkish + " ve orada olan dosya korundu.", std::nullopt, language)
                                     : vornText(english + ".", turkish + ".", std::nullopt, language));
}

// The system error is rendered separately in each language before vornText picks one.
SledCopyNotKept SledCopyNotKept::notReadBack(const std::filesystem::path& folder, std::error_code reason,
                                             bool replacing, VornLanguage language) {
    const std::string english = "Cannot read back the copy written into '" + folder.string() +
                                "': " + vornSystemErrorText(reason, VornLanguage::en) + ". The copy was removed";
    const std::string turkish = "'" + folder.string() + "' içine yazılan kopya geri okunamıyor: " +
                                vornSystemErrorText(reason, VornLanguage::tr) + ". Kopya silindi";
    return SledCopyNotKept(Kind::notReadBack,
                           replacing ? vornText(english + " and the file that was there is kept.",
                                                turkish + " ve orada olan dosya korundu.", std::nullopt, language)
                                     : vornText(english + ".", turkish + ".", std::nullopt, language));
}

std::string sledReadBackWhole(int file, std::int64_t bytes, const std::filesystem::path& folder,
                              const std::filesystem::path& shown, bool replacing, std::stop_token stop) {
    VornReadBack read;
    // Only std::system_error turns into notReadBack; any other exception from the reading passes
    // through unchanged.
    try {
        read = vornReadBack(file, bytes, std::move(stop));
    } catch (const std::system_error& error) {
        throw SledCopyNotKept::notReadBack(folder, error.code(), replacing);
    }
    // bytesRead is reported as the amount read, against `bytes` as the amount written.
    if (!read.whole(bytes)) {
        throw SledCopyNotKept::notShownWhole(shown, read.bytesRead, bytes, replacing);
    }
    return std::move(*read.sha256);  // whole() holds only with a digest
}

SledCopyNotKept SledCopyNotKept::readBackDiffers(const std::string& fileName, const std::string& expected,
                                                 const std::string& read, bool replacing, VornLanguage language) {
    // The checksum-mismatch description is reused and a sentence is added saying the copy read
    // back differently.
    const SledError mismatch = SledError::checksumMismatch(fileName, expected, read);
    const std::string english = mismatch.description(VornLanguage::en) + ". The copy read back differently";
    const std::string turkish = mismatch.description(VornLanguage::tr) + ". Kopya farklı okundu";
    return SledCopyNotKept(Kind::readBackDiffers,
                           replacing ? vornText(english + "; it was removed and the file that was there is kept.",
                                                turkish + "; silindi ve orada olan dosya korundu.", std::nullopt,
                                                language)
                                     : vornText(english + " and was removed.", turkish + " ve silindi.",
                                                std::nullopt, language));
}

void sledRequireNameShowsCopy(int folder, const char* name, const std::filesystem::path& shown,
                              const VornWrittenFile& written, const std::function<std::string()>& writtenSHA256) {
    // All of the checking lives in vornNameShowsFile; here a false result only becomes
    // SledCopyNameLost naming `shown`.
    if (!vornNameShowsFile(folder, name, written, writtenSHA256)) {
        throw SledCopyNameLost(shown.string());
    }
}

std::optional<std::string> sledReadBackNamedCopy(int folder, const char* name, const std::filesystem::path& shown,
                                                 const VornWrittenFile& written, const std::string& expectedSHA256) {
    struct stat named {};
    // One reading of the name, limited to the bytes written, gives the digest that both verifies
    // the copy and shows what the name holds.
    const std::optional<std::string> read = vornDigestOfName(folder, name, written.bytes, named);
    // A digest equal to the expected one, in any letter case, means the name holds the bytes sent.
    if (read && VornASCII::equalIgnoringCase(*read, expectedSHA256)) {
        return read;
    }
    // Otherwise the copy stands only if the name, not following a link, is still the very file
    // written. The digest is then returned, or nothing when it could not be read, and the caller
    // compares it.
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && vornIsFileWritten(named, written)) {
        return read;
    }
    // The name shows neither the bytes sent nor the file written.
    throw SledCopyNameLost(shown.string());
}

// An empty map means no file's content is known, so callers learn nothing about content from this
// default.
std::map<std::string, std::string> SledStorageProvider::contentDigests(const std::vector<SledFileEntry>&,
                                                                      SledContentDigest, std::stop_token) const {
    return {};
}
