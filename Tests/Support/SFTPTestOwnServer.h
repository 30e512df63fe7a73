#pragma once

#include "SFTPTestSupport.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The methods a server of a test's own takes a password by.
enum class SFTPTestPasswordMethods { password, keyboardInteractive, both };

inline void PrintTo(SFTPTestPasswordMethods methods, std::ostream* out) {
    switch (methods) {
    case SFTPTestPasswordMethods::password:
        *out << "password alone";
        return;
    case SFTPTestPasswordMethods::keyboardInteractive:
        *out << "keyboard-interactive alone";
        return;
    case SFTPTestPasswordMethods::both:
        *out << "keyboard-interactive and password";
        return;
    }
}

// An SFTP server of the test's own on a port of its own choosing, with a log of its own, for the
// tests of a server whose set-up changes while the program runs: restart() brings it back on the
// same port, with the same host key and account, taking the password by other methods. It is
// either asyncssh's server script of the test services, run as that service's account, serving a
// folder of its own inside that service's served folder with that service's host key; or an
// OpenSSH sshd with PAM, as Debian's defaults with PAM run it (keyboard-interactive answered by
// PAM, password login on or off), with the sshd service's host key and account, whose home holds
// the test's folder. Ended with everything it started when the object goes, or when the test's
// process does (killed at its time-out, say).
class SFTPTestOwnServer {
public:
    enum class Kind { asyncssh, sshd };
    // A name and password the server takes.
    struct Login {
        std::string user;
        std::string password;
    };

    // asyncssh's server takes `login` (by default the asyncssh service's own); sshd takes the sshd
    // service's account. With `endsConnectionOnRefusal`, asyncssh's server ends a connection at once
    // over a password or key it refuses instead of answering the refusal.
    SFTPTestOwnServer(Kind kind, SFTPTestPasswordMethods methods, std::optional<Login> login = std::nullopt,
                      bool endsConnectionOnRefusal = false)
        : kind_(kind) {
        if (kind == Kind::asyncssh) {
            login_ = login.value_or(Login{VornTestServices::value("ASYNCSSH_USER"), VornTestServices::value("ASYNCSSH_PASSWORD")});
            // The service's folder holds its host key and the client key its account reads.
            const std::filesystem::path served = VornTestServices::value("ASYNCSSH_SERVED");
            const std::string hostKeyFile = (served.parent_path() / "host_ed25519").string();
            hostKey_ = knownKey(VornTestServices::value("ASYNCSSH_KNOWN_HOSTS"));
            root_ = served.string() + VornTestServices::value("ASYNCSSH_ROOT") + "/own-" + VornUUID::random().uuidString();
            home_ = "/files";
            std::filesystem::create_directories(root_ + home_);
            const std::string account = VornTestServices::value("ASYNCSSH_USER");
            runOrThrow("chown -R " + vornShellQuote(account + ":") + " " + vornShellQuote(root_));
            command_ = [this, account, hostKeyFile, served, endsConnectionOnRefusal](SFTPTestPasswordMethods now) {
                const char* named = now == SFTPTestPasswordMethods::password              ? "password"
                                    : now == SFTPTestPasswordMethods::keyboardInteractive ? "keyboard-interactive"
                                                                                          : "password,keyboard-interactive";
                return "env -C " + vornShellQuote(root_) + " VORN_ASYNCSSH_USER=" + vornShellQuote(login_.user) +
                       " VORN_ASYNCSSH_KEYBOARD_USER=" + vornShellQuote(login_.user + "-kbd") +
                       " VORN_ASYNCSSH_PASSWORD=" + vornShellQuote(login_.password) +
                       " VORN_ASYNCSSH_PASSWORD_METHODS=" + named +
                       (endsConnectionOnRefusal ? " VORN_ASYNCSSH_END_ON_REFUSAL=1" : "") + " setpriv --reuid=" + vornShellQuote(account) +
                       " --regid=" + vornShellQuote(account) + " --init-groups /usr/bin/python3 - " +
                       std::to_string(port_) + " " + vornShellQuote(hostKeyFile) + " " +
                       vornShellQuote((served.parent_path() / "authorized_keys").string()) + " " + vornShellQuote(root_) +
                       " < " + vornShellQuote(std::string(VORN_TEST_SOURCE_DIR) + "/Tests/services/asyncssh/sftp-server.py");
            };
            listeningLine_ = [this] { return "SFTP server listening on 127.0.0.1:" + std::to_string(port_); };
        } else {
            if (login) {
                throw std::invalid_argument("the test's own sshd takes the sshd service's account alone");
            }
            login_ = Login{VornTestServices::value("SSHD_USER"), VornTestServices::value("SSHD_PASSWORD")};
            const std::filesystem::path service = std::filesystem::path(VornTestServices::value("SSHD_KNOWN_HOSTS")).parent_path();
            hostKey_ = knownKey(service / "known_hosts");
            home_ = VornTestServices::value("SSHD_HOME") + "/own-" + VornUUID::random().uuidString();
            std::filesystem::create_directories(home_);
            std::filesystem::permissions(home_, std::filesystem::perms::all, std::filesystem::perm_options::replace);
            command_ = [this, service](SFTPTestPasswordMethods now) {
                const std::filesystem::path config = files_ / "sshd_config";
                vornWriteFileAtomically(
                    config,
                    "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                        (service / "host_ed25519").string() + "\nPidFile " + (files_ / "sshd.pid").string() +
                        "\nAuthorizedKeysFile " + (service / "authorized_keys").string() + "/%u\nAllowUsers " +
                        login_.user + "\nStrictModes no\nPubkeyAuthentication yes\nUsePAM yes\n" +
                        "KbdInteractiveAuthentication " + (now == SFTPTestPasswordMethods::password ? "no" : "yes") +
                        "\nPasswordAuthentication " + (now == SFTPTestPasswordMethods::keyboardInteractive ? "no" : "yes") +
                        // A refused keyboard-interactive password is logged only from this level on.
                        "\nLogLevel VERBOSE\nPermitRootLogin no\nUseDNS no\nPrintMotd no\nPrintLastLog no\n"
                        "MaxStartups 100:30:200\n" + settings_ +
                        (settings_.find("MaxSessions ") == std::string::npos ? "MaxSessions 50\n" : "") +
                        (settings_.find("Subsystem ") == std::string::npos ? "Subsystem sftp internal-sftp\n" : ""),
                    0600);
                return "/usr/sbin/sshd -D -e -f " + vornShellQuote(config.string());
            };
            listeningLine_ = [this] { return "Server listening on 127.0.0.1 port " + std::to_string(port_) + "."; };
        }
        // Another program may take the port between its choice and the bind: then another.
        for (int attempt = 0; attempt < 5 && !start(methods); ++attempt) {
            port_ = 0;
        }
        if (port_ == 0) {
            throw std::runtime_error("the test's own server did not start: " + log());
        }
        knownHosts_ = files_.write("known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + hostKey_ + "\n");
    }
    ~SFTPTestOwnServer() {
        end(false);
        std::error_code ignored;
        std::filesystem::remove_all(kind_ == Kind::asyncssh ? std::filesystem::path(root_) : std::filesystem::path(home_),
                                    ignored);
    }
    SFTPTestOwnServer(const SFTPTestOwnServer&) = delete;
    SFTPTestOwnServer& operator=(const SFTPTestOwnServer&) = delete;

    // Ends the server and every connection it holds, and starts it again on its port with its host
    // key and account, taking the password by `methods`. sshd takes `settings` too (lines of its
    // configuration, such as "ForceCommand internal-sftp\n", "MaxSessions 1\n" or a "Subsystem sftp"
    // line of their own), until it is restarted without them.
    void restart(SFTPTestPasswordMethods methods, std::string settings = {}) {
        settings_ = std::move(settings);
        end(true);
        if (!start(methods)) {
            throw std::runtime_error("the test's own server did not start again on port " + std::to_string(port_) + ": " +
                                     log() + "\nWhat holds the port:\n" +
                                     vornShell("ss -tanp 'sport = :" + std::to_string(port_) + "'").output);
        }
    }

    Kind kind() const { return kind_; }
    int port() const { return port_; }
    const Login& login() const { return login_; }
    // Its host key ("ssh-ed25519 AAAA..."), and a known-hosts file that pins it at its port.
    const std::string& hostKey() const { return hostKey_; }
    const std::filesystem::path& knownHosts() const { return knownHosts_; }
    // A password login of its account, without the password.
    ConnectionProfile profile() const {
        ConnectionProfile profile;
        profile.name = "Own SFTP server";
        profile.kind = ConnectionProtocolKind::sftp;
        profile.host = "127.0.0.1";
        profile.port = port_;
        profile.username = login_.user;
        profile.sftpAuthMethod = SFTPAuthMethod::password;
        profile.initialRemotePath = home_;
        return profile;
    }
    // A folder of the test's own that the login writes to, as the login names it, and where a path
    // of the login is on this computer.
    const std::string& home() const { return home_; }
    std::filesystem::path onDisk(const std::string& loginPath) const {
        return kind_ == Kind::asyncssh ? std::filesystem::path(root_ + loginPath) : std::filesystem::path(loginPath);
    }

    // Everything it logged, over all its starts, and the file it logs to.
    std::string log() const { return vornReadFile(logFile()); }
    std::filesystem::path logFile() const { return files_ / "server.log"; }
    // The passwords of `user` it refused, by either method.
    int refusedPasswords(const std::string& user) const {
        return kind_ == Kind::asyncssh ? count("password rejected for user '" + user + "' ")
                                       : count("Failed password for " + user + " from ") +
                                             count("Failed keyboard-interactive/pam for " + user + " from ");
    }
    // The logins of `user` it took.
    int logins(const std::string& user) const {
        return kind_ == Kind::asyncssh ? count("user '" + user + "' logged in from ") : count(" for " + user + " from ", "Accepted ");
    }
    // What it logged of the refused logins of `user` (as sftpTestLoginAttempts): the connections with
    // a refused password or key, those passwords and keys, and those of the connections that have
    // ended.
    SFTPTestLoginAttempts refusedAttempts(const std::string& user) const {
        if (kind_ == Kind::asyncssh) {
            return sftpTestAsyncSSHLoginAttempts(log(), user);
        }
        // sshd names each connection by its client's port: at its start, at each refused password
        // or key and at its end before a login; a port may come again for a later connection.
        SFTPTestLoginAttempts attempts;
        std::map<int, SFTPTestRefusedConnection> open;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            // sshd ends the lines it writes to standard error with a carriage return too.
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            const std::size_t at = line.rfind(" port ");
            if (at == std::string::npos) {
                continue;
            }
            const int port = std::atoi(line.c_str() + at + 6);
            if (line.starts_with("Connection from ")) {
                // " port N on 127.0.0.1 port P": the client's is the first.
                const int client = std::atoi(line.c_str() + line.find(" port ") + 6);
                if (const auto earlier = open.find(client); earlier != open.end()) {
                    earlier->second.addTo(attempts);
                    open.erase(earlier);
                }
            } else if (line.starts_with("Failed password for " + user + " from ") ||
                       line.starts_with("Failed keyboard-interactive/pam for " + user + " from ")) {
                ++open[port].passwords;
            } else if (line.starts_with("Failed publickey for " + user + " from ")) {
                ++open[port].keys;
            } else if (line.ends_with("[preauth]") &&
                       (line.starts_with("Connection closed by ") || line.starts_with("Disconnected from "))) {
                open[port].closed = true;
            }
        }
        for (const auto& [port, seen] : open) {
            seen.addTo(attempts);
        }
        return attempts;
    }

private:
    static std::string knownKey(const std::filesystem::path& knownHosts) {
        std::string line = vornReadFile(knownHosts);
        line = line.substr(0, line.find('\n'));
        return line.substr(line.find(' ') + 1);
    }
    static void runOrThrow(const std::string& command) {
        const VornShellResult ran = vornShell(command);
        if (ran.exitCode != 0) {
            throw std::runtime_error(command + ": " + ran.output);
        }
    }
    // Lines of its log that hold `text` (and begin with `start`).
    int count(const std::string& text, const std::string& start = "") const {
        std::istringstream lines(log());
        int found = 0;
        for (std::string line; std::getline(lines, line);) {
            found += line.starts_with(start) && line.find(text) != std::string::npos ? 1 : 0;
        }
        return found;
    }
    int countListening() const { return port_ == 0 ? 0 : count(listeningLine_()); }

    // Starts the server on its port (a free one when it has none yet); whether it listens. A shell
    // in a process group of its own runs it, and ends the group once this process has gone, so
    // that a test killed on its time-out leaves no server behind.
    bool start(SFTPTestPasswordMethods methods) {
        if (port_ == 0) {
            port_ = sftpTestFreePort();
        }
        const int before = countListening();
        const std::filesystem::path pidFile = files_ / "server.pid";
        std::filesystem::remove(pidFile);
        const std::string watch = command_(methods) + " >> " + vornShellQuote((files_ / "server.log").string()) +
                                  " 2>&1 & echo $! > " + vornShellQuote(pidFile.string()) + "; while kill -0 " +
                                  std::to_string(::getpid()) + " 2>/dev/null; do sleep 1; done; kill -KILL 0";
        const VornShellResult started =
            vornShell("setsid sh -c " + vornShellQuote(watch) + " </dev/null >/dev/null 2>&1 & echo $!");
        if (started.exitCode != 0) {
            throw std::runtime_error("the test's own server did not start: " + started.output);
        }
        group_ = std::stoi(started.output);
        // Without a clock: the test's own time-out ends a run that never gets there.
        std::string pid;
        while ((pid = vornReadFile(pidFile)).find('\n') == std::string::npos && vornProcessIsRunning(group_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        process_ = std::atoi(pid.c_str());
        while (countListening() == before && vornProcessIsRunning(process_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (vornProcessIsRunning(process_) && countListening() > before) {
            return true;
        }
        end(false);
        return false;
    }
    // The processes `parent` started, and theirs.
    static std::vector<pid_t> descendants(pid_t parent) {
        std::vector<pid_t> found;
        for (const pid_t child : vornChildProcesses(parent)) {
            found.push_back(child);
            const std::vector<pid_t> below = descendants(child);
            found.insert(found.end(), below.begin(), below.end());
        }
        return found;
    }
    // Ends the server, and the connections it serves: asyncssh's are its own, each of sshd's runs in
    // a session of its own below it. With `reuse`, waits until its port can be bound again.
    void end(bool reuse) {
        if (group_ <= 0) {
            return;
        }
        // Stopped first, it takes no connection while those it took are found.
        if (process_ > 0) {
            ::kill(process_, SIGSTOP);
        }
        const std::vector<pid_t> connections = process_ > 0 ? descendants(process_) : std::vector<pid_t>();
        ::kill(-group_, SIGKILL);
        ::kill(-group_, SIGCONT);
        for (const pid_t connection : connections) {
            ::kill(connection, SIGKILL);
        }
        for (const pid_t connection : connections) {
            while (vornProcessIsRunning(connection)) {
                std::this_thread::yield();
            }
        }
        // Its port is free again once it has gone and its connections have closed on both sides.
        while (vornProcessIsRunning(group_) || (process_ > 0 && vornProcessIsRunning(process_)) ||
               (reuse && sftpTestPortHeld(port_))) {
            std::this_thread::yield();
        }
        group_ = 0;
        process_ = 0;
    }
    Kind kind_;
    Login login_;
    std::string hostKey_;
    // asyncssh's served folder (the login's "/"), and the folder the login writes to.
    std::string root_;
    std::string home_;
    VornTestTempDir files_;
    std::filesystem::path knownHosts_;
    std::function<std::string(SFTPTestPasswordMethods)> command_;
    std::function<std::string()> listeningLine_;
    std::string settings_;
    int port_ = 0;
    // The shell that runs the server, whose process group holds both, and the server.
    pid_t group_ = 0;
    pid_t process_ = 0;
};
