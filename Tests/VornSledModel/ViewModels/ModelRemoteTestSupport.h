#pragma once

#include "ModelTestSupport.h"

#include "../../VornSledCore/S3/S3ProviderTestSupport.h"
#include "LANPeerInfo.h"
#include "SFTPTestSupport.h"
#include "SledCredentialStore.h"
#include "SledProfileRepository.h"

#include <QSignalSpy>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The model on real remote storage: the S3 test servers (the SigV4-checking emulator, Ceph's
// gateway) and the loopback sshd, with the secrets in the keyring daemon of the test services.
class ModelRemoteTest : public ModelTest {
protected:
    void SetUp() override {
        VORN_REQUIRE_SERVICE("keyring");
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", VornTestServices::value("KEYRING_DBUS_ADDRESS"));
    }
    void TearDown() override {
        if (bus_ && saved_) {
            SledCredentialStore::deleteSecret(*saved_);
        }
        for (const std::filesystem::path& folder : serverFolders_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    // A folder on the loopback sshd as its login names it and as this computer does.
    struct ServerFolder {
        std::string login;
        std::filesystem::path disk;
    };
    // A fresh folder in the folder the loopback sshd's login of `account` writes to, made by this
    // process's user but open to the login; removed after the test.
    ServerFolder serverFolderOf(SFTPTestAccount account) {
        const std::string login = sftpTestHome(account) + "/" + randomFolder();
        const std::filesystem::path folder = sftpTestOnDisk(account, login);
        serverFolders_.push_back(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::all, std::filesystem::perm_options::replace);
        return {login, folder};
    }
    // The same in the home of the login with a shell, where both name it alike.
    std::filesystem::path serverFolder() { return serverFolderOf(SFTPTestAccount::shell).disk; }
    // A workspace whose right pane shows a profile of the loopback sshd's key login of `account`
    // (saved without a secret) at its initial path `initialPath`, listed.
    std::unique_ptr<SledViewModel> modelShowingServer(const std::string& initialPath,
                                                      SFTPTestAccount account = SFTPTestAccount::shell) {
        ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::sshKey, account);
        profile.id = VornUUID::random();
        profile.initialRemotePath = initialPath;
        auto environment = this->environment();
        environment.providerFactory = sftpTestProviderFactory(account);
        auto model = modelShowing(profile, environment, std::nullopt);
        EXPECT_FALSE(model->rightPane()->errorMessage().has_value()) << *model->rightPane()->errorMessage();
        return model;
    }
    // A workspace made with `environment` whose right pane shows the profile `profile`, saved
    // with `secret`, once it has been listed (or failed to be).
    std::unique_ptr<SledViewModel> modelShowing(const ConnectionProfile& profile, SledModelEnvironment environment,
                                                const std::optional<std::string>& secret) {
        auto model = makeModel(std::move(environment));
        saveProfile(*model, profile, secret);
        model->selectEndpoint(PaneEndpoint::remote(profile.id), model->rightPane());
        waitForListing(*model->rightPane());
        return model;
    }
    void saveProfile(SledViewModel& model, const ConnectionProfile& profile, const std::optional<std::string>& secret) {
        saved_ = profile.id;
        ModelToastLog toasts(model);
        model.saveProfile(profile, secret);
        ASSERT_TRUE(toasts.waitForCount(1));
        ASSERT_FALSE(toasts.messages.back().isError) << toasts.last();
    }
    static void transfer(SledViewModel& model, PaneBrowserState& from, PaneBrowserState& to) {
        QSignalSpy finished(&model, &SledViewModel::transferBatchFinished);
        model.transferSelected(&from, &to);
        ASSERT_TRUE(modelWaitForBatch(model, [&] { return finished.count() == 1; }));
        ASSERT_TRUE(modelWaitFor([&] { return !to.isLoading(); }));
    }
    // A workspace whose right pane shows the mounted folder `mount`, whose LAN receiver saves into
    // its folder "received", and whose SFTP profiles reach the loopback sshd's login with a shell.
    std::unique_ptr<SledViewModel> modelOnMount(const std::filesystem::path& mount) {
        SledSettings settings;
        settings.lanDeviceName = "Workspace";
        settings.lanPort = 0;
        settings.lanDownloadDirectory = (mount / "received").string();
        SledProfileRepository(data.path()).saveSettings(settings);
        auto environment = this->environment();
        environment.rightStartPath = mount.string();
        environment.providerFactory = sftpTestProviderFactory(SFTPTestAccount::shell);
        return makeModel(environment);
    }
    // Starts the workspace's LAN services and returns the peer a client sends to (port 0 when the
    // receiver did not start).
    static LANPeerInfo startReceiving(SledViewModel& model) {
        QSignalSpy settled(&model, &SledViewModel::lanServicesSettled);
        model.startLANServices();
        EXPECT_TRUE(modelWaitFor([&] { return settled.count() >= 1; }));
        EXPECT_TRUE(model.isLANServerRunning());
        LANPeerInfo workspace;
        workspace.host = "127.0.0.1";
        workspace.port = model.isLANServerRunning() ? model.activeLANPort() : 0;
        workspace.deviceName = "Workspace";
        return workspace;
    }
    static std::string randomFolder() {
        static std::mt19937_64 random{std::random_device{}()};
        return "model-" + std::to_string(random() % 1'000'000'000'000ULL);
    }

private:
    std::optional<VornScopedEnv> bus_;
    std::optional<VornUUID> saved_;
    std::vector<std::filesystem::path> serverFolders_;
};

// Each row of the model's sync plan as "<action> <relative name> (<reason>)".
inline std::vector<std::string> syncRows(const SledViewModel& model) {
    std::vector<std::string> rows;
    for (const SyncPlanItem& item : model.syncPlanItems()) {
        rows.push_back(rawValue(item.action()) + " " + item.relativeName() + " (" + item.reason() + ")");
    }
    return rows;
}
