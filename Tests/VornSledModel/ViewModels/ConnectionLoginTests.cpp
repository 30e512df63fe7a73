// What a server sees of the workspace's connections: each one it is sent logs in. A connection cut
// off before its login reads to an administrator as a scanner's, and servers that penalise an
// address for such connections (OpenSSH's sshd since 9.8) would end up refusing the user.
#include "ModelRemoteTestSupport.h"

#include "SFTPStorageProvider.h"
#include "VornFileIO.h"

#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <string>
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
    VORN_REQUIRE_TOOL("socat");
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
    model->setSyncIncludeSubfolders(true);
    model->setSyncMode(SyncDirectionMode::mirrorLeftToRight);
    model->recomputeSyncPlan();
    ASSERT_TRUE(modelWaitFor([&] { return !model->isComputingSyncPlan(); }));
    ASSERT_FALSE(model->syncPlanError().has_value()) << *model->syncPlanError();
    {
        QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
        model->executeSyncPlan();
        ASSERT_TRUE(modelWaitFor([&] { return finished.count() == 1; }));
        ASSERT_TRUE(modelWaitFor([&] { return !model->isSyncingOrTransferring(); }));
    }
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

