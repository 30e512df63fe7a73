/*
 * Refuses a write whose path runs through a folder that is a symbolic link or not a folder at all.
 * checkFolderChain first asks the login's shell over ssh, running the single command from
 * folderChainCheckCommand. Where there is no ssh, the session ended early or "checked" never came
 * back, it instead looks up each folder in its parent's sftp listing. foldersBelow builds such a
 * folder list: the folders between a chosen folder and the parent of a target path.
 */
#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "SledPathInside.h"
#include "VornBinaryLocator.h"
#include "VornLocalizationStore.h"

#include <string>

namespace fs = std::filesystem;

using detail::lastPathComponent;
using detail::listedEntryNamed;
using detail::notAnOption;
using detail::remoteParentPrefix;

void SFTPStorageProvider::checkFolderChain(const std::vector<std::string>& folders, std::stop_token stop) const {
    const auto refuse = [&] {
        throw SledError::remoteCommandFailed(
            vornText("A folder on the way to '" + folders.back() +
                         "' is a symbolic link or no folder any more; nothing is written through it.",
                     "'" + folders.back() +
                         "' yolundaki bir klasör sembolik bağlantı ya da artık klasör değil; onun üzerinden hiçbir "
                         "şey yazılmaz."));
    };
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    std::optional<SFTPSharedSessions::Reply> reply;
    if (ssh) {
        reply = SFTPSharedSessions::run(*this, SFTPSharedSessions::SessionKind::shell, *ssh,
                                        folderChainCheckCommand(folders) + "\n", stop);
    }
    // "checked" is echoed only after every test has run, so a reply without it proves nothing and
    // the listing decides instead.
    if (reply && !reply->ended && reply->output.find("checked") != std::string::npos) {
        if (reply->output.find("link") != std::string::npos) {
            refuse();
        }
        return;
    }
    // A login without a shell: each folder as its parent's listing shows it (sftp lists a link
    // with its own type, never its target's).
    for (const std::string& folder : folders) {
        const std::string parent = remoteParentPrefix(folder);
        // An empty parent prefix means a relative folder directly in the login's current folder,
        // listed as ".".
        const std::optional<SledFileEntry> found =
            listedEntryNamed(*this, parent.empty() ? "." : parent, lastPathComponent(folder), stop);
        if (!found || !found->isDirectory || found->isSymbolicLink) {
            refuse();
        }
    }
}

std::string SFTPStorageProvider::folderChainCheckCommand(const std::vector<std::string>& folders) {
    std::string command = "(";
    for (const std::string& folder : folders) {
        const std::string quoted = escapePOSIXSingleQuoted(notAnOption(folder));
        // -h is tested first because -d follows links: a link to a folder would pass -d alone.
        command += "if [ -h " + quoted + " ] || [ ! -d " + quoted + " ]; then echo link; fi; ";
    }
    // The subshell reads from /dev/null, so none of its commands can take input meant for the
    // session.
    return command + "echo checked) </dev/null";
}

namespace detail {

// Every folder from `insideFolder` down to the parent of `to`, the chosen one excluded: the
// folders a rename into `to` passes through below the user's choice.
std::vector<std::string> foldersBelow(const std::string& insideFolder, const std::string& to) {
    const std::optional<std::string> relative = sledPathBelow(insideFolder, to);
    if (!relative) {
        throw SledError::remoteCommandFailed(sledOutsideChosenFolderText(to, insideFolder));
    }
    std::vector<std::string> folders;
    std::string walked = insideFolder;
    // The trailing slashes go but the root stays "/": "/home/u/" becomes "/home/u".
    while (walked.size() > 1 && walked.back() == '/') {
        walked.pop_back();
    }
    std::vector<std::string> parts = sledPathComponents(*relative);
    parts.pop_back();  // the file's own name
    for (const std::string& part : parts) {
        // For example, "/home/u" and "a/b/f.txt" give "/home/u/a" and "/home/u/a/b"; from "/" they
        // start with "/a", with no doubled slash.
        walked += (walked == "/" ? "" : "/") + part;
        folders.push_back(walked);
    }
    return folders;
}

}  // namespace detail
