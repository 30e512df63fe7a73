// The SFTP provider against the loopback OpenSSH server of the test services: key, password and
// agent login, round trips of awkward names with digests, listings, renames, cancellation, and the
// rules that keep hostile paths and profiles from reaching sftp or ssh.
#include "SFTPSharedConnections.h"
#include "SFTPStorageProvider.h"
#include "SledLeftoverTestSupport.h"

#include "LocalFileProvider.h"
#include "DualPaneSyncPlanner.h"
#include "ParallelSledTransferEngine.h"
#include "RecursiveDirectoryWalker.h"
#include "SFTPTestOwnServer.h"
#include "SFTPTestSupport.h"
#include "SledSourceChangeTestSupport.h"
#include "SledError.h"
#include "SledSettings.h"
#include "VornBinaryLocator.h"
#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornTaskCancelled.h"
#include "VornTestFuseView.h"
#include "VornTestSupport.h"
#include "VornTestTmpfs.h"
#include "VornTestWalkedProvider.h"
#include "VornUUID.h"
#include "VornUniqueFd.h"
#include "VornXDG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A profile that never reaches a server: for the checks made before anything runs.
SFTPStorageProvider offlineProvider(std::string host = "127.0.0.1", std::string user = "nobody") {
    ConnectionProfile profile;
    profile.name = "Offline";
    profile.host = std::move(host);
    profile.port = 1;
    profile.username = std::move(user);
    return SFTPStorageProvider(profile, std::nullopt, fs::path("/dev/null"));
}

template <typename Body>
SledError expectSledError(Body&& body) {
    try {
        body();
    } catch (const SledError& error) {
        return error;
    }
    ADD_FAILURE() << "no SledError was thrown";
    return SledError::remoteCommandFailed("none");
}

// Files this process left in its private temporary folder (batch files, ask-pass scripts). The
// folder of shared connections may stay, holding nothing but their control sockets.
std::vector<std::string> leftoverTemporaryFiles() {
    const fs::path shared = offlineProvider().sharedConnectionPath().value().parent_path();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(VornXDG::privateTemporaryDirectory())) {
        if (entry.path().filename() == VornXDG::privateFolderMarkName) {
            continue;
        }
        if (entry.path() != shared) {
            names.push_back(entry.path().filename().string());
            continue;
        }
        for (const auto& socket : fs::directory_iterator(shared)) {
            // A connection's keeper writes its log beside its socket ("<socket>.<making>.log") for
            // as long as it keeps it; the log of one the server ended stays until the connection
            // is made again or closed.
            const std::string name = socket.path().filename().string();
            const std::size_t making = name.ends_with(".log") ? name.rfind('.', name.size() - 5) : std::string::npos;
            const bool keepersLog = making != std::string::npos &&
                                    name.find_first_not_of("0123456789", making + 1) == name.size() - 4;
            if (!socket.is_socket() && !keepersLog) {
                names.push_back("ssh/" + name);
            }
        }
    }
    return names;
}

// Processes whose parent is this test program.
int childProcessCount() { return static_cast<int>(vornChildProcesses(::getpid()).size()); }

// The sftp and ssh clients on the shared connection of `socket` still running, by process id:
// operations' own and the long-lived sessions.
std::map<pid_t, std::string> clientProcesses(const fs::path& socket) {
    std::map<pid_t, std::string> clients;
    for (const auto& [pid, commandLine] : processesNaming(socket.string())) {
        if (!holdsSharedConnection(commandLine) && pid != ::getpid()) {
            clients.emplace(pid, commandLine);
        }
    }
    return clients;
}

std::vector<std::string> operationClients(const fs::path& socket) {
    std::vector<std::string> clients;
    for (const auto& [pid, commandLine] : clientProcesses(socket)) {
        clients.push_back(commandLine);
    }
    return clients;
}

bool folderHoldsPrefix(const fs::path& folder, std::string_view prefix) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Tests running at once add and remove keys of their own: each change to the file holds its lock,
// so that none rewrites the file without another's key.
class KeysFileLock {
public:
    explicit KeysFileLock(const fs::path& file)
        : fd_(::open((file.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~KeysFileLock() { ::close(fd_); }
    KeysFileLock(const KeysFileLock&) = delete;
    KeysFileLock& operator=(const KeysFileLock&) = delete;

private:
    int fd_;
};

// A client key of a test's own, authorized for the login of `account` while the object lives
// (with `options` before it in authorized_keys); the server's log tells its logins from other tests'.
class TestClientKey {
public:
    explicit TestClientKey(const std::string& options = "", SFTPTestAccount account = SFTPTestAccount::shell)
        : account_(account),
          authorized_(account == SFTPTestAccount::proftpd
                          ? fs::path(VornTestServices::value("PROFTPD_AUTHORIZED_KEYS"))
                          : fs::path(VornTestServices::value("SSHD_KNOWN_HOSTS")).parent_path() / "authorized_keys" /
                                sftpTestAccountValue(account, "USER")) {
        const std::string file = (folder_ / "k").string();
        const VornShellResult made = vornShell("ssh-keygen -q -t ed25519 -N '' -C test-key -f " + vornShellQuote(file) +
                                               " && ssh-keygen -l -f " + vornShellQuote(file + ".pub"));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        fingerprint_ = made.output.substr(made.output.find("SHA256:")).substr(0, 50);
        if (account == SFTPTestAccount::proftpd) {
            // ProFTPD takes keys in the RFC 4716 form and logs their digest as colon-separated hex.
            EXPECT_TRUE(options.empty()) << "ProFTPD reads no key options";
            line_ = vornShell("ssh-keygen -e -f " + vornShellQuote(file + ".pub")).output;
            const std::string digest = fingerprint_.substr(7, 43) + "=";
            fingerprint_ = vornShell("printf %s " + vornShellQuote(digest) +
                                     " | base64 -d | od -An -v -tx1 | tr -d ' \\n' | sed 's/../&:/g; s/:$//'")
                               .output;
        } else {
            line_ = (options.empty() ? "" : options + " ") + vornReadFile(file + ".pub");
        }
        const KeysFileLock lock(authorized_);
        std::ofstream(authorized_, std::ios::app) << line_;
    }
    ~TestClientKey() {
        const KeysFileLock lock(authorized_);
        std::string rest = vornReadFile(authorized_);
        if (const std::size_t at = rest.find(line_); at != std::string::npos) {
            rest.erase(at, line_.size());
        }
        const fs::path temporary = authorized_.string() + ".tmp";
        std::ofstream(temporary) << rest;
        fs::rename(temporary, authorized_);
    }
    TestClientKey(const TestClientKey&) = delete;
    TestClientKey& operator=(const TestClientKey&) = delete;

    SFTPStorageProvider provider() const {
        ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::sshKey, account_);
        profile.privateKeyPath = (folder_ / "k").string();
        return SFTPStorageProvider(profile, std::nullopt, sftpTestKnownHosts(account_));
    }

    // The client port of the server's latest login with this key; 0 when there was none.
    int lastLoginPort() const {
        const std::string log = vornReadFile(VornTestServices::value("SSHD_LOG"));
        int port = 0;
        for (std::size_t at = log.find("Accepted publickey"); at != std::string::npos;
             at = log.find("Accepted publickey", at + 1)) {
            const std::size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::size_t portAt = line.find(" port ");
            if (line.find(fingerprint_) != std::string::npos && portAt != std::string::npos) {
                port = std::stoi(line.substr(portAt + 6));
            }
        }
        return port;
    }

    // How often the server has let this key in.
    int logins() const {
        if (account_ == SFTPTestAccount::proftpd) {
            return proftpdLogins();
        }
        const std::string log = vornReadFile(VornTestServices::value("SSHD_LOG"));
        int count = 0;
        for (std::size_t at = log.find("Accepted publickey"); at != std::string::npos;
             at = log.find("Accepted publickey", at + 1)) {
            count += log.compare(log.find("SHA256:", at), fingerprint_.size(), fingerprint_) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    // ProFTPD logs a key's digest on its session's lines before the one saying the key let it in.
    int proftpdLogins() const {
        return static_cast<int>(proftpdLines("authenticated via 'publickey' method").size());
    }

public:
    // The lines of ProFTPD's log holding `text` that its sessions logged in with this key wrote
    // (each session's lines carry its process id).
    std::vector<std::string> proftpdLines(std::string_view text) const {
        std::istringstream log(vornReadFile(VornTestServices::value("PROFTPD_LOG")));
        std::map<std::string, std::string> keyOfSession;
        std::set<std::string> ours;
        std::vector<std::string> found;
        for (std::string line; std::getline(log, line);) {
            const std::size_t open = line.find('['), close = line.find("]: ");
            if (open == std::string::npos || close == std::string::npos || close < open) {
                continue;
            }
            const std::string session = line.substr(open + 1, close - open - 1);
            const std::string said = line.substr(close + 3);
            if (said.starts_with("public key SHA256 fingerprint: ")) {
                keyOfSession[session] = said.substr(31);
            } else if (said.ends_with("authenticated via 'publickey' method") && keyOfSession[session] == fingerprint_) {
                ours.insert(session);
            }
            if (ours.contains(session) && said.find(text) != std::string::npos) {
                found.push_back(said);
            }
        }
        return found;
    }

private:

    SFTPTestAccount account_;
    VornTestTempDir folder_;
    fs::path authorized_;
    std::string fingerprint_;
    std::string line_;
};

class SFTPLiveTest : public ::testing::Test {
protected:
    void SetUp() override { VORN_REQUIRE_SERVICE("sshd"); }
    void TearDown() override { SFTPStorageProvider::closeSharedConnections(); }
};

// The same on every login of the test servers (sftpTestAccounts()).
class SFTPAccountTest : public ::testing::Test, public ::testing::WithParamInterface<SFTPTestAccount> {
protected:
    void SetUp() override { VORN_REQUIRE_SERVICE(sftpTestService(GetParam())); }
    void TearDown() override { SFTPStorageProvider::closeSharedConnections(); }
    SFTPStorageProvider accountProvider() const { return sftpTestProvider(GetParam()); }
};

// The same on both logins of the OpenSSH server, whose sessions are processes of their own that a
// test can end, and which keeps the file permissions a test sets behind its back.
class SFTPDaemonAccountTest : public SFTPAccountTest {};
// On every login that takes a password.
class SFTPPasswordAccountTest : public SFTPAccountTest {};
// Failed logins, counted in the server's log.
class SFTPFailedLoginTest : public SFTPAccountTest {};
// The OpenSSH server's two logins: with a shell, whose listings join sftp's reading of a folder
// with the names the shell reads meanwhile, and the SFTP-only account, where sftp's reading is all.
class SFTPOpenSSHLoginTest : public SFTPAccountTest {};

// ---- Quoting, arguments and parsing (nothing runs) ------------------------------------------

TEST(SFTPStorageProviderQuoting, BatchAndShellQuotingAndPathNormalization) {
    struct Case {
        std::string_view input, sftp, shell;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", "'plain'"},
        {"a \"b\"", "\"a \\\"b\\\"\"", "'a \"b\"'"},
        {"back\\slash", "\"back\\\\slash\"", "'back\\slash'"},
        {"it's", "\"it's\"", "'it'\\''s'"},
        {"\\\"", "\"\\\\\\\"\"", "'\\\"'"},
        {"", "\"\"", "''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SFTPStorageProvider::escapeSFTPArg(c.input), c.sftp) << c.input;
        EXPECT_EQ(SFTPStorageProvider::escapePOSIXSingleQuoted(c.input), c.shell) << c.input;
    }
    // A path is taken as it is (a listing's "Backup " is not "Backup"); only a blank one is the root.
    EXPECT_EQ(SFTPStorageProvider::normalizePath("  "), "/");
    EXPECT_EQ(SFTPStorageProvider::normalizePath(""), "/");
    EXPECT_EQ(SFTPStorageProvider::normalizePath("/srv/Backup "), "/srv/Backup ");
    EXPECT_EQ(SFTPStorageProvider::normalizePath(" /srv/data\t"), " /srv/data\t");
    EXPECT_EQ(SFTPStorageProvider::remoteSHA256Command("/a/it's"),
              "(sha256sum '/a/it'\\''s' 2>/dev/null || shasum -a 256 '/a/it'\\''s' 2>/dev/null) | awk '{print $1}'");
}

TEST(SFTPStorageProviderArguments, VectorsAndEnvironmentByLoginMethod) {
    ConnectionProfile profile;
    profile.host = "files.example";
    profile.port = 22;
    profile.username = "ana";
    profile.privateKeyPath = "  ~/.ssh/id_ed25519\n";
    VornTestTempDir homeFolder;
    const std::string home = homeFolder.path().string();
    homeFolder.write(".ssh/id_ed25519", "a key");
    VornScopedEnv homeVariable("HOME", home);
    // Keep-alives: three asks within the time the server may stay silent.
    const std::vector<std::string> common = {"-o", "ConnectTimeout=15",         "-o", "StrictHostKeyChecking=accept-new",
                                             "-o", "ServerAliveInterval=15",    "-o", "ServerAliveCountMax=3"};
    // Connection sharing follows the host-key policy; its socket is named for the provider's login.
    // An invocation rides on the shared connection and never dials the server itself.
    const auto with = [&](const SFTPStorageProvider& provider, std::string portFlag, std::vector<std::string> tail) {
        std::vector<std::string> all = {std::move(portFlag), "22"};
        all.insert(all.end(), common.begin(), common.end());
        all.insert(all.end(), {"-o", "ControlMaster=no", "-o",
                               "ControlPath=\"" + provider.sharedConnectionPath().value().string() + "\"", "-o",
                               "ProxyCommand=false"});
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };

    profile.sftpAuthMethod = SFTPAuthMethod::sshKey;
    SFTPStorageProvider key(profile, std::nullopt);
    // A key login offers that key only.
    EXPECT_EQ(key.sshInvocation(true, {"-b", "B", "ana@files.example"}, std::nullopt).arguments,
              with(key, "-P", {"-i", home + "/.ssh/id_ed25519", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-b", "B",
                               "ana@files.example"}));
    const SFTPStorageProvider::Invocation keySSH = key.sshInvocation(false, {"ana@files.example", "cmd"}, std::nullopt);
    EXPECT_EQ(keySSH.arguments, with(key, "-p", {"-i", home + "/.ssh/id_ed25519", "-o", "IdentitiesOnly=yes", "-o",
                                                 "BatchMode=yes", "ana@files.example", "cmd"}));
    EXPECT_TRUE(keySSH.environment.empty());

    // Password login: BatchMode=no must precede the "-b" that sftp turns into BatchMode=yes.
    profile.sftpAuthMethod = SFTPAuthMethod::password;
    const SFTPStorageProvider passwordLogin(profile, "s3cret pass");
    const SFTPStorageProvider::Invocation withPassword =
        passwordLogin.sshInvocation(true, {"-b", "B", "T"}, fs::path("/tmp/ask.sh"));
    // One method, password until the server is found to take it otherwise.
    EXPECT_EQ(withPassword.arguments,
              with(passwordLogin, "-P", {"-o", "BatchMode=no", "-o", "PubkeyAuthentication=no", "-o",
                                         "NumberOfPasswordPrompts=1", "-o", "PreferredAuthentications=password",
                                         "-b", "B", "T"}));
    EXPECT_EQ(withPassword.environment, (std::map<std::string, std::string>{{"SSH_ASKPASS", "/tmp/ask.sh"},
                                                                            {"SSH_ASKPASS_REQUIRE", "force"},
                                                                            {"DISPLAY", "vornsled:0"},
                                                                            {"VORNSLED_SSH_PWD", "s3cret pass"},
                                                                            {"LC_ALL", "C.UTF-8"}}));

    // No stored password, and agent login: no prompt can appear, nothing is added to ssh's environment.
    for (const auto& [method, secret] : {std::pair{SFTPAuthMethod::password, std::optional<std::string>()},
                                         std::pair{SFTPAuthMethod::password, std::optional<std::string>("")},
                                         std::pair{SFTPAuthMethod::sshAgent, std::optional<std::string>("x")}}) {
        profile.sftpAuthMethod = method;
        const SFTPStorageProvider provider(profile, secret);
        const SFTPStorageProvider::Invocation invocation = provider.sshInvocation(false, {"T"}, std::nullopt);
        EXPECT_EQ(invocation.arguments, with(provider, "-p", {"-o", "BatchMode=yes", "T"}));
        EXPECT_TRUE(invocation.environment.empty());
    }

    // A known-hosts file is one quoted value, whatever its path holds.
    profile.sftpAuthMethod = SFTPAuthMethod::sshAgent;
    const SFTPStorageProvider pinnedHosts(profile, std::nullopt, fs::path("/t/my \"hosts\" 100%"));
    const auto pinned = pinnedHosts.sshInvocation(false, {}, std::nullopt).arguments;
    EXPECT_EQ(pinned, with(pinnedHosts, "-p",
                           {"-o", "UserKnownHostsFile=\"/t/my \\\"hosts\\\" 100%%\"", "-o", "BatchMode=yes"}));

    // The keeper of a shared connection keeps it for a while once idle, on the socket it is given;
    // a connection of its own shares nothing.
    const fs::path lane = pinnedHosts.sharedConnectionPath().value().string() + "-1";
    const auto keeping =
        pinnedHosts.sshInvocation(false, {"-N"}, std::nullopt, SFTPLogin::Connection::keeping, lane).arguments;
    const std::vector<std::string> keeper = {"-o", "ControlMaster=yes", "-o", "ControlPath=\"" + lane.string() + "\"",
                                             "-o", "ControlPersist=60"};
    EXPECT_NE(std::search(keeping.begin(), keeping.end(), keeper.begin(), keeper.end()), keeping.end())
        << ::testing::PrintToString(keeping);
    const auto own = pinnedHosts.sshInvocation(false, {}, std::nullopt, SFTPLogin::Connection::own).arguments;
    EXPECT_EQ(std::count_if(own.begin(), own.end(), [](const std::string& argument) {
                  return argument.starts_with("Control") || argument.starts_with("ProxyCommand");
              }),
              0)
        << ::testing::PrintToString(own);
}

TEST(SFTPStorageProviderArguments, OneSharedConnectionPerTargetAndLogin) {
    ConnectionProfile base;
    base.host = "files.example";
    base.port = 22;
    base.username = "ana";
    base.sftpAuthMethod = SFTPAuthMethod::password;
    const SFTPStorageProvider reference(base, "one", fs::path("/k/hosts"));
    const fs::path socket = reference.sharedConnectionPath().value();
    EXPECT_EQ(socket.parent_path(), VornXDG::privateTemporaryDirectory() / "ssh");
    // A name that tells nothing of the login, short enough for a socket address with ssh's suffix.
    EXPECT_EQ(socket.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_LE(socket.string().size() + 17, 107u);
    EXPECT_EQ(SFTPStorageProvider(base, "one", fs::path("/k/hosts")).sharedConnectionPath(), socket);

    const auto changed = [&](auto change) {
        ConnectionProfile profile = base;
        std::optional<std::string> password = "one";
        std::optional<fs::path> knownHosts = fs::path("/k/hosts");
        change(profile, password, knownHosts);
        return SFTPStorageProvider(profile, password, knownHosts).sharedConnectionPath().value();
    };
    using Change = std::function<void(ConnectionProfile&, std::optional<std::string>&, std::optional<fs::path>&)>;
    const std::pair<std::string, Change> differences[] = {
        {"host", [](auto& p, auto&, auto&) { p.host = "other.example"; }},
        {"port", [](auto& p, auto&, auto&) { p.port = 2222; }},
        {"user", [](auto& p, auto&, auto&) { p.username = "bo"; }},
        {"login method", [](auto& p, auto&, auto&) { p.sftpAuthMethod = SFTPAuthMethod::sshAgent; }},
        {"key file", [](auto& p, auto&, auto&) { p.privateKeyPath = "/k/id"; }},
        {"password", [](auto&, auto& password, auto&) { password = "two"; }},
        {"no password", [](auto&, auto& password, auto&) { password.reset(); }},
        {"known hosts", [](auto&, auto&, auto& hosts) { hosts = fs::path("/k/other"); }},
        {"default known hosts", [](auto&, auto&, auto& hosts) { hosts.reset(); }},
    };
    std::set<fs::path> seen = {socket};
    for (const auto& [what, change] : differences) {
        EXPECT_TRUE(seen.insert(changed(change)).second) << what;
    }
}

TEST(SFTPStorageProviderArguments, TargetAndProfilesSshWouldMisread) {
    ConnectionProfile profile;
    profile.host = "h.example";
    EXPECT_EQ(SFTPStorageProvider(profile, std::nullopt).targetHostString(), "h.example");
    profile.username = "u";
    EXPECT_EQ(SFTPStorageProvider(profile, std::nullopt).targetHostString(), "u@h.example");

    struct Case {
        std::string host, user, message;
    };
    const Case refused[] = {
        {"", "u", "SFTP host is required."},
        {" \t\n", "u", "SFTP host is required."},
        {"-oProxyCommand=touch /tmp/x", "u", "SFTP host must not start"},
        {"host name", "u", "SFTP host must not start"},
        {" h.example", "u", "SFTP host must not start"},
        {"h.example\x01", "u", "SFTP host must not start"},
        {"h.example", "-oProxyCommand=x", "SFTP user name must not start"},
        {"h.example", "a b", "SFTP user name must not start"},
        {"h.example", "a\nb", "SFTP user name must not start"},
    };
    for (const Case& c : refused) {
        const SledError error = expectSledError([&] { offlineProvider(c.host, c.user).testConnection({}); });
        EXPECT_EQ(error.kind(), SledError::Kind::invalidProfile) << c.host << "|" << c.user;
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

TEST(SFTPStorageProviderArguments, PathsSftpCannotCarryAreRefusedBeforeAnythingRuns) {
    const SFTPStorageProvider provider = offlineProvider();
    const std::string longPath = "/" + std::string(2100, 'a');
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { provider.listDirectory("/a\nrm /x", {}); }, "line break"},
        {[&] { provider.deleteItem("/a\rb", false, {}); }, "line break"},
        {[&] { provider.createDirectory(std::string("/a\0b", 4), {}); }, "NUL"},
        {[&] { provider.listDirectory(longPath, {}); }, "too long"},
        {[&] { provider.renameItem("/a", longPath, false, {}); }, "too long"},
    };
    for (const auto& [call, text] : cases) {
        const SledError error = expectSledError(call);
        EXPECT_EQ(error.kind(), SledError::Kind::remoteCommandFailed);
        EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
    // Renaming a path to itself starts nothing, so even a profile without a host succeeds.
    offlineProvider("").renameItem("/same", "/same", false, {});
}

// An upload ends with a rename from its fragment beside the file (a name of about 90 bytes), so
// its line holds the folder twice; a download's get holds the remote path once. A path whose line
// sftp could not read whole is out of reach before anything runs, with the limit in the message.
TEST(SFTPStorageProviderArguments, PathsTooLongForSftpAreOutOfReachBeforeAnythingRuns) {
    const SFTPStorageProvider provider = offlineProvider();
    const std::string folder = "/" + std::string(900, 'f');
    const std::string longName = folder + "/" + std::string(200, 'n');
    const struct {
        std::string path;
        bool writing;
        std::string refusal;  // empty: within reach
    } cases[] = {
        {folder + "/short.txt", true, ""},
        {folder + "/short.txt", false, ""},
        {longName, true, "at most 2046"},
        {longName, false, ""},
        {"/" + std::string(2100, 'a'), false, "at most 2046"},
        {"/a\nb", true, "line break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.path.size()) + (c.writing ? " writing" : " reading"));
        const std::optional<std::string> refusal = provider.pathOutOfReach(c.path, c.writing);
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        }
    }
}

TEST(SFTPStorageProviderParsing, RemoteDigests) {
    const std::string digest(64, 'a');
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {digest + "\n", digest},
        {"  " + std::string(64, 'A') + "  -\n", digest},
        {"\\" + digest + "\n", digest},  // sha256sum's mark for a name with a backslash or line break
        {std::string(63, 'a') + "\n", std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(SFTPStorageProvider::parseRemoteSHA256(output), expected) << output;
    }
}

TEST(SFTPStorageProviderParsing, SharedDigestsGoOnlyToThePathsTheirLinesName) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string c(64, 'c');
    const std::vector<std::string> paths = {"/d/one", "/d/two words", "-dash", "/d/twice", "/d/clash", "/d/escaped",
                                            "/d/missing"};
    const std::string output = "\n" +                                  // a line of nothing
                               a + "  /d/one\n" +                       // text mode
                               std::string(64, 'B') + " */d/two words\n" +  // binary mode, upper case
                               c + "  ./-dash\n" +                      // as the command gave it
                               a + "  /d/twice\n" + a + "  /d/twice\n" +  // both tools ran
                               a + "  /d/clash\n" + b + "  /d/clash\n" +  // the file changed between them
                               "\\" + c + "  /d/escaped\n" +          // a name the tool escaped
                               b + "  /d/not asked\n" + c + "  /d/one extra\n" + b + " /d/one\n";
    const std::map<std::string, std::string> expected = {
        {"/d/one", a}, {"/d/two words", b}, {"-dash", c}, {"/d/twice", a}};
    EXPECT_EQ(SFTPStorageProvider::parseRemoteSHA256Batch(output, paths), expected);
    EXPECT_EQ(SFTPStorageProvider::remoteSHA256BatchCommand({"/a/it's", "-x"}),
              "{ sha256sum '/a/it'\\''s' './-x' 2>/dev/null || shasum -a 256 '/a/it'\\''s' './-x' 2>/dev/null; }");
}

// Local wall-clock time to an instant, the way the listing's dates are meant.
VornDate localInstant(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    return VornDate(std::chrono::seconds(std::mktime(&fields)));
}

TEST(SFTPStorageProviderParsing, FullPathListingOfAwkwardNames) {
    // As OpenSSH's sftp prints `ls -ln /srv/data`: each name as the full path, control characters
    // and ill-formed UTF-8 as octal escapes, a line break in a name as it is.
    const std::string output =
        "sftp> ls -ln \"/srv/data\"\n"
        "-rw-r--r--    ? 1000     1000         12 Mar  5 14:07 /srv/data/a b\n"
        "drwxr-xr-x    ? 1000     1000       4096 Jan  2  2020 /srv/data/sub dir\n"
        "-rw-r--r--    ? 1000     1000          3 Mar  5 14:07 /srv/data/ lead and trail \n"
        "-rw-r--r--    ? 1000     1000          3 Mar  5 14:07 /srv/data/q\"uote and back\\slash\n"
        "-rw-r--r--    ? 1000     1000          3 Mar  5 14:07 /srv/data/ctl\\001 and bad\\377 and tab\tx\n"
        "-rw-r--r--    ? 1000     1000          3 Mar  5 14:07 /srv/data/nl\n"
        "x\n"
        "lrwxrwxrwx    ? 1000     1000          3 Dec 30 23:59 /srv/data/lnk -> 2\n"
        "-rw-r--r--    ? 1000     1000          3 Mar  5 14:07 /srv/data/\xC3\xA7\xC4\x9F\xC4\xB0.txt\n"
        "-rw-r--r--    ? 1000     1000          3 Mar  5 14:07 /srv/data/star*[1]\n";
    const VornDate now = localInstant(2026, 3, 10, 12, 0);
    const std::vector<SledFileEntry> entries = SFTPStorageProvider::parseSFTPLongListing(output, "/srv/data", now);

    std::vector<std::string> names;
    for (const SledFileEntry& entry : entries) {
        names.push_back(entry.name);
        EXPECT_EQ(entry.path, "/srv/data/" + entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sub dir", " lead and trail ", "a b", "\xC3\xA7\xC4\x9F\xC4\xB0.txt",
                                               std::string("ctl\001 and bad\377 and tab\tx"), "lnk -> 2", "nl\nx",
                                               "q\"uote and back\\slash", "star*[1]"}));
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].sizeBytes, 0);
    EXPECT_EQ(entries[0].modifiedAt, localInstant(2020, 1, 2, 0, 0));
    EXPECT_EQ(entries[0].permissions, "drwxr-xr-x");
    EXPECT_EQ(entries[2].sizeBytes, 12);
    EXPECT_EQ(entries[2].modifiedAt, localInstant(2026, 3, 5, 14, 7));
    // "Dec 30 23:59" seen in March lies in the previous year.
    EXPECT_EQ(entries[5].modifiedAt, localInstant(2025, 12, 30, 23, 59));
    EXPECT_FALSE(entries[5].isDirectory);
    EXPECT_FALSE(entries[0].eTag.has_value());
}

TEST(SFTPStorageProviderParsing, BareNameListings) {
    // Listings that give bare names: the root, a link with its target, a device with its numbers
    // where a size would be, lines that are no entries.
    const std::string output =
        "total 12\n"
        "-rw-r--r--  1 0 0   abc Jan  1  2001 odd size\n"
        "drwxr-xr-x  2 0 0  4096 Jan  1  2001 .\n"
        "drwxr-xr-x  2 0 0  4096 Jan  1  2001 ..\n"
        "lrwxrwxrwx  1 0 0     7 Jan  1  2001 bin -> usr/bin\n"
        "short\n"
        "crw-rw-rw-  1 0 0  1, 3 Jan  1  2001 null\n"
        "-rw-r--r--  1 0 0     5 Feb 30  2001 bad date\r\n";
    const std::vector<SledFileEntry> entries =
        SFTPStorageProvider::parseSFTPLongListing(output, "/", localInstant(2026, 1, 1, 0, 0));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "bad date\r");
    EXPECT_EQ(entries[0].path, "/bad date\r");
    EXPECT_FALSE(entries[0].modifiedAt.has_value());
    EXPECT_EQ(entries[1].name, "bin");
    EXPECT_EQ(entries[1].path, "/bin");
    EXPECT_FALSE(entries[1].isDirectory);
    EXPECT_TRUE(entries[1].isSymbolicLink);
    EXPECT_EQ(entries[2].name, "null");
    EXPECT_EQ(entries[2].path, "/null");
    EXPECT_TRUE(entries[2].isSpecialFile());
    EXPECT_EQ(entries[2].permissions, "crw-rw-rw-");
    EXPECT_EQ(entries[2].sizeBytes, 0);
    EXPECT_EQ(entries[2].modifiedAt, localInstant(2001, 1, 1, 0, 0));
    EXPECT_EQ(entries[3].name, "odd size");
    EXPECT_EQ(entries[3].sizeBytes, 0);
    EXPECT_EQ(entries[3].modifiedAt, localInstant(2001, 1, 1, 0, 0));

    // The root's own full-path form, and a relative folder.
    const auto root = SFTPStorageProvider::parseSFTPLongListing(
        "-rw-r--r--    ? 0 0 1 Jan  1  2001 /etc\n", "/", localInstant(2026, 1, 1, 0, 0));
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].path, "/etc");
    const auto relative = SFTPStorageProvider::parseSFTPLongListing(
        "-rw-r--r--    ? 0 0 1 Jan  1  2001 docs/a\n", "docs", localInstant(2026, 1, 1, 0, 0));
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0].name, "a");
    EXPECT_EQ(relative[0].path, "docs/a");
}

// A line of a bare listing as sftp prints it inside the folder.
std::string bareLine(std::string_view printedName, char type = '-', int size = 3) {
    return std::string(1, type) + "rw-r--r--    ? 1000     1000     " + std::to_string(size) + " Mar  5 14:07 " +
           std::string(printedName) + "\n";
}

// The names, each with its size, that `read` listed from rows of bareLine in the folder "/srv/d",
// each entry's path in that folder and its time the one bareLine prints; nothing where the
// listing was refused as not adding up.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> bareListed(
    const std::function<std::vector<SledFileEntry>()>& read) {
    std::vector<SledFileEntry> entries;
    try {
        entries = read();
    } catch (const SledError& error) {
        EXPECT_EQ(error.kind(), SledError::Kind::remoteCommandFailed);
        EXPECT_NE(error.message().find("cannot be read unambiguously"), std::string::npos) << error.message();
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::int64_t>> listed;
    for (const SledFileEntry& entry : entries) {
        listed.emplace_back(entry.name, entry.sizeBytes);
        EXPECT_EQ(entry.path, "/srv/d/" + entry.name);
        EXPECT_EQ(entry.modifiedAt, localInstant(2026, 3, 5, 14, 7));
    }
    return listed;
}

// Rows of a bare listing, the folder's exact names (absent: none are known), and the names listed
// from them, each with its size (absent: the listing is refused).
struct BareListingCase {
    std::string what, rows;
    std::optional<std::vector<std::string>> names;
    std::optional<std::vector<std::pair<std::string, std::int64_t>>> listed;
};

// A name whose line break prints a whole line of its own, of a file "b" of 9 bytes.
const std::string bareForger = "a\n-rw-r--r--    ? 1000     1000     9 Mar  5 14:07 b";

TEST(SFTPStorageProviderParsing, BareListingsTakeOnlyNamesThatAddUp) {
    const VornDate now = localInstant(2026, 3, 10, 12, 0);
    using Names = std::optional<std::vector<std::string>>;
    const std::string& forger = bareForger;
    const BareListingCase cases[] = {
        // A backslash is printed as it is: "\057" never becomes a "/" that leads elsewhere.
        {"escaped slash, exact", bareLine("z\\057..\\057..\\057evil"), Names({"z\\057..\\057..\\057evil"}),
         {{{"z\\057..\\057..\\057evil", 3}}}},
        {"escaped slash, printed only", bareLine("z\\057..\\057..\\057evil"), std::nullopt,
         {{{"z\\057..\\057..\\057evil", 3}}}},
        {"escapes sftp makes", bareLine("c\\001 \\377 \\101"), std::nullopt, {{{"c\001 \377 \\101", 3}}}},
        {"leading and inner spaces", bareLine("  two  spaces "), Names({"  two  spaces "}), {{{"  two  spaces ", 3}}}},
        // A name's line break can print a whole line of its own: only the exact names tell.
        {"forged line, exact", bareLine(forger, '-', 5), Names({forger}), {{{forger, 5}}}},
        {"forged line beside the names it forges", bareLine("a") + bareLine(forger, '-', 5) + bareLine("b"),
         Names({"a", forger, "b"}), {{{"a", 3}, {forger, 5}, {"b", 3}}}},
        // Without them a forged line can only name what is not there: beside the real item it is
        // a second line for one name.
        {"forged line beside the names it forges, printed only", bareLine("a") + bareLine(forger, '-', 5) + bareLine("b"),
         std::nullopt, std::nullopt},
        {"line break, exact", bareLine("nl\nx") + bareLine("y"), Names({"nl\nx", "y"}), {{{"nl\nx", 3}, {"y", 3}}}},
        {"line break with a name like its first line", bareLine("nl") + bareLine("nl\nx"), Names({"nl", "nl\nx"}),
         {{{"nl", 3}, {"nl\nx", 3}}}},
        // A real "\001" and a byte 1 print alike.
        {"two names print alike, exact", bareLine("lit\\001") + bareLine("lit\\001"), Names({"lit\\001", "lit\001"}),
         std::nullopt},
        {"two lines name one item", bareLine("lit\\001") + bareLine("lit\\001"), std::nullopt, std::nullopt},
        {"a name without its line", bareLine("a"), Names({"a", "gone"}), std::nullopt},
        {"a line without its name", bareLine("a") + bareLine("ghost"), Names({"a"}), std::nullopt},
        {"a line sftp cut short", bareLine(std::string(1100, 'n')), Names({std::string(1100, 'n')}), std::nullopt},
        {"a name no file can have", bareLine("../x"), std::nullopt, std::nullopt},
        {"empty folder", "", Names(std::vector<std::string>{}), {{}}},
        // A pipe, a socket and a device are items like any other, never a line that fails the folder.
        {"special files, exact", bareLine("fifo", 'p', 0) + bareLine("sock", 's', 0) + bareLine("a"),
         Names({"fifo", "sock", "a"}), {{{"a", 3}, {"fifo", 0}, {"sock", 0}}}},
        {"special files, printed only", bareLine("fifo", 'p', 0) + bareLine("dev", 'b', 0) + bareLine("a"),
         std::nullopt, {{{"a", 3}, {"dev", 0}, {"fifo", 0}}}},
    };
    for (const BareListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bareListed([&] { return SFTPStorageProvider::readBareListing(c.rows, "/srv/d", c.names, now); }),
                  c.listed);
    }

    // The full-path form keeps a printed "\057" too, and leaves out a name that would leave the folder.
    const auto full = SFTPStorageProvider::parseSFTPLongListing(
        "-rw-r--r--    ? 0 0 1 Jan  1  2001 /srv/d/z\\057..\\057x\n"
        "-rw-r--r--    ? 0 0 1 Jan  1  2001 /srv/d/../../etc/x\n",
        "/srv/d", now);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].path, "/srv/d/z\\057..\\057x");
}

// A folder read twice at once, by sftp and by the login's shell, while it changed: only the items
// both readings agree on are listed, no line a name forged is ever taken for a name, and every name
// left out is named as changing, so that a walk neither copies nor deletes it.
TEST(SFTPStorageProviderParsing, ReadingsOfAChangingFolderGiveTheItemsBothAgreeOn) {
    const VornDate now = localInstant(2026, 3, 10, 12, 0);
    using Names = std::vector<std::string>;
    const std::string& forger = bareForger;
    // Each case with the names it leaves out, in byte order: the shell's names it could not take. A
    // name only sftp's lines spell is none of them, since the line may start another name.
    const std::pair<BareListingCase, Names> cases[] = {
        {{"a file come after sftp's reading", bareLine("a") + bareLine("b"), Names({"a", "b", "c"}),
          {{{"a", 3}, {"b", 3}}}},
         {"c"}},
        {{"a file come after the shell's reading", bareLine("a") + bareLine("b") + bareLine("c"), Names({"a", "b"}),
          {{{"a", 3}, {"b", 3}}}},
         {}},
        {{"one gone, another come", bareLine("a") + bareLine("gone") + bareLine("z"), Names({"a", "new", "z"}),
          {{{"a", 3}, {"z", 3}}}},
         {"new"}},
        {{"nothing yet in sftp's reading", "", Names({"a"}), {{}}}, {"a"}},
        {{"a name with a line break beside a change", bareLine("nl\nx") + bareLine("y"), Names({"nl\nx", "z"}),
          {{{"nl\nx", 3}}}},
         {"z"}},
        // Gone from the shell's reading, it is known only by the line that starts it: no name.
        {{"a name with a line break gone", bareLine("nl\nx") + bareLine("y"), Names({"y"}), {{{"y", 3}}}}, {}},
        // A forger gone from the shell's reading: its forged line and the real one both print b,
        // and neither is taken for it.
        {{"a forged line beside the name it forges, its forger gone", bareLine(forger, '-', 5) + bareLine("b"),
          Names({"b"}), {{}}},
         {"b"}},
        {{"a forged line beside both names its lines print, its forger gone",
          bareLine("a") + bareLine(forger, '-', 5) + bareLine("b"), Names({"a", "b"}), {{}}},
         {"a", "b"}},
        // The forger in both readings, another item come: which lines are whose no longer adds up
        // there; the forger and the names its lines print wait, the rest is listed.
        {{"a forged line beside the name it forges, another name come",
          bareLine(forger, '-', 5) + bareLine("b") + bareLine("c"), Names({forger, "b", "c", "new"}), {{{"c", 3}}}},
         {forger, "b", "new"}},
        {{"a name its server names twice for a moment", bareLine("a", '-', 3) + bareLine("a", '-', 4) + bareLine("b"),
          Names({"a", "b"}), {{{"b", 3}}}},
         {"a"}},
        // What no change explains.
        {{"two names that print alike", bareLine("lit\\001") + bareLine("z"), Names({"lit\\001", "lit\001", "z"}),
          std::nullopt},
         {}},
        {{"a first line that is no entry", "x\n" + bareLine("a"), Names({"a"}), std::nullopt}, {}},
        {{"a line sftp cut short", bareLine("a") + bareLine(std::string(1100, 'n')), Names({"a"}), std::nullopt}, {}},
    };
    for (const auto& [c, leftOut] : cases) {
        SCOPED_TRACE(c.what);
        Names changing;
        EXPECT_EQ(bareListed([&] {
                      SledListing listing = SFTPStorageProvider::readAgreedListing(c.rows, "/srv/d", *c.names, now);
                      for (const SledSkippedEntry& skipped : listing.skipped) {
                          EXPECT_EQ(skipped.why, SledSkippedEntry::Why::changing);
                          EXPECT_EQ(skipped.path, "/srv/d/" + skipped.name);
                          changing.push_back(skipped.name);
                      }
                      return listing.entries;
                  }),
                  c.listed);
        EXPECT_EQ(changing, leftOut);
    }
}

// ---- Against the loopback sshd -----------------------------------------------------------------

TEST_F(SFTPLiveTest, KeyPasswordAndAgentLoginAndTheirRefusals) {
    sftpTestProvider().testConnection({});

    const std::string password = VornTestServices::value("SSHD_PASSWORD");
    const fs::path knownHosts = VornTestServices::value("SSHD_KNOWN_HOSTS");
    SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::password), password, knownHosts).testConnection({});

    // The agent holds the client key; neither a key file nor a password is given.
    VornTestTempDir agentDir;
    const std::string socket = (agentDir / "agent.sock").string();
    const VornShellResult agent = vornShell("ssh-agent -s -a " + vornShellQuote(socket));
    ASSERT_EQ(agent.exitCode, 0) << agent.output;
    const std::size_t pidAt = agent.output.find("SSH_AGENT_PID=");
    ASSERT_NE(pidAt, std::string::npos);
    const pid_t agentPid = std::stoi(agent.output.substr(pidAt + 14));
    {
        VornScopedEnv agentSocket("SSH_AUTH_SOCK", socket);
        ASSERT_EQ(vornShell("ssh-add " + vornShellQuote(VornTestServices::value("SSHD_KEY"))).exitCode, 0);
        SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::sshAgent), std::nullopt, knownHosts).testConnection({});
    }
    ::kill(agentPid, SIGTERM);

    // A wrong password, no password (batch mode, no key), and a server whose key is not the pinned one.
    VornTestTempDir other;
    ASSERT_EQ(vornShell("ssh-keygen -q -t ed25519 -N '' -f " + vornShellQuote((other / "k").string())).exitCode, 0);
    const std::string wrongHosts = "[" + VornTestServices::value("SSHD_HOST") + "]:" +
                                   VornTestServices::value("SSHD_PORT") + " " +
                                   vornReadFile(other / "k.pub").substr(0, vornReadFile(other / "k.pub").rfind(' '));
    const fs::path wrongKnownHosts = other.write("known_hosts", wrongHosts + "\n");
    const std::vector<SFTPStorageProvider> refused = {
        SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::password), "not-" + password, knownHosts),
        SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::password), std::nullopt, knownHosts),
        SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::sshKey), std::nullopt, wrongKnownHosts),
    };
    for (const SFTPStorageProvider& provider : refused) {
        const SledError error = expectSledError([&] { provider.testConnection({}); });
        EXPECT_EQ(error.kind(), SledError::Kind::remoteCommandFailed);
        EXPECT_GT(std::string(error.what()).size(), std::string("Remote operation failed: ").size());
    }
    EXPECT_EQ(vornReadFile(wrongKnownHosts), wrongHosts + "\n") << "a changed host key was recorded";

    // A port nobody listens on fails at once with ssh's reason.
    ConnectionProfile closed = sftpTestProfile(SFTPAuthMethod::sshKey);
    closed.port = 1;
    const SledError refusedConnection =
        expectSledError([&] { SFTPStorageProvider(closed, std::nullopt, knownHosts).testConnection({}); });
    EXPECT_NE(std::string(refusedConnection.what()).find("refused"), std::string::npos) << refusedConnection.what();
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

TEST_F(SFTPLiveTest, RoundTripsOfAwkwardNamesWithDigestsAndListing) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const SFTPStorageProvider byPassword(sftpTestProfile(SFTPAuthMethod::password), VornTestServices::value("SSHD_PASSWORD"),
                                        fs::path(VornTestServices::value("SSHD_KNOWN_HOSTS")));
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    const std::string names[] = {"with space.txt", "q\"uote back\\slash", "star* br[1] ?",
                                 "it's \xC3\xA7\xC4\x9F\xC4\xB0 \xE2\x82\xAC.txt", " lead\ttab trail ", "-dash"};
    // Within the last half-year the listing shows the time to the minute.
    const VornDate when = std::chrono::floor<std::chrono::minutes>(vornDateNow() - std::chrono::days(10));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string content = "content " + std::to_string(i) + " of " + names[i];
        const fs::path source = local.write("up-" + std::to_string(i), content);
        fs::last_write_time(source, fs::file_time_type::clock::from_sys(when));
        const std::string digest = VornChecksum::sha256(source);
        const SFTPStorageProvider& through = i % 2 == 0 ? provider : byPassword;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        through.uploadFile(source, remote / names[i], digest,
                           [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }, {});
        EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                {std::int64_t(content.size()), std::int64_t(content.size())}}));
        EXPECT_EQ(vornReadFile(remote / names[i]), content) << names[i];

        const fs::path back = local / "down" / "nested" / ("back-" + std::to_string(i));
        const SledDownloadResult result = through.downloadFile(remote / names[i], back, {}, {});
        EXPECT_EQ(result.bytes, std::int64_t(content.size()));
        EXPECT_EQ(result.remoteSHA256, digest) << names[i];
        EXPECT_EQ(vornReadFile(back), content);
    }
    provider.createDirectory(remote / "sub [dir]", {});

    const std::vector<SledFileEntry> listed = provider.listDirectory(remote.path(), {});
    ASSERT_EQ(listed.size(), std::size(names) + 1);
    EXPECT_EQ(listed[0].name, "sub [dir]");
    EXPECT_TRUE(listed[0].isDirectory);
    for (const SledFileEntry& entry : listed) {
        EXPECT_EQ(entry.path, remote / entry.name);
        if (!entry.isDirectory) {
            EXPECT_NE(std::find(std::begin(names), std::end(names), entry.name), std::end(names)) << entry.name;
            EXPECT_EQ(entry.modifiedAt, when) << entry.name;  // put -p kept the time; the listing reads it back
            EXPECT_EQ(entry.permissions.value_or("").front(), '-');
        }
    }
    // Each listed path works unchanged with the provider's other operations.
    for (const SledFileEntry& entry : listed) {
        provider.deleteItem(entry.path, entry.isDirectory, {});
    }
    EXPECT_TRUE(provider.listDirectory(remote.path(), {}).empty());
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
    EXPECT_FALSE(folderHoldsPrefix(local / "down" / "nested", ".vornsled-download-"));
}

TEST_F(SFTPLiveTest, NamesOnlyTheServerCouldMake) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const std::string names[] = {std::string("ctl\001x"), "bad\377x", "nl\nx", "del\177", "cr\rx", "a -> b"};
    for (const std::string& name : names) {
        std::ofstream(remote / name) << name;
    }
    ASSERT_EQ(::symlink("a -> b", (remote / "link -> there").c_str()), 0);

    std::vector<std::string> listed;
    for (const SledFileEntry& entry : provider.listDirectory(remote.path(), {})) {
        listed.push_back(entry.name);
        EXPECT_EQ(entry.path, remote / entry.name);
    }
    std::vector<std::string> expected(std::begin(names), std::end(names));
    expected.push_back("link -> there");
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    // Ill-formed UTF-8 and control characters travel as bytes; a line break cannot go into a batch.
    VornTestTempDir local;
    const SledDownloadResult bytes = provider.downloadFile(remote / "bad\377x", local / "b", {}, {});
    EXPECT_EQ(vornReadFile(local / "b"), "bad\377x");
    EXPECT_EQ(bytes.remoteSHA256, VornChecksum::sha256(local / "b"));
    provider.deleteItem(remote / "ctl\001x", false, {});
    EXPECT_FALSE(fs::exists(remote / "ctl\001x"));
    const SledError error = expectSledError([&] { provider.downloadFile(remote / "nl\nx", local / "n", {}, {}); });
    EXPECT_NE(std::string(error.what()).find("line break"), std::string::npos);
    EXPECT_FALSE(fs::exists(local / "n"));
}

TEST_F(SFTPLiveTest, RenameRefusesAnExistingTargetAndMkdirRmdirFailLoudly) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    std::ofstream(remote / "x.txt") << "x";
    std::ofstream(remote / "y.txt") << "y";

    const SledError exists = expectSledError([&] { provider.renameItem(remote / "x.txt", remote / "y.txt", false, {}); });
    EXPECT_EQ(exists.kind(), SledError::Kind::remoteCommandFailed);
    EXPECT_STREQ(exists.what(), "Remote operation failed: An item named 'y.txt' already exists.");
    EXPECT_EQ(vornReadFile(remote / "x.txt"), "x");
    EXPECT_EQ(vornReadFile(remote / "y.txt"), "y");

    provider.createDirectory(remote / "d", {});
    EXPECT_STREQ(expectSledError([&] { provider.renameItem(remote / "x.txt", remote / "d", false, {}); }).what(),
                 "Remote operation failed: An item named 'd' already exists.");
    provider.renameItem(remote / "x.txt", remote / "d/moved 'x'.txt", false, {});
    EXPECT_EQ(vornReadFile(remote / "d/moved 'x'.txt"), "x");

    // A missing source is sftp's own error, not "already exists".
    const SledError missing = expectSledError([&] { provider.renameItem(remote / "nope", remote / "z", false, {}); });
    EXPECT_EQ(std::string(missing.what()).find("already exists"), std::string::npos) << missing.what();

    // One level only: mkdir of an existing folder, rmdir of a full one, rm of a missing file all fail.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { provider.createDirectory(remote / "d", {}); },
             [&] { provider.deleteItem(remote / "d", true, {}); },
             [&] { provider.deleteItem(remote / "nope", false, {}); },
             [&] { provider.listDirectory(remote / "nope", {}); },
         }) {
        EXPECT_EQ(expectSledError(call).kind(), SledError::Kind::remoteCommandFailed);
    }
    EXPECT_TRUE(fs::is_directory(remote / "d"));
}

TEST_F(SFTPLiveTest, WrongDigestIsAMismatchAndTheFileThatWasThereStays) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    const fs::path source = local.write("report.pdf", "the real bytes");
    std::ofstream(remote / "report.pdf") << "the old bytes";
    const std::string wrong(64, 'b');
    const SledError error = expectSledError([&] { provider.uploadFile(source, remote / "report.pdf", wrong, {}, {}); });
    EXPECT_EQ(error.kind(), SledError::Kind::checksumMismatch);
    EXPECT_EQ(error.fileName(), "report.pdf");
    EXPECT_EQ(error.expected(), wrong);
    EXPECT_EQ(error.actual(), VornChecksum::sha256(source));
    EXPECT_EQ(vornReadFile(remote / "report.pdf"), "the old bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(remote.path()), fs::directory_iterator()), 1)
        << "the checked copy is gone";

    // The caller's digest in upper case is the same digest.
    std::string upper = VornChecksum::sha256(source);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    provider.uploadFile(source, remote / "report.pdf", upper, {}, {});
    EXPECT_EQ(vornReadFile(remote / "report.pdf"), "the real bytes");

    // The mismatch names the file where it was going, not the local copy it came from.
    const fs::path copy = local.write("vornsled-edit-0F1E-report.pdf", "the real bytes");
    const SledError renamed = expectSledError([&] { provider.uploadFile(copy, remote / "final.pdf", wrong, {}, {}); });
    EXPECT_EQ(renamed.kind(), SledError::Kind::checksumMismatch);
    EXPECT_EQ(renamed.fileName(), "final.pdf");
}

// A download's fragment left by a killed process (its lock gone) goes when the same destination is
// downloaded again; one still held by its writer stays.
TEST_F(SFTPLiveTest, DownloadFragmentsOfKilledProcessesGoWhenTheSameDestinationIsWrittenAgain) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    std::ofstream(remote / "report.pdf") << "new bytes";
    local.write("down/report.pdf", "old local");
    const std::string killed = sledSiblingName("report.pdf", "lock", "download");
    local.write("down/" + killed, "left");
    fs::create_directories(local / "down");
    const SledHeldFile running = sledCreateHeldFile(sledHiddenSibling(local / "down" / "report.pdf", "download"), 0600);
    provider.downloadFile(remote / "report.pdf", local / "down" / "report.pdf", {}, {});
    EXPECT_EQ(vornReadFile(local / "down" / "report.pdf"), "new bytes");
    EXPECT_FALSE(fs::exists(local / "down" / killed));
    EXPECT_TRUE(fs::exists(running.path));
}

// A download into a folder whose file system refuses rename flags (a bindfs view, as NFS and most
// FUSE file systems do) lands whole under a new name and over a file that was there, and matches
// the server's digest.
TEST_F(SFTPLiveTest, DownloadsLandWholeInAFolderWithoutRenameFlags) {
    VornTestFuseView view;
    VORN_REQUIRE_FUSE_VIEW(view);
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const std::string bytes(200'000, 's');
    std::ofstream(remote.disk("report.pdf")) << bytes;
    std::ofstream(view / "replaced.pdf") << "old local";
    for (const char* name : {"report.pdf", "replaced.pdf"}) {
        const SledDownloadResult result = provider.downloadFile(remote / "report.pdf", view / name, {}, {});
        EXPECT_EQ(result.bytes, static_cast<std::int64_t>(bytes.size()));
        ASSERT_TRUE(result.remoteSHA256) << name;
        EXPECT_EQ(VornChecksum::sha256(view / name), *result.remoteSHA256) << name;
    }
    EXPECT_FALSE(folderHoldsPrefix(view.path(), ".vornsled-"));
}

// An upload's fragment left by a killed or cut-off upload goes when the same destination is
// uploaded again, once both its start (in its name) and its last write are more than a day old.
// Younger ones may be another instance's upload under way; other destinations' are not this
// upload's business; a name that tells neither destination nor start is not recognised.
TEST_F(SFTPLiveTest, AbandonedUploadFragmentsGoWhenTheSameDestinationIsUploadedAgain) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    const fs::path source = local.write("report.pdf", "new bytes");
    std::ofstream(remote / "report.pdf") << "old bytes";

    const auto now = std::chrono::system_clock::now();
    const auto fragment = [](const std::string& destination, std::chrono::system_clock::time_point start) {
        return ".vornsled-upload-" + VornUUID::random().uuidString() + "." + sledDestinationKey(destination) + "." +
               std::to_string(std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count()) + ".part";
    };
    struct Case {
        std::string what;
        std::string name;
        std::chrono::system_clock::time_point lastWrite;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"abandoned two days ago", fragment("report.pdf", now - 48h), now - 48h, true},
        {"another instance's, being written", fragment("report.pdf", now - 1min), now, false},
        {"started two days ago, still being written", fragment("report.pdf", now - 48h), now, false},
        {"whole, dated by put -p, awaiting its rename", fragment("report.pdf", now - 1min), now - 720h, false},
        {"abandoned, of another destination", fragment("other.pdf", now - 48h), now - 48h, false},
        {"of a name that tells no destination", ".vornsled-upload-" + VornUUID::random().uuidString() + ".part",
         now - 48h, false},
    };
    for (const Case& item : cases) {
        std::ofstream(remote / item.name) << "part";
        fs::last_write_time(remote / item.name,
                            std::chrono::file_clock::from_sys(item.lastWrite));
    }

    provider.uploadFile(source, remote / "report.pdf", VornChecksum::sha256(source), {}, {});
    EXPECT_EQ(vornReadFile(remote / "report.pdf"), "new bytes");
    for (const Case& item : cases) {
        EXPECT_EQ(fs::exists(remote / item.name), !item.removed) << item.what;
    }
}

// Waits, without a clock, until `ready` holds; the tests' own time-out ends a run that never gets there.
template <typename Predicate>
void waitUntil(Predicate ready) {
    while (!ready()) {
        std::this_thread::yield();
    }
}

// Ends the session whose server has open a file `serves` picks, as a server that stops would:
// every process of that session at once, before any can react. Only that one goes (other tests
// share the daemon). Gives up waiting for one once `givenUp` holds.
void endServerSessionServing(const std::function<bool(const fs::path&)>& serves, const std::atomic<bool>& givenUp,
                             SFTPTestAccount account = SFTPTestAccount::shell) {
    const pid_t daemon = std::stoi(vornReadFile(sftpTestKnownHosts(account).parent_path() /
                                                (account == SFTPTestAccount::proftpd ? "proftpd.pid" : "sshd.pid")));
    std::vector<pid_t> serving;
    waitUntil([&] {
        for (const pid_t monitor : vornChildProcesses(daemon)) {
            std::vector<pid_t> session = {monitor};
            bool servesTheFile = false;
            for (std::size_t i = 0; i < session.size(); ++i) {
                for (const pid_t child : vornChildProcesses(session[i])) {
                    session.push_back(child);
                }
                try {
                    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(session[i]) + "/fd")) {
                        std::error_code error;
                        servesTheFile |= serves(fs::read_symlink(fd.path(), error));
                    }
                } catch (const fs::filesystem_error&) {
                    // the process ended meanwhile
                }
            }
            if (servesTheFile) {
                serving = session;
            }
        }
        return !serving.empty() || givenUp;
    });
    for (const pid_t process : serving) {
        ::kill(process, SIGKILL);
    }
}

// A refused password is one failed login on the server, not one per prompt ssh would otherwise
// give: servers that ban an address after a few count each. With a shell the name is one no other
// test logs in with; the SFTP-only account is its own, which no other test gives a wrong password:
// either way the server's log tells this test's attempts from the others'. ProFTPD logs each
// refused password, and the end of the connection as the client's. The login's first attempt in
// the run is one too, whatever methods the server takes a password by.
TEST_P(SFTPPasswordAccountTest, AWrongPasswordIsOneFailedLogin) {
    const SFTPTestRefusedLoginTurn turn(GetParam());
    const bool shell = GetParam() == SFTPTestAccount::shell;
    const bool rclone = GetParam() == SFTPTestAccount::rclone;
    const bool proftpd = GetParam() == SFTPTestAccount::proftpd;
    const bool asyncssh = GetParam() == SFTPTestAccount::asyncssh;
    const std::string name = shell ? "vornwrong" + VornUUID::random().uuidString().substr(0, 8)
                                   : sftpTestAccountValue(GetParam(), "USER");
    const auto count = [](const std::string& log, const std::string& text) {
        int found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        return found;
    };
    // ProFTPD logs each refused password, and the end of the connection as the client's.
    const auto loggedByProFTPD = [&](const std::string& log, bool closed) {
        int found = 0;
        std::istringstream lines(log);
        std::string session;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("password authentication for user '" + name + "' failed") != std::string::npos) {
                found += closed ? 0 : 1;
                session = line.substr(0, line.find("]: "));
                session = session.substr(session.rfind('[') + 1);
            } else if (closed && !session.empty() && line.find("[" + session + "]: ") != std::string::npos &&
                       line.find("disconnecting client (received EOF)") != std::string::npos) {
                ++found;
                session.clear();
            }
        }
        return found;
    };
    // How sshd names the user in its log lines after `before`; rclone's server logs each refused
    // password of a failed login, once the client has gone.
    const auto logged = [&](const std::string& before, const std::string& validUser) {
        const std::string log = vornReadFile(sftpTestServerValue(GetParam(), "LOG"));
        if (proftpd) {
            return loggedByProFTPD(log, before.starts_with("Connection closed"));
        }
        if (asyncssh) {
            const SFTPTestLoginAttempts attempts = sftpTestLoginAttempts(GetParam(), name);
            return before.starts_with("Connection closed") ? attempts.closed : attempts.failedPasswords;
        }
        return rclone ? count(log, "password rejected for \"" + name + "\"")
                      : count(log, before + (shell ? " invalid user " : validUser) + name + " ");
    };
    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, GetParam());
    profile.username = name;
    const SFTPStorageProvider provider(profile, "not the password", sftpTestKnownHosts(GetParam()));
    // An earlier run of this test against the same server logged its own.
    const int closedBefore = logged("Connection closed by", " authenticating user ");
    const int failedBefore = logged("Failed password for", " ");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const SledError refused = expectSledError([&] { provider.testConnection({}); });
        EXPECT_EQ(refused.kind(), SledError::Kind::remoteCommandFailed);
        EXPECT_NE(std::string(refused.what()).find("Permission denied"), std::string::npos) << refused.what();
        EXPECT_EQ(std::string(refused.what()).find("try again"), std::string::npos) << refused.what();
        // The server logs the end of the connection once the client has gone.
        waitUntil([&] { return logged("Connection closed by", " authenticating user ") - closedBefore >= attempt; });
        EXPECT_EQ(logged("Connection closed by", " authenticating user ") - closedBefore, attempt);
        EXPECT_EQ(logged("Failed password for", " ") - failedBefore, attempt);
    }
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

namespace {

// Uploads of `count` small files into `home`, from `local`.
std::vector<SledTransferJobSpec> uploadsInto(const std::string& home, const VornTestTempDir& local, int count) {
    std::vector<SledTransferJobSpec> uploads;
    for (int file = 0; file < count; ++file) {
        const std::string name = "f" + std::to_string(file) + ".txt";
        const fs::path source = local.write(name, "file " + std::to_string(file));
        uploads.push_back({VornUUID::random(), name, source.string(), home + "/" + name,
                           static_cast<std::int64_t>(fs::file_size(source)), SledTransferDirection::upload});
    }
    return uploads;
}

// One action of `provider`, whose login the server refuses: the walk of a tree (its shell, its
// listings' sessions on both connections), a batch of many files on eight workers, digests, a
// listing and a connection test. Whether each failed, naming the refusal once.
bool refusedAction(SFTPStorageProvider& provider, const std::string& home,
                   const std::vector<SledTransferJobSpec>& uploads) {
    provider.action = std::make_shared<SFTPActionLogins>();
    bool named = true;
    const auto noteNamed = [&named](const std::string& message) {
        EXPECT_TRUE(sftpTestNamesRefusalOnce(message)) << message;
        named = named && sftpTestNamesRefusalOnce(message);
    };
    noteNamed(expectSledError([&] { RecursiveDirectoryWalker::collectFilesAndSkipped(home, provider, {}, 12, {}, true); })
                  .what());
    const auto results = ParallelSledTransferEngine().executeBatch(uploads, LocalFileProvider(), provider, 8, true, {});
    EXPECT_EQ(results.size(), uploads.size());
    for (const SledTransferJobResult& result : results) {
        EXPECT_FALSE(result.success);
        named = named && !result.success;
        noteNamed(result.errorMessage.value_or(""));
    }
    SledFileEntry file;
    file.name = "f0.txt";
    file.path = home + "/f0.txt";
    file.sizeBytes = 6;
    EXPECT_TRUE(provider.contentDigests({file}, SledContentDigest::sha256, {}).empty());
    noteNamed(expectSledError([&] { provider.listDirectoryWithSkipped(home, {}); }).what());
    noteNamed(expectSledError([&] { provider.testConnection({}); }).what());
    return named;
}

// What the server logged of `user` once each connection that reached it has ended.
SFTPTestLoginAttempts endedAttempts(SFTPTestAccount account, const std::string& user) {
    SFTPTestLoginAttempts attempts;
    waitUntil([&] {
        attempts = sftpTestLoginAttempts(account, user);
        return attempts.closed == attempts.connections;
    });
    return attempts;
}

}  // namespace

// One action with a refused password, whatever it touches (see refusedAction), is one failed
// login on the server, and every failure names the refusal once, the login's first action in the
// run included, whatever methods the server takes a password by. The next action tries again,
// once. The right login works afterwards in the same process.
TEST_P(SFTPFailedLoginTest, OneActionIsOneFailedLoginWhateverItTouches) {
    const SFTPTestRefusedLoginTurn turn(GetParam());
    const std::string user = sftpTestRefusedUser(GetParam());
    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, GetParam());
    profile.username = user;
    SFTPStorageProvider provider(profile, "not the password", sftpTestKnownHosts(GetParam()));
    const std::string home = sftpTestHome(GetParam());
    VornTestTempDir local;
    const std::vector<SledTransferJobSpec> uploads = uploadsInto(home, local, 40);
    const auto oneAction = [&] { refusedAction(provider, home, uploads); };
    const auto seen = [&] { return endedAttempts(GetParam(), user); };
    const SFTPTestLoginAttempts before = seen();
    oneAction();
    SFTPTestLoginAttempts after = seen();
    EXPECT_EQ(after.connections - before.connections, 1);
    EXPECT_EQ(after.failedPasswords - before.failedPasswords, 1);

    oneAction();
    after = seen();
    EXPECT_EQ(after.connections - before.connections, 2);
    EXPECT_EQ(after.failedPasswords - before.failedPasswords, 2);

    // Without an action each operation is one; the tree read ahead for a walk, with the sessions
    // its listings start on both connections, is one too.
    provider.action = nullptr;
    EXPECT_THROW(provider.listTree(home, [](std::string_view, int) { return true; }, {}), SledError);
    after = seen();
    EXPECT_EQ(after.connections - before.connections, 3);
    EXPECT_EQ(after.failedPasswords - before.failedPasswords, 3);
    EXPECT_TRUE(leftoverTemporaryFiles().empty());

    // The right login afterwards, in this same process, walks and copies.
    profile.username = sftpTestAccountValue(GetParam(), "USER");
    const SFTPStorageProvider right(profile, sftpTestAccountValue(GetParam(), "PASSWORD"),
                                    sftpTestKnownHosts(GetParam()));
    const RemoteFolder folder(right, GetParam());
    std::vector<SledTransferJobSpec> into = {uploads.front(), uploads.back()};
    for (SledTransferJobSpec& job : into) {
        job.destinationPath = folder / job.fileName;
    }
    for (const SledTransferJobResult& result :
         ParallelSledTransferEngine().executeBatch(into, LocalFileProvider(), right, 2, true, {})) {
        EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    }
    EXPECT_EQ(RecursiveDirectoryWalker::collectFilesAndSkipped(folder.path(), right, {}, 12, {}, true).files.size(), 2u);
}

// Where the control socket of a shared connection cannot be made (the temporary folder lies too
// deep for a socket's address), each operation makes a connection of its own: one action is still
// one failed login, the login's first included. Runs in a fresh process whose temporary folder is
// such a one.
TEST_P(SFTPFailedLoginTest, WithoutASharedConnectionAnActionIsStillOneFailedLogin) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const VornTestTempDir shared("VORN_TEST_UNSHARED_BASE");
    const fs::path deep = shared.path() / std::string(SFTPLogin::maximumControlPathBytes(), 'd');
    fs::create_directories(deep);
    const std::string user = sftpTestRefusedUser(GetParam());
    VornScopedEnv temporary("TMPDIR", deep.string());
    EXPECT_EXIT(
        {
            // Taken in the process that counts: the test's own waits for it.
            const SFTPTestRefusedLoginTurn turn(GetParam());
            ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, GetParam());
            profile.username = user;
            SFTPStorageProvider provider(profile, "not the password", sftpTestKnownHosts(GetParam()));
            const std::string home = sftpTestHome(GetParam());
            VornTestTempDir local;
            const std::vector<SledTransferJobSpec> uploads = uploadsInto(home, local, 20);
            const SFTPTestLoginAttempts before = endedAttempts(GetParam(), user);
            const bool namedFirst = refusedAction(provider, home, uploads);
            const SFTPTestLoginAttempts learned = endedAttempts(GetParam(), user);
            const bool named = refusedAction(provider, home, uploads);
            const SFTPTestLoginAttempts after = endedAttempts(GetParam(), user);
            const int firstConnections = learned.connections - before.connections;
            const int firstFailed = learned.failedPasswords - before.failedPasswords;
            const int connections = after.connections - learned.connections;
            const int failed = after.failedPasswords - learned.failedPasswords;
            std::fprintf(stderr,
                         "shared: %d, named: %d, first: %d connection(s), %d failed password(s); "
                         "then: %d connection(s), %d failed password(s)\n",
                         provider.sharedConnectionPath().has_value(), namedFirst && named, firstConnections,
                         firstFailed, connections, failed);
            std::exit(!provider.sharedConnectionPath() && namedFirst && named && firstConnections == 1 &&
                              firstFailed == 1 && connections == 1 && failed == 1
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0),
        "shared: 0, named: 1, first: 1 connection\\(s\\), 1 failed password\\(s\\); then: 1 connection\\(s\\), "
        "1 failed password\\(s\\)");
}

// A key the server refuses and a host key that changed: each is one connection attempt for an
// action, whatever it touches, instead of one for each listing, session and file; the next action
// tries again, once. A server that takes connections but answers nothing fails for the network: the
// action tries it again a few times in a row (SFTPActionLogins::standingNetworkFailures, one
// ConnectTimeout wait each, one after another) before the rest of it gets that answer at once.
TEST_F(SFTPLiveTest, AnUnreachableLoginIsOneAttemptPerAction) {
    VornTestTempDir keys;
    ASSERT_EQ(vornShell("ssh-keygen -q -t ed25519 -N '' -f " + vornShellQuote((keys / "k").string())).exitCode, 0);
    const std::string home = sftpTestHome(SFTPTestAccount::shell);
    const std::vector<SledTransferJobSpec> uploads = uploadsInto(home, keys, 20);
    const auto oneAction = [&](SFTPStorageProvider provider) {
        provider.action = std::make_shared<SFTPActionLogins>();
        EXPECT_THROW(RecursiveDirectoryWalker::collectFilesAndSkipped(home, provider, {}, 12, {}, true), SledError);
        for (const SledTransferJobResult& result :
             ParallelSledTransferEngine().executeBatch(uploads, LocalFileProvider(), provider, 8, true, {})) {
            EXPECT_FALSE(result.success);
        }
        EXPECT_THROW(provider.listDirectoryWithSkipped(home, {}), SledError);
        EXPECT_THROW(provider.testConnection({}), SledError);
    };
    const auto through = [&](const SFTPTestCountingPort& port, const fs::path& knownHosts, const fs::path& key) {
        ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::sshKey);
        profile.port = port.port();
        profile.privateKeyPath = key.string();
        return SFTPStorageProvider(profile, std::nullopt, knownHosts);
    };
    const std::string serverKey = vornReadFile(VornTestServices::value("SSHD_KNOWN_HOSTS"));
    const std::string keyText = serverKey.substr(serverKey.find(' ') + 1);
    const std::string otherKey = vornReadFile(keys / "k.pub");

    {
        SCOPED_TRACE("a key the server refuses");
        const SFTPTestCountingPort port;
        const fs::path knownHosts =
            keys.write("known-refused", "[127.0.0.1]:" + std::to_string(port.port()) + " " + keyText);
        oneAction(through(port, knownHosts, keys / "k"));
        EXPECT_EQ(port.carried(), 1);
        oneAction(through(port, knownHosts, keys / "k"));
        EXPECT_EQ(port.carried(), 2);
    }
    {
        SCOPED_TRACE("a host key that changed");
        const SFTPTestCountingPort port;
        const fs::path knownHosts = keys.write(
            "known-changed", "[127.0.0.1]:" + std::to_string(port.port()) + " " + otherKey.substr(0, otherKey.rfind(' ')) + "\n");
        oneAction(through(port, knownHosts, VornTestServices::value("SSHD_KEY")));
        EXPECT_EQ(port.carried(), 1);
    }
    {
        SCOPED_TRACE("a server that answers nothing");
        const SFTPTestCountingPort port;
        port.stop();
        const fs::path knownHosts =
            keys.write("known-stopped", "[127.0.0.1]:" + std::to_string(port.port()) + " " + keyText);
        oneAction(through(port, knownHosts, VornTestServices::value("SSHD_KEY")));
        EXPECT_EQ(port.waiting(), SFTPActionLogins::standingNetworkFailures);
        oneAction(through(port, knownHosts, VornTestServices::value("SSHD_KEY")));
        EXPECT_EQ(port.waiting(), 2 * SFTPActionLogins::standingNetworkFailures);
    }
}

TEST_F(SFTPLiveTest, CancelledTransfersLeaveNoFragmentNoTemporaryFileAndNoChild) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    // Large but sparse: cheap to make, slow enough to be caught mid-transfer.
    {
        std::ofstream big(remote / "big.bin");
    }
    fs::resize_file(remote / "big.bin", std::uintmax_t(8) << 30);
    const fs::path destination = local.write("dest/big.bin", "the old copy");

    std::stop_source download;
    std::jthread canceller([&] {
        waitUntil([&] { return folderHoldsPrefix(local / "dest", ".vornsled-download-"); });
        download.request_stop();
    });
    EXPECT_THROW(provider.downloadFile(remote / "big.bin", destination, {}, download.get_token()), VornTaskCancelled);
    canceller.join();
    EXPECT_EQ(vornReadFile(destination), "the old copy");
    EXPECT_FALSE(folderHoldsPrefix(local / "dest", ".vornsled-download-"));

    // An upload over an existing remote file, cancelled once its fragment exists.
    const fs::path source = local / "up.bin";
    {
        std::ofstream(source) << "";
    }
    fs::resize_file(source, std::uintmax_t(8) << 30);
    std::ofstream(remote / "target.bin") << "the old remote copy";
    std::stop_source upload;
    std::jthread uploadCanceller([&] {
        waitUntil([&] { return folderHoldsPrefix(remote.path(), ".vornsled-upload-"); });
        upload.request_stop();
    });
    EXPECT_THROW(provider.uploadFile(source, remote / "target.bin", std::nullopt, {}, upload.get_token()),
                 VornTaskCancelled);
    uploadCanceller.join();
    EXPECT_EQ(vornReadFile(remote / "target.bin"), "the old remote copy");
    EXPECT_FALSE(folderHoldsPrefix(remote.path(), ".vornsled-upload-"));

    // Once the idle sessions are closed no client is left: the cancelled operations' own ended with
    // them. The connection they shared stays for the next one.
    const fs::path socket = provider.sharedConnectionPath().value();
    SFTPStorageProvider::closeIdleSessions();
    EXPECT_EQ(operationClients(socket), std::vector<std::string>());
    EXPECT_EQ(sharedConnectionProcesses(socket).size(), 1u);

    // The server ends the session mid-transfer: the test daemon's session processes are killed.
    std::atomic<bool> finished = false;
    std::jthread server([&] {
        waitUntil([&] { return folderHoldsPrefix(local / "dest", ".vornsled-download-") || finished; });
        endServerSessionServing([&](const fs::path& file) { return file == fs::path(remote / "big.bin"); }, finished);
    });
    const SledError closed = expectSledError([&] { provider.downloadFile(remote / "big.bin", destination, {}, {}); });
    finished = true;
    server.join();
    EXPECT_EQ(closed.kind(), SledError::Kind::remoteCommandFailed);
    EXPECT_FALSE(closed.message().empty());
    EXPECT_EQ(vornReadFile(destination), "the old copy");
    EXPECT_FALSE(folderHoldsPrefix(local / "dest", ".vornsled-download-"));

    EXPECT_EQ(leftoverTemporaryFiles(), std::vector<std::string>());
    SFTPStorageProvider::closeIdleSessions();
    EXPECT_EQ(childProcessCount(), 0);
    EXPECT_EQ(operationClients(socket), std::vector<std::string>());

    // A token already stopped starts nothing.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(provider.listDirectory(remote.path(), stopped.get_token()), VornTaskCancelled);
}

TEST_F(SFTPLiveTest, ParallelOperationsKeepTheirOwnFiles) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    std::vector<std::jthread> workers;
    std::atomic<int> good = 0;
    for (int i = 0; i < 6; ++i) {
        workers.emplace_back([&, i] {
            const std::string name = "file " + std::to_string(i);
            const fs::path source = local.write(name, std::string(10000 + i, char('a' + i)));
            provider.uploadFile(source, remote / name, VornChecksum::sha256(source), {}, {});
            const SledDownloadResult back = provider.downloadFile(remote / name, local / ("back " + name), {}, {});
            good += back.remoteSHA256 == VornChecksum::sha256(source) ? 1 : 0;
        });
    }
    workers.clear();
    EXPECT_EQ(good, 6);
    EXPECT_EQ(provider.listDirectory(remote.path(), {}).size(), 6u);
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

// Digests asked for at the same time share remote runs, and each caller still gets its own file's
// digest: none for a file that is not there, a name the runs cannot carry asked for alone, and a
// caller cancelled while it waits, or while its run is under way, leaves the others theirs. A pipe
// that nobody writes to holds a run for as long as the test needs the others to queue behind it.
TEST_F(SFTPLiveTest, DigestsAskedForTogetherEachGetTheirOwn) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const auto holdingPipe = [&](const std::string& name) {
        const std::string path = remote / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
        EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
        return path;
    };
    const auto hashing = [](const std::string& path) {
        return !processesNaming("sha256sum '" + path + "'").empty() || !processesNaming("sha256sum " + path).empty();
    };
    const auto release = [](const std::string& pipe, std::string_view bytes) {
        // Non-blocking: a run that was ended has no reader left to wait for.
        const VornUniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (writer) {
            EXPECT_EQ(::write(writer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
    };

    std::map<std::string, std::string> contents;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "file " + std::to_string(i) + (i % 2 ? ".bin" : " it's.txt");
        contents[remote / name] = std::string(1000 + 997 * i, char('a' + i));
        std::ofstream(remote / name) << contents[remote / name];
    }
    const std::string awkward = remote / "back\\slash";
    std::ofstream(awkward) << "alone";

    // The first run waits on the pipe; the others queue behind it.
    const std::string firstPipe = holdingPipe("first");
    std::optional<std::string> firstDigest;
    std::jthread first([&] { firstDigest = provider.computeRemoteSHA256Shared(firstPipe, {}); });
    waitUntil([&] { return hashing(firstPipe); });
    std::map<std::string, std::optional<std::string>> digests;
    std::mutex digestsLock;
    std::vector<std::jthread> askers;
    for (const auto& [path, bytes] : contents) {
        askers.emplace_back([&, path = path] {
            const std::optional<std::string> digest = provider.computeRemoteSHA256Shared(path, {});
            const std::lock_guard guard(digestsLock);
            digests[path] = digest;
        });
    }
    std::optional<std::string> missing = "unset";
    askers.emplace_back([&] { missing = provider.computeRemoteSHA256Shared(remote / "missing", {}); });
    std::stop_source giveUp;
    std::atomic<bool> gaveUp = false;
    askers.emplace_back([&] {
        try {
            provider.computeRemoteSHA256Shared(remote / "file 0 it's.txt", giveUp.get_token());
        } catch (const VornTaskCancelled&) {
            gaveUp = true;
        }
    });
    // Not held up by the queue: its name goes alone.
    EXPECT_EQ(provider.computeRemoteSHA256Shared(awkward, {}), VornSHA256::hexDigest("alone"));
    giveUp.request_stop();
    waitUntil([&] { return gaveUp.load(); });
    release(firstPipe, "first bytes");
    first.join();
    askers.clear();
    EXPECT_EQ(firstDigest, VornSHA256::hexDigest("first bytes"));
    EXPECT_EQ(missing, std::nullopt);
    for (const auto& [path, bytes] : contents) {
        EXPECT_EQ(digests[path], VornSHA256::hexDigest(bytes)) << path;
    }

    // The caller whose run is held is cancelled: the ones queued behind it get theirs all the same.
    const std::string secondPipe = holdingPipe("second");
    std::stop_source cancelHeld;
    std::atomic<bool> heldGaveUp = false;
    std::jthread held([&] {
        try {
            provider.computeRemoteSHA256Shared(secondPipe, cancelHeld.get_token());
        } catch (const VornTaskCancelled&) {
            heldGaveUp = true;
        }
    });
    waitUntil([&] { return hashing(secondPipe); });
    digests.clear();
    for (const auto& [path, bytes] : contents) {
        askers.emplace_back([&, path = path] {
            const std::optional<std::string> digest = provider.computeRemoteSHA256Shared(path, {});
            const std::lock_guard guard(digestsLock);
            digests[path] = digest;
        });
    }
    cancelHeld.request_stop();
    held.join();
    askers.clear();
    EXPECT_TRUE(heldGaveUp);
    for (const auto& [path, bytes] : contents) {
        EXPECT_EQ(digests[path], VornSHA256::hexDigest(bytes)) << path;
    }
    release(secondPipe, "");
}

// A small download is hashed on the server once it is here. The server's file replaced between the
// copy and its hashing gives a digest the copy does not have: the download fails, never verified,
// and the file that was at the destination stays.
TEST_F(SFTPLiveTest, ASmallFileReplacedOnTheServerBeforeItIsHashedIsNeverReportedVerified) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const VornTestTempDir local;
    const std::string copied = "the bytes that were copied";
    std::ofstream(remote / "small.txt") << copied;
    const fs::path destination = local.write("small.txt", "the file that was here");
    // A hashing run held on a pipe keeps the download's digest waiting behind it.
    const std::string pipe = remote / "held";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(pipe.c_str(), 0666), 0);
    std::jthread holder([&] { provider.computeRemoteSHA256Shared(pipe, {}); });
    waitUntil([&] { return !processesNaming("sha256sum " + pipe).empty(); });

    SledTransferJobSpec job{VornUUID::random(), "small.txt", remote / "small.txt", destination.string(),
                            static_cast<std::int64_t>(copied.size()), SledTransferDirection::download};
    job.destinationRoot = local.path().string();
    std::vector<SledTransferJobResult> results;
    std::jthread run([&] {
        results = ParallelSledTransferEngine().executeBatch({job}, provider, LocalFileProvider(), 1, true, {});
    });
    // The copy is whole once a hidden file beside the destination holds every byte of it.
    waitUntil([&] {
        for (const auto& entry : fs::directory_iterator(local.path())) {
            std::error_code error;
            if (entry.path().filename().string().starts_with(".vornsled-") &&
                fs::file_size(entry.path(), error) == copied.size()) {
                return true;
            }
        }
        return false;
    });
    vornWriteFileAtomically(remote / "small.txt", "replaced after the copy", 0644);
    {
        const VornUniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(writer);
    }
    holder.join();
    run.join();

    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    EXPECT_FALSE(results[0].isVerified);
    EXPECT_NE(results[0].errorMessage.value_or("").find("SHA-256"), std::string::npos)
        << results[0].errorMessage.value_or("");
    EXPECT_EQ(vornReadFile(destination), "the file that was here");
    EXPECT_FALSE(folderHoldsPrefix(local.path(), ".vornsled-"));
}

TEST_F(SFTPLiveTest, SessionsServeOperationAfterOperationAndCloseWhenIdle) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    const fs::path socket = provider.sharedConnectionPath().value();
    SFTPStorageProvider::closeIdleSessions();

    const auto roundTrip = [&](const std::string& name) {
        const fs::path source = local.write(name, "contents of " + name);
        provider.uploadFile(source, remote / name, VornChecksum::sha256(source), {}, {});
        return provider.downloadFile(remote / name, local / ("back " + name), {}, {}).remoteSHA256 ==
               VornChecksum::sha256(source);
    };
    // One worker: one sftp and one shell, the same two processes for every file.
    ASSERT_TRUE(roundTrip("first"));
    const std::map<pid_t, std::string> sessions = clientProcesses(socket);
    ASSERT_EQ(sessions.size(), 3u) << ::testing::PrintToString(sessions);  // sftp and its ssh; ssh for the shell
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(roundTrip("file " + std::to_string(i)));
    }
    EXPECT_EQ(clientProcesses(socket), sessions);

    // A failing line ends its session with the server's words; the next operation gets a new one.
    const SledError missing = expectSledError([&] { provider.deleteItem(remote / "no such file", false, {}); });
    EXPECT_EQ(missing.kind(), SledError::Kind::remoteCommandFailed);
    EXPECT_NE(missing.message().find("no such file"), std::string::npos) << missing.message();
    EXPECT_EQ(provider.listDirectory(remote.path(), {}).size(), 11u);

    // A session that dies while idle is replaced without the operation noticing.
    for (const auto& [pid, commandLine] : clientProcesses(socket)) {
        if (commandLine.find(" -b - ") != std::string::npos) {
            ::kill(pid, SIGKILL);
            waitUntil([pid = pid] { return !vornProcessIsRunning(pid); });
        }
    }
    EXPECT_EQ(provider.listDirectory(remote.path(), {}).size(), 11u);

    // A one-off command still runs on the same connection, its own process gone when it ends.
    const VornProcessResult once = provider.runSSHExecutable(
        VornBinaryLocator::locate("ssh").value(), {provider.targetHostString(), "printf 'ran once'"}, false, {});
    EXPECT_EQ(once.exitCode, 0);
    EXPECT_EQ(once.stdout, "ran once");
    EXPECT_EQ(sharedConnectionProcesses(socket, true).size(), 1u);

    // Unused for a few seconds, the sessions close by themselves; the connection stays.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!clientProcesses(socket).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(operationClients(socket), std::vector<std::string>());
    EXPECT_EQ(sharedConnectionProcesses(socket).size(), 1u);
    EXPECT_EQ(childProcessCount(), 0);
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

TEST_F(SFTPLiveTest, LargeTransfersReportProgressAsTheyGo) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    constexpr std::int64_t size = std::int64_t(256) << 20;
    const fs::path source = local / "large.bin";
    std::ofstream(source).close();
    fs::resize_file(source, static_cast<std::uintmax_t>(size));

    struct Report {
        std::int64_t done, total;
    };
    // Reports along the way, each at least as far as the one before and one of them short of the
    // end, then the whole.
    const auto checkAlongTheWay = [size](const std::vector<Report>& reports, std::int64_t totalAlongTheWay) {
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.back().done, size);
        EXPECT_EQ(reports.back().total, size);
        EXPECT_LT(reports.front().done, size);
        for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
            EXPECT_LE(reports[i].done, size);
            EXPECT_EQ(reports[i].total, totalAlongTheWay);
            EXPECT_LE(i == 0 ? 0 : reports[i - 1].done, reports[i].done);
        }
    };

    std::vector<Report> up;
    provider.uploadFile(source, remote / "large.bin", std::nullopt,
                        [&up](std::int64_t done, std::int64_t total) { up.push_back({done, total}); }, {});
    checkAlongTheWay(up, size);

    std::vector<Report> down;
    provider.downloadFile(remote / "large.bin", local / "back.bin",
                          [&down](std::int64_t done, std::int64_t total) { down.push_back({done, total}); }, {});
    checkAlongTheWay(down, 0);  // the size of the server's file is not asked for
    EXPECT_EQ(fs::file_size(local / "back.bin"), static_cast<std::uintmax_t>(size));
}

TEST_F(SFTPLiveTest, AnSFTPOnlyLoginTransfersWithoutServerDigests) {
    // The server gives this key file transfer and nothing else: no shell for sha256sum.
    const TestClientKey key("command=\"internal-sftp\"");
    const SFTPStorageProvider provider = key.provider();
    const RemoteFolder remote(sftpTestProvider());
    VornTestTempDir local;
    const fs::path source = local.write("data.bin", std::string(70000, 'q'));

    const auto started = std::chrono::steady_clock::now();
    provider.uploadFile(source, remote / "data.bin", VornChecksum::sha256(source), {}, {});
    const SledDownloadResult back = provider.downloadFile(remote / "data.bin", local / "back.bin", {}, {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(back.remoteSHA256, std::nullopt);
    EXPECT_EQ(vornReadFile(local / "back.bin"), vornReadFile(source));
    EXPECT_EQ(provider.computeRemoteSHA256(remote / "data.bin", {}), std::nullopt);
}

TEST_F(SFTPLiveTest, WorkersShareLoginsThatOutliveCancellationAndCloseOnRequest) {
    // A client key of this test's own: the server's log then tells its logins from other tests'.
    const TestClientKey key;
    const auto logins = [&key] { return key.logins(); };
    const SFTPStorageProvider provider = key.provider();
    const fs::path socket = provider.sharedConnectionPath().value();
    const RemoteFolder remote(sftpTestProvider());
    VornTestTempDir local;

    // Six workers start at once: every digest right, and logins only for the connections they need.
    std::latch start(6);
    std::atomic<int> good = 0;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < 6; ++i) {
            workers.emplace_back([&, i] {
                const std::string name = "w" + std::to_string(i);
                const fs::path source = local.write(name, std::string(5000 + i, char('k' + i)));
                start.arrive_and_wait();
                provider.uploadFile(source, remote / name, VornChecksum::sha256(source), {}, {});
                good += provider.downloadFile(remote / name, local / ("back-" + name), {}, {}).remoteSHA256 ==
                        VornChecksum::sha256(source);
            });
        }
    }
    EXPECT_EQ(good, 6);
    // One login for each connection: as many as their sessions needed, never one per operation.
    const std::vector<pid_t> connections = sharedConnectionProcesses(socket, true);
    EXPECT_EQ(logins(), static_cast<int>(connections.size()));
    EXPECT_LE(connections.size(), std::size_t(SFTPStorageProvider::maximumSharedConnections));
    const std::vector<pid_t> holder = sharedConnectionProcesses(socket);
    ASSERT_EQ(holder.size(), 1u);
    EXPECT_EQ(fs::status(socket.parent_path()).permissions(), fs::perms::owner_all);

    // A transfer cancelled midway ends only itself: the others on the connection go on.
    {
        std::ofstream big(remote / "big.bin");
    }
    fs::resize_file(remote / "big.bin", std::uintmax_t(8) << 30);
    fs::create_directories(local / "dest");
    std::stop_source download;
    std::atomic<int> alongside = 0;
    {
        std::jthread canceller([&] {
            waitUntil([&] { return folderHoldsPrefix(local / "dest", ".vornsled-download-"); });
            std::jthread other([&] {
                for (int i = 0; i < 3; ++i) {
                    alongside += provider.listDirectory(remote.path(), {}).size() == 7 ? 1 : 0;
                }
            });
            other.join();
            download.request_stop();
        });
        EXPECT_THROW(provider.downloadFile(remote / "big.bin", local / "dest" / "big.bin", {}, download.get_token()),
                     VornTaskCancelled);
    }
    EXPECT_EQ(alongside, 3);
    EXPECT_EQ(sharedConnectionProcesses(socket), holder);
    SFTPStorageProvider::closeIdleSessions();
    EXPECT_EQ(operationClients(socket), std::vector<std::string>());
    EXPECT_EQ(sharedConnectionProcesses(socket, true), connections);
    const int loginsBefore = logins();

    // The connections die without a word, leaving their sockets behind: the next operation opens a new one.
    for (const pid_t connection : connections) {
        ASSERT_EQ(::kill(connection, SIGKILL), 0);
        waitUntil([&] { return !vornProcessIsRunning(connection); });
    }
    EXPECT_TRUE(fs::exists(socket));
    EXPECT_EQ(provider.listDirectory(remote.path(), {}).size(), 7u);
    EXPECT_EQ(logins(), loginsBefore + 1);
    const std::vector<pid_t> second = sharedConnectionProcesses(socket);
    ASSERT_EQ(second.size(), 1u);

    // Closing ends it at once, socket and all; an operation after that logs in again.
    SFTPStorageProvider::closeSharedConnections();
    waitUntil([&] { return !vornProcessIsRunning(second[0]); });
    EXPECT_FALSE(fs::exists(socket));
    provider.testConnection({});
    EXPECT_EQ(logins(), loginsBefore + 2);
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

// A connection that dies while its sessions wait for the next request, used a moment ago, takes
// them out of use: the next operation logs in again instead of failing on one of them.
TEST_P(SFTPDaemonAccountTest, SessionsWaitingOnAConnectionThatDiedArePassedOver) {
    const TestClientKey key("", GetParam());
    const SFTPStorageProvider provider = key.provider();
    const fs::path socket = provider.sharedConnectionPath().value();
    const RemoteFolder remote(accountProvider(), GetParam());
    const auto sftpSessions = [&] {
        std::size_t count = 0;
        for (const auto& [pid, commandLine] : clientProcesses(socket)) {
            count += commandLine.find(" -b - ") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    {
        std::latch start(4);
        std::vector<std::jthread> listings;
        for (int i = 0; i < 4; ++i) {
            listings.emplace_back([&] {
                start.arrive_and_wait();
                EXPECT_TRUE(provider.listDirectory(remote.path(), {}).empty());
            });
        }
    }
    ASSERT_GE(sftpSessions(), 1u);
    const int loginsBefore = key.logins();

    for (const pid_t connection : sharedConnectionProcesses(socket, true)) {
        ASSERT_EQ(::kill(connection, SIGKILL), 0);
    }
    // Every ssh client ends with its connection; sftp, quiet in batch mode, waits on for a request.
    waitUntil([&] { return clientProcesses(socket).size() == sftpSessions(); });
    ASSERT_GE(sftpSessions(), 1u);
    EXPECT_TRUE(provider.listDirectory(remote.path(), {}).empty());
    EXPECT_EQ(key.logins(), loginsBefore + 1);
}

// The server's processes holding the loopback TCP connection whose client end is `clientPort`.
std::vector<pid_t> serverProcessesOfConnection(int clientPort) {
    const int serverPort = std::stoi(VornTestServices::value("SSHD_PORT"));
    std::string inode;
    std::istringstream table(vornReadFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
        const auto port = [](const std::string& address) { return std::stoi(address.substr(address.find(':') + 1), nullptr, 16); };
        if (port(local) == serverPort && port(remote) == clientPort) {
            inode = node;
        }
    }
    std::vector<pid_t> holders;
    if (inode.empty()) {
        return holders;
    }
    const std::string wanted = "socket:[" + inode + "]";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        for (fs::directory_iterator fd(entry.path() / "fd", error), end; !error && fd != end; fd.increment(error)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError).string() == wanted) {
                holders.push_back(static_cast<pid_t>(std::stol(id)));
                break;
            }
        }
    }
    return holders;
}

TEST_F(SFTPLiveTest, HostileNamesPointNowhereElseAndForgeNothing) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    provider.createDirectory(remote / "a", {});
    provider.createDirectory(remote / "a/b", {});
    const std::string folder = remote / "a/b";
    // What a decoded "\057" would reach.
    std::ofstream(remote / "evil") << "keep";
    std::ofstream(remote / "a/evil") << "keep";
    // Names that print other names or whole listing lines, each with contents of its own length.
    const std::string forgedLine = "-rw-r--r--    ? 0        0             999 Jan  1  2001 ";
    const std::vector<std::string> names = {
        "z\\057..\\057..\\057evil", "z\\057..\\057evil", "lit\\001", "ctl\001", "bad\377", "real.txt",
        "ghost\n" + forgedLine + "phantom.txt", "shadow\n" + forgedLine + "real.txt", " lead", "tab\there",
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::ofstream(folder + "/" + names[i]) << std::string(i + 1, 'x');
    }

    const std::vector<SledFileEntry> listed = provider.listDirectory(folder, {});
    std::map<std::string, std::int64_t> sizes;
    for (const SledFileEntry& entry : listed) {
        sizes[entry.name] = entry.sizeBytes;
        EXPECT_EQ(entry.path, folder + "/" + entry.name);
    }
    std::map<std::string, std::int64_t> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        expected[names[i]] = static_cast<std::int64_t>(i + 1);
    }
    EXPECT_EQ(sizes, expected);

    // Without a shell only the printed lines tell: names with line breaks make the folder unreadable;
    // the "\057" names are still read as they are.
    const TestClientKey sftpOnly("command=\"internal-sftp\"");
    const SledError refused = expectSledError([&] { sftpOnly.provider().listDirectory(folder, {}); });
    EXPECT_EQ(refused.kind(), SledError::Kind::remoteCommandFailed);
    EXPECT_NE(refused.message().find("cannot be read unambiguously"), std::string::npos) << refused.message();
    provider.createDirectory(remote / "plain", {});
    for (const std::string& name : {names[0], names[3], names[4]}) {
        std::ofstream(remote / "plain/" + name) << name;
    }
    std::set<std::string> printedOnly;
    for (const SledFileEntry& entry : sftpOnly.provider().listDirectory(remote / "plain", {})) {
        printedOnly.insert(entry.name);
    }
    EXPECT_EQ(printedOnly, (std::set<std::string>{names[0], names[3], names[4]}));

    // Each entry removes itself and nothing else; a name with a line break cannot go into a batch.
    for (const SledFileEntry& entry : listed) {
        if (entry.name.find('\n') == std::string::npos) {
            provider.deleteItem(entry.path, entry.isDirectory, {});
        } else {
            EXPECT_NE(expectSledError([&] { provider.deleteItem(entry.path, false, {}); }).message().find("line break"),
                      std::string::npos);
        }
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{names[6], names[7]}));
    EXPECT_EQ(vornReadFile(remote / "evil"), "keep");
    EXPECT_EQ(vornReadFile(remote / "a/evil"), "keep");
}

TEST_F(SFTPLiveTest, RelativePathsStartingWithADashAndLongPaths) {
    const SFTPStorageProvider provider = sftpTestProvider();
    VornTestTempDir local;
    // Relative paths start in the login's home.
    const std::string folder = "-t-" + VornUUID::random().uuidString();
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{fs::path(VornTestServices::value("SSHD_HOME")) / folder};
    provider.createDirectory(folder, {});
    const fs::path source = local.write("up", "dash contents");
    provider.uploadFile(source, folder + "/-f", VornChecksum::sha256(source), {}, {});
    const std::vector<SledFileEntry> listed = provider.listDirectory(folder, {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, folder + "/-f");
    EXPECT_EQ(provider.downloadFile(folder + "/-f", local / "back", {}, {}).remoteSHA256, VornChecksum::sha256(source));
    EXPECT_EQ(provider.computeRemoteSHA256(folder + "/-f", {}), VornChecksum::sha256(source));
    provider.renameItem(folder + "/-f", folder + "/-g", false, {});
    provider.deleteItem(folder + "/-g", false, {});
    provider.deleteItem(folder, true, {});
    EXPECT_FALSE(fs::exists(cleanup.path));

    // A folder whose path is far longer than sftp's listing lines lists its names whole; a batch
    // line one byte past what sftp reads whole is refused before it runs.
    const RemoteFolder remote(provider);
    std::string deep = remote.path();
    while (deep.size() < 2038 - 201) {
        deep += "/" + std::string(200, 'd');
        provider.createDirectory(deep, {});
    }
    const std::vector<std::string> names = {"name one", " spaced", std::string(200, 'n')};
    for (const std::string& name : names) {
        std::ofstream(deep + "/" + name) << name;
    }
    std::vector<std::string> longListed;
    for (const SledFileEntry& entry : provider.listDirectory(deep, {})) {
        longListed.push_back(entry.name);
        EXPECT_EQ(entry.path, deep + "/" + entry.name);
        EXPECT_EQ(entry.sizeBytes, static_cast<std::int64_t>(entry.name.size()));
    }
    std::sort(longListed.begin(), longListed.end());
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    EXPECT_EQ(longListed, sortedNames);
    // "mkdir " and the quotes take 8 bytes of the line.
    const std::string fits = deep + "/" + std::string(2038 - deep.size() - 1, 'e');
    provider.createDirectory(fits, {});
    EXPECT_TRUE(fs::is_directory(fits));
    const SledError tooLong = expectSledError([&] { provider.createDirectory(fits + "f", {}); });
    EXPECT_NE(tooLong.message().find("too long"), std::string::npos) << tooLong.message();
    EXPECT_FALSE(fs::exists(fits + "f"));

    // An upload below a folder that could not be made (its mkdir line was too long) is refused for
    // its length, before anything is written, never for a folder on the way that is not there.
    const fs::path deepSource = local.write("deep", "deep contents");
    const SledError upload = expectSledError([&] {
        provider.uploadFileInside(deepSource, fits + "f/file.txt", remote.path(), VornChecksum::sha256(deepSource), {},
                                  {});
    });
    EXPECT_NE(upload.message().find("too long"), std::string::npos) << upload.message();
    EXPECT_NE(upload.message().find("2046"), std::string::npos) << upload.message();
    EXPECT_EQ(upload.message().find("symbolic link"), std::string::npos) << upload.message();
    EXPECT_FALSE(folderHoldsPrefix(fits, ".vornsled-upload-"));
}

// Folders whose names sftp echoes escaped (not UTF-8, characters it cannot show, a backslash before
// digits) or that only white space tells apart are listed as themselves, each entry's path lists
// that folder and no sibling, and a walk goes through all of them: what went up comes back.
TEST_F(SFTPLiveTest, FoldersAreListedAndWalkedAsThemselvesWhateverTheirNames) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    const std::vector<std::string> folders = {
        "caf\351", "c1 \302\205", "unassigned \315\270", "back\\351slash", "Backup", "Backup ", " Backup", "tab\t",
    };
    for (std::size_t i = 0; i < folders.size(); ++i) {
        provider.createDirectory(remote / folders[i], {});
        provider.createDirectory(remote / folders[i] + "/inner", {});
        const fs::path source = local.write("up-" + std::to_string(i), "in " + folders[i]);
        provider.uploadFile(source, remote / folders[i] + "/inner/f.txt", VornChecksum::sha256(source), {}, {});
    }

    const std::vector<SledFileEntry> listed = provider.listDirectory(remote.path(), {});
    std::set<std::string> listedNames;
    for (const SledFileEntry& entry : listed) {
        listedNames.insert(entry.name);
        EXPECT_EQ(entry.path, remote / entry.name);
        const std::vector<SledFileEntry> inside = provider.listDirectory(entry.path, {});
        ASSERT_EQ(inside.size(), 1u) << entry.name;
        EXPECT_EQ(inside[0].path, remote / entry.name + "/inner");
        const std::vector<SledFileEntry> file = provider.listDirectory(inside[0].path, {});
        ASSERT_EQ(file.size(), 1u) << entry.name;
        EXPECT_EQ(file[0].sizeBytes, static_cast<std::int64_t>(("in " + entry.name).size())) << entry.name;
    }
    EXPECT_EQ(listedNames, std::set<std::string>(folders.begin(), folders.end()));

    const std::vector<RelativeFileNode> files = RecursiveDirectoryWalker::collectFiles(remote.path(), provider, {}, 12, {});
    std::set<std::string> walked;
    for (const RelativeFileNode& node : files) {
        const std::string folder = node.relativePath.substr(0, node.relativePath.find('/'));
        walked.insert(folder);
        EXPECT_EQ(node.relativePath, folder + "/inner/f.txt");
        provider.downloadFile(node.entry.path, local / "back", {}, {});
        EXPECT_EQ(vornReadFile(local / "back"), "in " + folder);
    }
    EXPECT_EQ(walked, listedNames);
}

TEST_F(SFTPLiveTest, AKeyLoginOffersThatKeyOnly) {
    // The agent holds the key the server accepts; the profile names another one, or none that exists.
    VornTestTempDir agentDir;
    const std::string socket = (agentDir / "agent.sock").string();
    const VornShellResult agent = vornShell("ssh-agent -s -a " + vornShellQuote(socket));
    ASSERT_EQ(agent.exitCode, 0) << agent.output;
    const pid_t agentPid = std::stoi(agent.output.substr(agent.output.find("SSH_AGENT_PID=") + 14));
    VornScopedEnv agentSocket("SSH_AUTH_SOCK", socket);
    ASSERT_EQ(vornShell("ssh-add " + vornShellQuote(VornTestServices::value("SSHD_KEY"))).exitCode, 0);

    VornTestTempDir keys;
    ASSERT_EQ(vornShell("ssh-keygen -q -t ed25519 -N '' -f " + vornShellQuote((keys / "other").string())).exitCode, 0);
    const fs::path knownHosts = VornTestServices::value("SSHD_KNOWN_HOSTS");
    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::sshKey);
    profile.privateKeyPath = (keys / "other").string();
    const SledError otherKey =
        expectSledError([&] { SFTPStorageProvider(profile, std::nullopt, knownHosts).testConnection({}); });
    EXPECT_EQ(otherKey.kind(), SledError::Kind::remoteCommandFailed);
    EXPECT_NE(otherKey.message().find("Permission denied"), std::string::npos) << otherKey.message();

    profile.privateKeyPath = (keys / "missing").string();
    const SledError missing =
        expectSledError([&] { SFTPStorageProvider(profile, std::nullopt, knownHosts).testConnection({}); });
    EXPECT_EQ(missing.kind(), SledError::Kind::invalidProfile);
    EXPECT_EQ(missing.message(), "The SFTP key file \"" + (keys / "missing").string() + "\" does not exist.");

    // The agent's own login still uses it.
    SFTPStorageProvider(sftpTestProfile(SFTPAuthMethod::sshAgent), std::nullopt, knownHosts).testConnection({});
    ::kill(agentPid, SIGTERM);
}

TEST_F(SFTPLiveTest, AStalledServerIsGivenUpAndItsConnectionReplaced) {
    const TestClientKey key;
    SFTPStorageProvider provider = key.provider();
    provider.answerSeconds = 3;
    const RemoteFolder remote(sftpTestProvider());
    std::ofstream(remote / "f") << "f";
    ASSERT_EQ(provider.listDirectory(remote.path(), {}).size(), 1u);
    // A server that is busy hashing a large file says so while it works: it is not given up.
    {
        std::ofstream(remote / "large.bin").close();
        fs::resize_file(remote / "large.bin", std::uintmax_t(1) << 30);
        const std::optional<std::string> digest = provider.computeRemoteSHA256(remote / "large.bin", {});
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(digest->size(), 64u);
        fs::remove(remote / "large.bin");
    }
    // One fresh connection to stop: on a loaded machine the long hash may have been served by a
    // connection of its own, and the one stopped below must be the one the listing will use.
    SFTPStorageProvider::closeSharedConnections();
    ASSERT_EQ(provider.listDirectory(remote.path(), {}).size(), 1u);
    const int loginsBefore = key.logins();
    const std::vector<pid_t> master = sharedConnectionProcesses(provider.sharedConnectionPath().value());
    ASSERT_EQ(master.size(), 1u);

    // The server side of this connection stops for real: it still holds the connection, and
    // answers nothing on it.
    const std::vector<pid_t> server = serverProcessesOfConnection(key.lastLoginPort());
    ASSERT_FALSE(server.empty());
    for (const pid_t process : server) {
        ASSERT_EQ(::kill(process, SIGSTOP), 0);
    }
    struct Resume {
        std::vector<pid_t> processes;
        ~Resume() {
            for (const pid_t process : processes) {
                ::kill(process, SIGKILL);
                ::kill(process, SIGCONT);
            }
        }
    } resume{server};

    // The operation on the stalled connection fails instead of waiting for ever, and takes the
    // connection with it; the next one logs in anew and works. The listing reads through sftp and
    // the shell at once: whichever goes unanswered first fails it, and a shell that did not answer
    // never passes for a login without one (which would list again, through sftp alone).
    const SledError stalled = expectSledError([&] { provider.listDirectory(remote.path(), {}); });
    EXPECT_EQ(stalled.kind(), SledError::Kind::remoteCommandFailed);
    waitUntil([&] { return !vornProcessIsRunning(master[0]); });
    EXPECT_EQ(provider.listDirectory(remote.path(), {}).size(), 1u);
    EXPECT_EQ(key.logins(), loginsBefore + 1);
    EXPECT_NE(key.lastLoginPort(), 0);
}

TEST_F(SFTPLiveTest, FilesCrossWithRcloneBothWays) {
    VORN_REQUIRE_TOOL("rclone");
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    VornTestTempDir local;
    const fs::path config = local.write("rclone.conf", "[loop]\ntype = sftp\nhost = " + VornTestServices::value("SSHD_HOST") +
                                                           "\nport = " + VornTestServices::value("SSHD_PORT") +
                                                           "\nuser = " + VornTestServices::value("SSHD_USER") +
                                                           "\nkey_file = " + VornTestServices::value("SSHD_KEY") +
                                                           "\nknown_hosts_file = " +
                                                           VornTestServices::value("SSHD_KNOWN_HOSTS") +
                                                           "\nshell_type = unix\nmd5sum_command = md5sum\n"
                                                           "sha1sum_command = sha1sum\n");
    const std::string rclone = "RCLONE_CONFIG=" + vornShellQuote(config.string()) + " rclone --retries 1 ";

    std::string payload;
    for (int i = 0; i < 70000; ++i) {
        payload += static_cast<char>((i * 131) % 251);
    }
    const fs::path mine = local.write("mine.bin", payload);
    provider.uploadFile(mine, remote / "from provider é.bin", VornChecksum::sha256(mine), {}, {});
    const VornShellResult fetched =
        vornShell(rclone + "copyto " + vornShellQuote("loop:" + (remote / "from provider é.bin")) + " " +
                  vornShellQuote((local / "via rclone.bin").string()));
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_EQ(vornReadFile(local / "via rclone.bin"), payload);

    const fs::path theirs = local.write("theirs.bin", payload + "tail");
    const VornShellResult sent = vornShell(rclone + "copyto " + vornShellQuote(theirs.string()) + " " +
                                           vornShellQuote("loop:" + (remote / "from rclone [1].bin")));
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    const SledDownloadResult back = provider.downloadFile(remote / "from rclone [1].bin", local / "back.bin", {}, {});
    EXPECT_EQ(vornReadFile(local / "back.bin"), payload + "tail");
    EXPECT_EQ(back.remoteSHA256, VornChecksum::sha256(theirs));
}

// Re-runs itself in a private mount namespace where /usr/bin's sftp and ssh are hidden by bind
// mounts; the checks run in that copy.
TEST(SFTPStorageProviderTools, MissingSftpAndSsh) {
    if (std::getenv("VORN_SFTP_TOOLS_HIDDEN") != nullptr) {
        const SledError error = expectSledError([] { offlineProvider("").testConnection({}); });
        EXPECT_EQ(error.kind(), SledError::Kind::remoteCommandFailed);  // found missing before the host is read
        EXPECT_STREQ(error.what(), "Remote operation failed: OpenSSH sftp binary not found.");
        EXPECT_EQ(offlineProvider().computeRemoteSHA256("/x", {}), std::nullopt);
        EXPECT_TRUE(leftoverTemporaryFiles().empty());
        return;
    }
    VORN_REQUIRE_TOOL("unshare");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "hiding the tools needs a mount namespace (root)";
    }
    std::string hide;
    for (const char* tool : {"sftp", "ssh"}) {
        for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
            const std::string path = std::string(folder) + tool;
            if (fs::exists(path)) {
                hide += "mount --bind /dev/null " + path + " && ";
            }
        }
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const VornShellResult run =
        vornShell("unshare -m sh -c " +
                  vornShellQuote("mount --make-rprivate / && " + hide + "VORN_SFTP_TOOLS_HIDDEN=1 PATH=/nonexistent " +
                                 vornShellQuote(self) +
                                 " --gtest_filter=SFTPStorageProviderTools.MissingSftpAndSsh"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace

// Uploads through the engine: sftp reads the very file that was opened and hashed (a file that
// grows while it goes up fails, never verified), and a folder below the chosen one that became a
// link after the plan is not written through: the upload fails and the link's target is untouched.
TEST_F(SFTPLiveTest, UploadsSendTheHashedFileAndNeverWriteThroughALinkBelowTheChosenFolder) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const VornTestTempDir local;
    const ParallelSledTransferEngine engine;
    const auto jobFor = [&](const fs::path& source, const std::string& below) {
        SledTransferJobSpec job{VornUUID::random(), source.filename().string(), source.string(), remote / below,
                                static_cast<std::int64_t>(fs::file_size(source)), SledTransferDirection::upload};
        job.destinationRoot = remote.path();
        job.sourceRoot = (local / "L").string();
        return job;
    };
    // A small file is hashed before it goes up; a larger one while it goes up. Either way a file
    // that grows once its send has begun is never reported sent, let alone verified.
    const fs::path steady = local / "L" / "steady.bin";
    const fs::path grows = local / "L" / "grows.bin";
    for (const std::size_t size : {std::size_t{200'000}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        local.write("L/steady.bin", std::string(size, 's'));
        local.write("L/grows.bin", std::string(size, 'g'));
        const SledTransferJobSpec calm = jobFor(steady, "steady.bin");
        const SledTransferJobSpec growing = jobFor(grows, "grows.bin");
        std::atomic<bool> appended = false;
        const auto results = engine.executeBatch(
            {calm, growing}, LocalFileProvider(), provider, 2, true,
            [&](const VornUUID& id, SledTransferStatus status, std::int64_t done, std::int64_t,
                const std::optional<std::string>& digest, bool, const std::optional<std::string>&) {
                // Once the file is open: hashed (and shown with its digest), or on its way up.
                const bool sending = status == SledTransferStatus::transferring && (digest || done > 0);
                if (id == growing.recordID && sending && !appended.exchange(true)) {
                    std::ofstream(grows, std::ios::app) << std::string(50'000, 'x');
                }
            });
        ASSERT_TRUE(appended);
        for (const SledTransferJobResult& result : results) {
            if (result.recordID == calm.recordID) {
                EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
                EXPECT_TRUE(result.isVerified);
                EXPECT_EQ(result.sha256Hex, VornChecksum::sha256(steady));
            } else {
                EXPECT_FALSE(result.success);
                EXPECT_FALSE(result.isVerified);
            }
        }
        EXPECT_EQ(vornReadFile(remote / "steady.bin"), vornReadFile(steady));
    }

    // Planned into remote/sub; before the run sub becomes a link to a folder outside.
    const fs::path outside = fs::path(remote.path() + "-outside");
    fs::create_directories(outside);
    vornWriteFileAtomically(outside / "steady.bin", "not yours", 0644);
    fs::create_directory_symlink(outside, remote / "sub");
    const auto linked = engine.executeBatch({jobFor(steady, "sub/steady.bin")}, LocalFileProvider(), provider, 1,
                                            true, {});
    EXPECT_FALSE(linked[0].success);
    EXPECT_NE(linked[0].errorMessage.value_or("").find("symbolic link"), std::string::npos)
        << linked[0].errorMessage.value_or("");
    EXPECT_EQ(vornReadFile(outside / "steady.bin"), "not yours");
    std::vector<std::string> outsideNames;
    for (const auto& item : fs::directory_iterator(outside)) outsideNames.push_back(item.path().filename().string());
    EXPECT_EQ(outsideNames, (std::vector<std::string>{"steady.bin"}));
    fs::remove_all(outside);
}

// A listed file replaced by a folder of the same name (and the other way round) is not deleted:
// the server's remove refuses a folder and its rmdir a file, so the type listed is checked where
// the delete happens.
TEST_F(SFTPLiveTest, ADeleteRemovesOnlyAnItemOfTheListedKind) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    fs::create_directories(remote / "was-a-file");
    vornWriteFileAtomically(fs::path(remote / "was-a-file") / "inside.txt", "keep", 0644);
    vornWriteFileAtomically(remote / "was-a-folder", "keep too", 0644);
    EXPECT_THROW(provider.deleteItem(remote / "was-a-file", false, {}), SledError);
    EXPECT_THROW(provider.deleteItem(remote / "was-a-folder", true, {}), SledError);
    EXPECT_EQ(vornReadFile(fs::path(remote / "was-a-file") / "inside.txt"), "keep");
    EXPECT_EQ(vornReadFile(remote / "was-a-folder"), "keep too");
}

// `ls -l` dates carry their precision: a recent one the minute, an older one the day.
TEST(SFTPStorageProviderParsing, ListedDatesCarryTheirPrecision) {
    const std::vector<SledFileEntry> entries = SFTPStorageProvider::readBareListing(
        "-rw-r--r--    1 0 0  5 Mar  5 14:07 recent\n-rw-r--r--    1 0 0  5 Mar  5  2019 old\n", "/d",
        std::nullopt, localInstant(2026, 4, 1, 0, 0));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "old");
    EXPECT_EQ(entries[0].modifiedAtPrecision, SledTimePrecision::day);
    EXPECT_EQ(entries[1].name, "recent");
    EXPECT_EQ(entries[1].modifiedAtPrecision, SledTimePrecision::minute);
}

// find's "%T@" as the server's shell prints it: to the microsecond towards the past, precise when
// it carries a fraction.
TEST(SFTPStorageProviderParsing, ShellTimesKeepTheirFraction) {
    using std::chrono::microseconds;
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> micros;
        SledTimePrecision precision = SledTimePrecision::precise;
    };
    const Case cases[] = {
        {"1700000000.1000000000", 1'700'000'000'100'000},
        {"1700000000.9999999990", 1'700'000'000'999'999},
        {"1700000000.5", 1'700'000'000'500'000},
        {"1700000000", 1'700'000'000'000'000, SledTimePrecision::second},
        {"-5.2500000001", -5'250'001},
        {"-0.5", -500'000},
        {"", std::nullopt},
        {"12a.5", std::nullopt},
        {"1.5x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto time = SFTPStorageProvider::readShellTime(c.text);
        ASSERT_EQ(time.has_value(), c.micros.has_value()) << c.text;
        if (time) {
            EXPECT_EQ(time->at.time_since_epoch(), microseconds(*c.micros)) << c.text;
            EXPECT_EQ(time->precision, c.precision) << c.text;
        }
    }
}

// Where the server's shell has GNU find, a listing gives the file system's own times, fraction and
// all. A folder the login cannot
// read — one it may not enter, or one it may enter but not list — fails its listing and the walk
// over it, instead of passing for an empty folder.
TEST_F(SFTPLiveTest, ListingsGiveFineTimesAndUnreadableFoldersFail) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder folder(provider);
    const fs::path file = fs::path(folder / "a.txt");
    vornWriteFileAtomically(file, "abc", 0644);
    const struct timespec stamp {1'700'000'000, 700'000'000};
    const struct timespec times[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    std::vector<SledFileEntry> listed = provider.listDirectory(folder.path(), {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].modifiedAtPrecision, SledTimePrecision::precise);
    ASSERT_TRUE(listed[0].modifiedAt.has_value());
    EXPECT_EQ(listed[0].modifiedAt->time_since_epoch(), std::chrono::microseconds(1'700'000'000'700'000));

    // Made by this process's user (root), not the server's: closed to the login.
    for (const unsigned mode : {0700u, 0711u}) {
        const fs::path locked = fs::path(folder / ("locked-" + std::to_string(mode)));
        fs::create_directory(locked);
        vornWriteFileAtomically(locked / "inside.txt", "x", 0644);
        fs::permissions(locked, static_cast<fs::perms>(mode), fs::perm_options::replace);
        EXPECT_THROW(provider.listDirectory(locked.string(), {}), SledError) << std::oct << mode;
        EXPECT_THROW(RecursiveDirectoryWalker::collectFiles(folder.path(), provider, {}, 12, {}), SledError)
            << std::oct << mode;
        fs::remove_all(locked);
    }
}

namespace {

void setServerTime(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    const struct timespec stamp {seconds, nanoseconds};
    const struct timespec times[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

SledListedDestination listedOn(const SFTPStorageProvider& provider, const RemoteFolder& folder, std::string_view name) {
    for (const SledFileEntry& entry : provider.listDirectory(folder.path(), {})) {
        if (entry.name == name) {
            return SledListedDestination::of(entry);
        }
    }
    return SledListedDestination{};
}

}  // namespace

// A write over a server file holds it to what was listed, read again just before the rename into
// place or the removal, to the fraction of a second: another writer's change in between (made here
// at that very moment) keeps the other writer's file and fails with the preview's words, leaving
// no fragment behind. An unchanged file is replaced or removed.
TEST_F(SFTPLiveTest, AWriteReplacesOrRemovesOnlyTheFileThatWasListed) {
    const SFTPStorageProvider provider = sftpTestProvider();
    VornTestTempDir local;
    const fs::path mine = local.write("mine.txt", "my version");
    enum class Other { nothing, rewritesSameSize, creates, removes };
    struct Case {
        std::string name;
        bool listedThere;
        Other other;
        bool replaced;
    };
    const Case cases[] = {
        {"unchanged", true, Other::nothing, true},
        {"rewritten within the same second", true, Other::rewritesSameSize, false},
        {"removed", true, Other::removes, false},
        {"created where none was", false, Other::creates, false},
        {"still none", false, Other::nothing, true},
    };
    const auto actOnServer = [](Other other, const fs::path& file) {
        switch (other) {
        case Other::nothing:
            break;
        case Other::rewritesSameSize:
        case Other::creates:
            vornWriteFileAtomically(file, "OLD", 0644);
            setServerTime(file, 1'700'000'000, 900'000'000);
            break;
        case Other::removes:
            fs::remove(file);
            break;
        }
    };
    for (const bool removing : {false, true}) {
        for (const Case& c : cases) {
            if (removing && !c.listedThere) {
                continue;
            }
            SCOPED_TRACE(c.name + (removing ? ", removal" : ", upload"));
            const RemoteFolder folder(provider);
            const fs::path file = fs::path(folder / "f.txt");
            if (c.listedThere) {
                vornWriteFileAtomically(file, "old", 0644);
                setServerTime(file, 1'700'000'000, 100'000'000);
            }
            const SledListedDestination listed = listedOn(provider, folder, "f.txt");
            ASSERT_EQ(listed.exists, c.listedThere);
            bool refused = false;
            try {
                if (removing) {
                    actOnServer(c.other, file);
                    provider.deleteItemAsListed(folder / "f.txt", false, listed, {});
                } else {
                    SledReplaceConditions conditions{listed, [&] { actOnServer(c.other, file); }};
                    provider.uploadFileInsideHashing(mine, folder / "f.txt", folder.path(),
                                                     [&] { return VornChecksum::sha256(mine); }, {}, conditions, {});
                }
            } catch (const SledChangedSinceListed& error) {
                refused = true;
                EXPECT_STREQ(error.what(), "Changed since the preview");
            }
            EXPECT_EQ(refused, !c.replaced);
            if (c.replaced) {
                if (removing) {
                    EXPECT_FALSE(fs::exists(file));
                } else {
                    EXPECT_EQ(vornReadFile(file), "my version");
                }
            } else if (c.other == Other::removes) {
                EXPECT_FALSE(fs::exists(file));
            } else {
                EXPECT_EQ(vornReadFile(file), "OLD");
            }
            EXPECT_FALSE(folderHoldsPrefix(folder.path(), ".vornsled-upload-"));
        }
    }
}

// A mirror onto the server with one worker: while the first file goes up another writer changes
// a later row's file on the server. That row fails with the preview's words and the other
// writer's file stays; the rest is copied.
TEST_F(SFTPLiveTest, AServerFileChangedDuringARunIsNotReplaced) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder folder(provider);
    VornTestTempDir local;
    local.write("L/a.txt", "first file");
    local.write("L/z.txt", "newer z");
    const fs::path z = fs::path(folder / "z.txt");
    vornWriteFileAtomically(z, "old z", 0644);
    setServerTime(z, 1'700'000'000, 0);
    const auto jobFor = [&](const std::string& name, std::optional<SledListedDestination> listed) {
        const fs::path source = local / "L" / name;
        SledTransferJobSpec job{VornUUID::random(), name, source.string(), folder / name,
                                static_cast<std::int64_t>(fs::file_size(source)), SledTransferDirection::upload};
        job.destinationRoot = folder.path();
        job.sourceRoot = (local / "L").string();
        job.listedDestination = std::move(listed);
        return job;
    };
    const SledTransferJobSpec first = jobFor("a.txt", SledListedDestination{});
    const SledTransferJobSpec later = jobFor("z.txt", listedOn(provider, folder, "z.txt"));
    bool changed = false;
    const auto results = ParallelSledTransferEngine().executeBatch(
        {first, later}, LocalFileProvider(), provider, 1, true,
        [&](const VornUUID& id, SledTransferStatus, std::int64_t, std::int64_t, const std::optional<std::string>&,
            bool, const std::optional<std::string>&) {
            if (id == first.recordID && !changed) {
                changed = true;
                vornWriteFileAtomically(z, "THEIR z", 0644);
            }
        });
    ASSERT_EQ(results.size(), 2u);
    for (const SledTransferJobResult& result : results) {
        if (result.recordID == first.recordID) {
            EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
        } else {
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.errorMessage, "Changed since the preview");
        }
    }
    EXPECT_EQ(vornReadFile(fs::path(folder / "a.txt")), "first file");
    EXPECT_EQ(vornReadFile(z), "THEIR z");
}

// A source that changes while it goes up onto an existing server file (grown once it was opened,
// or overwritten at its start once it was hashed) is caught before the rename into place: the
// job fails and the server's earlier file is still there.
TEST_F(SFTPLiveTest, ASourceChangedWhileSentNeverReplacesTheServerFile) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder folder(provider);
    VornTestTempDir local;
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grown" : "overwritten at its start");
        const fs::path source = local.write("L/doc.txt", std::string(200'000, 'a'));
        const fs::path server = fs::path(folder / "doc.txt");
        vornWriteFileAtomically(server, "the server's earlier file", 0644);
        SledTransferJobSpec job{VornUUID::random(), "doc.txt", source.string(), folder / "doc.txt", 1,
                                SledTransferDirection::upload};
        job.destinationRoot = folder.path();
        job.sourceRoot = (local / "L").string();
        bool touched = false;
        const auto results = ParallelSledTransferEngine().executeBatch(
            {job}, LocalFileProvider(), provider, 1, true,
            [&](const VornUUID&, SledTransferStatus status, std::int64_t, std::int64_t,
                const std::optional<std::string>& digest, bool, const std::optional<std::string>&) {
                // Opened (being hashed), or hashed and about to go up.
                const bool opened = grow ? status == SledTransferStatus::verifying
                                         : status == SledTransferStatus::transferring && digest.has_value();
                if (opened && !touched) {
                    touched = true;
                    sledChangeFileBeingCopied(source, grow);
                }
            });
        ASSERT_TRUE(touched);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(results[0].errorMessage, "'doc.txt' changed while it was sent; the copy is not the file that was checked.");
        EXPECT_EQ(vornReadFile(server), "the server's earlier file");
        EXPECT_FALSE(folderHoldsPrefix(folder.path(), ".vornsled-upload-"));
    }
}

// A folder lists the same entries however its path is given: as it is, with a "/" after it,
// through a symbolic link to it, relative to the login's home, with sftp's pattern characters in
// its name. Each entry's path is the given path and the name; the shell's times hold on every
// listing of the login, not only its first.
TEST_F(SFTPLiveTest, AFolderListsTheSameEntriesHoweverItsPathIsGiven) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const std::string folder = remote / "glob [x]*? dir";
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/a.txt") << "aaa";
    std::ofstream(folder + "/b c") << "bc";
    const auto when = std::chrono::sys_seconds(std::chrono::seconds(1'600'000'123));
    fs::last_write_time(folder + "/a.txt", fs::file_time_type::clock::from_sys(when));
    ASSERT_EQ(::symlink(folder.c_str(), (remote / "via link").c_str()), 0);
    const std::string home = VornTestServices::value("SSHD_HOME");
    const std::string relative = folder.substr(home.size() + 1);

    const auto described = [](const std::vector<SledFileEntry>& entries) {
        std::vector<std::string> rows;
        for (const SledFileEntry& entry : entries) {
            rows.push_back(entry.name + (entry.isDirectory ? "/" : "") + " " + std::to_string(entry.sizeBytes));
        }
        return rows;
    };
    const std::vector<std::string> expected = {"sub/ 0", "a.txt 3", "b c 2"};
    const struct {
        std::string path;
        std::string parent;
    } cases[] = {
        {folder, folder},
        {folder + "/", folder},
        {remote / "via link", remote / "via link"},
        {relative, relative},
        {relative + "/", relative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (int round = 0; round < 2; ++round) {
            const std::vector<SledFileEntry> listed = provider.listDirectory(c.path, {});
            EXPECT_EQ(described(listed), expected);
            for (const SledFileEntry& entry : listed) {
                EXPECT_EQ(entry.path, c.parent + "/" + entry.name);
                EXPECT_EQ(entry.modifiedAtPrecision, SledTimePrecision::precise) << entry.name;
                if (entry.name == "a.txt") {
                    EXPECT_EQ(entry.modifiedAt, when);
                }
            }
        }
    }
    // A file is no folder, whichever way its path is given.
    for (const std::string& path : {folder + "/a.txt", folder + "/a.txt/"}) {
        EXPECT_EQ(expectSledError([&] { provider.listDirectory(path, {}); }).kind(),
                  SledError::Kind::remoteCommandFailed)
            << path;
    }
}

namespace {

using WalkedSFTP = VornTestWalkedProvider;

struct WalkSettings {
    int maxDepth = 12;
    std::vector<std::string> excluded;
    bool skipLinks = true;
    bool leaveOutHidden = true;
};

// Every field of what a walk gave, a line per file and per entry left out, or the error it ended with.
std::vector<std::string> walkRows(const std::string& root, const SledStorageProvider& provider,
                                  const WalkSettings& settings) {
    std::vector<std::string> rows;
    try {
        const RecursiveDirectoryWalker::Collected collected = RecursiveDirectoryWalker::collectFilesAndSkipped(
            root, provider, settings.excluded, settings.maxDepth, {}, settings.skipLinks, settings.leaveOutHidden);
        for (const RelativeFileNode& node : collected.files) {
            const SledFileEntry& entry = node.entry;
            rows.push_back("file " + node.relativePath + " | " + entry.toJSON().dump());
        }
        for (const SkippedFileNode& node : collected.skipped) {
            const SledSkippedEntry& entry = node.entry;
            rows.push_back("left out " + node.relativePath + " | " + entry.name + " | " + entry.path + " | " +
                           (entry.isDirectory ? "folder" : "item") + " | " + entry.reason + " | " +
                           std::to_string(static_cast<int>(entry.why)));
        }
    } catch (const SledError& error) {
        rows.push_back(std::string("error ") + error.what());
    }
    return rows;
}

// A tree of nested folders, hidden items, names a shell or sftp could misread, and links to a
// folder and to a file; times with fractions of a second.
void makeAwkwardTree(const fs::path& root) {
    // (A folder whose name holds a line break cannot be listed through sftp at all.)
    for (const char* folder : {"a/b/c", "a/with space", "-dash folder/in", ".hidden folder/deep"}) {
        fs::create_directories(root / folder);
    }
    const std::vector<std::string> files = {
        "top.txt",        "a/f.txt",         "a/b/g.txt",          "a/b/c/h.txt",      "a/with space/q'uote\"s.txt",
        "a/back\\slash",  "-dash file",      "-dash folder/in/i",  "a/new\nline\nk", ".hidden file",
        "a/.hidden inner", ".hidden folder/deep/z", "a/b/report.log",
    };
    std::int64_t second = 1'700'000'000;
    for (const std::string& name : files) {
        vornWriteFileAtomically(root / name, "content of " + name, 0644);
        setServerTime(root / name, second, 123'456'789);
        second += 3607;
    }
    ASSERT_EQ(::symlink("a", (root / "link to folder").c_str()), 0);
    ASSERT_EQ(::symlink("a/f.txt", (root / "a/b/link to file").c_str()), 0);
}

}  // namespace

// A walk over a tree read ahead through the server's shell gives exactly what the walk listing
// folder by folder gives — files, times, what it leaves out and why, or the error it ends with —
// whatever the names, the depth limit, the excluded names and the links; a folder the login
// cannot read fails the walk as it does folder by folder, never passing for an empty one.
TEST_F(SFTPLiveTest, AWalkOverATreeReadAheadGivesWhatTheWalkFolderByFolderGives) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    const fs::path root = remote.path();
    makeAwkwardTree(root);

    const struct {
        std::string name;
        WalkSettings settings;
        std::function<void()> before;
        bool fails = false;
    } cases[] = {
        {"the whole tree", {}, {}},
        {"hidden items and links kept", {12, {}, false, false}, {}},
        {"one level", {1, {}, true, true}, {}},
        {"none below the root", {0, {}, true, true}, {}},
        {"excluded names", {12, {"b", "*.log", "with space"}, true, true}, {}},
        {"a folder closed to the login",
         {},
         [&root] {
             fs::create_directories(root / "a/locked");
             vornWriteFileAtomically(root / "a/locked/inside.txt", "x", 0644);
             fs::permissions(root / "a/locked", fs::perms::none, fs::perm_options::replace);
         },
         true},
        {"a folder the login may enter but not read",
         {},
         [&root] { fs::permissions(root / "a/locked", fs::perms(0711), fs::perm_options::replace); },
         true},
        {"a closed folder the walk does not enter",
         {12, {"locked"}, true, true},
         [] {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            c.before();
        }
        const WalkedSFTP readAhead(provider, true);
        const std::vector<std::string> ahead = walkRows(remote.path(), readAhead, c.settings);
        const std::vector<std::string> byFolder = walkRows(remote.path(), WalkedSFTP(provider, false), c.settings);
        EXPECT_TRUE(readAhead.treeGiven());
        EXPECT_EQ(ahead, byFolder);
        ASSERT_FALSE(ahead.empty());
        EXPECT_EQ(ahead.front().starts_with("error "), c.fails) << ahead.front();
    }
    fs::permissions(root / "a/locked", fs::perms(0755), fs::perm_options::replace);

    // Each folder of the tree lists exactly as it does alone; the walk of a login without a shell
    // gets no tree.
    const std::unique_ptr<SledTreeListing> tree =
        provider.listTree(remote.path(), [](std::string_view, int) { return true; }, {});
    ASSERT_NE(tree, nullptr);
    for (const std::string folder : {"", "/a", "/a/b", "/a/with space", "/-dash folder/in"}) {
        SCOPED_TRACE(folder);
        const SledListing fromTree = tree->listing(remote.path() + folder, {});
        const SledListing alone = provider.listDirectoryWithSkipped(remote.path() + folder, {});
        EXPECT_EQ(fromTree.entries, alone.entries);
        ASSERT_EQ(fromTree.skipped.size(), alone.skipped.size());
        for (std::size_t i = 0; i < alone.skipped.size(); ++i) {
            EXPECT_EQ(fromTree.skipped[i].path, alone.skipped[i].path);
            EXPECT_EQ(fromTree.skipped[i].isDirectory, alone.skipped[i].isDirectory);
            EXPECT_EQ(fromTree.skipped[i].why, alone.skipped[i].why);
        }
    }
    // The folders' listings ask the shell nothing more: a change no sftp listing shows (a time
    // moved within its second) made after the read-ahead does not show.
    setServerTime(root / "a/f.txt", 1'700'003'607, 999'000'000);
    const auto timeOf = [](const SledListing& listing, std::string_view name) {
        for (const SledFileEntry& entry : listing.entries) {
            if (entry.name == name) {
                return entry.modifiedAt;
            }
        }
        return std::optional<VornDate>();
    };
    EXPECT_EQ(timeOf(tree->listing(remote / "a", {}), "f.txt"),
              VornDate(std::chrono::microseconds(1'700'003'607'123'456)));
    EXPECT_EQ(timeOf(provider.listDirectoryWithSkipped(remote / "a", {}), "f.txt"),
              VornDate(std::chrono::microseconds(1'700'003'607'999'000)));
    // A login without a shell reads nothing ahead: its walk lists each folder as it stands when asked.
    const TestClientKey sftpOnly("command=\"internal-sftp\"");
    const std::unique_ptr<SledTreeListing> byFolder =
        sftpOnly.provider().listTree(remote.path(), [](std::string_view, int) { return true; }, {});
    ASSERT_NE(byFolder, nullptr);
    vornWriteFileAtomically(root / "a/b/added later.txt", "added", 0644);
    const SledListing listed = byFolder->listing(remote / "a/b", {});
    EXPECT_TRUE(std::any_of(listed.entries.begin(), listed.entries.end(),
                            [](const SledFileEntry& entry) { return entry.name == "added later.txt"; }));
    fs::remove(root / "a/b/added later.txt");
}

// What changes on the server between the read-ahead and a folder's listing shows in that listing
// as it stands then: the walk gives exactly what a walk folder by folder gives afterwards.
TEST_F(SFTPLiveTest, AWalkShowsWhatChangedAfterTheTreeWasReadAhead) {
    const SFTPStorageProvider provider = sftpTestProvider();
    const struct {
        std::string name;
        std::function<void(const fs::path&)> change;
        bool fails = false;
    } cases[] = {
        {"a file added", [](const fs::path& root) { vornWriteFileAtomically(root / "a/b/new.txt", "new", 0644); }},
        {"a file renamed", [](const fs::path& root) { fs::rename(root / "a/b/g.txt", root / "a/b/g2.txt"); }},
        {"a file removed", [](const fs::path& root) { fs::remove(root / "a/f.txt"); }},
        {"a file rewritten",
         [](const fs::path& root) {
             vornWriteFileAtomically(root / "a/b/c/h.txt", "rewritten", 0644);
             setServerTime(root / "a/b/c/h.txt", 1'760'000'000, 5);
         }},
        {"a file touched to another day", [](const fs::path& root) { setServerTime(root / "a/f.txt", 1'700'100'000, 0); }},
        {"a file touched to a recent minute",
         [](const fs::path& root) {
             const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
             setServerTime(root / "a/b/g.txt", now.time_since_epoch().count() - 600, 0);
         }},
        {"a hidden file added", [](const fs::path& root) { vornWriteFileAtomically(root / "a/.new", "n", 0644); }},
        {"a folder added",
         [](const fs::path& root) {
             fs::create_directories(root / "a/b/c/fresh/deeper");
             vornWriteFileAtomically(root / "a/b/c/fresh/deeper/d.txt", "d", 0644);
         }},
        {"a file replaced by a folder",
         [](const fs::path& root) {
             fs::remove(root / "top.txt");
             fs::create_directories(root / "top.txt");
             vornWriteFileAtomically(root / "top.txt/inside", "i", 0644);
         }},
        {"a folder closed",
         [](const fs::path& root) { fs::permissions(root / "a/b", fs::perms::none, fs::perm_options::replace); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteFolder remote(provider);
        makeAwkwardTree(remote.path());
        const WalkedSFTP readAhead(provider, true, [&] { c.change(remote.path()); });
        const std::vector<std::string> ahead = walkRows(remote.path(), readAhead, {});
        EXPECT_TRUE(readAhead.treeGiven());
        EXPECT_EQ(ahead, walkRows(remote.path(), WalkedSFTP(provider, false), {}));
        ASSERT_FALSE(ahead.empty());
        EXPECT_EQ(ahead.front().starts_with("error "), c.fails) << ahead.front();
        fs::permissions(remote / "a/b", fs::perms(0755), fs::perm_options::replace);
    }
}

// ---- Either login: with a shell, and the SFTP-only account ----------------------------------

namespace {

// Makes the files `names` (relative to the folder) on the server, as its login may read them.
void makeServerFiles(const RemoteFolder& remote, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        const fs::path file = remote.disk(name);
        fs::create_directories(file.parent_path());
        vornWriteFileAtomically(file, "content of " + std::string(name), 0644);
    }
}

// The interface language while the object lives, stored in preferences of its own, so that
// switching it touches nothing else.
class InLanguage {
public:
    explicit InLanguage(VornLanguage language) { VornLanguage::setCurrent(language); }

private:
    const VornTestTempDir preferences_;
    const VornScopedEnv config_{"XDG_CONFIG_HOME", (preferences_ / "config").string()};
    const VornScopedEnv data_{"XDG_DATA_HOME", (preferences_ / "data").string()};
};

}  // namespace

// A listing leaves out every hidden item and names it — a file, a folder, a link — whether the
// login's shell tells them or sftp's own listing of every name must; a walk names each as left out
// (a hidden folder once, not entered) beside the files it found.
TEST_P(SFTPAccountTest, ListingsAndWalksNameTheHiddenItemsTheyLeaveOut) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    makeServerFiles(remote, {"site/.htaccess", "site/.env", "site/.git/config", "site/index.php", "site/sub/.user.ini",
                             "site/sub/page.html"});
    ASSERT_EQ(::symlink("index.php", remote.disk("site/.link").c_str()), 0);
    const std::string site = remote / "site";
    // rclone's server leaves links on its disk out of what it serves.
    const bool linkServed = GetParam() != SFTPTestAccount::rclone;

    for (int listing = 0; listing < 2; ++listing) {  // the second after the login's shell is known
        SCOPED_TRACE(listing);
        const SledListing listed = provider.listDirectoryWithSkipped(site, {});
        std::vector<std::string> entries;
        for (const SledFileEntry& entry : listed.entries) {
            entries.push_back(entry.name + " | " + entry.path + " | " + (entry.isDirectory ? "folder" : "file"));
        }
        EXPECT_EQ(entries, (std::vector<std::string>{"sub | " + site + "/sub | folder",
                                                     "index.php | " + site + "/index.php | file"}));
        std::set<std::string> skipped;
        for (const SledSkippedEntry& entry : listed.skipped) {
            EXPECT_EQ(entry.path, site + "/" + entry.name);
            EXPECT_EQ(entry.why, SledSkippedEntry::Why::hidden);
            EXPECT_EQ(entry.reason, sledHiddenItemReason());
            skipped.insert(entry.name + (entry.isDirectory ? " folder" : " item"));
        }
        std::set<std::string> hidden{".env item", ".git folder", ".htaccess item"};
        if (linkServed) {
            hidden.insert(".link item");
        }
        EXPECT_EQ(skipped, hidden);
    }

    const RecursiveDirectoryWalker::Collected walked =
        RecursiveDirectoryWalker::collectFilesAndSkipped(site, provider, {}, 12, {}, true, true);
    std::vector<std::string> files;
    for (const RelativeFileNode& node : walked.files) {
        files.push_back(node.relativePath);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"index.php", "sub/page.html"}));
    std::set<std::string> leftOut;
    for (const SkippedFileNode& node : walked.skipped) {
        leftOut.insert(node.relativePath);
    }
    std::set<std::string> hidden{".env", ".git", ".htaccess", "sub/.user.ini"};
    if (linkServed) {
        hidden.insert(".link");
    }
    EXPECT_EQ(leftOut, hidden);
}

// ssh's notice on first contact with a server (its host key just recorded) never stands as the
// reason a login failed: a refused password reads as refused.
TEST_P(SFTPPasswordAccountTest, TheFirstContactNoticeNeverStandsAsTheReason) {
    const std::vector<std::pair<std::string, std::function<void(const SFTPStorageProvider&)>>> actions{
        {"an sftp batch", [](const SFTPStorageProvider& provider) { provider.testConnection({}); }},
        {"a walk's read-ahead",
         [](const SFTPStorageProvider& provider) {
             (void)provider.listTree("/", [](std::string_view, int) { return true; }, {});
         }},
    };
    for (const auto& [what, action] : actions) {
        VornTestTempDir folder;
        const fs::path knownHosts = folder.write("known_hosts", "");
        ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, GetParam());
        // A name no other test logs in with, so that no count of another's failed logins changes.
        profile.username = "vornfirst" + VornUUID::random().uuidString().substr(0, 8);
        const SFTPStorageProvider provider(profile, "not the password", knownHosts);
        const SledError refused = expectSledError([&] { action(provider); });
        EXPECT_EQ(refused.kind(), SledError::Kind::remoteCommandFailed) << what;
        const std::string message = refused.message();
        EXPECT_NE(message.find("Permission denied"), std::string::npos) << what << ": " << message;
        EXPECT_EQ(message.find("Permanently added"), std::string::npos) << what << ": " << message;
        EXPECT_EQ(message.find("client_loop"), std::string::npos) << what << ": " << message;
        EXPECT_FALSE(vornReadFile(knownHosts).empty()) << what << ": ssh recorded no host key, and so gave no notice";
    }
}

// A one-off command that finds its login without a connection makes the connection first and
// then runs on it, whatever the server's sftp channel ends with (some end it without an exit status).
TEST_P(SFTPAccountTest, AOneOffCommandMakesTheLoginsConnectionFirst) {
    const SFTPStorageProvider provider = accountProvider();
    const fs::path socket = provider.sharedConnectionPath().value();
    SFTPStorageProvider::closeSharedConnections();
    waitUntil([&] { return sharedConnectionProcesses(socket, true).empty(); });

    const VornProcessResult once = provider.runSSHExecutable(
        VornBinaryLocator::locate("sftp").value(), {"-b", "/dev/null", provider.targetHostString()}, true, {});
    EXPECT_EQ(once.exitCode, 0) << once.stderr;
    // Where the server ends a connection with its session, the connection goes with the command.
    const std::size_t kept = sftpTestSharesConnections(GetParam()) ? 1u : 0u;
    waitUntil([&] { return sharedConnectionProcesses(socket, true).size() == kept; });
    EXPECT_EQ(sharedConnectionProcesses(socket, true).size(), kept);
}

// Files go up and come back whole by key and by password (where the login takes one); the
// server's own digest checks them only where its shell can hash, and nothing claims a digest the
// SFTP-only login cannot give.
TEST_P(SFTPAccountTest, FilesGoBothWaysCheckedByTheServerOnlyWhereItCanHash) {
    const bool shell = sftpTestHasShell(GetParam());
    const SFTPStorageProvider byKey = accountProvider();
    const SFTPStorageProvider byPassword(sftpTestProfile(SFTPAuthMethod::password, GetParam()),
                                         sftpTestAccountValue(GetParam(), "PASSWORD"), sftpTestKnownHosts(GetParam()));
    const RemoteFolder remote(byKey, GetParam());
    VornTestTempDir local;
    const fs::path source = local.write("report é.bin", std::string(70000, 'r'));
    const std::string digest = VornChecksum::sha256(source);

    std::vector<const SFTPStorageProvider*> logins = {&byKey};
    if (sftpTestTakesPasswords(GetParam())) {
        logins.push_back(&byPassword);
    }
    for (const SFTPStorageProvider* provider : logins) {
        SCOPED_TRACE(provider == &byKey ? "key" : "password");
        const std::string name = provider == &byKey ? "by key.bin" : "by password.bin";
        const SledUploadResult up = provider->uploadFile(source, remote / name, digest, {}, {});
        EXPECT_EQ(up.storedSHA256, shell ? std::optional<std::string>(digest) : std::nullopt);
        EXPECT_EQ(vornReadFile(remote.disk(name)), vornReadFile(source));
        const SledDownloadResult back = provider->downloadFile(remote / name, local / ("back " + name), {}, {});
        EXPECT_EQ(back.bytes, 70000);
        EXPECT_EQ(back.remoteSHA256, shell ? std::optional<std::string>(digest) : std::nullopt);
        EXPECT_EQ(vornReadFile(local / ("back " + name)), vornReadFile(source));
    }
    std::vector<std::string> listed;
    for (const SledFileEntry& entry : byKey.listDirectory(remote.path(), {})) {
        listed.push_back(entry.name + " " + std::to_string(entry.sizeBytes));
    }
    EXPECT_EQ(listed, sftpTestTakesPasswords(GetParam())
                          ? (std::vector<std::string>{"by key.bin 70000", "by password.bin 70000"})
                          : (std::vector<std::string>{"by key.bin 70000"}));
}

// The server ends the connection while a file goes either way: the user reads that it was lost in
// words, never only an exit code; the file that was at the destination stays and nothing half
// copied is left on either side.
TEST_P(SFTPDaemonAccountTest, AConnectionLostMidCopyIsSaidInWords) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    VornTestTempDir local;
    // Large but sparse: cheap to make, slow enough to be caught mid-transfer.
    {
        std::ofstream big(remote.disk("big.bin"));
    }
    fs::resize_file(remote.disk("big.bin"), std::uintmax_t(8) << 30);
    const fs::path source = local / "up.bin";
    {
        std::ofstream up(source);
    }
    fs::resize_file(source, std::uintmax_t(8) << 30);
    const fs::path destination = local.write("dest/big.bin", "the old copy");
    vornWriteFileAtomically(remote.disk("target.bin"), "the old remote copy", 0644);

    const struct {
        const char* what;
        std::function<void()> copy;
        std::function<bool(const fs::path&)> serves;
        VornLanguage language;
        std::string lead;
    } cases[] = {
        {"download", [&] { provider.downloadFile(remote / "big.bin", destination, {}, {}); },
         [&](const fs::path& file) { return file == remote.disk("big.bin"); }, VornLanguage::en,
         "Remote operation failed: The connection to the server was lost."},
        {"upload", [&] { provider.uploadFile(source, remote / "target.bin", std::nullopt, {}, {}); },
         [&](const fs::path& file) {
             return file.parent_path() == remote.disk() && file.filename().string().starts_with(".vornsled-upload-");
         },
         VornLanguage::tr, "Uzak işlem başarısız: Sunucuyla bağlantı koptu."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const InLanguage language(c.language);
        std::atomic<bool> finished = false;
        std::jthread server([&] { endServerSessionServing(c.serves, finished, GetParam()); });
        const SledError lost = expectSledError(c.copy);
        finished = true;
        server.join();
        EXPECT_EQ(lost.kind(), SledError::Kind::remoteCommandFailed);
        EXPECT_TRUE(lost.description().starts_with(c.lead)) << lost.description();
        EXPECT_EQ(lost.message().find("exited with code"), std::string::npos) << lost.message();
    }
    EXPECT_EQ(vornReadFile(destination), "the old copy");
    EXPECT_FALSE(folderHoldsPrefix(local / "dest", ".vornsled-download-"));
    EXPECT_EQ(vornReadFile(remote.disk("target.bin")), "the old remote copy");
    // The next operation gets a new connection.
    std::set<std::string> left;
    for (const SledFileEntry& entry : provider.listDirectoryWithSkipped(remote.path(), {}).entries) {
        left.insert(entry.name);
    }
    EXPECT_EQ(left, (std::set<std::string>{"big.bin", "target.bin"}));
}

// What the server refuses reads as what it means for the file or folder the user chose, before
// sftp's own words: a write into a folder closed to the login names the file, never the hidden
// name it goes up as; a folder that still holds something is said to; a write the server answers
// only with "Failure" (as a full disk or quota is) gives the hint. Nothing is left behind.
TEST_P(SFTPDaemonAccountTest, WhatTheServerRefusesReadsAsTheUserKnowsIt) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    VornTestTempDir local;
    makeServerFiles(remote, {"closed/index.php", "site/index.php"});
    fs::permissions(remote.disk("closed"), fs::perms(0755), fs::perm_options::replace);  // root's, not the login's
    fs::create_directories(remote.disk("full"));
    VornTestTmpfs disk("64k", remote.disk("full"));
    VORN_REQUIRE_TMPFS(disk);
    fs::permissions(remote.disk("full"), fs::perms::all, fs::perm_options::replace);
    const fs::path config = local.write("wp-config.php", "<?php define('DB_NAME', 'site');");
    const fs::path large = local.write("large.bin", std::string(300000, 'x'));

    struct Case {
        const char* what;
        std::function<void()> act;
        std::string english;
        std::string turkish;
        std::string sftpSays;
        fs::path leftAlone;
    };
    const Case cases[] = {
        {"a write into a folder closed to the login",
         [&] { provider.uploadFile(config, remote / "closed/wp-config.php", std::nullopt, {}, {}); },
         "The server refused to write 'wp-config.php'. ", "Sunucu 'wp-config.php' dosyasını yazmayı reddetti. ",
         "\"" + remote / "closed/wp-config.php" + "\": Permission denied", remote.disk("closed")},
        {"a folder that is not empty",
         [&] { provider.deleteItem(remote / "site", true, {}); },
         "The folder 'site' is not empty; delete what it holds first. ",
         "'site' klasörü boş değil; önce içindekileri silin. ", "\"" + remote / "site" + "\": Failure",
         remote.disk("site")},
        {"a write onto a full disk",
         [&] { provider.uploadFile(large, remote / "full/large.bin", std::nullopt, {}, {}); },
         "The server could not write 'large.bin'; its disk or the account's quota may be full. ",
         "Sunucu 'large.bin' dosyasını yazamadı; diski ya da hesabın kotası dolmuş olabilir. ",
         "\"" + remote / "full/large.bin" + "\": Failure", remote.disk("full")},
    };
    const auto namesIn = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            names.insert(item.path().filename().string());
        }
        return names;
    };
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        const InLanguage inLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + std::string(language.code()));
            const std::set<std::string> before = namesIn(c.leftAlone);
            const SledError refused = expectSledError(c.act);
            EXPECT_EQ(refused.kind(), SledError::Kind::remoteCommandFailed);
            const std::string lead = language == VornLanguage::en ? "Remote operation failed: " + c.english
                                                                  : "Uzak işlem başarısız: " + c.turkish;
            EXPECT_TRUE(refused.description().starts_with(lead)) << refused.description();
            EXPECT_TRUE(refused.message().ends_with(c.sftpSays)) << refused.message();
            EXPECT_EQ(refused.message().find(".vornsled-upload-"), std::string::npos) << refused.message();
            EXPECT_EQ(namesIn(c.leftAlone), before);
        }
    }
}

// A rename onto a name that exists is refused, a file's and a folder's, onto a file or a folder,
// and both items stay as they were; a rename onto a free name moves the item whole. Servers differ
// in what they refuse (rclone's replaces the target of the protocol's plain rename): the look is
// the program's own.
TEST_P(SFTPAccountTest, ARenameOntoAnExistingNameIsRefusedAndKeepsBoth) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    makeServerFiles(remote, {"clash.txt", "keep me.txt", "full folder/inside.txt", "other folder/mine.txt"});
    const auto contents = [&] {
        std::map<std::string, std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(remote.disk())) {
            const std::string relative = fs::relative(item.path(), remote.disk()).string();
            found[relative] = item.is_directory() ? "folder" : vornReadFile(item.path());
        }
        return found;
    };
    const std::map<std::string, std::string> before = contents();
    const struct {
        const char* from;
        const char* to;
        bool isDirectory;
    } refused[] = {
        {"clash.txt", "keep me.txt", false},
        {"clash.txt", "full folder", false},
        {"other folder", "full folder", true},
        {"other folder", "keep me.txt", true},
    };
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        const InLanguage inLanguage(language);
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(c.from) + " onto " + c.to);
            const SledError error =
                expectSledError([&] { provider.renameItem(remote / c.from, remote / c.to, c.isDirectory, {}); });
            EXPECT_EQ(error.kind(), SledError::Kind::remoteCommandFailed);
            EXPECT_EQ(error.message(), language == VornLanguage::en
                                           ? "An item named '" + std::string(c.to) + "' already exists."
                                           : "'" + std::string(c.to) + "' adlı bir öğe zaten var.");
            EXPECT_EQ(contents(), before);
        }
    }

    provider.renameItem(remote / "clash.txt", remote / "clash.txt", false, {});
    provider.renameItem(remote / "clash.txt", remote / "renamed.txt", false, {});
    provider.renameItem(remote / "other folder", remote / "moved folder", true, {});
    std::map<std::string, std::string> after = before;
    after.erase("clash.txt");
    after.erase("other folder");
    after.erase("other folder/mine.txt");
    after["renamed.txt"] = "content of clash.txt";
    after["moved folder"] = "folder";
    after["moved folder/mine.txt"] = "content of other folder/mine.txt";
    EXPECT_EQ(contents(), after);
    // A second file moves on the server's way, now known, as the first did.
    provider.renameItem(remote / "renamed.txt", remote / "clash.txt", false, {});
    EXPECT_EQ(vornReadFile(remote.disk("clash.txt")), "content of clash.txt");
    EXPECT_FALSE(fs::exists(remote.disk("renamed.txt")));
    EXPECT_EQ(expectSledError([&] {
                  provider.renameItem(remote / "clash.txt", remote / "keep me.txt", false, {});
              }).message(),
              "An item named 'keep me.txt' already exists.");
    EXPECT_EQ(vornReadFile(remote.disk("keep me.txt")), "content of keep me.txt");
}

// A new folder whose name exists — a folder's or a file's — is never "made": the server may answer
// yes, or only "Failure"; the user reads that the name exists, and nothing there changes.
TEST_P(SFTPAccountTest, ANewFolderWhoseNameExistsSaysSo) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    makeServerFiles(remote, {"full folder/inside.txt", "notes.txt"});
    for (const char* name : {"full folder", "notes.txt"}) {
        SCOPED_TRACE(name);
        const SledError error = expectSledError([&] { provider.createDirectory(remote / name, {}); });
        EXPECT_EQ(error.kind(), SledError::Kind::remoteCommandFailed);
        EXPECT_TRUE(error.description().starts_with("Remote operation failed: An item named '" + std::string(name) +
                                                    "' already exists."))
            << error.description();
    }
    EXPECT_EQ(vornReadFile(remote.disk("full folder/inside.txt")), "content of full folder/inside.txt");
    EXPECT_EQ(vornReadFile(remote.disk("notes.txt")), "content of notes.txt");
    provider.createDirectory(remote / "new folder", {});
    EXPECT_TRUE(fs::is_directory(remote.disk("new folder")));
}

// A file and an empty folder are deleted; a folder that still holds something is refused in the
// user's words before the server's, and what it holds stays.
TEST_P(SFTPAccountTest, DeletesRemoveFilesAndEmptyFoldersAndRefuseAFullOne) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    makeServerFiles(remote, {"old.txt", "full folder/inside.txt"});
    provider.createDirectory(remote / "empty folder", {});
    provider.deleteItem(remote / "old.txt", false, {});
    provider.deleteItem(remote / "empty folder", true, {});
    const SledError refused = expectSledError([&] { provider.deleteItem(remote / "full folder", true, {}); });
    EXPECT_TRUE(refused.message().starts_with("The folder 'full folder' is not empty; delete what it holds first. "))
        << refused.message();
    std::set<std::string> left;
    for (const auto& item : fs::recursive_directory_iterator(remote.disk())) {
        left.insert(fs::relative(item.path(), remote.disk()).string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"full folder", "full folder/inside.txt"}));
}

// An upload to where nothing was listed lands without replacing what came there meanwhile: the
// file someone put there after the listing stays, and the copy is refused as changed.
TEST_P(SFTPAccountTest, AnUploadWhereNothingWasListedReplacesNothing) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    VornTestTempDir local;
    const fs::path source = local.write("report.txt", "the copy");
    SledReplaceConditions nothingThere;
    nothingThere.listed = SledListedDestination{};
    for (int upload = 0; upload < 2; ++upload) {  // the second on the server's way, now known
        const std::string name = "report " + std::to_string(upload) + ".txt";
        provider.uploadFileInsideHashing(source, remote / name, remote.path(), [] { return std::nullopt; }, {},
                                         nothingThere, {});
        EXPECT_EQ(vornReadFile(remote.disk(name)), "the copy");
    }
    SledReplaceConditions someoneElse = nothingThere;
    someoneElse.beforeReplacing = [&] { vornWriteFileAtomically(remote.disk("theirs.txt"), "their file", 0644); };
    EXPECT_THROW(provider.uploadFileInsideHashing(source, remote / "theirs.txt", remote.path(),
                                                  [] { return std::nullopt; }, {}, someoneElse, {}),
                 SledChangedSinceListed);
    EXPECT_EQ(vornReadFile(remote.disk("theirs.txt")), "their file");
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(remote.disk())) {
        left.insert(item.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"report 0.txt", "report 1.txt", "theirs.txt"}));
}

namespace {

// The bytes of the many-file tests' file `index`: its own, so that a file landing in another's
// place shows.
std::string manyFilesContent(int index) {
    std::string bytes = "file " + std::to_string(index) + "\n";
    bytes.reserve(96 * 1024);
    std::uint32_t state = 2'654'435'761u * static_cast<std::uint32_t>(index + 1);
    while (bytes.size() < 96 * 1024) {
        state = state * 1'664'525u + 1'013'904'223u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    return bytes;
}

// Runs `jobs` through the engine with the program's default number of workers and expects every
// one of them to succeed.
void expectAllCopied(const std::vector<SledTransferJobSpec>& jobs, const SledStorageProvider& from,
                     const SledStorageProvider& to) {
    const auto results = ParallelSledTransferEngine().executeBatch(
        jobs, from, to, static_cast<int>(SledSettings().parallelWorkers), true, {});
    ASSERT_EQ(results.size(), jobs.size());
    for (const SledTransferJobResult& result : results) {
        EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    }
}

}  // namespace

// A folder of many files goes up and comes back through the engine with the program's default
// number of workers, every file whole: the sessions the workers hold at once never stall or drop
// one another on the login's connections, whatever the server takes on one.
TEST_P(SFTPAccountTest, AFolderOfManyFilesGoesBothWaysWhole) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    VornTestTempDir local;
    fs::create_directories(local / "down");
    std::vector<SledTransferJobSpec> up;
    std::vector<SledTransferJobSpec> down;
    for (int index = 0; index < 100; ++index) {
        const std::string name = "f" + std::to_string(index) + ".bin";
        const std::string bytes = manyFilesContent(index);
        const fs::path source = local.write("up/" + name, bytes);
        SledTransferJobSpec sent{VornUUID::random(), name, source.string(), remote / name,
                                 static_cast<std::int64_t>(bytes.size()), SledTransferDirection::upload};
        sent.destinationRoot = remote.path();
        sent.sourceRoot = (local / "up").string();
        sent.listedDestination = SledListedDestination{};
        up.push_back(std::move(sent));
        SledTransferJobSpec fetched{VornUUID::random(), name, remote / name, (local / "down" / name).string(),
                                    static_cast<std::int64_t>(bytes.size()), SledTransferDirection::download};
        fetched.destinationRoot = (local / "down").string();
        fetched.listedDestination = SledListedDestination{};
        down.push_back(std::move(fetched));
    }
    expectAllCopied(up, LocalFileProvider(), provider);
    expectAllCopied(down, provider, LocalFileProvider());
    for (int index = 0; index < 100; ++index) {
        const std::string name = "f" + std::to_string(index) + ".bin";
        EXPECT_EQ(vornReadFile(remote.disk(name)), manyFilesContent(index)) << name;
        EXPECT_EQ(vornReadFile(local / "down" / name), manyFilesContent(index)) << name;
    }
}

// A sync of a tree of folders runs one way and then the other through the engine with the default
// number of workers: the server ends with the local tree, and an empty local folder with the
// server's, every file whole.
TEST_P(SFTPAccountTest, ATreeSyncsBothWaysWhole) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    VornTestTempDir local;
    std::map<std::string, std::string> tree;
    for (int index = 0; index < 60; ++index) {
        tree["d" + std::to_string(index % 6) + "/e" + std::to_string(index % 2) + "/f" + std::to_string(index) + ".bin"] =
            manyFilesContent(index);
    }
    for (const auto& [relative, bytes] : tree) {
        local.write("mine/" + relative, bytes);
    }
    fs::create_directories(local / "back");
    const LocalFileProvider disk;

    struct Side {
        const SledStorageProvider& provider;
        std::string root;
        bool onThisDisk;
    };
    const auto sync = [&](const Side& left, const Side& right, SyncDirectionMode mode) {
        const std::vector<SyncPlanItem> plan = DualPaneSyncPlanner::planRecursive(
            RecursiveDirectoryWalker::collectFiles(left.root, left.provider, {}, 16, {}),
            RecursiveDirectoryWalker::collectFiles(right.root, right.provider, {}, 16, {}), mode, false);
        const bool rightward = mode == SyncDirectionMode::mirrorLeftToRight;
        const Side& from = rightward ? left : right;
        const Side& to = rightward ? right : left;
        std::vector<std::string> paths;
        std::vector<SledTransferJobSpec> jobs;
        for (const SyncPlanItem& item : plan) {
            ASSERT_EQ(item.action(), rightward ? SyncActionKind::copyLeftToRight : SyncActionKind::copyRightToLeft)
                << item.relativeName();
            paths.push_back(item.relativeName());
            const std::string name = fs::path(item.relativeName()).filename().string();
            SledTransferJobSpec job{VornUUID::random(), name, from.root + "/" + item.relativeName(),
                                    to.root + "/" + item.relativeName(), item.bytesToTransfer(),
                                    from.onThisDisk ? SledTransferDirection::upload : SledTransferDirection::download};
            job.destinationRoot = to.root;
            if (from.onThisDisk) {
                job.sourceRoot = from.root;
            }
            job.listedDestination = SledListedDestination::of(rightward ? item.rightEntry() : item.leftEntry());
            jobs.push_back(std::move(job));
        }
        ASSERT_EQ(paths.size(), tree.size());
        // On this disk the engine makes the folders itself; on the server they are made first.
        for (const std::string& folder : RecursiveDirectoryWalker::requiredParentDirectories(paths)) {
            if (!to.onThisDisk) {
                to.provider.createDirectory(to.root + "/" + folder, {});
            }
        }
        expectAllCopied(jobs, from.provider, to.provider);
    };
    sync(Side{disk, (local / "mine").string(), true}, Side{provider, remote.path(), false},
         SyncDirectionMode::mirrorLeftToRight);
    sync(Side{disk, (local / "back").string(), true}, Side{provider, remote.path(), false},
         SyncDirectionMode::mirrorRightToLeft);
    for (const auto& [relative, bytes] : tree) {
        EXPECT_EQ(vornReadFile(remote.disk(relative)), bytes) << relative;
        EXPECT_EQ(vornReadFile(local / "back" / relative), bytes) << relative;
    }
}

// A folder another program keeps adding a file to every 10 ms (a camera's upload, a logger) lists
// every time it is listed, for as long as the writer works, and so does a walk for a sync or a
// folder copy over it: each holds the files the folder held at one moment between its start and
// its end (the writer only adds, so the first ones it wrote), never a file only one reading showed
// nor a set the folder never had. On the login with a shell, names whose line breaks print whole
// lines sit in the folder too, one forging a line for a file that is not there and one for a file
// that is: while the folder changes, no forged line is ever taken for a file. The folder is a
// tmpfs, whose every reading holds the files made before some moment in it. (ext4 reads a folder
// of more than about a thousand of these names in hash order over several calls, so that a file
// made during one reading can show in it while an older one made during it does not, in sftp's
// reading alone too.)
TEST_P(SFTPOpenSSHLoginTest, AFolderAnotherProgramKeepsWritingToListsEveryTime) {
    const SFTPStorageProvider provider = accountProvider();
    const RemoteFolder remote(provider, GetParam());
    const fs::path busy = remote.disk("busy");
    fs::create_directory(busy);
    const VornTestTmpfs disk("4m", busy);
    VORN_REQUIRE_TMPFS(disk);
    // Each with its size. (Without a shell, such a folder is not listed at all.)
    std::map<std::string, std::int64_t> standing;
    if (GetParam() == SFTPTestAccount::shell) {
        const std::string forgedLine = "-rw-r--r--    ? 0        0             999 Jan  1  2001 ";
        standing = {{"real.txt", 4},
                    {"ghost\n" + forgedLine + "phantom.txt", 1},
                    {"shadow\n" + forgedLine + "real.txt", 2}};
    }
    for (const auto& [name, size] : standing) {
        vornWriteFileAtomically(busy / name, std::string(static_cast<std::size_t>(size), 'x'), 0644);
    }
    const auto fileName = [](int index) {
        std::string digits = std::to_string(index);
        return "f" + std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits;
    };
    // About 15 s of writing, for as long as a few rounds of listings take at least.
    constexpr int leastFiles = 1500;
    constexpr int leastRounds = 10;
    std::atomic<int> begun{0};
    std::atomic<int> written{0};
    std::atomic<int> rounds{0};
    std::atomic<bool> writing{true};
    std::jthread writer([&](std::stop_token stop) {
        for (int index = 0; !stop.stop_requested() && (index < leastFiles || rounds.load() < leastRounds); ++index) {
            begun.store(index + 1);
            const VornUniqueFd made(
                ::open((busy / fileName(index)).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
            EXPECT_TRUE(made) << fileName(index) << ": " << std::strerror(errno);
            written.store(index + 1);
            std::this_thread::sleep_for(10ms);
        }
        writing.store(false);
    });

    // Whether the items listed, each a name with its size, are the standing ones as they are and
    // the writer's first files: as many as it had written when the reading began (`before`) at
    // least, and as many as it had begun when the reading ended (`after`) at most.
    const auto heldOnce = [&fileName, &standing](const std::vector<std::pair<std::string, std::int64_t>>& items,
                                                 int before, int after) -> ::testing::AssertionResult {
        std::vector<std::string> names;
        for (const auto& [name, size] : items) {
            if (const auto found = standing.find(name); found == standing.end()) {
                names.push_back(name);
            } else if (size != found->second) {
                return ::testing::AssertionFailure() << name << " listed with " << size << " bytes";
            }
        }
        std::sort(names.begin(), names.end());
        const int count = static_cast<int>(names.size());
        if (count < before || count > after) {
            return ::testing::AssertionFailure() << count << " files, not between " << before << " and " << after;
        }
        for (int index = 0; index < count; ++index) {
            if (names[index] != fileName(index)) {
                return ::testing::AssertionFailure() << "a set the folder never held: " << names[index] << " where "
                                                     << fileName(index) << " was";
            }
        }
        return ::testing::AssertionSuccess();
    };
    int failures = 0;
    while (writing.load()) {
        int before = written.load();
        try {
            std::vector<std::pair<std::string, std::int64_t>> items;
            for (const SledFileEntry& entry : provider.listDirectory(remote / "busy", {})) {
                items.emplace_back(entry.name, entry.sizeBytes);
            }
            EXPECT_TRUE(heldOnce(items, before, begun.load())) << "listing " << rounds.load();
        } catch (const SledError& error) {
            ++failures;
            ADD_FAILURE() << "listing " << rounds.load() << ": " << error.what();
        }
        before = written.load();
        try {
            std::vector<std::pair<std::string, std::int64_t>> items;
            const RecursiveDirectoryWalker::Collected walked =
                RecursiveDirectoryWalker::collectFilesAndSkipped(remote.path(), provider, {}, 12, {}, true);
            std::set<std::string> seen;
            for (const RelativeFileNode& node : walked.files) {
                EXPECT_TRUE(node.relativePath.starts_with("busy/")) << node.relativePath;
                items.emplace_back(node.relativePath.substr(5), node.entry.sizeBytes);
                seen.insert(node.relativePath);
            }
            EXPECT_TRUE(heldOnce(items, before, begun.load())) << "walk " << rounds.load();
            for (const SkippedFileNode& node : walked.skipped) {
                EXPECT_EQ(node.entry.why, SledSkippedEntry::Why::changing) << node.relativePath;
                seen.insert(node.relativePath);
            }
            // A standing item the walk could not tell apart while the folder changed is named as
            // left out, never missing: a sync would delete its counterpart on the other side.
            for (const auto& [name, size] : standing) {
                EXPECT_TRUE(seen.contains("busy/" + name)) << "walk " << rounds.load() << " lost " << name;
            }
        } catch (const SledError& error) {
            ++failures;
            ADD_FAILURE() << "walk " << rounds.load() << ": " << error.what();
        }
        rounds.fetch_add(1);
    }
    RecordProperty("rounds", rounds.load());
    RecordProperty("failed", failures);
    RecordProperty("files", written.load());
}

INSTANTIATE_TEST_SUITE_P(Logins, SFTPAccountTest, ::testing::ValuesIn(sftpTestAccounts()), sftpTestAccountName);
INSTANTIATE_TEST_SUITE_P(Logins, SFTPDaemonAccountTest,
                         ::testing::Values(SFTPTestAccount::shell, SFTPTestAccount::sftpOnly, SFTPTestAccount::proftpd),
                         sftpTestAccountName);
INSTANTIATE_TEST_SUITE_P(Logins, SFTPPasswordAccountTest, ::testing::ValuesIn(sftpPasswordTestAccounts()),
                         sftpTestAccountName);
INSTANTIATE_TEST_SUITE_P(Logins, SFTPFailedLoginTest, ::testing::ValuesIn(sftpPasswordTestAccounts()),
                         sftpTestAccountName);
INSTANTIATE_TEST_SUITE_P(Logins, SFTPOpenSSHLoginTest,
                         ::testing::Values(SFTPTestAccount::shell, SFTPTestAccount::sftpOnly), sftpTestAccountName);

// How a server treats the sessions of a connection decides how the login's operations travel, and
// the program goes by what the server does. asyncssh's server ends a connection whose first session
// ends without a word, as appliances that embed it do, but keeps one opened without a session, so
// the login's sessions share its connections (the walk may open the second), a password login by
// keyboard-interactive included. The account's third name has even that connection ended with its
// first session, as servers that take one command per login do: there each session rides on a
// connection of its own, which the program finds out on the first one, before any session could
// take another along. Either way later operations reuse the sessions there are, on every copy of
// the login, each connection logs in, none is cut before its login, and a wrong password of the
// same login is one failed login per action. The test's connections go through a port of its own,
// so that the server's lines of other tests' connections are told apart.
TEST(SFTPAsyncSSHTest, SessionsShareAConnectionWhereTheServerKeepsOneAndEachHasItsOwnWhereNot) {
    VORN_REQUIRE_SERVICE("asyncssh");
    const SFTPTestAccount account = SFTPTestAccount::asyncssh;
    const struct {
        std::string user;
        bool shares;
    } logins[] = {
        {sftpTestAccountValue(account, "USER"), true},
        {sftpTestAccountValue(account, "ONCE_USER"), false},
    };
    for (const auto& [user, shares] : logins) {
        SCOPED_TRACE(user);
        const SFTPTestCountingPort port(account);
        const std::string log = sftpTestServerValue(account, "LOG");
        const std::size_t logStart = vornReadFile(log).size();
        VornTestTempDir local;
        const std::string pinned = vornReadFile(sftpTestKnownHosts(account));
        const fs::path knownHosts =
            local.write("known_hosts", "[127.0.0.1]:" + std::to_string(port.port()) + pinned.substr(pinned.find(' ')));
        ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, account);
        profile.port = port.port();
        profile.username = user;
        const std::string password = sftpTestAccountValue(account, "PASSWORD");
        const SFTPStorageProvider provider(profile, password, knownHosts);
        const fs::path socket = provider.sharedConnectionPath().value();

        const RemoteFolder remote(provider, account);
        const fs::path source = local.write("up.txt", "up and back");
        provider.uploadFile(source, remote / "up.txt", VornChecksum::sha256(source), {}, {});
        const std::vector<SledFileEntry> listed = provider.listDirectory(remote.path(), {});
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().name, "up.txt");
        (void)provider.downloadFile(remote / "up.txt", local / "back.txt", {}, {});
        EXPECT_EQ(vornReadFile(local / "back.txt"), "up and back");
        EXPECT_EQ(
            RecursiveDirectoryWalker::collectFilesAndSkipped(remote.path(), provider, {}, 12, {}, true).files.size(), 1u);
        // The sftp sessions the login keeps, and the connections they ride on.
        const auto sftpSessions = [&] {
            const std::map<pid_t, std::string> clients = clientProcesses(socket);
            return static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](const auto& client) {
                return client.second.find("sftp ") != std::string::npos && !client.second.starts_with("/usr/bin/ssh");
            }));
        };
        const auto connectionsAsTheServerTakesThem = [&] {
            const std::size_t connections = sharedConnectionProcesses(socket, true).size();
            if (shares) {
                EXPECT_GE(connections, 1u);
                EXPECT_LE(connections, static_cast<std::size_t>(SFTPLogin::maximumSharedConnections));
            } else {
                // A connection whose session was closed meanwhile ends a moment after it.
                waitUntil([&] { return sharedConnectionProcesses(socket, true).size() == sftpSessions(); });
                EXPECT_EQ(sharedConnectionProcesses(socket, true).size(), sftpSessions());
            }
        };
        connectionsAsTheServerTakesThem();
        if (!shares) {
            // The first connection ended with its first session, which told the program so.
            EXPECT_NE(vornReadFile(log).find("connection ended with its session", logStart), std::string::npos);
        }

        // Later operations, of this copy of the login and of another, ride on what is there.
        for (const SFTPStorageProvider& copy : {provider, SFTPStorageProvider(profile, password, knownHosts)}) {
            const int before = port.carried();
            provider.testConnection({});
            copy.testConnection({});
            EXPECT_EQ(port.carried(), before);
        }
        connectionsAsTheServerTakesThem();

        // A wrong password of the same login: each action is refused once.
        const auto refused = [&] {
            const std::string said = vornReadFile(log).substr(logStart);
            const std::set<int> ours = port.serverSidePorts();
            const std::string mark =
                "password rejected for user '" + profile.username + "' from " + port.serverSideAddress() + " port ";
            int count = 0;
            for (std::size_t at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1)) {
                count += ours.contains(std::stoi(said.substr(at + mark.size()))) ? 1 : 0;
            }
            return count;
        };
        const SFTPStorageProvider wrong(profile, "not the password", knownHosts);
        for (int action = 1; action <= 2; ++action) {
            const SledError failed = expectSledError([&] { wrong.testConnection({}); });
            EXPECT_TRUE(sftpTestNamesRefusalOnce(failed.message())) << failed.message();
            EXPECT_EQ(refused(), action);
        }

        SFTPTestConnectionLogins seen;
        waitUntil([&] {
            seen = sftpTestConnectionLogins(account, port.serverSideAddress(), port.serverSidePorts(), logStart);
            return seen.loggedIn + seen.closedBeforeLogin >= port.carried();
        });
        // Each but the two refused ones.
        EXPECT_EQ(seen.loggedIn, port.carried() - 2);
        EXPECT_EQ(seen.closedBeforeLogin, 2) << ::testing::PrintToString(seen.closedLines);
        SFTPStorageProvider::closeSharedConnections();
    }
}

// A server that takes the password by keyboard-interactive alone, as those that leave passwords to
// PAM do: a wrong one is refused once per action, the login's first included (there is no second
// method to try), and the right one then logs in, by the method the refusals showed.
TEST(SFTPAsyncSSHTest, APasswordTakenByKeyboardInteractiveAloneIsRefusedOncePerActionAndLogsIn) {
    VORN_REQUIRE_SERVICE("asyncssh");
    const SFTPTestAccount account = SFTPTestAccount::asyncssh;
    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, account);
    // A name of the account that no other test logs in with.
    profile.username = sftpTestAccountValue(account, "KEYBOARD_USER");
    const auto refused = [&] { return sftpTestLoginAttempts(account, profile.username).failedPasswords; };
    const int before = refused();
    const SFTPStorageProvider wrong(profile, "not the password", sftpTestKnownHosts(account));
    for (int action = 1; action <= 2; ++action) {
        const SledError failed = expectSledError([&] { wrong.testConnection({}); });
        EXPECT_TRUE(sftpTestNamesRefusalOnce(failed.message())) << failed.message();
        EXPECT_EQ(refused() - before, action);
    }
    const SFTPStorageProvider right(profile, sftpTestAccountValue(account, "PASSWORD"), sftpTestKnownHosts(account));
    right.testConnection({});
    EXPECT_NO_THROW(right.listDirectory(sftpTestHome(account), {}));
    EXPECT_EQ(refused() - before, 2);
}

namespace {

// Servers of the test's own (SFTPTestOwnServer), each holding one file in the folder its login
// writes to.
class SFTPOwnServerTest : public ::testing::Test {
protected:
    void TearDown() override { SFTPStorageProvider::closeSharedConnections(); }

    // The password login of `server` reached through `port`: its profile, and a known-hosts file
    // in `folder` that trusts the server's key at that port alone.
    struct ThroughPort {
        ConnectionProfile profile;
        fs::path knownHosts;
    };
    static ThroughPort throughPort(const SFTPTestOwnServer& server, const SFTPTestCountingPort& port,
                                   const VornTestTempDir& folder) {
        ThroughPort through{server.profile(), {}};
        through.profile.port = port.port();
        through.knownHosts =
            folder.write("known_hosts", "[127.0.0.1]:" + std::to_string(port.port()) + " " + server.hostKey() + "\n");
        return through;
    }

    // The login with the right password lists the server's folder: its one file.
    static void lists(const SFTPStorageProvider& right, const SFTPTestOwnServer& server) {
        std::vector<std::string> names;
        try {
            for (const SledFileEntry& entry : right.listDirectory(server.home(), {})) {
                names.push_back(entry.name);
            }
        } catch (const SledError& error) {
            ADD_FAILURE() << "the right password did not list: " << error.message();
            return;
        }
        EXPECT_EQ(names, std::vector<std::string>{"here.txt"});
    }
    // The refused login attempts of the server's login, once each of their connections has ended.
    static SFTPTestLoginAttempts refusedOnceEnded(const SFTPTestOwnServer& server) {
        SFTPTestLoginAttempts attempts;
        waitUntil([&] {
            attempts = server.refusedAttempts(server.login().user);
            return attempts.closed == attempts.connections;
        });
        return attempts;
    }
    // One action of the login with a wrong password (refusedAction: a walk, a batch of uploads on
    // eight workers, digests, a listing and a connection test): the passwords the server refused
    // for it, once each of its connections has ended. Each failure named the refusal once.
    static int refusedPasswordsOfAnAction(SFTPStorageProvider& wrong, const SFTPTestOwnServer& server,
                                          const VornTestTempDir& local) {
        const SFTPTestLoginAttempts before = refusedOnceEnded(server);
        EXPECT_TRUE(refusedAction(wrong, server.home(), uploadsInto(server.home(), local, 20)));
        const SFTPTestLoginAttempts after = refusedOnceEnded(server);
        EXPECT_EQ(after.connections - before.connections, 1);
        return after.failedPasswords - before.failedPasswords;
    }
};

}  // namespace

// A server whose password methods change while the program runs, restarted with another set-up on
// the same port, host key and account (asyncssh's server, as an appliance is set up anew), is
// learned again at the login's next action: the right password lists at once, and a wrong one is
// one failed login per action, whether the first action after the change has the right password or
// a wrong one. Nothing needs a restart of the program: the logins of the right and the wrong
// password of one profile live through every change.
TEST_F(SFTPOwnServerTest, AChangeOfPasswordMethodsOnTheServerIsLearnedAgainAtTheNextAction) {
    VORN_REQUIRE_SERVICE("asyncssh");
    using Methods = SFTPTestPasswordMethods;
    SFTPTestOwnServer server(SFTPTestOwnServer::Kind::asyncssh, Methods::both);
    vornWriteFileAtomically(server.onDisk(server.home() + "/here.txt"), "here", 0644);
    const SFTPStorageProvider right(server.profile(), server.login().password, server.knownHosts());
    SFTPStorageProvider wrong(server.profile(), "not the password", server.knownHosts());
    VornTestTempDir local;
    // The methods the server takes the password by from a restart on, and the login's actions
    // then, in order: true lists with the right password, false is an action with a wrong one.
    const struct Step {
        Methods methods;
        std::vector<bool> actions;
    } steps[] = {
        {Methods::both, {true, false, false}},
        // Keyboard-interactive and password, then password alone (Debian's sshd without PAM).
        {Methods::password, {true, false, false}},
        {Methods::keyboardInteractive, {true, false}},
        {Methods::password, {false, true, false}},
        {Methods::keyboardInteractive, {false, true, false}},
        {Methods::password, {true}},
    };
    for (std::size_t at = 0; at < std::size(steps); ++at) {
        const Step& step = steps[at];
        SCOPED_TRACE("step " + std::to_string(at + 1) + ": " + ::testing::PrintToString(step.methods));
        if (at > 0) {
            server.restart(step.methods);
        }
        for (const bool withTheRightPassword : step.actions) {
            if (withTheRightPassword) {
                lists(right, server);
            } else {
                EXPECT_EQ(refusedPasswordsOfAnAction(wrong, server, local), 1);
            }
        }
    }
}

// A wrong password is one failed login per action from the login's first action in the run on,
// whatever methods the server takes a password by: asyncssh's server, which takes it by
// keyboard-interactive and by password, and sshd with PAM as Debian sets it up, which answers
// keyboard-interactive by PAM, beside password login and alone. The right password then lists.
TEST_F(SFTPOwnServerTest, AWrongPasswordIsOneFailedLoginFromTheFirstActionOn) {
    VORN_REQUIRE_SERVICE("asyncssh");
    VORN_REQUIRE_SERVICE("sshd");
    using Kind = SFTPTestOwnServer::Kind;
    using Methods = SFTPTestPasswordMethods;
    const struct {
        Kind kind;
        Methods methods;
    } servers[] = {
        {Kind::asyncssh, Methods::both},
        {Kind::sshd, Methods::both},
        {Kind::sshd, Methods::keyboardInteractive},
    };
    for (const auto& [kind, methods] : servers) {
        SCOPED_TRACE((kind == Kind::asyncssh ? "asyncssh's server, " : "sshd with PAM, ") + ::testing::PrintToString(methods));
        const SFTPTestOwnServer server(kind, methods);
        vornWriteFileAtomically(server.onDisk(server.home() + "/here.txt"), "here", 0644);
        VornTestTempDir local;
        SFTPStorageProvider wrong(server.profile(), "not the password", server.knownHosts());
        for (int action = 1; action <= 2; ++action) {
            EXPECT_EQ(refusedPasswordsOfAnAction(wrong, server, local), 1) << "action " << action;
        }
        lists(SFTPStorageProvider(server.profile(), server.login().password, server.knownHosts()), server);
        EXPECT_EQ(server.logins(server.login().user), 1);
    }
}

// A wrong password, and a key the server does not know, are given once by a listing without an
// action, by a listing in an action and by the walk of a sync's preview in an action, and each
// fails naming why: on sshd, which refuses them, and on asyncssh's server set up to end the
// connection over them instead, where the password given or the key offered and the connection
// then lost is the login's answer too, never a network to dial again. A failed login is never a
// folder that could not be read: no reading again, no look at the parent.
TEST_F(SFTPOwnServerTest, AWrongPasswordOrKeyIsGivenOncePerListingAndWalkWhateverTheServerDoesWithIt) {
    VORN_REQUIRE_SERVICE("asyncssh");
    VORN_REQUIRE_SERVICE("sshd");
    using Kind = SFTPTestOwnServer::Kind;
    VornTestTempDir keys;
    ASSERT_EQ(vornShell("ssh-keygen -q -t ed25519 -N '' -f " + vornShellQuote((keys / "unknown").string())).exitCode, 0);
    const struct {
        std::string name;
        Kind kind;
        bool endsConnection;
        std::string saysOfPassword;
        std::string saysOfKey;
    } servers[] = {
        {"sshd, which refuses them", Kind::sshd, false, "Permission denied", "Permission denied"},
        {"asyncssh's server, which ends the connection", Kind::asyncssh, true,
         "The server closed the connection after the password was given: the password may be wrong.",
         "The server closed the connection after the key was offered: it may not take the key."},
    };
    for (const auto& kind : servers) {
        SCOPED_TRACE(kind.name);
        const SFTPTestOwnServer server(kind.kind, SFTPTestPasswordMethods::both, std::nullopt, kind.endsConnection);
        vornWriteFileAtomically(server.onDisk(server.home() + "/here.txt"), "here", 0644);
        ConnectionProfile byKey = server.profile();
        byKey.sftpAuthMethod = SFTPAuthMethod::sshKey;
        byKey.privateKeyPath = (keys / "unknown").string();
        const struct {
            std::string name;
            SFTPStorageProvider login;
            const std::string& says;
            int SFTPTestLoginAttempts::*refusals;
        } credentials[] = {
            {"a wrong password", SFTPStorageProvider(server.profile(), "not the password", server.knownHosts()),
             kind.saysOfPassword, &SFTPTestLoginAttempts::failedPasswords},
            {"a key it does not know", SFTPStorageProvider(byKey, std::nullopt, server.knownHosts()), kind.saysOfKey,
             &SFTPTestLoginAttempts::failedKeys},
        };
        for (const auto& credential : credentials) {
            SCOPED_TRACE(credential.name);
            SFTPStorageProvider wrong = credential.login;
            const auto ended = [&] { return refusedOnceEnded(server); };
            const struct {
                std::string name;
                bool inAction;
                std::function<void()> run;
            } actions[] = {
                {"a listing without an action", false, [&] { wrong.listDirectoryWithSkipped(server.home(), {}); }},
                {"a listing in an action", true, [&] { wrong.listDirectoryWithSkipped(server.home(), {}); }},
                {"a walk in an action", true,
                 [&] { RecursiveDirectoryWalker::collectFilesAndSkipped(server.home(), wrong, {}, 12, {}, true); }},
            };
            for (const auto& action : actions) {
                SCOPED_TRACE(action.name);
                wrong.action = action.inAction ? std::make_shared<SFTPActionLogins>() : nullptr;
                const SFTPTestLoginAttempts before = ended();
                const SledError failed = expectSledError(action.run);
                EXPECT_EQ(failed.kind(), SledError::Kind::remoteCommandFailed);
                EXPECT_NE(failed.message().find(credential.says), std::string::npos) << failed.message();
                const SFTPTestLoginAttempts after = ended();
                EXPECT_EQ(after.connections - before.connections, 1);
                EXPECT_EQ(after.*credential.refusals - before.*credential.refusals, 1);
            }
        }
        lists(SFTPStorageProvider(server.profile(), server.login().password, server.knownHosts()), server);
        SFTPStorageProvider::closeSharedConnections();
    }
}

// Listings of one action whose login a link cuts as the server lets it in: the action's first
// login (and then the one after it) cut once the client heard that it got in, or a later login cut
// before it could hear, after the action's first had got in. Either way the login was no wrong
// password: each listing lists, and the server refuses no password.
TEST_F(SFTPOwnServerTest, ListingsOfAnActionWhoseLoginsAreCutAsTheServerLetsThemInList) {
    VORN_REQUIRE_SERVICE("sshd");
    const SFTPTestOwnServer server(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    vornWriteFileAtomically(server.onDisk(server.home() + "/here.txt"), "here", 0644);
    SFTPTestCountingPort port("127.0.0.1", server.port());
    VornTestTempDir local;
    const ThroughPort through = throughPort(server, port, local);
    SFTPStorageProvider provider(through.profile, server.login().password, through.knownHosts);
    using Cut = SFTPTestCountingPort::LoginCut;
    const struct {
        std::string name;
        // Listings of the action before the cut, each on a connection of its own.
        int before;
        int logins;
        Cut when;
    } cuts[] = {
        {"the first two logins, once the client heard", 0, 2, Cut::whenClientSpeaks},
        {"a later login, before the client heard", 1, 1, Cut::atAcceptance},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        provider.action = std::make_shared<SFTPActionLogins>();
        const int refusedBefore = server.refusedPasswords(server.login().user);
        const int cutBefore = port.loginsCut();
        for (int listing = 0; listing < cut.before; ++listing) {
            lists(provider, server);
            SFTPStorageProvider::closeSharedConnections();
        }
        port.cutLogins(cut.logins, cut.when, server.logFile());
        for (int listing = 0; listing < 3; ++listing) {
            lists(provider, server);
        }
        EXPECT_EQ(port.loginsCut() - cutBefore, cut.logins);
        EXPECT_EQ(server.refusedPasswords(server.login().user), refusedBefore);
        SFTPStorageProvider::closeSharedConnections();
    }
}

// A second connection of a login whose first is open, ended before its login went through: a
// reset before the server's banner (a firewall's or a server's limit on new connections) has the
// login keep to the connection it has; a link cut as the server let the password in reached a
// server that took the connection, and the login may dial again without waiting out a limit.
TEST_F(SFTPOwnServerTest, OnlyAConnectionRefusedBeforeItsLoginIsTakenForALimitOnNewConnections) {
    VORN_REQUIRE_SERVICE("sshd");
    const SFTPTestOwnServer server(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    SFTPTestCountingPort port("127.0.0.1", server.port());
    VornTestTempDir local;
    const ThroughPort through = throughPort(server, port, local);
    SFTPLogin login(through.profile, server.login().password, through.knownHosts);
    login.action = std::make_shared<SFTPActionLogins>();
    std::optional<SFTPFailure> failure;
    const std::shared_ptr<SFTPSharedConnections::SharedLogin> shared =
        SFTPSharedConnections::sharedLogin(login, true, {}, failure);
    ASSERT_TRUE(shared) << (failure ? failure->result.stderr : "no shared connection");
    ASSERT_GT(shared->lanes.size(), 1U);

    const struct {
        std::string name;
        std::function<void()> arrange;
        bool limit;
    } refusals[] = {
        // First: a limit met holds the login to its connection, and would hold the case after it.
        {"cut as the server lets the password in",
         [&] { port.cutLogins(1, SFTPTestCountingPort::LoginCut::atAcceptance, server.logFile()); }, false},
        {"reset before the server's banner", [&] { port.refuseBeyond(0, std::chrono::minutes(10)); }, true},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        bool limited = false;
        std::optional<SFTPFailure> refused;
        // Now and then sshd's answer passes before the cut, and the client hears that it got in: that
        // connection opens and then goes. Once it has gone, the next one is cut again.
        for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
            refusal.arrange();
            refused = SFTPSharedConnections::openConnection(login, *shared, 1, {}, &limited);
            for (int look = 0; !refused && look < 600 &&
                               SFTPSharedConnections::controlSocketState(shared->lanes[1].socket) ==
                                   SFTPSharedConnections::SocketState::answers;
                 ++look) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(refused.has_value());
        EXPECT_TRUE(refused->byNetwork()) << refused->result.stderr;
        EXPECT_EQ(limited, refusal.limit) << refused->result.stderr;
    }
    EXPECT_GE(port.loginsCut(), 1);
    EXPECT_EQ(port.refused(), 1);
    EXPECT_EQ(server.refusedPasswords(server.login().user), 0);
}

namespace {

// An SFTP subsystem for sshd: an SFTP server (its third argument, OpenSSH's sftp-server where none
// is given) behind a relay that, the first time the client asks for the request named by its first
// argument (an extension such as "hardlink@openssh.com", or "remove" or "mkdir"), lets the server
// carry it out, then withholds the answer and cuts the whole connection. Given two paths more, it
// never passes that request on: it renames the first path to the second instead, as another
// program might in that moment, and cuts the connection at once. Its second argument is a file it
// makes then, so that it does so once. Run as sshd's forced command, it serves the subsystem named
// "vornsled-sftp" and refuses every other command, and offers no way to name owners by their
// numbers, as servers other than OpenSSH's since 9.1 do: sftp then shows the server's own long
// lines of a folder, link counts included.
constexpr std::string_view answerWithholdingSubsystem = R"py(import os, signal, subprocess, sys, threading
if os.environ.get("SSH_ORIGINAL_COMMAND", "vornsled-sftp") != "vornsled-sftp":
    sys.exit(1)
withheld, marker = sys.argv[1], sys.argv[2]
program = sys.argv[3] if len(sys.argv) > 3 else "/usr/lib/openssh/sftp-server"
instead = sys.argv[4:6]
requests = {"remove": 13, "mkdir": 14}
server = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
held = set()
def exactly(stream, count):
    data = b""
    while len(data) < count:
        more = stream.read(count - len(data))
        if not more:
            return None
        data += more
    return data
def packets(stream):
    while True:
        head = exactly(stream, 4)
        body = head and exactly(stream, int.from_bytes(head, "big"))
        if not body:
            return
        yield head + body
def client():
    for packet in packets(sys.stdin.buffer):
        if not os.path.exists(marker):
            named = packet[13:13 + int.from_bytes(packet[9:13], "big")].decode(errors="replace") if packet[4] == 200 else None
            if named == withheld or packet[4] == requests.get(withheld):
                open(marker, "w").close()
                if instead:
                    os.rename(*instead)
                    os.kill(os.getppid(), signal.SIGKILL)
                    os._exit(0)
                held.add(packet[5:9])
        server.stdin.write(packet)
    server.stdin.close()
threading.Thread(target=client, daemon=True).start()
def without_owner_names(packet):
    kept, at = packet[4:9], 9
    while at < len(packet):
        pair = []
        for _ in range(2):
            size = int.from_bytes(packet[at:at + 4], "big")
            pair.append(packet[at:at + 4 + size])
            at += 4 + size
        if pair[0][4:] != b"users-groups-by-id@openssh.com":
            kept += pair[0] + pair[1]
    return len(kept).to_bytes(4, "big") + kept
forced = "SSH_ORIGINAL_COMMAND" in os.environ
for packet in packets(server.stdout):
    if forced and packet[4] == 2:
        packet = without_owner_names(packet)
    if packet[4] == 101 and packet[5:9] in held:
        os.kill(os.getppid(), signal.SIGKILL)
        os._exit(0)
    sys.stdout.buffer.write(packet)
    sys.stdout.buffer.flush()
)py";

constexpr std::string_view greenEndSFTPServer = "/usr/libexec/gesftpserver";

// The test's own sshd with its login's SFTP served through answerWithholdingSubsystem, which is
// given `arguments`: as the subsystem of a login with a shell, or as the forced command of one
// without.
void serveWithholding(SFTPTestOwnServer& server, bool shell, const std::string& arguments) {
    const std::string subsystem = server.home() + "/.subsystem.py";
    vornWriteFileAtomically(subsystem, std::string(answerWithholdingSubsystem), 0755);
    const std::string relay = "/usr/bin/python3 " + subsystem + " " + arguments;
    server.restart(SFTPTestPasswordMethods::both,
                   shell ? "Subsystem sftp " + relay + "\n" : "ForceCommand " + relay + "\nSubsystem sftp vornsled-sftp\n");
}

// Gives the file at `path` to the server's login, whose own files alone the kernel lets it link.
void giveToLogin(const SFTPTestOwnServer& server, const std::string& path) {
    ASSERT_EQ(vornShell("chown " + vornShellQuote(server.login().user) + " " + vornShellQuote(path)).exitCode, 0);
}

}  // namespace

// A rename whose answer the server withholds, cutting the connection, after it carried out its
// part: the link under the new name, or the removal of the old name after the link. On a login
// with a shell, which shows the two names to be one file, the file ends under the new name alone,
// whole, and the rename succeeds, with no clash of the program's own making; the next rename goes
// through as ever. On a login without one nothing proves the two names one file, however alike
// the server's long lines of them (the same link count, owner, size and time): both names stay
// and the rename fails, saying so.
TEST_F(SFTPOwnServerTest, ARenameCutAfterItLandedIsFinishedOnlyWhereTheTwoNamesAreProvenOneFile) {
    VORN_REQUIRE_SERVICE("sshd");
    const struct {
        std::string withheld;
        bool shell;
    } cases[] = {{"hardlink@openssh.com", true}, {"remove", true}, {"hardlink@openssh.com", false}};
    for (const auto& [withheld, shell] : cases) {
        SCOPED_TRACE("the answer to " + withheld + " withheld, " + (shell ? "with a shell" : "without a shell"));
        SFTPTestOwnServer server(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
        serveWithholding(server, shell, withheld + " " + server.home() + "/.withheld");
        const std::string first = server.home() + "/before cut.txt";
        vornWriteFileAtomically(first, "the file", 0644);
        giveToLogin(server, first);
        SFTPStorageProvider provider(server.profile(), server.login().password, server.knownHosts());
        provider.action = std::make_shared<SFTPActionLogins>();
        const std::string renamed = server.home() + "/renamed after cut.txt";
        if (!shell) {
            const SledError failed = expectSledError([&] { provider.renameItem(first, renamed, false, {}); });
            EXPECT_NE(failed.message().find("both 'before cut.txt' and 'renamed after cut.txt' are there now: this "
                                            "server cannot show whether they are one file, so both are kept"),
                      std::string::npos)
                << failed.message();
            EXPECT_TRUE(fs::exists(server.home() + "/.withheld")) << "the answer was never withheld";
            EXPECT_EQ(vornReadFile(first), "the file");
            EXPECT_EQ(vornReadFile(renamed), "the file");
            SFTPStorageProvider::closeSharedConnections();
            continue;
        }
        EXPECT_NO_THROW(provider.renameItem(first, renamed, false, {}));
        EXPECT_TRUE(fs::exists(server.home() + "/.withheld")) << "the answer was never withheld";
        EXPECT_FALSE(fs::exists(first));
        EXPECT_EQ(vornReadFile(renamed), "the file");
        const std::string again = server.home() + "/renamed again.txt";
        provider.action = std::make_shared<SFTPActionLogins>();
        EXPECT_NO_THROW(provider.renameItem(renamed, again, false, {}));
        EXPECT_FALSE(fs::exists(renamed));
        EXPECT_EQ(vornReadFile(again), "the file");
        SFTPStorageProvider::closeSharedConnections();
    }
}

// A rename, or an upload to where nothing was listed, cut before its link reached the server,
// while another file of 4 KiB took the new name: one with the same mode, owner, time and link
// count as the file renamed (each has a second link), so that the server's long lines of the two
// agree in everything but the name. On the login without a shell served by Green End's server,
// whose long lines show link counts, both names stay and the rename fails, saying so, and the
// upload is not counted and leaves nothing of its own; on a login with a shell, which shows the
// two to be two files, the new name is taken. Neither file is touched, and both links of each stay.
TEST_F(SFTPOwnServerTest, AMoveCutBeforeItsLinkWithALookAlikeAtTheNewNameKeepsBothNames) {
    VORN_REQUIRE_SERVICE("sshd");
    VORN_REQUIRE_TOOL(std::string(greenEndSFTPServer));
    const struct {
        std::string server;
        bool shell;
        bool upload;
        std::string says;
    } cases[] = {
        {std::string(greenEndSFTPServer), false, false,
         "The connection was lost before the server answered the rename, and both 'a.dat' and 'b.dat' are there "
         "now: this server cannot show whether they are one file, so both are kept and the rename is not done."},
        {"/usr/lib/openssh/sftp-server", true, false, "An item named 'b.dat' already exists."},
        {std::string(greenEndSFTPServer), false, true,
         "The connection was lost before the server answered the upload's rename, and an item named 'b.dat' is there "
         "now: this server cannot show whether it is the file uploaded, so the upload is not counted."},
    };
    VornTestTempDir local;
    const std::string mine(4096, 'm');
    const std::string theirs(4096, 't');
    const fs::path source = local.write("a.dat", mine);
    for (const auto& [program, shell, upload, says] : cases) {
        SCOPED_TRACE(program + (shell ? ", with a shell" : ", without a shell") + (upload ? ", an upload" : ", a rename"));
        SFTPTestOwnServer server(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
        const std::string home = server.home();
        const auto file = [&](const std::string& name, const std::string& bytes, const std::string& secondLink) {
            vornWriteFileAtomically(home + "/" + name, bytes, 0644);
            giveToLogin(server, home + "/" + name);
            fs::last_write_time(home + "/" + name,
                                std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
            fs::create_hard_link(home + "/" + name, home + "/" + secondLink);
        };
        std::map<std::string, std::string> held = {{"b.dat", theirs}, {".look-alike link", theirs}};
        if (!upload) {
            file("a.dat", mine, "a link.dat");
            held.insert({{"a.dat", mine}, {"a link.dat", mine}});
        }
        file(".look-alike", theirs, ".look-alike link");
        serveWithholding(server, shell,
                         "hardlink@openssh.com " + home + "/.withheld " + program + " " + home + "/.look-alike " + home +
                             "/b.dat");
        SFTPStorageProvider provider(server.profile(), server.login().password, server.knownHosts());
        provider.action = std::make_shared<SFTPActionLogins>();
        SledReplaceConditions nothingThere;
        nothingThere.listed = SledListedDestination{};
        const SledError failed = expectSledError([&] {
            if (upload) {
                provider.uploadFileInsideHashing(source, home + "/b.dat", home, [] { return std::nullopt; }, {},
                                                 nothingThere, {});
            } else {
                provider.renameItem(home + "/a.dat", home + "/b.dat", false, {});
            }
        });
        EXPECT_NE(failed.message().find(says), std::string::npos) << failed.message();
        EXPECT_TRUE(fs::exists(home + "/.withheld")) << "the link was never cut";
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(home)) {
            names.insert(item.path().filename().string());
        }
        for (const auto& [name, bytes] : held) {
            EXPECT_TRUE(vornReadFile(home + "/" + name) == bytes) << name << " does not hold what it held";
            names.erase(name);
        }
        EXPECT_EQ(names, (std::set<std::string>{".subsystem.py", ".withheld"}));
        SFTPStorageProvider::closeSharedConnections();
    }
}

// A new folder whose answer the server withholds, cutting the connection, after it made the
// folder: its failure names the folder as possibly made, never as a clash with an item that was
// there, and the folder stands.
TEST_F(SFTPOwnServerTest, ANewFolderWhoseAnswerWasLostIsNamedAsPossiblyMade) {
    VORN_REQUIRE_SERVICE("sshd");
    SFTPTestOwnServer server(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    serveWithholding(server, true, "mkdir " + server.home() + "/.withheld");
    SFTPStorageProvider provider(server.profile(), server.login().password, server.knownHosts());
    provider.action = std::make_shared<SFTPActionLogins>();
    const SledError failed = expectSledError([&] { provider.createDirectory(server.home() + "/m1", {}); });
    EXPECT_EQ(failed.message().rfind("The folder 'm1' may have been made: the server's answer was lost with the "
                                     "connection. The connection to the server was lost.",
                                     0),
              0u)
        << failed.message();
    EXPECT_EQ(failed.message().find("already exists"), std::string::npos) << failed.message();
    EXPECT_TRUE(fs::exists(server.home() + "/.withheld")) << "the answer was never withheld";
    EXPECT_TRUE(fs::is_directory(server.home() + "/m1"));
}

// A server that runs no command is asked once in the program's run whether the login runs them,
// with nothing written to the refused request: browsing, a walk, files both ways, digests and the
// checks before a write then go on without asking again, another key of the same login included,
// and the server never ends a connection over it.
TEST(SFTPProFTPDTest, ALoginThatRunsNoCommandIsAskedOnceAndKeepsItsConnections) {
    VORN_REQUIRE_SERVICE("proftpd");
    const TestClientKey firstKey("", SFTPTestAccount::proftpd);
    const TestClientKey secondKey("", SFTPTestAccount::proftpd);
    const SFTPStorageProvider first = firstKey.provider();
    const SFTPStorageProvider second = secondKey.provider();
    const RemoteFolder remote(first, SFTPTestAccount::proftpd);
    makeServerFiles(remote, {"site/index.php", "site/sub/page.html", "site/.htaccess"});
    VornTestTempDir local;
    const fs::path source = local.write("up.bin", std::string(100000, 'u'));

    for (const SFTPStorageProvider* provider : {&first, &second}) {
        const bool isFirst = provider == &first;
        SCOPED_TRACE(isFirst ? "first key" : "second key");
        for (int listing = 0; listing < 2; ++listing) {
            const SledListing listed = provider->listDirectoryWithSkipped(remote / "site", {});
            ASSERT_EQ(listed.entries.size(), 2u);
            ASSERT_EQ(listed.skipped.size(), 1u);
        }
        const std::unique_ptr<SledTreeListing> byFolder =
            provider->listTree(remote.path(), [](std::string_view, int) { return true; }, {});
        ASSERT_NE(byFolder, nullptr);
        EXPECT_EQ(byFolder->listing(remote / "site", {}).entries,
                  provider->listDirectoryWithSkipped(remote / "site", {}).entries);
        const RecursiveDirectoryWalker::Collected walked =
            RecursiveDirectoryWalker::collectFilesAndSkipped(remote / "site", *provider, {}, 12, {}, true, true);
        EXPECT_EQ(walked.files.size(), 2u);
        const std::string name = isFirst ? "first.bin" : "second.bin";
        const SledUploadResult up = provider->uploadFileInside(source, remote / name, remote.path(),
                                                               VornChecksum::sha256(source), {}, {});
        EXPECT_EQ(up.storedSHA256, std::nullopt);
        const SledDownloadResult back = provider->downloadFile(remote / name, local / ("back-" + name), {}, {});
        EXPECT_EQ(back.remoteSHA256, std::nullopt);
        EXPECT_EQ(vornReadFile(local / ("back-" + name)), vornReadFile(source));
        EXPECT_TRUE(provider->contentDigests(provider->listDirectory(remote.path(), {}), SledContentDigest::md5, {})
                        .empty());
    }
    SFTPStorageProvider::closeSharedConnections();
    EXPECT_EQ(firstKey.proftpdLines("unsupported exec command").size(), 1u);
    EXPECT_EQ(secondKey.proftpdLines("unsupported exec command"), std::vector<std::string>());
    for (const TestClientKey* key : {&firstKey, &secondKey}) {
        for (const std::string& line : key->proftpdLines("Application disconnected")) {
            // The client's own goodbye says so too; the server's dropping of a connection does not quote one.
            EXPECT_NE(line.find("sent SSH_DISCONNECT"), std::string::npos) << line;
        }
    }
}

// A folder holding a link to a file outside it, a link to a folder outside it and a named pipe
// lists on a login with a shell and on one without, each item as what it is (a link as a link, the
// pipe never as a regular file); a copy's walk of it, the tree read ahead or listed folder by
// folder, leaves the three out with their reasons and keeps only what lies in the folder.
TEST_F(SFTPLiveTest, LinksAndPipesListAsWhatTheyAreAndACopysWalkLeavesThemOut) {
    const SFTPStorageProvider withShell = sftpTestProvider();
    const TestClientKey sftpOnlyKey("command=\"internal-sftp\"");
    const SFTPStorageProvider withoutShell = sftpOnlyKey.provider();
    const RemoteFolder remote(withShell);
    const fs::path root = remote.path();
    fs::create_directories(root / "private");
    fs::create_directories(root / "share/sub");
    vornWriteFileAtomically(root / "private/id", "PRIVATE KEY", 0644);
    vornWriteFileAtomically(root / "share/plain.txt", "plain", 0644);
    vornWriteFileAtomically(root / "share/sub/deep.txt", "deep", 0644);
    ASSERT_EQ(::symlink("../private/id", (root / "share/key").c_str()), 0);
    ASSERT_EQ(::symlink("../private", (root / "share/outside").c_str()), 0);
    ASSERT_EQ(::mkfifo((root / "share/sub/pipe").c_str(), 0644), 0);

    // "<name> <kind>" for each entry.
    const auto kinds = [](const std::vector<SledFileEntry>& entries) {
        std::vector<std::string> rows;
        for (const SledFileEntry& entry : entries) {
            const std::string kind = entry.isDirectory      ? "folder"
                                     : entry.isSymbolicLink ? "link"
                                     : entry.isSpecialFile() ? "special " + entry.permissions->substr(0, 1)
                                                             : "file";
            rows.push_back(entry.name + " " + kind);
        }
        return rows;
    };
    const struct {
        std::string name;
        const SFTPStorageProvider& provider;
        bool readAhead;
    } logins[] = {
        {"shell, tree read ahead", withShell, true},
        {"shell, folder by folder", withShell, false},
        {"sftp only", withoutShell, true},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.name);
        EXPECT_EQ(kinds(login.provider.listDirectory(root / "share", {})),
                  (std::vector<std::string>{"sub folder", "key link", "outside link", "plain.txt file"}));
        EXPECT_EQ(kinds(login.provider.listDirectory(root / "share/sub", {})),
                  (std::vector<std::string>{"deep.txt file", "pipe special p"}));

        const WalkedSFTP walked(login.provider, login.readAhead);
        const RecursiveDirectoryWalker::Collected found =
            RecursiveDirectoryWalker::collectFilesAndSkipped(root / "share", walked, {}, 12, {}, true, true);
        EXPECT_EQ(walked.treeGiven(), login.readAhead);
        std::vector<std::string> files;
        for (const RelativeFileNode& node : found.files) {
            files.push_back(node.relativePath);
        }
        EXPECT_EQ(files, (std::vector<std::string>{"plain.txt", "sub/deep.txt"}));
        std::vector<std::string> skipped;
        for (const SkippedFileNode& node : found.skipped) {
            skipped.push_back(node.relativePath + ": " + node.entry.reason);
        }
        EXPECT_EQ(skipped,
                  (std::vector<std::string>{
                      "sub/pipe: 'pipe' is a pipe, socket or device, not a regular file; it is not copied.",
                      "key: 'key' is a symbolic link; links inside a folder are not followed.",
                      "outside: 'outside' is a symbolic link; links inside a folder are not followed.",
                  }));
    }
}

// A download killed half way leaves its temporary under a name made new for that run; the next
// download into the folder, of any file, removes it once no process holds its lock. One whose
// writer still runs stays.
TEST_F(SFTPLiveTest, AKilledDownloadsTemporaryGoesWithTheNextDownloadIntoItsFolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const VornTestTempDir local("VORN_TEST_KILLED_SFTP_DOWNLOAD_DIR");
    EXPECT_EXIT(sledDieHoldingDownloadTemporary(local / "big.bin", "download"), ::testing::KilledBySignal(SIGKILL), "");
    std::vector<fs::path> killed;
    for (const auto& entry : fs::directory_iterator(local.path())) {
        killed.push_back(entry.path());
    }
    ASSERT_EQ(killed.size(), 1u);
    const SledHeldFile running =
        sledCreateHeldFile(sledHiddenSibling(sledUnheldSibling(local / "big.bin", "transfer"), "download"), 0600);

    const SFTPStorageProvider provider = sftpTestProvider();
    const RemoteFolder remote(provider);
    std::ofstream(remote / "other.bin") << "another file";
    SledTransferJobSpec job{VornUUID::random(), "other.bin", remote / "other.bin", (local / "other.bin").string(), 12,
                            SledTransferDirection::download};
    job.destinationRoot = local.path().string();
    const auto results = ParallelSledTransferEngine().executeBatch({job}, provider, LocalFileProvider(), 1, true, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success) << results[0].errorMessage.value_or("");
    EXPECT_EQ(vornReadFile(local / "other.bin"), "another file");
    EXPECT_FALSE(fs::exists(killed[0])) << killed[0];
    EXPECT_TRUE(fs::exists(running.path));
}
