#pragma once

// What the SFTP provider's files share among themselves; nothing outside the provider uses it.

#include "SFTPSharedSessions.h"
#include "SFTPStorageProvider.h"
#include "SledError.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace detail {

constexpr std::string_view spacesAndTabs = " \t";

template <typename Int>
std::optional<Int> parseDecimal(std::string_view text) {
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Paths and batch lines (SFTPStorageProvider.cpp).
std::string trimmedSpacesAndTabs(std::string_view text, bool trailingToo);
std::int64_t fileSizeOrZero(const std::filesystem::path& path);
std::string lastPathComponent(std::string_view path);
std::string remoteParentPrefix(std::string_view path);
std::string notAnOption(std::string_view path);
std::string batchLine(std::string_view command, std::initializer_list<std::string_view> paths);
// ssh's lines that never tell why an operation failed: its notices of what went well (a host key
// it has just recorded, a login that went through; SFTPLogin::isSSHSuccessNotice), its words on
// its own connection sharing (SFTPLogin::isSSHSharingNotice), and on a connection already gone
// ("client_loop: send disconnect: Broken pipe").
std::string withoutSSHNotices(std::string_view errors);
// Why `tool` (sftp or ssh) failed, from its standard error: ssh's own words without its notices;
// where nothing else was said, that the server closed the connection once the login went
// through, or else the exit code.
std::string sshFailureReason(std::string_view errors, std::string_view tool, std::int32_t exitCode);
// The error of a session's reply that ended: a connection lost midway says so first, then why.
SledError endedSessionError(const SFTPSharedSessions::Reply& reply, std::string_view tool);
// `connectionFailed`, when given, is set when the batch failed for its login or its connection (the
// login refused, the server unreached or silent, the connection lost), rather than because a line
// of it failed. With `reading` (the script only reads) a batch whose connection was lost midway is
// sent again (SFTPSharedSessions::run).
std::string runBatch(const SFTPStorageProvider& provider, const std::string& script, std::stop_token stop,
                     std::string* outputSoFar = nullptr, const SFTPSharedSessions::WhileWaiting& whileWaiting = {},
                     bool* connectionFailed = nullptr, bool reading = false);

// Listing lines (SFTPListingParser.cpp).
// One entry line of `ls -l` output: its values, and the name as printed (everything after the
// one space that follows the date, so a name's own leading spaces stay).
struct ListingRow {
    SledFileEntry entry;
    std::string printedName;
    bool isLink = false;
};

std::optional<ListingRow> parseEntryLine(std::string_view rawLine, VornDate now);
std::vector<std::string_view> splitLines(std::string_view text);
std::string childPath(std::string_view parentPath, const std::string& name);
std::optional<std::size_t> printedLength(std::string_view printed, std::string_view text);
std::optional<std::string_view> rowsBetweenEchoes(std::string_view output,
                                                  std::initializer_list<std::string_view> sent,
                                                  bool closingCd = true);
// The name a line of sftp's prints as `printed`, its escapes undone as a listing without a shell
// reads them.
std::string nameFromPrinted(std::string_view printed);
SledError listingDoesNotAddUp(std::string_view why, std::string_view whyTurkish);

// What each login's server is known to have (SFTPRemoteNames.cpp), learnt once instead of asked
// again per folder or file, under a key that changes when another server answers for the account
// (SFTPServerKnowledge::serverKey).
std::string loginKey(const SFTPLogin& login);

class KnownPerLogin {
public:
    std::optional<bool> find(const std::string& login) const {
        std::lock_guard guard(lock_);
        if (const auto found = byLogin_.find(login); found != byLogin_.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    void note(const std::string& login, bool value) {
        std::lock_guard guard(lock_);
        byLogin_[login] = value;
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, bool> byLogin_;
};

std::optional<bool> knownGNUFind(const std::string& login);
void noteGNUFind(const std::string& login, bool gnuFind);

// Folder listings (SFTPDirectoryListing.cpp).
// A folder that sftp or the login's shell could not read at all, for a moment maybe: its listing
// is read again a few times, and each time a look at the folder itself tells whether it has gone.
struct UnreadableFolder : SledError {
    explicit UnreadableFolder(SledError error) : SledError(std::move(error)) {}
};

std::optional<std::string> sftpRows(const SFTPStorageProvider& provider, const std::string& path, bool inside,
                                    std::stop_token stop, bool everyName = false, bool confirmed = false,
                                    std::vector<SledSkippedEntry>* unlisted = nullptr);
SledListing listingFrom(std::string_view bare, const std::string& path,
                        const std::optional<SFTPStorageProvider::ShellNames>& shell, bool readApart);
std::optional<SledFileEntry> listedEntryNamed(const SFTPStorageProvider& provider, const std::string& folder,
                                              const std::string& name, std::stop_token stop);

// Uploads (SFTPTransfers.cpp, SFTPFolderChain.cpp).
std::string uploadFragmentPath(const std::string& to);
std::vector<std::string> foldersBelow(const std::string& insideFolder, const std::string& to);

// Items (SFTPItems.cpp).
// How a move that replaces nothing ended: done; refused, another item holding the new name; or,
// its answer lost with the connection, with both names there and nothing that proves them one
// file, so that neither is touched.
enum class Moved { moved, targetExists, bothNamesStand };

[[noreturn]] void rethrowNamingDestination(const std::string& partial, const std::string& to);
Moved moveFileWithoutReplacing(const SFTPStorageProvider& provider, const std::string& from, const std::string& to,
                               std::stop_token stop);
// sftp's rename that refuses an existing name, telling that refusal from other failures.
Moved renameRefusingExisting(const SFTPStorageProvider& provider, const std::string& from, const std::string& to,
                             std::stop_token stop);

}  // namespace detail
