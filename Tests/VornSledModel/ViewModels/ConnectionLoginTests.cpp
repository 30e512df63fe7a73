// What a server sees of the workspace's connections: each one it is sent logs in. A connection cut
// off before its login reads to an administrator as a scanner's, and servers that penalise an
// address for such connections (OpenSSH's sshd since 9.8) would end up refusing the user. And what
// the workspace meets of connections cut and of servers whose settings change under it.
#include "ModelRemoteTestSupport.h"

#include "ParallelSledTransferEngine.h"
#include "SFTPSharedSessions.h"
#include "SFTPStorageProvider.h"
#include "SFTPTestOwnServer.h"
#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornXDG.h"

#include <QSignalSpy>

#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A known-hosts file in `folder` that pins each of `hostKeys` ("ssh-ed25519 AAAA...") at the
// loopback port `port`.
std::filesystem::path knownHostsAt(const VornTestTempDir& folder, int port, const std::vector<std::string>& hostKeys) {
    std::string lines;
    for (const std::string& key : hostKeys) {
        lines += "[127.0.0.1]:" + std::to_string(port) + " " + key.substr(0, key.find('\n')) + "\n";
    }
    return folder.write(".known_hosts-" + std::to_string(port), lines);
}

// The host key the known-hosts file of the login's server pins.
std::string hostKeyOf(SFTPTestAccount account) {
    const std::string pinned = vornReadFile(sftpTestKnownHosts(account));
    return pinned.substr(pinned.find(' ') + 1);
}

// A model's provider factory whose SFTP logins trust only the host keys in `knownHosts`.
SledProviderFactory trustingOnly(const std::filesystem::path& knownHosts) {
    return [knownHosts](const PaneEndpoint&, const ConnectionProfile* login,
                        const std::optional<std::string>& secret) -> std::shared_ptr<SledStorageProvider> {
        if (login == nullptr || login->kind != ConnectionProtocolKind::sftp) {
            return nullptr;
        }
        return std::make_shared<SFTPStorageProvider>(*login, secret, knownHosts);
    };
}

// Previews a mirror of the left pane's folder onto the right pane's, subfolders included, and
// runs it to its end.
void mirrorLeftToRight(SledViewModel& model) {
    model.setSyncIncludeSubfolders(true);
    model.setSyncMode(SyncDirectionMode::mirrorLeftToRight);
    model.recomputeSyncPlan();
    ASSERT_TRUE(modelWaitFor([&] { return !model.isComputingSyncPlan(); }));
    ASSERT_FALSE(model.syncPlanError().has_value()) << *model.syncPlanError();
    QSignalSpy finished(&model, &SledViewModel::transferBatchFinished);
    model.executeSyncPlan();
    ASSERT_TRUE(modelWaitForBatch(model, [&] { return finished.count() == 1; }));
    ASSERT_TRUE(modelWaitFor([&] { return !model.isSyncingOrTransferring(); }));
}

// How many of the sync's files ("f…") are in the server's folder `serverDisk` so far.
int filesArrivedIn(const std::filesystem::path& serverDisk) {
    int count = 0;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(serverDisk, error)) {
        count += entry.path().filename().string().starts_with("f") ? 1 : 0;
    }
    return count;
}

}  // namespace

// On each login whose server logs its connections one by one (rclone's logs none).
class ModelConnectionLoginTest : public ModelRemoteTest, public ::testing::WithParamInterface<SFTPTestAccount> {};

INSTANTIATE_TEST_SUITE_P(Logins, ModelConnectionLoginTest,
                         ::testing::Values(SFTPTestAccount::shell, SFTPTestAccount::sftpOnly, SFTPTestAccount::proftpd,
                                           SFTPTestAccount::asyncssh, SFTPTestAccount::tinysshd),
                         sftpTestAccountName);

// A login (by password where the server takes one, else by key) browsed, a sync previewed, run and
// previewed again in every mode, a folder copied to the server and another one back, through a port
// of the test's own in front of the server: every connection it carried logged in, and the server
// logged none that ended before its login, on tinysshd's one session per connection too.
TEST_P(ModelConnectionLoginTest, ABrowseASyncAndFolderCopiesOpenOnlyConnectionsThatLogIn) {
    VORN_REQUIRE_SERVICE(sftpTestService(GetParam()));
    const SFTPTestAccount account = GetParam();
    const ServerFolder server = serverFolderOf(account);
    std::filesystem::create_directories(server.disk / "down" / "d0");
    std::filesystem::create_directories(server.disk / "down" / "d1");
    for (int file = 0; file < 4; ++file) {
        const std::string name = "f" + std::to_string(file) + ".txt";
        left.write("synced/" + name, name);
        left.write("synced/inner/" + name, "inner " + name);
        left.write("up/" + name, "up " + name);
        vornWriteFileAtomically(server.disk / "down" / ("d" + std::to_string(file % 2)) / name, "down " + name, 0644);
    }
    std::filesystem::create_directory(server.disk / "synced");
    std::filesystem::permissions(server.disk / "synced", std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);

    const SFTPTestCountingPort port(account);
    const std::size_t logStart = vornReadFile(sftpTestServerValue(account, "LOG")).size();
    // The server's own host key, pinned for the test's port.
    const std::filesystem::path knownHosts = knownHostsAt(left, port.port(), {hostKeyOf(account)});

    const bool byPassword = sftpTestTakesPasswords(account);
    ConnectionProfile profile = sftpTestProfile(byPassword ? SFTPAuthMethod::password : SFTPAuthMethod::sshKey, account);
    profile.id = VornUUID::random();
    profile.port = port.port();
    profile.initialRemotePath = server.login;
    auto environment = this->environment();
    environment.providerFactory = trustingOnly(knownHosts);
    auto model = modelShowing(profile, environment,
                              byPassword ? std::optional<std::string>(sftpTestAccountValue(account, "PASSWORD"))
                                         : std::nullopt);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();

    // The sync: the local "synced" folder onto the server's, with its subfolder.
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (left / "synced").string()}, &local);
    model->openDirectory(entryNamed(remote, "synced"), &remote);
    waitForListing(local);
    waitForListing(remote);
    ASSERT_NO_FATAL_FAILURE(mirrorLeftToRight(*model));
    EXPECT_EQ(vornReadFile(server.disk / "synced" / "inner" / "f3.txt"), "inner f3.txt");
    // The previews that show it settled, in every mode.
    for (const SyncDirectionMode mode : {SyncDirectionMode::mirrorLeftToRight, SyncDirectionMode::mirrorRightToLeft,
                                         SyncDirectionMode::twoWayUpdate}) {
        model->setSyncMode(mode);
        model->recomputeSyncPlan();
        ASSERT_TRUE(modelWaitFor([&] { return !model->isComputingSyncPlan(); }));
        ASSERT_FALSE(model->syncPlanError().has_value()) << *model->syncPlanError();
    }

    // A folder each way.
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), left.path().string()}, &local);
    model->navigateUp(&remote);
    waitForListing(local);
    waitForListing(remote);
    select(local, {"up"});
    transfer(*model, local, remote);
    select(remote, {"down"});
    transfer(*model, remote, local);
    for (const SledTransferRecord& record : model->transfers()) {
        EXPECT_EQ(record.status, SledTransferStatus::completed) << record.fileName << ": "
                                                               << record.errorMessage.value_or("");
    }
    EXPECT_EQ(vornReadFile(server.disk / "up" / "f3.txt"), "up f3.txt");
    EXPECT_EQ(vornReadFile(left / "down" / "d1" / "f3.txt"), "down f3.txt");

    // Each connection the port carried has logged in by now, or ended before it did.
    SFTPTestConnectionLogins seen;
    ASSERT_TRUE(modelWaitFor([&] {
        seen = sftpTestConnectionLogins(account, port.serverSideAddress(), port.serverSidePorts(), logStart);
        return seen.loggedIn + seen.closedBeforeLogin >= port.carried();
    })) << seen.loggedIn << " of " << port.carried() << " connections logged in";
    EXPECT_GT(port.carried(), 0);
    EXPECT_EQ(seen.loggedIn, port.carried());
    EXPECT_EQ(seen.closedBeforeLogin, 0) << ::testing::PrintToString(seen.closedLines);
}

// The model on an SFTP server of the test's own.
class ModelOwnServerTest : public ModelRemoteTest {
protected:
    // A workspace whose right pane shows the password login of `own`, trusting its host key alone,
    // once it has been listed (or failed to be); through `port` when one is given.
    std::unique_ptr<SledViewModel> modelShowingOwn(const SFTPTestOwnServer& own,
                                                   const SFTPTestCountingPort* port = nullptr) {
        ConnectionProfile profile = own.profile();
        profile.id = VornUUID::random();
        auto environment = this->environment();
        if (port != nullptr) {
            profile.port = port->port();
            environment.providerFactory = trustingOnly(knownHostsAt(left, port->port(), {own.hostKey()}));
        } else {
            environment.providerFactory = trustingOnly(own.knownHosts());
        }
        return modelShowing(profile, environment, own.login().password);
    }
};

// How many logins a model's folder copies take, counted in the server's log: the copies' connections
// go through a port of the test's own, whose connections the server's lines name.
class ModelFolderCopyLoginTest : public ModelOwnServerTest {
protected:
    static constexpr int manyFiles = 30;

    // The logins a server that `account`'s log tells of took for the connections `port` carried
    // while `copy` ran; each of them has logged in, and none ended before its login.
    static int loginsOf(SFTPTestAccount account, const SFTPTestCountingPort& port, const std::function<void()>& copy) {
        const std::size_t logStart = vornReadFile(sftpTestServerValue(account, "LOG")).size();
        const int carriedBefore = port.carried();
        copy();
        SFTPTestConnectionLogins seen;
        EXPECT_TRUE(modelWaitFor([&] {
            seen = sftpTestConnectionLogins(account, port.serverSideAddress(), port.serverSidePorts(), logStart);
            return seen.loggedIn + seen.closedBeforeLogin >= port.carried() - carriedBefore;
        })) << seen.loggedIn << " of " << port.carried() - carriedBefore << " connections logged in";
        EXPECT_EQ(seen.closedBeforeLogin, 0) << ::testing::PrintToString(seen.closedLines);
        return seen.loggedIn;
    }
    // The rows a copy added since there were `rowsBefore`: `manyFiles` of them, each completed.
    static std::vector<SledTransferRecord> completedRows(const SledViewModel& model, std::size_t rowsBefore) {
        const std::deque<SledTransferRecord>& records = model.transfers();
        EXPECT_EQ(records.size() - rowsBefore, std::size_t{manyFiles});
        // The newest rows come first.
        std::vector<SledTransferRecord> added(records.begin(),
                                              records.begin() + static_cast<std::ptrdiff_t>(records.size() - rowsBefore));
        for (const SledTransferRecord& record : added) {
            EXPECT_EQ(record.status, SledTransferStatus::completed)
                << record.fileName << ": " << record.errorMessage.value_or("");
        }
        return added;
    }
};

// A server and the most logins a folder copy each way may take on it, and the two together.
struct SFTPTestLoginBound {
    SFTPTestAccount account;
    int mostLogins;
    int mostLoginsBothWays;
};

inline void PrintTo(const SFTPTestLoginBound& bound, std::ostream* out) {
    *out << sftpTestAccountName(::testing::TestParamInfo<SFTPTestAccount>(bound.account, 0));
}

class ModelFolderCopyLoginsTest : public ModelFolderCopyLoginTest,
                                  public ::testing::WithParamInterface<SFTPTestLoginBound> {};

// On asyncssh's server, which ends a connection whose first session ends without a word, and on
// tinysshd, which carries one session per connection and ends the connection with it, a folder of 30
// files copied to the server and one copied back each take a few logins (3 on asyncssh's, 10 on
// tinysshd's, where each session in use needs a connection of its own), and every file arrives. On
// tinysshd the copy back is served by the sessions the copy up opened: 10 logins for both, the
// lines that fail (a look at a folder not there yet) ending no session.
INSTANTIATE_TEST_SUITE_P(Servers, ModelFolderCopyLoginsTest,
                         ::testing::Values(SFTPTestLoginBound{SFTPTestAccount::asyncssh, 3, 6},
                                           SFTPTestLoginBound{SFTPTestAccount::tinysshd, 10, 10}),
                         [](const ::testing::TestParamInfo<SFTPTestLoginBound>& info) {
                             return sftpTestAccountName(
                                 ::testing::TestParamInfo<SFTPTestAccount>(info.param.account, info.index));
                         });

TEST_P(ModelFolderCopyLoginsTest, AFolderCopyEachWayTakesAFewLogins) {
    const SFTPTestAccount account = GetParam().account;
    VORN_REQUIRE_SERVICE(sftpTestService(account));
    const ServerFolder server = serverFolderOf(account);
    std::filesystem::create_directories(server.disk / "down");
    for (int file = 0; file < manyFiles; ++file) {
        const std::string name = "f" + std::to_string(file) + ".txt";
        left.write("up/" + name, "up " + name);
        vornWriteFileAtomically(server.disk / "down" / name, "down " + name, 0644);
    }
    const SFTPTestCountingPort port(account);
    const bool byPassword = sftpTestTakesPasswords(account);
    ConnectionProfile profile = sftpTestProfile(byPassword ? SFTPAuthMethod::password : SFTPAuthMethod::sshKey, account);
    profile.id = VornUUID::random();
    profile.port = port.port();
    profile.initialRemotePath = server.login;
    auto environment = this->environment();
    environment.providerFactory = trustingOnly(knownHostsAt(left, port.port(), {hostKeyOf(account)}));
    auto model = modelShowing(profile, environment,
                              byPassword ? std::optional<std::string>(sftpTestAccountValue(account, "PASSWORD"))
                                         : std::nullopt);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();

    const struct {
        std::string name;
        std::string folder;
        PaneBrowserState& from;
        PaneBrowserState& to;
    } copies[] = {{"to the server", "up", local, remote}, {"from the server", "down", remote, local}};
    int bothWays = 0;
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.name);
        const std::size_t rowsBefore = model->transfers().size();
        const int logins = loginsOf(account, port, [&] {
            select(copy.from, {copy.folder});
            transfer(*model, copy.from, copy.to);
        });
        completedRows(*model, rowsBefore);
        EXPECT_LE(logins, GetParam().mostLogins);
        bothWays += logins;
    }
    EXPECT_LE(bothWays, GetParam().mostLoginsBothWays);
    EXPECT_EQ(vornReadFile(server.disk / "up" / "f29.txt"), "up f29.txt");
    EXPECT_EQ(vornReadFile(left / "down" / "f29.txt"), "down f29.txt");
}

// A port whose server is swapped while the program runs, as a NAS whose SFTP app gives way to its
// OpenSSH: first asyncssh's server (no shell, no command, a connection ended with its first
// session), then sshd with a shell, on the same address and port, for the same account and
// password, which both take by the password method, each server with its own host key (both
// trusted). What the program learned of the first is not kept for the second: there a folder of 30
// files copied to the server takes one login, and every row is verified by the digest the server's
// shell computed.
TEST_F(ModelFolderCopyLoginTest, APortWhoseServerIsSwappedIsLearnedAfresh) {
    VORN_REQUIRE_SERVICE("asyncssh");
    VORN_REQUIRE_SERVICE("sshd");
    const SFTPTestAccount sshd = SFTPTestAccount::shell;
    const SFTPTestOwnServer appliance(SFTPTestOwnServer::Kind::asyncssh, SFTPTestPasswordMethods::password,
                                      SFTPTestOwnServer::Login{sftpTestAccountValue(sshd, "USER"),
                                                               sftpTestAccountValue(sshd, "PASSWORD")});
    for (int file = 0; file < manyFiles; ++file) {
        const std::string name = "f" + std::to_string(file) + ".txt";
        left.write("first/" + name, "first " + name);
        left.write("second/" + name, "second " + name);
    }
    SFTPTestCountingPort port("127.0.0.1", appliance.port());
    ConnectionProfile profile = appliance.profile();
    profile.id = VornUUID::random();
    profile.port = port.port();
    auto environment = this->environment();
    environment.providerFactory =
        trustingOnly(knownHostsAt(left, port.port(), {appliance.hostKey(), hostKeyOf(sshd)}));
    auto model = modelShowing(profile, environment, appliance.login().password);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();

    // On the first server: a folder copy, which it takes without a digest of its own.
    std::size_t rowsBefore = model->transfers().size();
    select(local, {"first"});
    transfer(*model, local, remote);
    for (const SledTransferRecord& record : completedRows(*model, rowsBefore)) {
        EXPECT_FALSE(record.isSHA256Verified) << record.fileName;
    }
    EXPECT_EQ(vornReadFile(appliance.onDisk(appliance.home() + "/first/f29.txt")), "first f29.txt");

    // The second server on the same port: the pane opens a folder there and a folder is copied in.
    const ServerFolder server = serverFolderOf(sshd);
    rowsBefore = model->transfers().size();
    const int logins = loginsOf(sshd, port, [&] {
        port.retarget(sftpTestServerValue(sshd, "HOST"), std::stoi(sftpTestServerValue(sshd, "PORT")));
        model->jumpToBookmark({VornUUID::random(), "", remote.endpoint(), server.login}, &remote);
        waitForListing(remote);
        ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
        select(local, {"second"});
        transfer(*model, local, remote);
    });
    // Each row names its file by its path in the copied folder's parent.
    std::vector<std::string> unverified;
    for (const SledTransferRecord& record : completedRows(*model, rowsBefore)) {
        if (!record.isSHA256Verified || record.sha256Hex != VornChecksum::sha256(left / record.fileName)) {
            unverified.push_back(record.fileName);
        }
    }
    EXPECT_EQ(unverified, std::vector<std::string>()) << unverified.size() << " of " << manyFiles << " not verified";
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(vornReadFile(server.disk / "second" / "f29.txt"), "second f29.txt");
}

namespace {

// The ssh processes of this test's process that keep a shared connection: `ssh -N` with its
// control socket in this process's private folder.
std::set<pid_t> connectionKeepers() {
    const std::string folder = VornXDG::privateTemporaryDirectory().string();
    std::set<pid_t> keepers;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code readError;
        const std::string commandLine = vornReadFileCapped(entry.path() / "cmdline", 1 << 16, readError).value_or("");
        bool sessionless = false;
        bool ours = false;
        for (std::size_t start = 0; start < commandLine.size();) {
            const std::size_t end = std::min(commandLine.find('\0', start), commandLine.size());
            const std::string_view argument(commandLine.data() + start, end - start);
            sessionless = sessionless || argument == "-N";
            ours = ours || (argument.starts_with("ControlPath=") && argument.find(folder) != std::string_view::npos);
            start = end + 1;
        }
        if (sessionless && ours) {
            keepers.insert(std::stoi(name));
        }
    }
    return keepers;
}

}  // namespace

// A sync of many new files onto a server, cut off under way: only the rows whose files were on the
// way fail, the others all arrive whole, and the uploads cut off leave nothing behind on the server.
class ModelConnectionCutTest : public ModelOwnServerTest {
protected:
    // The rows in flight at a cut: a transfer on each worker and, where the connection was made
    // again and cut again while the workers waited for it, one more on each.
    static constexpr int inFlight = 2 * ParallelSledTransferEngine::maximumWorkers;

    // Syncs `files` new files from a local folder onto the server's folder `server` that the
    // model's right pane shows; once a quarter of them is there, `cut` cuts the connections, as
    // often as `cuts` says (each costs the rows in flight). `previewing` is given the start of the
    // sync's preview, to start it while something happens to the server.
    void syncCutting(SledViewModel& model, const std::filesystem::path& serverDisk, int files,
                     const std::function<void()>& cut, int cuts = 1,
                     const std::function<void(const std::function<void()>&)>& previewing = {}) {
        for (int file = 0; file < files; ++file) {
            left.write("many/f" + std::to_string(file) + ".txt", "file " + std::to_string(file) + "\n");
        }
        PaneBrowserState& local = *model.leftPane();
        PaneBrowserState& remote = *model.rightPane();
        model.jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (left / "many").string()}, &local);
        waitForListing(local);
        ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
        model.setSyncIncludeSubfolders(true);
        model.setSyncMode(SyncDirectionMode::mirrorLeftToRight);
        if (previewing) {
            previewing([&] { model.recomputeSyncPlan(); });
        } else {
            model.recomputeSyncPlan();
        }
        ASSERT_TRUE(modelWaitFor([&] { return !model.isComputingSyncPlan(); }));
        ASSERT_FALSE(model.syncPlanError().has_value()) << *model.syncPlanError();
        const std::size_t rowsBefore = model.transfers().size();
        QSignalSpy finished(&model, &SledViewModel::transferBatchFinished);
        model.executeSyncPlan();
        const auto arrived = [&] { return filesArrivedIn(serverDisk); };
        ASSERT_TRUE(modelWaitForBatch(model, [&] { return arrived() >= files / 4 || finished.count() == 1; }));
        ASSERT_EQ(finished.count(), 0) << "the sync ended before it could be cut";
        cut();
        ASSERT_TRUE(modelWaitForBatch(model, [&] { return finished.count() == 1; }));
        ASSERT_TRUE(modelWaitFor([&] { return !model.isSyncingOrTransferring(); }));

        const std::deque<SledTransferRecord>& records = model.transfers();
        ASSERT_EQ(records.size() - rowsBefore, static_cast<std::size_t>(files));
        int failed = 0;
        std::vector<std::string> failures;
        for (std::size_t row = 0; row < records.size() - rowsBefore; ++row) {
            const SledTransferRecord& record = records[row];
            if (record.status == SledTransferStatus::failed) {
                ++failed;
                failures.push_back(record.fileName + ": " + record.errorMessage.value_or(""));
                continue;
            }
            EXPECT_EQ(record.status, SledTransferStatus::completed) << record.fileName;
            const std::string name = std::filesystem::path(record.fileName).filename().string();
            EXPECT_EQ(vornReadFile(serverDisk / name), "file " + name.substr(1, name.size() - 5) + "\n") << name;
        }
        EXPECT_LE(failed, inFlight * cuts) << ::testing::PrintToString(failures);
        // No fragment of an upload cut off stays on the server.
        std::vector<std::string> fragments;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(serverDisk)) {
            if (entry.path().filename().string().starts_with(".vornsled-upload-")) {
                fragments.push_back(entry.path().filename().string());
            }
        }
        EXPECT_EQ(fragments, std::vector<std::string>());
    }
};

// sshd: the shared connection's keeper killed mid-sync, and the keeper that makes it again killed
// as soon as it shows (a link that drops twice in a row).
TEST_F(ModelConnectionCutTest, ALinkThatDropsTwiceMidSyncFailsOnlyTheRowsInFlight) {
    VORN_REQUIRE_SERVICE("sshd");
    const ServerFolder server = serverFolderOf(SFTPTestAccount::shell);
    auto model = modelShowingServer(server.login);
    syncCutting(*model, server.disk, 200, [&] {
        std::set<pid_t> killed = connectionKeepers();
        ASSERT_FALSE(killed.empty());
        for (const pid_t keeper : killed) {
            ::kill(keeper, SIGKILL);
        }
        std::set<pid_t> again;
        ASSERT_TRUE(modelWaitFor([&] {
            again.clear();
            for (const pid_t keeper : connectionKeepers()) {
                if (!killed.contains(keeper)) {
                    again.insert(keeper);
                }
            }
            return !again.empty() || !model->isSyncingOrTransferring();
        }));
        for (const pid_t keeper : again) {
            ::kill(keeper, SIGKILL);
        }
    });
}

// tinysshd, one session per connection: every connection to it cut once mid-sync.
TEST_F(ModelConnectionCutTest, ConnectionsToTinysshdCutMidSyncFailOnlyTheRowsInFlight) {
    VORN_REQUIRE_SERVICE("tinysshd");
    const SFTPTestAccount account = SFTPTestAccount::tinysshd;
    const ServerFolder server = serverFolderOf(account);
    SFTPTestCountingPort port(account);
    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::sshKey, account);
    profile.id = VornUUID::random();
    profile.port = port.port();
    profile.initialRemotePath = server.login;
    auto environment = this->environment();
    environment.providerFactory = trustingOnly(knownHostsAt(left, port.port(), {hostKeyOf(account)}));
    auto model = modelShowing(profile, environment, std::nullopt);
    syncCutting(*model, server.disk, 200, [&] {
        port.retarget(sftpTestServerValue(account, "HOST"), std::stoi(sftpTestServerValue(account, "PORT")));
    });
}

// An sshd of the test's own restarted mid-sync (its connections ended, new ones refused until it
// listens again).
TEST_F(ModelConnectionCutTest, AServerRestartedMidSyncFailsOnlyTheRowsInFlight) {
    VORN_REQUIRE_SERVICE("sshd");
    SFTPTestOwnServer own(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    auto model = modelShowingOwn(own);
    syncCutting(*model, own.onDisk(own.home()), 200, [&] { own.restart(SFTPTestPasswordMethods::both); });
}

// A server that restarts during a sync: while the preview reads the server, its port takes
// connections and ends them before any login (the server is not back yet) until two have been
// tried, and then reaches the server again; during the run the server is restarted three times.
// The preview lists (a reading that never reached the server is tried again), and the run fails
// only the rows in flight at each restart.
TEST_F(ModelConnectionCutTest, ASyncGoesOnOverAServerRestartingDuringItsPreviewAndRun) {
    VORN_REQUIRE_SERVICE("sshd");
    SFTPTestOwnServer own(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    SFTPTestCountingPort port("127.0.0.1", own.port());
    auto model = modelShowingOwn(own, &port);
    const std::filesystem::path serverDisk = own.onDisk(own.home());
    const int files = 300;
    const auto arrived = [&] { return filesArrivedIn(serverDisk); };
    syncCutting(
        *model, serverDisk, files,
        [&] {
            for (const int reached : {files / 2, 3 * files / 4}) {
                own.restart(SFTPTestPasswordMethods::both);
                ASSERT_TRUE(modelWaitForBatch(
                    *model, [&] { return arrived() >= reached || !model->isSyncingOrTransferring(); }));
            }
            own.restart(SFTPTestPasswordMethods::both);
        },
        3,
        [&](const std::function<void()>& startPreview) {
            port.retarget("127.0.0.1", sftpTestFreePort());
            const int carried = port.carried();
            startPreview();
            ASSERT_TRUE(modelWaitFor([&] { return port.carried() >= carried + 2 || !model->isComputingSyncPlan(); }));
            port.retarget("127.0.0.1", own.port());
        });
}

// A sync whose connections are all cut at a quarter, and whose next two logins are cut as the server
// lets them in, before the client hears it: the login that got in earlier in the sync was no wrong
// password then either. Only the rows in flight at the first cut fail, and the server refuses no
// password.
TEST_F(ModelConnectionCutTest, LoginsCutAsTheServerLetsThemInMidSyncFailOnlyTheRowsInFlight) {
    VORN_REQUIRE_SERVICE("sshd");
    SFTPTestOwnServer own(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    SFTPTestCountingPort port("127.0.0.1", own.port());
    auto model = modelShowingOwn(own, &port);
    syncCutting(*model, own.onDisk(own.home()), 200, [&] {
        port.cutLogins(2, SFTPTestCountingPort::LoginCut::atAcceptance, own.logFile());
        port.retarget("127.0.0.1", own.port());
    });
    EXPECT_EQ(port.loginsCut(), 2);
    EXPECT_EQ(own.refusedPasswords(own.login().user), 0);
}

// One sshd under one running model, its settings changed between folder copies: made SFTP-only and
// given its shell back, every file copied after that is verified by the server's digest again; made
// to take one session per connection and freed of that limit, a copy after that shares its
// connection again (a login or two, not one per few files).
TEST_F(ModelFolderCopyLoginTest, AServersChangedSettingsAreMetAsTheyAreNow) {
    VORN_REQUIRE_SERVICE("sshd");
    SFTPTestOwnServer own(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    auto model = modelShowingOwn(own);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();

    const struct {
        std::string settings;
        bool verified;
        int mostLogins;
    } phases[] = {
        {"", true, 2},
        {"ForceCommand internal-sftp\n", false, 2},
        {"", true, 2},
        {"MaxSessions 1\n", false, manyFiles},
        {"", true, 2},
    };
    int phase = 0;
    for (const auto& settings : phases) {
        SCOPED_TRACE("phase " + std::to_string(phase) + " with settings: " + settings.settings);
        const std::string folder = "phase" + std::to_string(phase++);
        for (int file = 0; file < manyFiles; ++file) {
            left.write(folder + "/f" + std::to_string(file) + ".txt", folder + " " + std::to_string(file));
        }
        own.restart(SFTPTestPasswordMethods::both, settings.settings);
        model->refresh(&local);
        waitForListing(local);
        const int loginsBefore = own.logins(own.login().user);
        const std::size_t rowsBefore = model->transfers().size();
        select(local, {folder});
        transfer(*model, local, remote);
        std::vector<std::string> unverified;
        for (const SledTransferRecord& record : completedRows(*model, rowsBefore)) {
            if (!record.isSHA256Verified) {
                unverified.push_back(record.fileName);
            }
        }
        if (settings.verified) {
            EXPECT_EQ(unverified, std::vector<std::string>()) << unverified.size() << " of " << manyFiles;
        }
        EXPECT_LE(own.logins(own.login().user) - loginsBefore, settings.mostLogins);
        EXPECT_EQ(vornReadFile(own.onDisk(own.home() + "/" + folder + "/f29.txt")), folder + " 29");
    }
}

// A server whose SFTP sessions never answer: the first listing fails after one session's wait,
// saying so, and so does the next. A silence is the connection's failure, not the folder's: the
// listing is not read again nor its parent looked at, each of which would wait as long.
TEST_F(ModelOwnServerTest, AServerWhoseSFTPSessionsStallFailsTheListingAfterOneWait) {
    VORN_REQUIRE_SERVICE("sshd");
    SFTPTestOwnServer own(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
    own.restart(SFTPTestPasswordMethods::both, "Subsystem sftp /bin/sleep 600\n");
    auto model = modelShowingOwn(own);
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_TRUE(remote.errorMessage().has_value());
    EXPECT_NE(remote.errorMessage()->find("did not answer within " + std::to_string(SFTPSharedSessions::sessionStartSeconds) +
                                          " seconds"),
              std::string::npos)
        << *remote.errorMessage();
    model->refresh(&remote);
    waitForListing(remote);
    ASSERT_TRUE(remote.errorMessage().has_value());
    EXPECT_NE(remote.errorMessage()->find("did not answer"), std::string::npos) << *remote.errorMessage();
}

// On tinysshd, a sync that mirrors 40 folders of a file each into a server folder that has none of
// them: the run's re-check of its plan finds each folder not there yet on the sessions it has (a
// failing look ends no session), and the whole preview and run takes a few logins, not one or two
// for each folder. Every file arrives.
TEST_F(ModelFolderCopyLoginTest, AMirrorIntoNewFoldersOnTinySSHDTakesAFewLogins) {
    const SFTPTestAccount account = SFTPTestAccount::tinysshd;
    VORN_REQUIRE_SERVICE(sftpTestService(account));
    constexpr int folders = 40;
    const ServerFolder server = serverFolderOf(account);
    std::filesystem::create_directories(server.disk / "mirror");
    std::filesystem::permissions(server.disk / "mirror", std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
    for (int folder = 0; folder < folders; ++folder) {
        const std::string name = "d" + std::to_string(folder);
        left.write("tree/" + name + "/f.txt", "in " + name);
    }
    const SFTPTestCountingPort port(account);
    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::sshKey, account);
    profile.id = VornUUID::random();
    profile.port = port.port();
    profile.initialRemotePath = server.login;
    auto environment = this->environment();
    environment.providerFactory = trustingOnly(knownHostsAt(left, port.port(), {hostKeyOf(account)}));
    auto model = modelShowing(profile, environment, std::nullopt);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (left / "tree").string()}, &local);
    model->openDirectory(entryNamed(remote, "mirror"), &remote);
    waitForListing(local);
    waitForListing(remote);

    const int logins = loginsOf(account, port, [&] { mirrorLeftToRight(*model); });
    EXPECT_EQ(model->transfers().size(), std::size_t{folders});
    for (const SledTransferRecord& record : model->transfers()) {
        EXPECT_EQ(record.status, SledTransferStatus::completed) << record.fileName << ": "
                                                               << record.errorMessage.value_or("");
    }
    for (int folder = 0; folder < folders; ++folder) {
        const std::string name = "d" + std::to_string(folder);
        EXPECT_EQ(vornReadFile(server.disk / "mirror" / name / "f.txt"), "in " + name);
    }
    // Each of the 4 workers' sftp and shell sessions is a login, the re-check's two and a few that
    // a session cut short (a shell reading stopped with its listing) costs besides.
    EXPECT_LE(logins, 16);
}

// The servers that give one session per connection: tinysshd, and an sshd of the test's own with
// `MaxSessions 1`.
enum class OneSessionServer { tinysshd, sshdWithMaxSessionsOne };

inline void PrintTo(OneSessionServer server, std::ostream* out) {
    *out << (server == OneSessionServer::tinysshd ? "tinysshd" : "sshd with MaxSessions 1");
}

// A server that gives one session per connection, behind a port that refuses every connection past
// 10 in a rolling minute from this computer, refused ones counted, as a firewall's rate limit does
// (more lenient than most).
class ModelConnectionLimitTest : public ModelRemoteTest, public ::testing::WithParamInterface<OneSessionServer> {
protected:
    static constexpr int connectionsAMinute = 10;

    // The key login of the server, through the limited port, and where its folder for the test is.
    struct Limited {
        std::unique_ptr<SFTPTestOwnServer> own;
        std::unique_ptr<SFTPTestCountingPort> port;
        ConnectionProfile profile;
        std::filesystem::path knownHosts;
        std::string folder;
        std::filesystem::path disk;
    };

    Limited limitedServer(int connections = connectionsAMinute) {
        return limitedServer(GetParam(), connections);
    }
    Limited limitedServer(OneSessionServer kind, int connections) {
        Limited limited;
        std::string hostKey;
        SFTPTestAccount account = SFTPTestAccount::tinysshd;
        if (kind == OneSessionServer::tinysshd) {
            const ServerFolder server = serverFolderOf(account);
            limited.port = std::make_unique<SFTPTestCountingPort>(account);
            limited.folder = server.login;
            limited.disk = server.disk;
            hostKey = hostKeyOf(account);
        } else {
            account = SFTPTestAccount::shell;
            limited.own = std::make_unique<SFTPTestOwnServer>(SFTPTestOwnServer::Kind::sshd, SFTPTestPasswordMethods::both);
            limited.own->restart(SFTPTestPasswordMethods::both, "MaxSessions 1\n");
            limited.port = std::make_unique<SFTPTestCountingPort>("127.0.0.1", limited.own->port());
            limited.folder = limited.own->home();
            limited.disk = limited.own->onDisk(limited.own->home());
            hostKey = limited.own->hostKey();
        }
        limited.port->refuseBeyond(connections, std::chrono::minutes(1));
        limited.profile = sftpTestProfile(SFTPAuthMethod::sshKey, account);
        limited.profile.id = VornUUID::random();
        limited.profile.host = "127.0.0.1";
        limited.profile.port = limited.port->port();
        limited.profile.initialRemotePath = limited.folder;
        limited.knownHosts = knownHostsAt(left, limited.port->port(), {hostKey});
        return limited;
    }

    std::unique_ptr<SledViewModel> modelShowing(const Limited& limited) {
        auto environment = this->environment();
        environment.providerFactory = trustingOnly(limited.knownHosts);
        return ModelRemoteTest::modelShowing(limited.profile, environment, std::nullopt);
    }

    // Whether the user's own `sftp` of the same login gets in through the port right after.
    static bool plainSFTPGetsIn(const Limited& limited) {
        const VornShellResult ran = vornShell(
            "sftp -q -b /dev/null -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o " +
            vornShellQuote("UserKnownHostsFile=" + limited.knownHosts.string()) + " -i " +
            vornShellQuote(*limited.profile.privateKeyPath) + " -P " + std::to_string(limited.profile.port) + " " +
            vornShellQuote(limited.profile.username + "@127.0.0.1") + " 2>&1");
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        return ran.exitCode == 0;
    }

    // A folder of 30 files copied from this disk to the server and another copied back, through the
    // workspace: every row completes and the last file of each arrives whole.
    void copyFolderEachWay(const Limited& limited) {
        constexpr int files = 30;
        std::filesystem::create_directories(limited.disk / "down");
        std::filesystem::permissions(limited.disk / "down", std::filesystem::perms::all,
                                     std::filesystem::perm_options::replace);
        for (int file = 0; file < files; ++file) {
            const std::string name = "f" + std::to_string(file) + ".txt";
            left.write("up/" + name, "up " + name);
            vornWriteFileAtomically(limited.disk / "down" / name, "down " + name, 0644);
        }
        auto model = modelShowing(limited);
        PaneBrowserState& local = *model->leftPane();
        PaneBrowserState& remote = *model->rightPane();
        ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
        select(local, {"up"});
        transfer(*model, local, remote);
        select(remote, {"down"});
        transfer(*model, remote, local);

        expectCompleted(*model, 2 * files);
        EXPECT_EQ(vornReadFile(limited.disk / "up" / "f29.txt"), "up f29.txt");
        EXPECT_EQ(vornReadFile(left / "down" / "f29.txt"), "down f29.txt");
    }

    static void expectCompleted(const SledViewModel& model, std::size_t rows) {
        EXPECT_EQ(model.transfers().size(), rows);
        for (const SledTransferRecord& record : model.transfers()) {
            EXPECT_EQ(record.status, SledTransferStatus::completed)
                << record.fileName << ": " << record.errorMessage.value_or("");
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Servers, ModelConnectionLimitTest,
                         ::testing::Values(OneSessionServer::tinysshd, OneSessionServer::sshdWithMaxSessionsOne),
                         [](const ::testing::TestParamInfo<OneSessionServer>& info) {
                             return std::string(info.param == OneSessionServer::tinysshd ? "tinysshd"
                                                                                         : "sshdMaxSessions1");
                         });

// A folder of 30 files copied to the server and one copied back: the workspace keeps to a few
// connections and runs its work through them in turn, so that the limit refuses none of them, every
// row completes, and the user's own sftp gets in right after.
TEST_P(ModelConnectionLimitTest, AFolderCopyEachWayStaysWithinTheLimit) {
    VORN_REQUIRE_SERVICE(GetParam() == OneSessionServer::tinysshd ? "tinysshd" : "sshd");
    Limited limited = limitedServer();
    ASSERT_NO_FATAL_FAILURE(copyFolderEachWay(limited));
    EXPECT_EQ(limited.port->refused(), 0) << limited.port->carried() << " carried";
    RecordProperty("connections", limited.port->carried());
    EXPECT_TRUE(plainSFTPGetsIn(limited));
    EXPECT_EQ(limited.port->refused(), 0);
}

// A mirror of 200 files in 40 folders into a server folder that has none of them: its preview and
// run keep to a few connections, the limit refuses none, every file arrives, and the user's own sftp
// gets in right after.
TEST_P(ModelConnectionLimitTest, AMirrorIntoNewFoldersStaysWithinTheLimit) {
    VORN_REQUIRE_SERVICE(GetParam() == OneSessionServer::tinysshd ? "tinysshd" : "sshd");
    constexpr int folders = 40;
    constexpr int filesEach = 5;
    Limited limited = limitedServer();
    std::filesystem::create_directories(limited.disk / "mirror");
    std::filesystem::permissions(limited.disk / "mirror", std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
    for (int folder = 0; folder < folders; ++folder) {
        for (int file = 0; file < filesEach; ++file) {
            const std::string name = "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
            left.write("tree/" + name, "in " + name);
        }
    }
    auto model = modelShowing(limited);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (left / "tree").string()}, &local);
    model->openDirectory(entryNamed(remote, "mirror"), &remote);
    waitForListing(local);
    waitForListing(remote);
    ASSERT_NO_FATAL_FAILURE(mirrorLeftToRight(*model));

    expectCompleted(*model, std::size_t{folders * filesEach});
    for (int folder = 0; folder < folders; ++folder) {
        const std::string name = "d" + std::to_string(folder) + "/f" + std::to_string(filesEach - 1) + ".txt";
        EXPECT_EQ(vornReadFile(limited.disk / "mirror" / name), "in " + name);
    }
    EXPECT_EQ(limited.port->refused(), 0) << limited.port->carried() << " carried";
    RecordProperty("connections", limited.port->carried());
    EXPECT_TRUE(plainSFTPGetsIn(limited));
    EXPECT_EQ(limited.port->refused(), 0);
}

// The same folder copies on tinysshd behind a limit of 5 connections a minute, fewer than the copies
// would use: a connection refused beside those that got through is taken for the limit, and the
// copies go on with the connections there are. Every row completes.
class ModelConnectionLimitMetTest : public ModelConnectionLimitTest {};

TEST_F(ModelConnectionLimitMetTest, FolderCopiesGoOnWithTheConnectionsTheyHaveOnceOneIsRefused) {
    VORN_REQUIRE_SERVICE("tinysshd");
    Limited limited = limitedServer(OneSessionServer::tinysshd, 5);
    ASSERT_NO_FATAL_FAILURE(copyFolderEachWay(limited));
    RecordProperty("connections", limited.port->carried());
    RecordProperty("refused", limited.port->refused());
}
