#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "VornBinaryLocator.h"
#include "VornLocalizationStore.h"
#include "VornUnicode.h"

#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

using detail::batchLine;
using detail::runBatch;
using detail::uploadFragmentPath;

namespace detail {

std::string trimmedSpacesAndTabs(std::string_view text, bool trailingToo) {
    const std::size_t first = text.find_first_not_of(spacesAndTabs);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = trailingToo ? text.find_last_not_of(spacesAndTabs) : text.size() - 1;
    return std::string(text.substr(first, last - first + 1));
}

std::int64_t fileSizeOrZero(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The last component of a remote path ("b" of "/a/b" and of "/a/b/").
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/" of "/a/b", "" of "b": where a sibling of the item at `path` goes.
std::string remoteParentPrefix(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A relative path that starts with "-" as one no tool reads as an option.
std::string notAnOption(std::string_view path) {
    return path.starts_with('-') ? "./" + std::string(path) : std::string(path);
}

// One line of a batch script: the command, then each path through escapeSFTPArg. sftp cannot be
// handed a line break (it ends the line inside the quotes) or a NUL, and it cuts lines longer than
// it reads whole; each is refused here with its own text instead of sftp's misleading one.
std::string batchLine(std::string_view command, std::initializer_list<std::string_view> paths) {
    std::string line(command);
    for (const std::string_view path : paths) {
        if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
            throw SledError::remoteCommandFailed(
                vornText("sftp cannot be given a path that holds a line break or a NUL character.",
                         "sftp'ye satır sonu ya da NUL karakteri içeren bir yol verilemez."));
        }
        line += ' ';
        line += SFTPStorageProvider::escapeSFTPArg(notAnOption(path));
    }
    if (line.size() > SFTPStorageProvider::maximumBatchLineBytes) {
        const std::string bytes = std::to_string(line.size());
        const std::string most = std::to_string(SFTPStorageProvider::maximumBatchLineBytes);
        throw SledError::remoteCommandFailed(
            vornText("The path is too long for an sftp command (" + bytes + " bytes in the line, at most " + most + ").",
                     "Yol bir sftp komutu için çok uzun (satırda " + bytes + " bayt, en çok " + most + ")."));
    }
    line += '\n';
    return line;
}

}  // namespace detail

SFTPStorageProvider::SFTPStorageProvider(ConnectionProfile profile, std::optional<std::string> password,
                                         std::optional<fs::path> knownHostsFile)
    : SFTPLogin(std::move(profile), std::move(password), std::move(knownHostsFile)) {}

std::string SFTPStorageProvider::displayName() const { return profile.name; }

void SFTPStorageProvider::closeSharedConnections() { SFTPSharedSessions::closeAll(); }

void SFTPStorageProvider::closeIdleSessions() { SFTPSharedSessions::closeIdleSessions(); }

VornProcessResult SFTPStorageProvider::runSSHExecutable(const fs::path& executable,
                                                        const std::vector<std::string>& extraArgs, bool isSFTP,
                                                        std::stop_token stop) const {
    return SFTPSharedSessions::runOnce(*this, executable, extraArgs, isSFTP, stop);
}

namespace detail {

std::string withoutSSHNotices(std::string_view errors) {
    // Where a rider found no shared connection, what its ssh said of the connection it then could
    // not make is no reason either.
    const bool noSharedConnection = SFTPLogin::sharedConnectionGone(errors);
    std::string kept;
    for (const std::string_view line : SFTPLogin::linesOf(errors)) {
        if (SFTPLogin::isSSHSuccessNotice(line) || SFTPLogin::isSSHSharingNotice(line) ||
            line.starts_with("client_loop: ")) {
            continue;
        }
        if (noSharedConnection && (line == "kex_exchange_identification: Connection closed by remote host" ||
                                   line == "Connection closed by UNKNOWN port 65535" || line == "Connection closed")) {
            continue;
        }
        kept.append(line).push_back('\n');
    }
    return kept;
}

std::string sshFailureReason(std::string_view errors, std::string_view tool, std::int32_t exitCode) {
    std::string reason = VornUnicode::trimmed(VornUnicode::replacingInvalidUTF8(withoutSSHNotices(errors)));
    if (!reason.empty()) {
        return reason;
    }
    // ssh's own failure (255) after its login: a command that failed without a word is no such thing.
    if (exitCode == 255 && SFTPLogin::sshLoggedIn(errors)) {
        return vornText("The server closed the connection after the login.",
                        "Sunucu, oturum açıldıktan sonra bağlantıyı kapattı.");
    }
    const std::string code = std::to_string(exitCode);
    return vornText(std::string(tool) + " exited with code " + code,
                    std::string(tool) + " " + code + " koduyla sonlandı");
}

SledError endedSessionError(const SFTPSharedSessions::Reply& reply, std::string_view tool) {
    if (reply.lost) {
        const std::string lost = vornText("The connection to the server was lost.", "Sunucuyla bağlantı koptu.");
        const std::string said = VornUnicode::trimmed(VornUnicode::replacingInvalidUTF8(withoutSSHNotices(reply.errors)));
        return SledError::remoteCommandFailed(said.empty() ? lost : lost + " " + said);
    }
    return SledError::remoteCommandFailed(sshFailureReason(reply.errors, tool, reply.exitCode));
}

// Runs a batch script on one of the login's sftp sessions; its output, or the failure of its
// first failing line. `outputSoFar`, when given, gets what sftp had answered if the run fails.
std::string runBatch(const SFTPStorageProvider& provider, const std::string& script, std::stop_token stop,
                     std::string* outputSoFar, const SFTPSharedSessions::WhileWaiting& whileWaiting,
                     bool* connectionFailed, bool reading) {
    const std::optional<fs::path> sftp = VornBinaryLocator::locate("sftp");
    if (!sftp) {
        throw SledError::remoteCommandFailed(vornText("OpenSSH sftp binary not found.", "OpenSSH sftp programı bulunamadı."));
    }
    SFTPSharedSessions::Reply reply = SFTPSharedSessions::run(provider, SFTPSharedSessions::SessionKind::sftp, *sftp,
                                                              script, stop, outputSoFar, whileWaiting, {}, reading);
    if (reply.ended) {
        if (outputSoFar != nullptr) {
            *outputSoFar = reply.output;
        }
        if (connectionFailed != nullptr) {
            *connectionFailed = reply.failure.has_value();
        }
        throw endedSessionError(reply, "sftp");
    }
    return VornUnicode::replacingInvalidUTF8(reply.output);
}

}  // namespace detail

std::string SFTPStorageProvider::runSFTPBatch(const std::string& script, std::stop_token stop) const {
    return runBatch(*this, script, stop);
}

std::string SFTPStorageProvider::normalizePath(std::string_view path) {
    // A listing's paths come back here as they are, and a folder may well be named "Backup "
    // beside "Backup": trimming would list the other one. Typed paths are trimmed where typed.
    return VornUnicode::trimmed(path).empty() ? "/" : std::string(path);
}

std::optional<std::string> SFTPStorageProvider::pathOutOfReach(const std::string& path, bool writing) const {
    try {
        // The longest line an operation on the path needs besides any local path: an upload's
        // rename from the fragment it went up as, a download's get.
        (void)(writing ? batchLine("rename", {uploadFragmentPath(path), path}) : batchLine("get -p", {path}));
    } catch (const SledError& error) {
        return error.description();
    }
    return std::nullopt;
}

void SFTPStorageProvider::testConnection(std::stop_token stop) const { runSFTPBatch("pwd\n", stop); }
