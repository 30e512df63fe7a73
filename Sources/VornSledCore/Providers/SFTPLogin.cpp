#include "SFTPLogin.h"

#include "SFTPServerKnowledge.h"
#include "SledError.h"
#include "VornASCII.h"
#include "VornChecksum.h"
#include "VornTaskCancelled.h"
#include "VornLocalizationStore.h"
#include "VornUUID.h"
#include "VornUnicode.h"
#include "VornXDG.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The one text a host or user name must pass before it becomes part of ssh's command line: a
// leading "-" would be read as an option, white space or a control character would split or
// corrupt the target.
bool isSafeTargetPart(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        return false;
    }
    bool safe = true;
    VornUnicode::forEachCodePoint(text, [&safe](const VornCodePoint& point) {
        if (point.valid && (VornUnicode::isWhiteSpace(point.value) || VornUnicode::isControl(point.value))) {
            safe = false;
        }
    });
    return safe;
}

// The key file of key login as ssh is given it: trimmed, a leading "~" as the home folder.
std::string privateKeyFile(const ConnectionProfile& profile) {
    const std::string keyPath = profile.privateKeyPath ? VornUnicode::trimmed(*profile.privateKeyPath) : "";
    if (!keyPath.empty() && keyPath.front() == '~') {
        return VornXDG::home().string() + keyPath.substr(1);
    }
    return keyPath;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Random for each process: the socket names are digests of the login, password included, which
// must not be testable against guesses by anyone who sees the names.
const std::string& socketNameKey() {
    static const std::string key = VornUUID::random().uuidString() + VornUUID::random().uuidString();
    return key;
}

constexpr std::string_view loggedInLead = "Authenticated to ";

}  // namespace

SFTPLogin::SFTPLogin(ConnectionProfile profile, std::optional<std::string> password,
                     std::optional<fs::path> knownHostsFile)
    : profile(std::move(profile)), password(std::move(password)), knownHostsFile(std::move(knownHostsFile)) {}

std::string SFTPLogin::targetHostString() const {
    return profile.username.empty() ? profile.host : profile.username + "@" + profile.host;
}

SFTPLogin::Invocation SFTPLogin::sshInvocation(bool isSFTP, const std::vector<std::string>& extraArgs,
                                               const std::optional<fs::path>& askPassScript, Connection connection,
                                               const std::optional<fs::path>& socket) const {
    if (VornUnicode::trimmed(profile.host).empty()) {
        throw SledError::invalidProfile(vornText("SFTP host is required.", "SFTP sunucusu gerekli."));
    }
    if (!isSafeTargetPart(profile.host)) {
        throw SledError::invalidProfile(
            vornText("SFTP host must not start with \"-\" or hold spaces or control characters.",
                     "SFTP sunucusu \"-\" ile başlayamaz, boşluk ya da denetim karakteri içeremez."));
    }
    if (!isSafeTargetPart(profile.username)) {
        throw SledError::invalidProfile(
            vornText("SFTP user name must not start with \"-\" or hold spaces or control characters.",
                     "SFTP kullanıcı adı \"-\" ile başlayamaz, boşluk ya da denetim karakteri içeremez."));
    }

    Invocation invocation;
    std::vector<std::string>& args = invocation.arguments;
    // A sign of life is asked for three times within answerSeconds; a connection that gives none
    // is dropped, with every session on it.
    const int aliveInterval = std::max(1, answerSeconds / 4);
    args = {isSFTP ? "-P" : "-p", std::to_string(profile.port), "-o", "ConnectTimeout=15", "-o",
            "StrictHostKeyChecking=accept-new", "-o", "ServerAliveInterval=" + std::to_string(aliveInterval), "-o",
            "ServerAliveCountMax=3"};
    const std::optional<fs::path> shared =
        connection == Connection::own ? std::nullopt : (socket ? socket : sharedConnectionPath());
    if (shared && connection == Connection::keeping) {
        // The keeper asks for no session of its own: some servers end a connection together with
        // its first session, which would take every later one on it along.
        args.insert(args.end(), {"-o", "ControlMaster=yes", "-o", "ControlPath=" + sshOptionPath(*shared), "-o",
                                 "ControlPersist=" + std::to_string(sharedConnectionIdleSeconds)});
    } else if (shared) {
        // ssh would dial a connection of its own where the shared one has gone, or where the server
        // refuses it another session, and nobody would see that login through: its proxy reaches
        // nothing instead.
        args.insert(args.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=" + sshOptionPath(*shared), "-o",
                                 "ProxyCommand=false"});
    }
    if (knownHostsFile) {
        args.insert(args.end(), {"-o", "UserKnownHostsFile=" + sshOptionPath(*knownHostsFile)});
    }
    if (connection == Connection::own) {
        // The password helper tells that a password was given, VERBOSE that the login went through;
        // that a key was offered only the debug lines tell. A keeper logs at DEBUG1 into a file of
        // its own, and a rider does not log in.
        args.insert(args.end(), {"-o", profile.sftpAuthMethod == SFTPAuthMethod::password ? "LogLevel=VERBOSE"
                                                                                          : "LogLevel=DEBUG1"});
    }

    switch (profile.sftpAuthMethod) {
    case SFTPAuthMethod::sshKey: {
        const std::string keyPath = privateKeyFile(profile);
        if (!keyPath.empty()) {
            // ssh would go on without a key file it cannot find, with the agent's and its default keys.
            std::error_code error;
            if (!fs::exists(keyPath, error)) {
                throw SledError::invalidProfile(vornText("The SFTP key file \"" + keyPath + "\" does not exist.",
                                                         "SFTP anahtar dosyası \"" + keyPath + "\" yok."));
            }
            args.push_back("-i");
            args.push_back(keyPath);
        }
        args.insert(args.end(), {"-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"});
        break;
    }
    case SFTPAuthMethod::password:
        if (password && !password->empty() && askPassScript) {
            // Before any "-b": sftp adds BatchMode=yes for batch files, and ssh keeps the first value.
            // One prompt: ssh would otherwise send the same refused password three times, three
            // failed logins that servers which ban after a few count against the user's address.
            args.insert(args.end(), {"-o", "BatchMode=no", "-o", "PubkeyAuthentication=no", "-o",
                                     "NumberOfPasswordPrompts=1"});
            args.insert(args.end(), {"-o", "PreferredAuthentications=" + SFTPServerKnowledge::passwordMethod(*this)});
            invocation.environment = {{"SSH_ASKPASS", askPassScript->string()},
                                      {"SSH_ASKPASS_REQUIRE", "force"},
                                      {"DISPLAY", "vornsled:0"},
                                      {"VORNSLED_SSH_PWD", *password}};
        } else {
            args.insert(args.end(), {"-o", "BatchMode=yes"});
        }
        break;
    case SFTPAuthMethod::sshAgent:
        args.insert(args.end(), {"-o", "BatchMode=yes"});
        break;
    }
    if (isSFTP) {
        // sftp writes names it cannot show in the locale's character set as octal escapes; in
        // UTF-8 only control characters and ill-formed bytes are escaped.
        invocation.environment["LC_ALL"] = "C.UTF-8";
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return invocation;
}

std::string SFTPLogin::accountKey() const {
    return std::to_string(profile.host.size()) + ":" + profile.host + "\n" + std::to_string(profile.port) + "\n" +
           profile.username;
}

bool SFTPLogin::isSSHSuccessNotice(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return (line.starts_with("Warning: Permanently added ") &&
            line.find(" to the list of known hosts.") != std::string_view::npos) ||
           line.starts_with(loggedInLead) || line.starts_with("Transferred: sent ") ||
           line.starts_with("Bytes per second: ");
}

bool SFTPLogin::sshLoggedIn(std::string_view sshLines) {
    const std::vector<std::string_view> lines = linesOf(sshLines);
    return std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with(loggedInLead); });
}

std::vector<std::string_view> SFTPLogin::linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool SFTPLogin::isSSHSharingNotice(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line.starts_with("mux_client_") || line.starts_with("muxclient: ") ||
           line.starts_with("Control socket connect(") ||
           (line.starts_with("ControlSocket ") && line.find(" already exists") != std::string_view::npos);
}

bool SFTPLogin::sharedConnectionGone(std::string_view sshLines) {
    const std::vector<std::string_view> lines = linesOf(sshLines);
    return std::find(lines.begin(), lines.end(), "Connection closed by UNKNOWN port 65535") != lines.end();
}

SFTPLoginProgress SFTPLogin::loginProgress(std::string_view sshLines, bool passwordGiven) {
    const std::vector<std::string_view> lines = linesOf(sshLines);
    // ssh names a key right before it sends it, with its signature or without (asking whether the
    // server would take it): either way the server has it.
    const bool keyOffered = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        return line.starts_with("debug1: Offering public key: ") || line.starts_with("debug1: Trying private key: ");
    });
    return SFTPLoginProgress{passwordGiven || keyOffered, sshLoggedIn(sshLines)};
}

std::string SFTPLogin::withoutDebugLines(std::string_view sshLines) {
    std::string kept;
    for (std::size_t start = 0; start < sshLines.size();) {
        std::size_t end = sshLines.find('\n', start);
        end = end == std::string_view::npos ? sshLines.size() : end + 1;
        const std::string_view line = sshLines.substr(start, end - start);
        if (!line.starts_with("debug1: ")) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

SFTPFailure SFTPLogin::loginFailure(VornProcessResult result, SFTPLoginProgress progress) const {
    // ssh ends every failure of its own with 255 and tells which in words alone: what the server
    // answered, or what stands whatever the network does, first.
    constexpr std::string_view answered[] = {"Permission denied", "Host key verification failed",
                                             "REMOTE HOST IDENTIFICATION HAS CHANGED", "Too many authentication failures",
                                             "No more authentication methods", "Could not resolve hostname",
                                             "Unable to negotiate", "Bad configuration", "Authentication failed"};
    constexpr std::string_view lost[] = {"Connection refused",       "Connection closed by",  "Connection reset",
                                         "timed out",                "Broken pipe",           "Network is unreachable",
                                         "No route to host",         "not responding",        "closed by remote host",
                                         "kex_exchange_identification"};
    const auto holdsAny = [&result](const auto& marks) {
        return std::any_of(std::begin(marks), std::end(marks), [&result](std::string_view mark) {
            return result.stderr.find(mark) != std::string::npos;
        });
    };
    if (progress.loggedIn) {
        // The server let the login in: what ended the connection before the operation got going
        // was no answer to it.
        return SFTPFailure{SFTPFailureKind::notReached, std::move(result), true, true};
    }
    if (progress.credentialsGiven) {
        // The server had the password or key and did not let the login in. Where it said so, that
        // is its answer; where it said no more than that the connection went, the user learns
        // what may be known.
        const bool saidRefused = result.stderr.find("Permission denied") != std::string::npos ||
                                 result.stderr.find("Authentication failed") != std::string::npos ||
                                 result.stderr.find("Too many authentication failures") != std::string::npos;
        if (saidRefused) {
            return SFTPFailure{SFTPFailureKind::refused, std::move(result), false, true};
        }
        // A server that let these credentials in during the action does not end a connection over
        // them: the network may have, while they were being checked.
        if (action && action->letIn(loginDigest())) {
            result.stderr = vornText("The connection was closed during the login.", "Bağlantı, oturum açılırken kapandı.");
            return SFTPFailure{SFTPFailureKind::notReached, std::move(result), false, true};
        }
        result.stderr = profile.sftpAuthMethod == SFTPAuthMethod::password
                            ? vornText("The server closed the connection after the password was given: the password "
                                       "may be wrong.",
                                       "Sunucu, parola verildikten sonra bağlantıyı kapattı: parola yanlış olabilir.")
                            : vornText("The server closed the connection after the key was offered: it may not take "
                                       "the key.",
                                       "Sunucu, anahtar sunulduktan sonra bağlantıyı kapattı: anahtarı kabul etmiyor "
                                       "olabilir.");
        return SFTPFailure{SFTPFailureKind::droppedAfterCredentials, std::move(result), false, true};
    }
    // Ended by a signal (128 + its number; ssh's own failures end with 255): nothing was answered.
    if (result.exitCode > 128 && result.exitCode < 255) {
        return SFTPFailure{SFTPFailureKind::notReached, std::move(result)};
    }
    const bool reachedNothing = !holdsAny(answered) && holdsAny(lost);
    return SFTPFailure{reachedNothing ? SFTPFailureKind::notReached : SFTPFailureKind::refused, std::move(result)};
}

bool SFTPLogin::sessionRefusedByServer(std::string_view sshLines) {
    // The keeper passes on the server's refusal of the session channel.
    return sshLines.find("mux_client_request_session: session request failed: ") != std::string_view::npos &&
           sshLines.find("refused by peer") != std::string_view::npos;
}

std::optional<SFTPFailure> SFTPActionLogins::failure(const std::string& loginKey) const {
    std::lock_guard guard(lock_);
    const auto found = failures_.find(loginKey);
    return found == failures_.end() ? std::nullopt : std::optional<SFTPFailure>(found->second);
}

void SFTPActionLogins::noteFailure(const std::string& loginKey, const SFTPFailure& failure) {
    {
        std::lock_guard guard(lock_);
        if (failure.loggedIn) {
            letIn_.insert(loginKey);
            networkFailures_.erase(loginKey);
        }
        if (!failure.byNetwork()) {
            letIn_.erase(loginKey);
            failures_.emplace(loginKey, failure);
        } else if (!failures_.contains(loginKey)) {
            const auto now = std::chrono::steady_clock::now();
            NetworkFailures& failures = networkFailures_[loginKey];
            // Nobody dials while a back-off runs: a failure that comes meanwhile is of an attempt
            // made before the one that set it, ended by the same loss (a server restarting ends
            // every connection at once), and no further failure in a row.
            if (failures.inRow > 0 && now < failures.nextTry) {
                return;
            }
            if (failures.inRow++ == 0) {
                failures.first = now;
            }
            if (failures.inRow >= standingNetworkFailures && now - failures.first >= standingNetworkFailureSpan) {
                failures_.emplace(loginKey, failure);
                networkFailures_.erase(loginKey);
            } else {
                // A link that drops for a moment is back soon; a server restarting takes seconds.
                const int doublings = std::min(failures.inRow - 1, 4);
                failures.nextTry = now + std::chrono::milliseconds(250) * (1 << doublings);
            }
        }
    }
    changed_.notify_all();
}

void SFTPActionLogins::noteLoggedIn(const std::string& loginKey) {
    std::lock_guard guard(lock_);
    networkFailures_.erase(loginKey);
    letIn_.insert(loginKey);
}

bool SFTPActionLogins::letIn(const std::string& loginKey) const {
    std::lock_guard guard(lock_);
    return letIn_.contains(loginKey);
}

std::optional<SFTPFailure> SFTPActionLogins::awaitTurn(const std::string& loginKey, std::stop_token stop) const {
    std::unique_lock guard(lock_);
    for (;;) {
        if (const auto found = failures_.find(loginKey); found != failures_.end()) {
            return found->second;
        }
        const auto failures = networkFailures_.find(loginKey);
        if (failures == networkFailures_.end() || std::chrono::steady_clock::now() >= failures->second.nextTry) {
            return std::nullopt;
        }
        const auto nextTry = failures->second.nextTry;
        changed_.wait_until(guard, stop, nextTry, [] { return false; });
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
    }
}

std::string SFTPLogin::loginDigest() const {
    // Everything that decides which server is reached and how the login goes: a login that
    // differs in any of it must not ride on a connection another one authenticated.
    VornSHA256 digest;
    const std::string login[] = {socketNameKey(),
                                 profile.host,
                                 std::to_string(profile.port),
                                 profile.username,
                                 std::to_string(static_cast<int>(profile.sftpAuthMethod)),
                                 privateKeyFile(profile),
                                 password.value_or(""),
                                 knownHostsFile ? knownHostsFile->string() : "",
                                 environmentValue("SSH_AUTH_SOCK")};
    for (const std::string& part : login) {
        digest.update(std::to_string(part.size()) + ":");
        digest.update(part);
    }
    return digest.finalizeHex();
}

std::optional<SFTPFailure> SFTPLogin::actionFailure() const {
    return action ? action->failure(loginDigest()) : std::nullopt;
}

std::optional<fs::path> SFTPLogin::sharedConnectionPath() const {
    const fs::path folder = VornXDG::privateTemporaryDirectory() / "ssh";
    fs::path socket = folder / loginDigest().substr(0, 24);
    // ssh gives up on an operation whose control socket it cannot make, so the folder is made here.
    if (socket.native().size() + 2 > maximumControlPathBytes() || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
        return std::nullopt;
    }
    return socket;
}

std::string SFTPLogin::escapeSFTPArg(std::string_view argument) {
    return "\"" + VornASCII::replacingAll(VornASCII::replacingAll(argument, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

std::string SFTPLogin::escapePOSIXSingleQuoted(std::string_view argument) {
    return "'" + VornASCII::replacingAll(argument, "'", "'\\''") + "'";
}

std::string SFTPLogin::sshOptionPath(const fs::path& path) {
    // Quoted like a batch argument (ssh splits option values at white space), "%" doubled (ssh
    // expands "%" tokens).
    return escapeSFTPArg(VornASCII::replacingAll(path.string(), "%", "%%"));
}

std::size_t SFTPLogin::maximumControlPathBytes() {
    // The longest path a unix socket address holds (without its NUL), less what ssh appends while
    // it sets a new control socket up (".", then 16 random characters).
    return sizeof(sockaddr_un::sun_path) - 1 - 17;
}

int SFTPLogin::sessionsPerConnection(std::string_view serverSoftware) {
    // A server answering as "mod_sftp" (with or without its version) takes every session asked for
    // and then drops the whole connection where two of them move data at once, and stalls them all
    // at three. Idle sessions beside one that moves data do no harm, but a session is idle or busy
    // as the work comes: one each.
    if (serverSoftware == "mod_sftp" || serverSoftware.starts_with("mod_sftp/")) {
        return 1;
    }
    return maximumSharedSessions;
}

int SFTPLogin::connectionsFor(int perConnection) {
    if (perConnection >= maximumSharedSessions) {
        return maximumSharedConnections;
    }
    return (maximumSessions + perConnection - 1) / perConnection;
}
