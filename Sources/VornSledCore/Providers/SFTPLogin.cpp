#include "SFTPLogin.h"

#include "SledError.h"
#include "VornASCII.h"
#include "VornChecksum.h"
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

// The password method of each login (host, port, user) as learned this run; never destroyed, as
// a worker thread may still log in while the process exits.
struct PasswordMethods {
    std::mutex lock;
    std::map<std::string, std::string> byLogin;
};

PasswordMethods& passwordMethods() {
    static PasswordMethods* methods = new PasswordMethods;
    return *methods;
}

// Calls `visit` with each line of `text`, without its line break.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        visit(line);
        start = end + 1;
    }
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
                                               const std::optional<fs::path>& askPassScript,
                                               bool shareConnection) const {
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
    if (const std::optional<fs::path> socket = shareConnection ? sharedConnectionPath() : std::nullopt) {
        args.insert(args.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + sshOptionPath(*socket), "-o",
                                 "ControlPersist=" + std::to_string(sharedConnectionIdleSeconds)});
    }
    if (knownHostsFile) {
        args.insert(args.end(), {"-o", "UserKnownHostsFile=" + sshOptionPath(*knownHostsFile)});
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
            if (const std::optional<std::string> method = passwordMethod()) {
                args.insert(args.end(), {"-o", "PreferredAuthentications=" + *method});
            }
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

std::optional<std::string> SFTPLogin::passwordMethod() const {
    PasswordMethods& methods = passwordMethods();
    std::lock_guard guard(methods.lock);
    const auto known = methods.byLogin.find(accountKey());
    return known == methods.byLogin.end() ? std::nullopt : std::optional<std::string>(known->second);
}

bool SFTPLogin::learnsPasswordMethod() const {
    return profile.sftpAuthMethod == SFTPAuthMethod::password && password && !password->empty() && !passwordMethod();
}

void SFTPLogin::learnPasswordMethod(std::string_view sshLines) const {
    if (profile.sftpAuthMethod != SFTPAuthMethod::password) {
        return;
    }
    constexpr std::string_view passwordName = "password", keyboardName = "keyboard-interactive";
    std::optional<std::string> usedMethod;
    std::optional<std::string> offered;
    forEachLine(sshLines, [&](std::string_view line) {
        constexpr std::string_view usedMark = " using \"", refusedMark = "Permission denied (",
                                   offeredMark = "Authentications that can continue: ";
        if (line.starts_with(loggedInLead)) {
            const std::size_t at = line.find(usedMark);
            const std::size_t end = at == std::string_view::npos ? at : line.find('"', at + usedMark.size());
            if (end != std::string_view::npos) {
                usedMethod = std::string(line.substr(at + usedMark.size(), end - at - usedMark.size()));
            }
        } else if (const std::size_t refused = line.find(refusedMark); refused != std::string_view::npos) {
            const std::size_t end = line.find(')', refused);
            if (end != std::string_view::npos) {
                offered = std::string(line.substr(refused + refusedMark.size(), end - refused - refusedMark.size()));
            }
        } else if (const std::size_t can = line.find(offeredMark); can != std::string_view::npos) {
            offered = std::string(line.substr(can + offeredMark.size()));
        }
    });
    std::optional<std::string> method;
    if (usedMethod == passwordName || usedMethod == keyboardName) {
        method = usedMethod;
    } else if (offered) {
        const std::string list = "," + *offered + ",";
        if (list.find("," + std::string(passwordName) + ",") != std::string::npos) {
            method = std::string(passwordName);
        } else if (list.find("," + std::string(keyboardName) + ",") != std::string::npos) {
            method = std::string(keyboardName);
        }
    }
    if (method) {
        PasswordMethods& methods = passwordMethods();
        std::lock_guard guard(methods.lock);
        methods.byLogin.emplace(accountKey(), *method);
    }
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
    bool loggedIn = false;
    forEachLine(sshLines,
                [&loggedIn](std::string_view line) { loggedIn = loggedIn || line.starts_with(loggedInLead); });
    return loggedIn;
}

std::optional<VornProcessResult> SFTPActionLogins::failure(const std::string& loginKey) const {
    std::lock_guard guard(lock_);
    const auto found = failures_.find(loginKey);
    return found == failures_.end() ? std::nullopt : std::optional<VornProcessResult>(found->second);
}

void SFTPActionLogins::noteFailure(const std::string& loginKey, const VornProcessResult& failure) {
    std::lock_guard guard(lock_);
    failures_.emplace(loginKey, failure);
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

std::optional<VornProcessResult> SFTPLogin::actionFailure() const {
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
    // A server answering as "mod_sftp" (with or without its version) drops some of the transfers on
    // a connection where a third one starts and stalls them all at a fourth; a copy's uploads, each
    // with its checks and renames beside the data, stall with two already. Idle sessions beside
    // one that moves data do no harm, but a session is idle or busy as the work comes: one each.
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
