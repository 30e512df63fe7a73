#pragma once

#include "SFTPStorageProvider.h"
#include "VornFileIO.h"
#include "VornTestSupport.h"
#include "VornUUID.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// Profiles and providers on the loopback OpenSSH server of the test services.

// The server's two logins: one with a shell, and an SFTP-only account as web hosts and NAS boxes
// hand out (no shell, in a chroot).
enum class SFTPTestAccount { shell, sftpOnly };

inline void PrintTo(SFTPTestAccount account, std::ostream* out) {
    *out << (account == SFTPTestAccount::shell ? "login with a shell" : "SFTP-only login");
}

// For INSTANTIATE_TEST_SUITE_P over both logins.
inline std::string sftpTestAccountName(const ::testing::TestParamInfo<SFTPTestAccount>& info) {
    return info.param == SFTPTestAccount::shell ? "ShellLogin" : "SFTPOnlyLogin";
}

inline std::string sftpTestAccountValue(SFTPTestAccount account, const std::string& key) {
    return VornTestServices::value(account == SFTPTestAccount::shell ? "SSHD_" + key : "SSHD_SFTPONLY_" + key);
}

inline ConnectionProfile sftpTestProfile(SFTPAuthMethod method = SFTPAuthMethod::sshKey,
                                         SFTPTestAccount account = SFTPTestAccount::shell) {
    ConnectionProfile profile;
    profile.name = "Loopback SFTP";
    profile.kind = ConnectionProtocolKind::sftp;
    profile.host = VornTestServices::value("SSHD_HOST");
    profile.port = std::stoll(VornTestServices::value("SSHD_PORT"));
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
                               std::filesystem::path(VornTestServices::value("SSHD_KNOWN_HOSTS")));
}

// The folder the login may write to, as the login names it.
inline std::string sftpTestHome(SFTPTestAccount account) {
    return sftpTestAccountValue(account, account == SFTPTestAccount::shell ? "HOME" : "ROOT");
}

// Where the login's path `loginPath` is on this computer (the SFTP-only login sees its chroot as "/").
inline std::filesystem::path sftpTestOnDisk(SFTPTestAccount account, const std::string& loginPath) {
    return account == SFTPTestAccount::shell ? std::filesystem::path(loginPath)
                                             : std::filesystem::path(VornTestServices::value("SSHD_SFTPONLY_CHROOT") +
                                                                     loginPath);
}

// A model's provider factory for the loopback OpenSSH server: SFTP profiles get a provider that
// trusts only the service's host key; everything else is left to the usual providers.
inline auto sftpTestProviderFactory() {
    const std::filesystem::path knownHosts = VornTestServices::value("SSHD_KNOWN_HOSTS");
    return [knownHosts](const auto& /*endpoint*/, const ConnectionProfile* profile,
                        const std::optional<std::string>& secret) -> std::shared_ptr<SledStorageProvider> {
        if (profile == nullptr || profile->kind != ConnectionProtocolKind::sftp) {
            return nullptr;
        }
        return std::make_shared<SFTPStorageProvider>(*profile, secret, knownHosts);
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

// ssh names the process that holds a shared connection "ssh: SOCKET [mux]".
inline bool holdsSharedConnection(const std::string& commandLine) {
    return commandLine.starts_with("ssh: ") && commandLine.find("[mux]") != std::string::npos;
}

// The processes holding the shared connection of `socket`, or with `everyConnection` every
// connection of its login (their sockets are named after the first one's).
inline std::vector<pid_t> sharedConnectionProcesses(const std::filesystem::path& socket, bool everyConnection = false) {
    std::vector<pid_t> holders;
    for (const auto& [pid, commandLine] : processesNaming(socket.string())) {
        if (holdsSharedConnection(commandLine) &&
            (everyConnection || commandLine.starts_with("ssh: " + socket.string() + " [mux]"))) {
            holders.push_back(pid);
        }
    }
    return holders;
}

// What the server of `account` logged of the logins of `user`, a name no account has: each
// connection that reached it names the user once ("Invalid user"), each refused password once
// more, and each connection once more when the client has gone.
struct SFTPTestLoginAttempts {
    int connections = 0;
    int failedPasswords = 0;
    int closed = 0;
};

inline SFTPTestLoginAttempts sftpTestLoginAttempts(SFTPTestAccount /*account*/, const std::string& user) {
    const std::string log = vornReadFile(VornTestServices::value("SSHD_LOG"));
    const auto count = [&log](const std::string& line) {
        int found = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++found;
        }
        return found;
    };
    return {count("Invalid user " + user + " "), count("Failed password for invalid user " + user + " "),
            count("Connection closed by invalid user " + user + " ")};
}

// A user name no account of the server has, new for each call.
inline std::string sftpTestUnknownUser() { return "vornnobody" + VornUUID::random().uuidString().substr(0, 8); }
