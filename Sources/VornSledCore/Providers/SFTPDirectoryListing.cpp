#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "VornTaskCancelled.h"

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

using detail::ListingRow;
using detail::listingFrom;
using detail::parseEntryLine;
using detail::printedLength;
using detail::sftpRows;
using detail::splitLines;

namespace {

// The rows of a listing by path as a listing from inside the folder prints them: the path before
// each entry's name taken off. Nothing when a line may have been cut short or an entry's name does
// not start with the path, so that the folder is listed from inside instead.
std::optional<std::string> bareRows(std::string_view rows, std::string_view listedPath) {
    std::string bare;
    bare.reserve(rows.size());
    const VornDate now = vornDateNow();
    for (const std::string_view line : splitLines(rows)) {
        if (line.size() >= SFTPStorageProvider::listingLineBytes) {
            return std::nullopt;
        }
        if (const std::optional<ListingRow> row = parseEntryLine(line, now)) {
            const std::string_view printed = line.substr(line.size() - row->printedName.size());
            const std::optional<std::size_t> prefix = printedLength(printed, listedPath);
            if (!prefix || *prefix >= printed.size()) {
                return std::nullopt;
            }
            bare += line.substr(0, line.size() - printed.size());
            bare += printed.substr(*prefix);
        } else {
            bare += line;  // the rest of a name that holds a line break
        }
        bare += '\n';
    }
    return bare;
}

}  // namespace

namespace detail {

// The sftp listing of the folder `path` (as normalizePath gives it), each row holding the bare
// name; with `everyName` the hidden names too, "." and ".." among them. Listed by path, which sftp
// answers with one look-up and the reading of the folder; moving into the folder and back would
// cost four requests more. Each line then holds the path before the name, as sftp was given it
// with a "/" after it (which also lists the folder a link leads to). Where a line may have been
// cut (a long path) or holds something else, nothing: the folder is then listed from inside
// (`inside`), so that each line holds the bare name; the bare "cd" returns to the start folder
// that relative paths of later requests mean.
std::optional<std::string> sftpRows(const SFTPStorageProvider& provider, const std::string& path, bool inside,
                                    std::stop_token stop, bool everyName) {
    const std::string list = everyName ? "ls -lna" : "ls -ln";
    const std::string listed = path.ends_with('/') ? path : path + "/";
    const std::string byPath = batchLine(list, {listed});
    const std::string enter = inside ? batchLine("cd", {path}) : std::string();
    const std::string output = runBatch(provider, inside ? enter + list + "\ncd\n" : byPath, stop);
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    const std::optional<std::string_view> rows =
        inside ? rowsBetweenEchoes(output, {enter, list + "\n"}) : rowsBetweenEchoes(output, {byPath}, false);
    if (!rows) {
        throw listingDoesNotAddUp("sftp's answer has an unexpected form", "sftp'nin yanıtı beklenmedik biçimde");
    }
    return inside ? std::optional<std::string>(*rows) : bareRows(*rows, notAnOption(listed));
}

}  // namespace detail

namespace {

// Whether the shell's time `fine` lies in the minute (or day) sftp printed for the same item: the
// two were read at different moments, and an item changed in between shows it there.
bool sameMinute(const SledFileEntry& entry, const SFTPStorageProvider::ShellTime& fine) {
    if (!entry.modifiedAt) {
        return false;
    }
    if (entry.modifiedAtPrecision == SledTimePrecision::minute) {
        return std::chrono::floor<std::chrono::minutes>(fine.at) == *entry.modifiedAt;
    }
    // A date half a year ago or more, printed as the day in this computer's zone.
    const auto day = [](VornDate at) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(at)));
        std::tm fields{};
        return ::localtime_r(&seconds, &fields) == nullptr
                   ? std::optional<std::tuple<int, int, int>>()
                   : std::tuple{fields.tm_year, fields.tm_mon, fields.tm_mday};
    };
    const auto printed = day(*entry.modifiedAt);
    return printed && printed == day(fine.at);
}

}  // namespace

namespace detail {

// The folder's listing from its sftp rows `bare` (bare names, see sftpRows) and, from the login's
// shell, `shell` (absent without one): each row matched with the one exact name that prints as it
// does, the shell's times, to the fraction of a second the file system keeps, in place of sftp's
// minutes, and the hidden names as left out. Where the two were read at once and do not add up,
// the folder changed while they were read: it lists the items both agree on (see
// readAgreedListing), and an item that came or went meanwhile shows at the next listing. Throws
// SledError::remoteCommandFailed when the two cannot be matched. With `readApart` (the shell read
// the folder a while before sftp did, and `bare` holds every name) they must add up: each hidden
// name must be in the rows as what the shell said it is, each shell time in the minute sftp
// printed, and each size in `sizes` (by name) what sftp printed.
SledListing listingFrom(std::string_view bare, const std::string& path,
                        const std::optional<SFTPStorageProvider::ShellNames>& shell, bool readApart,
                        const std::map<std::string, std::int64_t>& sizes) {
    std::optional<std::vector<std::string>> exactNames;
    if (shell) {
        exactNames = shell->names;
        if (readApart) {
            for (const auto& [name, isDirectory] : shell->hidden) {
                exactNames->push_back(name);
            }
            exactNames->push_back(".");
            exactNames->push_back("..");
        }
    }
    if (!shell) {
        return SledListing{SFTPStorageProvider::readBareListing(bare, path, std::nullopt), {}};
    }
    std::vector<SledFileEntry> entries;
    std::vector<SledSkippedEntry> skipped;
    try {
        entries = SFTPStorageProvider::readBareListing(bare, path, exactNames);
    } catch (const SledError&) {
        if (readApart) {
            throw;
        }
        SledListing agreed = SFTPStorageProvider::readAgreedListing(bare, path, *exactNames);
        entries = std::move(agreed.entries);
        skipped = std::move(agreed.skipped);
    }
    if (readApart) {
        const std::map<std::string, bool> hidden(shell->hidden.begin(), shell->hidden.end());
        std::erase_if(entries, [&hidden](const SledFileEntry& entry) {
            if (entry.name == "." || entry.name == "..") {
                return true;
            }
            const auto found = hidden.find(entry.name);
            if (found == hidden.end()) {
                return false;
            }
            if (found->second != entry.isDirectory) {
                throw listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
            }
            return true;
        });
    }
    for (SledFileEntry& entry : entries) {
        if (const auto size = sizes.find(entry.name); size != sizes.end() && size->second != entry.sizeBytes) {
            throw listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
        }
        if (const auto found = shell->times.find(entry.name); found != shell->times.end()) {
            if (readApart && !sameMinute(entry, found->second)) {
                throw listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
            }
            entry.modifiedAt = found->second.at;
            entry.modifiedAtPrecision = found->second.precision;
        }
    }
    for (const auto& [name, isDirectory] : shell->hidden) {
        if (name != "." && name != ".." && name.find('/') == std::string::npos) {
            skipped.push_back(
                {name, childPath(path, name), isDirectory, sledHiddenItemReason(), SledSkippedEntry::Why::hidden});
        }
    }
    return SledListing{std::move(entries), std::move(skipped)};
}

}  // namespace detail

namespace {

// The listing of a login without a shell from its sftp rows of every name (see sftpRows): each
// hidden one left out and named as the shell's names would have it.
SledListing listingWithHiddenFrom(std::string_view bare, const std::string& path) {
    SledListing listing;
    for (SledFileEntry& entry : SFTPStorageProvider::readBareListing(bare, path, std::nullopt, vornDateNow(), true)) {
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        if (entry.name.starts_with('.')) {
            listing.skipped.push_back({entry.name, entry.path, entry.isDirectory, sledHiddenItemReason(),
                                       SledSkippedEntry::Why::hidden});
        } else {
            listing.entries.push_back(std::move(entry));
        }
    }
    return listing;
}

// How often a folder is read for one item that two of its lines name as different things, before
// that fails.
constexpr int readingsForOneItem = 5;

}  // namespace

namespace detail {

// The entry of the item `name` in the folder `folder` of a login without a shell, from sftp's
// listing of every name; none when nothing there has that name. A server may name an item twice
// for a moment while it is renamed over an older one (the old and the new), which concerns an
// item of another name not at all, and this one only while its lines differ: the folder is then
// read again, a few times before it fails.
std::optional<SledFileEntry> listedEntryNamed(const SFTPStorageProvider& provider, const std::string& folder,
                                              const std::string& name, std::stop_token stop) {
    const std::string path = SFTPStorageProvider::normalizePath(folder);
    for (int reading = 1;; ++reading) {
        std::optional<std::string> bare = sftpRows(provider, path, false, stop, true);
        if (!bare) {
            bare = sftpRows(provider, path, true, stop, true);  // from inside: never nothing
        }
        std::optional<SledFileEntry> found;
        bool differ = false;
        for (SledFileEntry& entry :
             SFTPStorageProvider::readBareListing(*bare, path, std::nullopt, vornDateNow(), true, true)) {
            if (entry.name != name) {
                continue;
            }
            differ = differ || (found && !(*found == entry));
            found = std::move(entry);
        }
        if (!differ) {
            return found;
        }
        if (reading == readingsForOneItem) {
            throw listingDoesNotAddUp("two lines name the same item", "iki satır aynı öğeyi adlandırıyor");
        }
    }
}

}  // namespace detail

std::vector<SledFileEntry> SFTPStorageProvider::listDirectory(const std::string& at, std::stop_token stop) const {
    return listDirectoryWithSkipped(at, std::move(stop)).entries;
}

SledListing SFTPStorageProvider::listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const {
    const std::string path = normalizePath(at);
    bool inside = false;
    int readings = 0;
    // A login without a shell: sftp lists every name, hidden ones too, for them to be named.
    bool withoutShell = SFTPSharedSessions::shellRefused(*this);

    for (;;) {
        // The names come from the login's shell meanwhile, each whole: no name can pass for a line.
        std::stop_source naming;
        const std::stop_callback forwardStop(stop, [&naming] { naming.request_stop(); });
        std::optional<ShellNames> shell;
        std::exception_ptr namingFailure;
        std::jthread namer;
        if (!withoutShell) {
            namer = std::jthread([this, &path, &shell, &namingFailure, token = naming.get_token()] {
                try {
                    ShellNames read;
                    if (std::optional<std::vector<std::string>> names =
                            remoteNames(path, token, &read.times, &read.hidden)) {
                        read.names = std::move(*names);
                        shell = std::move(read);
                    }
                } catch (...) {
                    namingFailure = std::current_exception();
                }
            });
        }
        std::optional<std::string> bare;
        try {
            bare = sftpRows(*this, path, inside, stop, withoutShell);
        } catch (...) {
            naming.request_stop();
            throw;
        }
        if (namer.joinable()) {
            namer.join();
        }
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        if (namingFailure) {
            std::rethrow_exception(namingFailure);
        }
        if (!bare) {
            inside = true;
            continue;
        }
        if (!withoutShell && !shell) {
            withoutShell = true;  // found out just now: listed again with the hidden names
            continue;
        }
        if (!withoutShell) {
            return listingFrom(*bare, path, shell, false);
        }
        try {
            return listingWithHiddenFrom(*bare, path);
        } catch (const SledError&) {
            // A server may name an item twice for a moment while it is renamed over an older one:
            // read again, a few times before the answer stands.
            if (++readings == readingsForOneItem) {
                throw;
            }
        }
    }
}
