#pragma once

#include "SFTPStorageProvider.h"
#include "VornFileIO.h"
#include "VornTestSupport.h"
#include "VornUUID.h"

#include <gtest/gtest.h>

#include "VornUniqueFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Profiles and providers on the loopback SFTP servers of the test services.

// The logins the SFTP tests run on: the OpenSSH server's one with a shell and its SFTP-only account
// as web hosts and NAS boxes hand out (no shell, in a chroot), an account on ProFTPD's SFTP server,
// which runs no command at all (no shell, `DefaultRoot ~`), rclone's own server, which has no
// shell either and refuses nothing the protocol says a server must refuse, and an SFTP server
// built on asyncssh, as appliances embed one: no shell, keyboard-interactive offered beside
// password, and a connection ended with the first session that ends without a word; and tinysshd,
// which takes keys alone and one session per connection, ending the connection with it.
enum class SFTPTestAccount { shell, sftpOnly, proftpd, rclone, asyncssh, tinysshd };

inline void PrintTo(SFTPTestAccount account, std::ostream* out) {
    switch (account) {
    case SFTPTestAccount::shell:
        *out << "login with a shell";
        return;
    case SFTPTestAccount::sftpOnly:
        *out << "SFTP-only login";
        return;
    case SFTPTestAccount::proftpd:
        *out << "ProFTPD login";
        return;
    case SFTPTestAccount::rclone:
        *out << "rclone's server";
        return;
    case SFTPTestAccount::asyncssh:
        *out << "asyncssh's server";
        return;
    case SFTPTestAccount::tinysshd:
        *out << "tinysshd login";
        return;
    }
}

// For INSTANTIATE_TEST_SUITE_P over the logins.
inline std::string sftpTestAccountName(const ::testing::TestParamInfo<SFTPTestAccount>& info) {
    switch (info.param) {
    case SFTPTestAccount::shell:
        return "ShellLogin";
    case SFTPTestAccount::sftpOnly:
        return "SFTPOnlyLogin";
    case SFTPTestAccount::proftpd:
        return "ProFTPDLogin";
    case SFTPTestAccount::rclone:
        return "RcloneServer";
    case SFTPTestAccount::asyncssh:
        return "AsyncSSHServer";
    case SFTPTestAccount::tinysshd:
        break;
    }
    return "TinySSHDLogin";
}

// Every login of the test servers, for ::testing::ValuesIn.
inline const std::vector<SFTPTestAccount>& sftpTestAccounts() {
    static const std::vector<SFTPTestAccount> accounts = {SFTPTestAccount::shell,   SFTPTestAccount::sftpOnly,
                                                          SFTPTestAccount::proftpd, SFTPTestAccount::rclone,
                                                          SFTPTestAccount::asyncssh, SFTPTestAccount::tinysshd};
    return accounts;
}

// Whether the login takes a password: tinysshd's takes keys alone.
inline bool sftpTestTakesPasswords(SFTPTestAccount account) { return account != SFTPTestAccount::tinysshd; }

// Every login that takes a password, for the tests of password login.
inline const std::vector<SFTPTestAccount>& sftpPasswordTestAccounts() {
    static const std::vector<SFTPTestAccount> accounts = [] {
        std::vector<SFTPTestAccount> taking;
        for (const SFTPTestAccount account : sftpTestAccounts()) {
            if (sftpTestTakesPasswords(account)) {
                taking.push_back(account);
            }
        }
        return taking;
    }();
    return accounts;
}

// Whether the login has a shell, and so hashes files on the server: the OpenSSH server's own
// login, and tinysshd's.
inline bool sftpTestHasShell(SFTPTestAccount account) {
    return account == SFTPTestAccount::shell || account == SFTPTestAccount::tinysshd;
}

// The test service that serves the login.
inline std::string sftpTestService(SFTPTestAccount account) {
    switch (account) {
    case SFTPTestAccount::shell:
    case SFTPTestAccount::sftpOnly:
        break;
    case SFTPTestAccount::proftpd:
        return "proftpd";
    case SFTPTestAccount::rclone:
        return "rclone";
    case SFTPTestAccount::asyncssh:
        return "asyncssh";
    case SFTPTestAccount::tinysshd:
        return "tinysshd";
    }
    return "sshd";
}

// The value of the login's server's own `key` (HOST, PORT, KNOWN_HOSTS, LOG).
inline std::string sftpTestServerValue(SFTPTestAccount account, const std::string& key) {
    switch (account) {
    case SFTPTestAccount::shell:
    case SFTPTestAccount::sftpOnly:
        break;
    case SFTPTestAccount::proftpd:
        return VornTestServices::value("PROFTPD_" + key);
    case SFTPTestAccount::rclone:
        return VornTestServices::value("RCLONE_" + key);
    case SFTPTestAccount::asyncssh:
        return VornTestServices::value("ASYNCSSH_" + key);
    case SFTPTestAccount::tinysshd:
        return VornTestServices::value("TINYSSHD_" + key);
    }
    return VornTestServices::value("SSHD_" + key);
}

// A value of the login's service, named without its prefix ("USER", "KEY", "KNOWN_HOSTS", ...).
inline std::string sftpTestAccountValue(SFTPTestAccount account, const std::string& key) {
    if (key == "HOST" || key == "PORT" || key == "KNOWN_HOSTS" || key == "LOG") {
        return sftpTestServerValue(account, key);
    }
    switch (account) {
    case SFTPTestAccount::shell:
        return VornTestServices::value("SSHD_" + key);
    case SFTPTestAccount::sftpOnly:
        return VornTestServices::value("SSHD_SFTPONLY_" + key);
    case SFTPTestAccount::proftpd:
        return VornTestServices::value("PROFTPD_" + key);
    case SFTPTestAccount::asyncssh:
        return VornTestServices::value("ASYNCSSH_" + key);
    case SFTPTestAccount::tinysshd:
        return VornTestServices::value("TINYSSHD_" + key);
    case SFTPTestAccount::rclone:
        break;
    }
    return VornTestServices::value("RCLONE_" + key);
}

// Whether a connection of the login outlives a session on it: tinysshd carries one session per
// connection and ends the connection with it, so each session there rides on a connection of its own.
inline bool sftpTestSharesConnections(SFTPTestAccount account) { return account != SFTPTestAccount::tinysshd; }

// The known-hosts file that pins the host key of the login's server alone.
inline std::filesystem::path sftpTestKnownHosts(SFTPTestAccount account = SFTPTestAccount::shell) {
    return sftpTestServerValue(account, "KNOWN_HOSTS");
}

inline ConnectionProfile sftpTestProfile(SFTPAuthMethod method = SFTPAuthMethod::sshKey,
                                         SFTPTestAccount account = SFTPTestAccount::shell) {
    ConnectionProfile profile;
    profile.name = "Loopback SFTP";
    profile.kind = ConnectionProtocolKind::sftp;
    profile.host = sftpTestServerValue(account, "HOST");
    profile.port = std::stoll(sftpTestServerValue(account, "PORT"));
    profile.username = sftpTestAccountValue(account, "USER");
    profile.sftpAuthMethod = method;
    if (method == SFTPAuthMethod::sshKey) {
        profile.privateKeyPath = sftpTestAccountValue(account, "KEY");
    }
    return profile;
}

// Logs in with the service's key and trusts only the service's host key.
inline SFTPStorageProvider sftpTestProvider(SFTPTestAccount account = SFTPTestAccount::shell) {
    return SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::sshKey, account), std::nullopt,
                               sftpTestKnownHosts(account));
}

// The folder the login may write to, as the login names it.
inline std::string sftpTestHome(SFTPTestAccount account) {
    return sftpTestAccountValue(account, sftpTestHasShell(account) ? "HOME" : "ROOT");
}

// Where the login's path `loginPath` is on this computer (a chrooted login sees its root as "/",
// rclone's server its served folder).
inline std::filesystem::path sftpTestOnDisk(SFTPTestAccount account, const std::string& loginPath) {
    switch (account) {
    case SFTPTestAccount::shell:
    case SFTPTestAccount::tinysshd:
        return loginPath;
    case SFTPTestAccount::sftpOnly:
        return VornTestServices::value("SSHD_SFTPONLY_CHROOT") + loginPath;
    case SFTPTestAccount::proftpd:
        return VornTestServices::value("PROFTPD_CHROOT") + loginPath;
    case SFTPTestAccount::asyncssh:
        return VornTestServices::value("ASYNCSSH_SERVED") + loginPath;
    case SFTPTestAccount::rclone:
        break;
    }
    return VornTestServices::value("RCLONE_SERVED") + loginPath;
}

// A fresh folder in the folder the login of `account` writes to, made through the provider and
// removed afterwards. Its paths are as the login names them; disk() gives them as this computer
// does, which for the login with a shell is the same.
class RemoteFolder {
public:
    explicit RemoteFolder(const SFTPStorageProvider& provider, SFTPTestAccount account = SFTPTestAccount::shell)
        : path_(sftpTestHome(account) + "/t-" + VornUUID::random().uuidString()),
          disk_(sftpTestOnDisk(account, path_)) {
        provider.createDirectory(path_, {});
    }
    ~RemoteFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(disk_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
    const std::filesystem::path& disk() const { return disk_; }
    std::filesystem::path disk(std::string_view name) const { return disk_ / name; }

private:
    std::string path_;
    std::filesystem::path disk_;
};

// A model's provider factory for the loopback SFTP servers: SFTP profiles get a provider that
// trusts only the host key of the server at the profile's port (of `account`'s server when no
// running server has that port); everything else is left to the usual providers.
inline auto sftpTestProviderFactory(SFTPTestAccount account = SFTPTestAccount::shell) {
    std::map<std::string, std::filesystem::path> knownHostsByPort;
    for (const SFTPTestAccount server : sftpTestAccounts()) {
        if (const std::string port = sftpTestServerValue(server, "PORT"); !port.empty()) {
            knownHostsByPort.emplace(port, sftpTestKnownHosts(server));
        }
    }
    const std::filesystem::path fallback = sftpTestKnownHosts(account);
    return [knownHostsByPort, fallback](const auto& /*endpoint*/, const ConnectionProfile* profile,
                                        const std::optional<std::string>& secret) -> std::shared_ptr<SledStorageProvider> {
        if (profile == nullptr || profile->kind != ConnectionProtocolKind::sftp) {
            return nullptr;
        }
        const auto server = knownHostsByPort.find(std::to_string(profile->port));
        return std::make_shared<SFTPStorageProvider>(*profile, secret,
                                                     server != knownHostsByPort.end() ? server->second : fallback);
    };
}

// The command lines, NULs as spaces, of the processes whose command line names `text`.
inline std::map<pid_t, std::string> processesNaming(const std::string& text) {
    std::map<pid_t, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Read without throwing: the process may end while it is being read.
        std::error_code error;
        std::string line = vornReadFileCapped(entry.path() / "cmdline", 1 << 20, error).value_or("");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) {
            found.emplace(static_cast<pid_t>(std::stol(id)), line);
        }
    }
    return found;
}

// The process that keeps a shared connection is the ssh started to keep it ("ControlMaster=yes",
// no session: "-N"), gone on in the background under the same command line.
inline bool holdsSharedConnection(const std::string& commandLine) {
    return commandLine.find(" -o ControlMaster=yes ") != std::string::npos &&
           commandLine.find(" -N ") != std::string::npos;
}

// The processes holding the shared connection of `socket`, or with `everyConnection` every
// connection of its login (their sockets are named after the first one's).
inline std::vector<pid_t> sharedConnectionProcesses(const std::filesystem::path& socket, bool everyConnection = false) {
    std::vector<pid_t> holders;
    for (const auto& [pid, commandLine] : processesNaming(socket.string())) {
        if (holdsSharedConnection(commandLine) &&
            (everyConnection || commandLine.find("ControlPath=\"" + socket.string() + "\" ") != std::string::npos)) {
            holders.push_back(pid);
        }
    }
    return holders;
}

// What the server of `account` logged of the refused logins of `user`: the connections that
// reached it with a password or key it refused, each refused password and key, and those of the
// connections that have ended since.
struct SFTPTestLoginAttempts {
    int connections = 0;
    int failedPasswords = 0;
    int closed = 0;
    int failedKeys = 0;
};

// What a server's log said of one connection's refused login, while it is read: its refused
// passwords and keys, and whether it ended. Added to the attempts (when it holds a refusal) once
// the connection is known to be over or the log to end.
struct SFTPTestRefusedConnection {
    int passwords = 0;
    int keys = 0;
    bool closed = false;

    void addTo(SFTPTestLoginAttempts& attempts) const {
        if (passwords + keys > 0) {
            attempts.connections += 1;
            attempts.failedPasswords += passwords;
            attempts.failedKeys += keys;
            attempts.closed += closed ? 1 : 0;
        }
    }
};

// What asyncssh's SFTP server script logged in `log` of the refused logins of `user` (see
// sftpTestLoginAttempts): it names each connection by its client's address and port.
inline SFTPTestLoginAttempts sftpTestAsyncSSHLoginAttempts(const std::string& log, const std::string& user) {
    SFTPTestLoginAttempts attempts;
    std::istringstream lines(log);
    // At a connection's start, at each password or key it checks (a password by either method) and
    // at its end; a port may come again for a later connection.
    std::map<std::string, SFTPTestRefusedConnection> open;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t from = line.rfind(" from ");
        const std::size_t start = line.find(" connection from ");
        if (start != std::string::npos) {
            const std::string rest = line.substr(start + 17);
            const std::size_t closedAt = rest.find(" closed ");
            const std::string client = rest.substr(0, closedAt);
            if (closedAt != std::string::npos) {
                open[client].closed = true;
            } else if (const auto earlier = open.find(client); earlier != open.end()) {
                earlier->second.addTo(attempts);
                open.erase(earlier);
            }
        } else if (from != std::string::npos &&
                   line.find(" password rejected for user '" + user + "' from ") != std::string::npos) {
            ++open[line.substr(from + 6)].passwords;
        } else if (from != std::string::npos && line.find(" key rejected for user '" + user + "' from ") != std::string::npos) {
            ++open[line.substr(from + 6)].keys;
        }
    }
    for (const auto& [client, seen] : open) {
        seen.addTo(attempts);
    }
    return attempts;
}

// The name tinysshd gives the connection a line of its log is about ("tinysshd: NAME: ...").
inline std::optional<std::string> sftpTestTinySSHDSession(const std::string& line) {
    constexpr std::string_view mark = "tinysshd: ";
    const std::size_t at = line.find(mark);
    const std::size_t end = at == std::string::npos ? at : line.find(": ", at + mark.size());
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(at + mark.size(), end - at - mark.size());
}

inline SFTPTestLoginAttempts sftpTestLoginAttempts(SFTPTestAccount account, const std::string& user) {
    const std::string log = vornReadFile(sftpTestServerValue(account, "LOG"));
    const auto count = [](const std::string& text, const std::string& line) {
        int found = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++found;
        }
        return found;
    };
    SFTPTestLoginAttempts attempts;
    std::istringstream lines(log);
    switch (account) {
    case SFTPTestAccount::shell:
    case SFTPTestAccount::sftpOnly:
        // sshd names an unknown user when the connection asks for it, at each refused password,
        // and once more when the client has gone.
        return {count(log, "Invalid user " + user + " "), count(log, "Failed password for invalid user " + user + " "),
                count(log, "Connection closed by invalid user " + user + " ")};
    case SFTPTestAccount::proftpd: {
        // Each connection is a process of its own, named in each of its lines; a connection of the
        // user is one with a refused password, and has ended once it logged the client's going.
        std::map<std::string, std::pair<int, bool>> sessions;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t open = line.find("]: ");
            if (open == std::string::npos || line.rfind('[', open) == std::string::npos) {
                continue;
            }
            const std::size_t from = line.rfind('[', open) + 1;
            const std::string session = line.substr(from, open - from);
            if (line.find("password authentication for user '" + user + "' failed") != std::string::npos) {
                ++sessions[session].first;
            } else if (line.find("disconnecting client") != std::string::npos && sessions.contains(session)) {
                sessions[session].second = true;
            } else if (line.find(" connected to server ") != std::string::npos) {
                // The server's processes are reused by number: a new connection is another one.
                if (const auto ended = sessions.find(session); ended != sessions.end()) {
                    attempts.connections += 1;
                    attempts.failedPasswords += ended->second.first;
                    attempts.closed += ended->second.second ? 1 : 0;
                    sessions.erase(ended);
                }
            }
        }
        for (const auto& [session, seen] : sessions) {
            attempts.connections += 1;
            attempts.failedPasswords += seen.first;
            attempts.closed += seen.second ? 1 : 0;
        }
        return attempts;
    }
    case SFTPTestAccount::asyncssh:
        return sftpTestAsyncSSHLoginAttempts(log, user);
    case SFTPTestAccount::tinysshd: {
        // Each connection's lines carry a name of its own. It takes no password: a connection of
        // the user is one that named it and did not log in, which only an account that does not
        // exist does (a refused key is logged without the user's name).
        std::map<std::string, std::pair<bool, bool>> sessions;
        for (std::string line; std::getline(lines, line);) {
            const std::optional<std::string> session = sftpTestTinySSHDSession(line);
            if (!session) {
                continue;
            }
            if (line.find(": auth: account " + user + ": ") != std::string::npos) {
                sessions[*session].first = true;
            } else if (line.find(": fatal: ") != std::string::npos || line.find(": info: finished ") != std::string::npos) {
                sessions[*session].second = true;
            }
        }
        for (const auto& [session, seen] : sessions) {
            if (seen.first) {
                attempts.connections += 1;
                attempts.closed += seen.second ? 1 : 0;
            }
        }
        return attempts;
    }
    case SFTPTestAccount::rclone:
        break;
    }
    // rclone's server logs a failed login once the client has gone, with each refused password.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("SSH login failed") != std::string::npos) {
            const int refused = count(line, "password rejected for \"" + user + "\"");
            attempts.connections += refused > 0 ? 1 : 0;
            attempts.closed += refused > 0 ? 1 : 0;
            attempts.failedPasswords += refused;
        }
    }
    return attempts;
}

// A user name no account of the server has, new for each call.
inline std::string sftpTestUnknownUser() { return "vornnobody" + VornUUID::random().uuidString().substr(0, 8); }

// A name whose refused passwords the server of `account` logs: a user no account has, new for
// each call, where the server logs those; ProFTPD logs only its own user's, so its user.
inline std::string sftpTestRefusedUser(SFTPTestAccount account) {
    return account == SFTPTestAccount::proftpd ? sftpTestAccountValue(account, "USER") : sftpTestUnknownUser();
}

// Whether `message` names the server's refusal, and only once.
inline bool sftpTestNamesRefusalOnce(const std::string& message) {
    const std::size_t first = message.find("Permission denied");
    return first != std::string::npos && message.find("Permission denied", first + 1) == std::string::npos;
}

// Held while a test counts the refused passwords of a login whose name others refuse too (ProFTPD's
// one user): such tests of the server take turns, in whichever processes they run, so that each
// counts its own. Locks nothing for a server whose refused names are the test's own.
class SFTPTestRefusedLoginTurn {
public:
    explicit SFTPTestRefusedLoginTurn(SFTPTestAccount account) {
        const std::string log = sftpTestServerValue(account, "LOG");
        if (account != SFTPTestAccount::proftpd || log.empty()) {
            return;
        }
        const std::string path = log + ".refused-logins.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw std::runtime_error("cannot lock " + path);
            }
        }
    }
    ~SFTPTestRefusedLoginTurn() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SFTPTestRefusedLoginTurn(const SFTPTestRefusedLoginTurn&) = delete;
    SFTPTestRefusedLoginTurn& operator=(const SFTPTestRefusedLoginTurn&) = delete;

private:
    int fd_ = -1;
};


// The sockets on 127.0.0.1:`port`, from /proc/net/tcp: the state of each (in the kernel's hex)
// and its queues.
inline std::vector<std::pair<std::string, std::string>> sftpTestSocketsOn(int port) {
    std::istringstream table(vornReadFile("/proc/net/tcp"));
    char local[32];
    std::snprintf(local, sizeof(local), "0100007F:%04X", port);
    std::vector<std::pair<std::string, std::string>> sockets;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address == local) {
            sockets.emplace_back(state, queues);
        }
    }
    return sockets;
}

// The length of the queue of the socket that listens on 127.0.0.1:`port` (the connections made to
// it that wait to be taken), or none when nothing listens there.
inline std::optional<int> sftpTestListenQueue(int port) {
    for (const auto& [state, queues] : sftpTestSocketsOn(port)) {
        if (state == "0A") {
            return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return std::nullopt;
}

// Whether a server may not bind 127.0.0.1:`port` again yet: a socket there listens, or holds a
// connection that has not closed on both sides (one a server that went left for its client to
// close, say). Those that wait out their time after closing (TIME_WAIT) let a server bind it.
inline bool sftpTestPortHeld(int port) {
    const auto sockets = sftpTestSocketsOn(port);
    return std::any_of(sockets.begin(), sockets.end(), [](const auto& socket) { return socket.first != "06"; });
}

// A port on 127.0.0.1 that nothing uses now, outside the kernel's range for outgoing connections:
// a server of the test's own binds it a moment later, and again after each restart, and a port of
// that range may be taken meanwhile by any connection this computer makes.
inline int sftpTestFreePort() {
    int low = 32768;
    int high = 60999;
    std::istringstream(vornReadFile("/proc/sys/net/ipv4/ip_local_port_range")) >> low >> high;
    // The ports from 10000 up to the range, and above it.
    int below = std::max(low - 10000, 0);
    int above = 65535 - high;
    if (below + above < 1000) {
        // The range covers (nearly) every port: nothing is outside it.
        below = 40000;
        above = 0;
        low = 50000;
    }
    std::random_device random;
    for (;;) {
        const int pick = static_cast<int>(random() % static_cast<unsigned>(below + above));
        const int port = pick < below ? low - below + pick : high + 1 + pick - below;
        const VornUniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            return port;
        }
    }
}

// A port of the test's own in front of the server of `account`, or of the server at a host and
// port: a relay in a thread of the test's process that carries each connection made to it to the
// server, counts them, names the address and ports each came to the server from, and stopped stands
// for a server that takes connections and answers nothing on them. Its connections reach the server
// from a loopback address of their own, so that the server's lines of another test's connection,
// which a port of this computer may have carried before or after, are never taken for its own.
// Pointed at another server while it runs (retarget), it stands for a port whose server was swapped:
// new connections go to the new one, those it carried are cut. Told to cut logins (cutLogins), it
// cuts connections as the server lets their login in, by the server's log: a link that drops right
// then. What becomes of a connection is decided where the relay takes it and as its bytes pass, so
// that another rule fits beside these.
class SFTPTestCountingPort {
public:
    // When a connection whose login is to be cut goes, once the server has logged that it let the
    // login in (OpenSSH's sshd: "Accepted METHOD for USER from ADDRESS port PORT ...").
    enum class LoginCut {
        // With nothing more of the server's passed on to the client, which then as a rule never
        // hears that it got in. (sshd's monitor writes the line while the session's process sends
        // its answer: now and then the answer passes first, and the cut comes with what follows.)
        atAcceptance,
        // When the client first sends something after that: it had heard that it got in.
        whenClientSpeaks,
    };

    explicit SFTPTestCountingPort(SFTPTestAccount account = SFTPTestAccount::shell)
        : SFTPTestCountingPort(sftpTestServerValue(account, "HOST"), std::stoi(sftpTestServerValue(account, "PORT"))) {}
    SFTPTestCountingPort(const std::string& host, int port) : target_(addressOf(host, port)) {
        {
            std::random_device random;
            address_ = "127.83." + std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
        }
        // Another program may take the port between its choice and the bind: then another.
        for (int attempt = 0; attempt < 5 && !listen_; ++attempt) {
            listen_ = listenOn(port_ = sftpTestFreePort());
        }
        wake_ = VornUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!listen_ || !wake_) {
            throw std::runtime_error("the counting port could not listen: " + std::string(std::strerror(errno)));
        }
        relay_ = std::thread([this] { relay(); });
    }
    ~SFTPTestCountingPort() {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        wake();
        relay_.join();
    }
    SFTPTestCountingPort(const SFTPTestCountingPort&) = delete;
    SFTPTestCountingPort& operator=(const SFTPTestCountingPort&) = delete;

    // From now on its connections go to the server at `host`:`port`; those it carried are cut.
    // Its own port, address and counts stay.
    void retarget(const std::string& host, int port) {
        std::unique_lock guard(lock_);
        retargetTo_ = addressOf(host, port);
        wake();
        changed_.wait(guard, [this] { return !retargetTo_; });
    }
    int port() const { return port_; }
    // From now on it takes no connection and passes nothing on, as a server that was stopped.
    void stop() const {
        stopped_ = true;
        wake();
    }
    // Connections it took and carried.
    int carried() const {
        std::lock_guard guard(lock_);
        return carried_;
    }
    // The address its connections to the server come from, and the ports of this computer they
    // came from, as the server's log names them.
    const std::string& serverSideAddress() const { return address_; }
    std::set<int> serverSidePorts() const {
        std::lock_guard guard(lock_);
        return serverSidePorts_;
    }
    // Connections made to it that wait to be taken (while it is stopped): the length of its
    // listening socket's queue.
    int waiting() const { return sftpTestListenQueue(port_).value_or(-1); }

    // The next `logins` connections it takes from now on whose login the server lets in, as the
    // server's log `serverLog` (sshd's) tells, are cut as `when` says.
    void cutLogins(int logins, LoginCut when, const std::filesystem::path& serverLog) {
        std::lock_guard guard(lock_);
        loginsToCut_ = logins;
        loginCut_ = when;
        if (serverLog != serverLog_) {
            // What the log said before tells of no connection to be cut.
            std::error_code error;
            serverLog_ = serverLog;
            logRead_ = std::filesystem::file_size(serverLog, error);
            logRead_ = error ? 0 : logRead_;
            logTail_.clear();
            acceptances_.clear();
        }
    }
    // Connections cut so far at their login.
    int loginsCut() const {
        std::lock_guard guard(lock_);
        return loginsCut_;
    }

    // From now on it refuses every connection made to it once `connections` were made within the
    // last `span`, refused ones counted too, as a firewall's limit on new connections from one
    // address does (a rate limit, fail2ban, a server's penalties): it takes the connection and
    // resets it at once, before the server's banner.
    void refuseBeyond(int connections, std::chrono::seconds span) {
        std::lock_guard guard(lock_);
        mostInSpan_ = connections;
        span_ = span;
    }
    // Connections it refused so far under that limit.
    int refused() const {
        std::lock_guard guard(lock_);
        return refused_;
    }

private:
    // One connection it carries: the client's end, the end towards the server, and what each side
    // sent that the other has yet to take.
    struct Relayed {
        VornUniqueFd client;
        VornUniqueFd server;
        bool connecting = true;
        int serverSidePort = 0;
        std::string toServer;
        std::string toClient;
        // A side that ended has its bytes passed on before the other side's sending half closes.
        bool clientEnded = false;
        bool serverEnded = false;
        bool serverShut = false;
        bool clientShut = false;
        // Its login is to be cut: how far the server's log went when it was taken.
        std::optional<std::uintmax_t> watchedFrom;
        bool gone = false;
    };

    static sockaddr_in addressOf(const std::string& host, int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
            throw std::invalid_argument("the counting port takes an IPv4 address, not " + host);
        }
        return address;
    }
    static VornUniqueFd listenOn(int port) {
        VornUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int on = 1;
        const sockaddr_in address = addressOf("127.0.0.1", port);
        if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd.get(), 64) != 0) {
            return {};
        }
        return fd;
    }
    // Its sockets send at once, as ssh's and the servers' do: small writes held back for an
    // acknowledgement would make each SFTP round trip cost a delayed ACK.
    static void sendAtOnce(int fd) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof(one));
    }

    // Takes each connection waiting on its port and dials the server for it.
    void take() {
        for (;;) {
            VornUniqueFd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client) {
                return;
            }
            if (mostInSpan_) {
                const auto now = std::chrono::steady_clock::now();
                while (!madeInSpan_.empty() && now - madeInSpan_.front() >= span_) {
                    madeInSpan_.pop_front();
                }
                const bool beyond = static_cast<int>(madeInSpan_.size()) >= *mostInSpan_;
                madeInSpan_.push_back(now);
                if (beyond) {
                    // Closed with a reset, as a firewall's rule or a server at its limit does.
                    const linger reset{1, 0};
                    ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                    ++refused_;
                    continue;
                }
            }
            ++carried_;
            Relayed connection;
            connection.client = std::move(client);
            connection.server = VornUniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const sockaddr_in from = addressOf(address_, 0);
            if (!connection.server ||
                ::bind(connection.server.get(), reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0 ||
                (::connect(connection.server.get(), reinterpret_cast<const sockaddr*>(&target_), sizeof(target_)) != 0 &&
                 errno != EINPROGRESS)) {
                continue;  // as a server that refused it
            }
            sendAtOnce(connection.client.get());
            sendAtOnce(connection.server.get());
            if (loginsToCut_ > 0) {
                std::error_code error;
                connection.watchedFrom = std::filesystem::file_size(serverLog_, error);
                if (error) {
                    connection.watchedFrom = 0;
                }
            }
            connections_.push_back(std::move(connection));
        }
    }

    // Whether the server logged that it let the login of `connection` in. The log is read on from
    // where the last look left it.
    bool letIn(const Relayed& connection) {
        std::ifstream log(serverLog_, std::ios::binary);
        log.seekg(static_cast<std::streamoff>(logRead_));
        const std::string more((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        logRead_ += more.size();
        logTail_ += more;
        const std::string mark = " from " + address_ + " port ";
        for (std::size_t end = logTail_.find('\n'); end != std::string::npos; end = logTail_.find('\n')) {
            const std::string line = logTail_.substr(0, end);
            if (const std::size_t at = line.find(mark); line.starts_with("Accepted ") && at != std::string::npos) {
                acceptances_.emplace(std::atoi(line.c_str() + at + mark.size()), logRead_ - logTail_.size());
            }
            logTail_.erase(0, end + 1);
        }
        const auto [first, last] = acceptances_.equal_range(connection.serverSidePort);
        return std::any_of(first, last, [&connection](const auto& seen) { return seen.second >= *connection.watchedFrom; });
    }

    // Reads what `from` sent, to be passed on in `pending`; whether the connection goes on.
    bool pass(Relayed& connection, int from, std::string& pending, bool& ended, LoginCut cutsHere) {
        char buffer[65536];
        const ssize_t got = ::recv(from, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        if (got == 0) {
            ended = true;
            return true;
        }
        if (connection.watchedFrom && loginCut_ == cutsHere && letIn(connection)) {
            ++loginsCut_;
            if (--loginsToCut_ == 0) {
                for (Relayed& other : connections_) {
                    other.watchedFrom.reset();
                }
            }
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // Sends what waits for `to`; whether the connection goes on.
    static bool flush(int to, std::string& pending) {
        if (pending.empty()) {
            return true;
        }
        const ssize_t sent = ::send(to, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        pending.erase(0, static_cast<std::size_t>(sent));
        return true;
    }

    void carry(Relayed& connection, short clientEvents, short serverEvents) {
        if (connection.connecting) {
            if ((serverEvents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
                return;
            }
            int error = 0;
            socklen_t length = sizeof(error);
            sockaddr_in local{};
            socklen_t localLength = sizeof(local);
            if (::getsockopt(connection.server.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0 ||
                ::getsockname(connection.server.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
                connection.gone = true;
                return;
            }
            connection.connecting = false;
            connection.serverSidePort = ntohs(local.sin_port);
            serverSidePorts_.insert(connection.serverSidePort);
            return;
        }
        const auto readable = [](short events) { return (events & (POLLIN | POLLHUP | POLLERR)) != 0; };
        if ((readable(clientEvents) && !connection.clientEnded &&
             !pass(connection, connection.client.get(), connection.toServer, connection.clientEnded,
                   LoginCut::whenClientSpeaks)) ||
            (readable(serverEvents) && !connection.serverEnded &&
             !pass(connection, connection.server.get(), connection.toClient, connection.serverEnded,
                   LoginCut::atAcceptance)) ||
            !flush(connection.server.get(), connection.toServer) || !flush(connection.client.get(), connection.toClient)) {
            connection.gone = true;
            return;
        }
        if (connection.clientEnded && connection.toServer.empty() && !connection.serverShut) {
            ::shutdown(connection.server.get(), SHUT_WR);
            connection.serverShut = true;
        }
        if (connection.serverEnded && connection.toClient.empty() && !connection.clientShut) {
            ::shutdown(connection.client.get(), SHUT_WR);
            connection.clientShut = true;
        }
        connection.gone = connection.serverShut && connection.clientShut;
    }

    void relay() {
        std::unique_lock guard(lock_);
        for (;;) {
            if (retargetTo_) {
                connections_.clear();
                target_ = *retargetTo_;
                retargetTo_.reset();
                changed_.notify_all();
            }
            if (quit_) {
                return;
            }
            std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
            if (!stopped_) {
                watched.push_back({listen_.get(), POLLIN, 0});
                // A side that waits for nothing is left out: one that has closed would wake it at once.
                const auto side = [](int fd, int events) {
                    return pollfd{events == 0 ? -1 : fd, static_cast<short>(events), 0};
                };
                for (const Relayed& connection : connections_) {
                    watched.push_back(side(connection.client.get(),
                                           (connection.connecting || connection.clientEnded ? 0 : POLLIN) |
                                               (connection.toClient.empty() ? 0 : POLLOUT)));
                    watched.push_back(side(connection.server.get(),
                                           connection.connecting ? POLLOUT
                                                                 : (connection.serverEnded ? 0 : POLLIN) |
                                                                       (connection.toServer.empty() ? 0 : POLLOUT)));
                }
            }
            guard.unlock();
            while (::poll(watched.data(), watched.size(), -1) < 0 && errno == EINTR) {
            }
            guard.lock();
            std::uint64_t woken = 0;
            (void)!::read(wake_.get(), &woken, sizeof(woken));
            if (stopped_ || watched.size() == 1) {
                continue;
            }
            std::size_t at = 2;
            for (Relayed& connection : connections_) {
                carry(connection, watched[at].revents, watched[at + 1].revents);
                at += 2;
            }
            connections_.remove_if([](const Relayed& connection) { return connection.gone; });
            if (watched[1].revents & POLLIN) {
                take();
            }
        }
    }

    std::string address_;
    int port_ = 0;
    VornUniqueFd listen_;
    VornUniqueFd wake_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    // The rest under the lock.
    sockaddr_in target_{};
    std::optional<sockaddr_in> retargetTo_;
    bool quit_ = false;
    mutable std::atomic<bool> stopped_ = false;
    std::list<Relayed> connections_;
    int carried_ = 0;
    std::set<int> serverSidePorts_;
    std::optional<int> mostInSpan_;
    std::chrono::steady_clock::duration span_{};
    std::deque<std::chrono::steady_clock::time_point> madeInSpan_;
    int refused_ = 0;
    int loginsToCut_ = 0;
    LoginCut loginCut_ = LoginCut::atAcceptance;
    int loginsCut_ = 0;
    // The server's log as read so far: the acceptances it names of the port's connections, by
    // their server-side port, with where each line starts.
    std::filesystem::path serverLog_;
    std::uintmax_t logRead_ = 0;
    // The part of a line read so far, at the end of what was read.
    std::string logTail_;
    std::multimap<int, std::uintmax_t> acceptances_;
    std::thread relay_;
};

// What the server of `account` logged, after the first `fromByte` bytes of its log, of the
// connections that came to it from `ports` of `address` (SFTPTestCountingPort::serverSidePorts
// and serverSideAddress): those that
// logged in, and those that ended before a login (OpenSSH's sshd marks each such line
// "[preauth]"). Not for rclone's server, which logs neither.
struct SFTPTestConnectionLogins {
    int loggedIn = 0;
    int closedBeforeLogin = 0;
    // The server's lines of the connections that ended before a login.
    std::vector<std::string> closedLines;
};

inline SFTPTestConnectionLogins sftpTestConnectionLogins(SFTPTestAccount account, const std::string& address,
                                                          const std::set<int>& ports, std::size_t fromByte) {
    const std::string log = vornReadFile(sftpTestServerValue(account, "LOG"));
    std::istringstream lines(log.substr(std::min(fromByte, log.size())));
    // The port a line names after `mark` ("ADDRESS port N", or ProFTPD's "ADDRESS:N"), when it is one of `ports`.
    const auto portAfter = [&ports](const std::string& line, const std::string& mark) -> std::optional<int> {
        const std::size_t at = line.find(mark);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const std::size_t digits = at + mark.size();
        const std::size_t end = line.find_first_not_of("0123456789", digits);
        if (end == digits) {
            return std::nullopt;
        }
        const int port = std::stoi(line.substr(digits, end - digits));
        return ports.contains(port) ? std::optional<int>(port) : std::nullopt;
    };
    SFTPTestConnectionLogins seen;
    // ProFTPD names each connection's process on its lines, and the client's port on its first;
    // tinysshd names each connection on its lines, and the client's address and port on its first.
    std::map<std::string, int> proftpdPortOf;
    std::map<std::string, int> tinysshdPortOf;
    for (std::string line; std::getline(lines, line);) {
        switch (account) {
        case SFTPTestAccount::shell:
        case SFTPTestAccount::sftpOnly:
            if (line.starts_with("Accepted ") && portAfter(line, " from " + address + " port ")) {
                ++seen.loggedIn;
            } else if (line.find("[preauth]") != std::string::npos && portAfter(line, " " + address + " port ")) {
                ++seen.closedBeforeLogin;
                seen.closedLines.push_back(line);
            }
            break;
        case SFTPTestAccount::proftpd: {
            const std::size_t open = line.find("]: ");
            if (open == std::string::npos || line.rfind('[', open) == std::string::npos) {
                break;
            }
            const std::size_t from = line.rfind('[', open) + 1;
            const std::string session = line.substr(from, open - from);
            if (const std::optional<int> port = portAfter(line, "client (" + address + ":")) {
                proftpdPortOf[session] = *port;
            } else if (proftpdPortOf.contains(session) && line.find(" authenticated via '") != std::string::npos) {
                ++seen.loggedIn;
                proftpdPortOf.erase(session);
            } else if (proftpdPortOf.contains(session) && line.find("disconnecting") != std::string::npos) {
                ++seen.closedBeforeLogin;
                seen.closedLines.push_back(line);
                proftpdPortOf.erase(session);
            }
            break;
        }
        case SFTPTestAccount::asyncssh:
            if (portAfter(line, " logged in from " + address + " port ")) {
                ++seen.loggedIn;
            } else if (line.ends_with(" closed before login") && portAfter(line, "connection from " + address + " port ")) {
                ++seen.closedBeforeLogin;
                seen.closedLines.push_back(line);
            }
            break;
        case SFTPTestAccount::tinysshd: {
            const std::optional<std::string> session = sftpTestTinySSHDSession(line);
            if (!session) {
                break;
            }
            if (const std::optional<int> port = portAfter(line, ": info: connection from " + address + ":")) {
                tinysshdPortOf[*session] = *port;
            } else if (tinysshdPortOf.contains(*session) && line.find(": info: auth: ") != std::string::npos &&
                       line.find(" accepted ") != std::string::npos) {
                ++seen.loggedIn;
                tinysshdPortOf.erase(*session);
            } else if (tinysshdPortOf.contains(*session) &&
                       (line.find(": fatal: ") != std::string::npos || line.find(": info: finished ") != std::string::npos)) {
                ++seen.closedBeforeLogin;
                seen.closedLines.push_back(line);
                tinysshdPortOf.erase(*session);
            }
            break;
        }
        case SFTPTestAccount::rclone:
            break;
        }
    }
    return seen;
}
