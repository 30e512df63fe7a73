// A login the server refuses, as a user whose password changed on the server meets it: whatever
// the user does, one action costs the server one failed login, and says so once.
#include "ModelRemoteTestSupport.h"

#include "SFTPStorageProvider.h"
#include "VornFileIO.h"

#include <QSignalSpy>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ModelFailedLoginTest : public ModelRemoteTest, public ::testing::WithParamInterface<SFTPTestAccount> {
protected:
    // The profile's login as the server knows it, or (`refused`) a user and password it refuses.
    std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
    // The counts are this test's own for the whole of it.
    const SFTPTestRefusedLoginTurn turn{GetParam()};
    const std::string refusedUser = sftpTestRefusedUser(GetParam());

    SledProviderFactory switchingFactory() const {
        const std::filesystem::path knownHosts = sftpTestKnownHosts(GetParam());
        const SFTPTestAccount account = GetParam();
        return [knownHosts, account, refused = refused, user = refusedUser](
                   const PaneEndpoint&, const ConnectionProfile* profile,
                   const std::optional<std::string>&) -> std::shared_ptr<SledStorageProvider> {
            if (profile == nullptr || profile->kind != ConnectionProtocolKind::sftp) {
                return nullptr;
            }
            ConnectionProfile login = *profile;
            login.sftpAuthMethod = SFTPAuthMethod::password;
            if (*refused) {
                login.username = user;
                return std::make_shared<SFTPStorageProvider>(login, "not the password", knownHosts);
            }
            return std::make_shared<SFTPStorageProvider>(login, sftpTestAccountValue(account, "PASSWORD"), knownHosts);
        };
    }
    // Connections of the refused user the server saw, once each of them has ended.
    SFTPTestLoginAttempts attempts() const {
        SFTPTestLoginAttempts seen;
        EXPECT_TRUE(modelWaitFor([&] {
            seen = sftpTestLoginAttempts(GetParam(), refusedUser);
            return seen.closed == seen.connections;
        }));
        return seen;
    }
};

INSTANTIATE_TEST_SUITE_P(Logins, ModelFailedLoginTest, ::testing::ValuesIn(sftpPasswordTestAccounts()),
                         sftpTestAccountName);

// Each action the user can take, done once with the refused login: one failed login each, the
// pane, the sheet or one toast naming the refusal once, and every row of a batch carrying it
// without a login of its own. The refresh the program does after a copy tries nothing. With the
// right login again everything works, in the same program. The refused login's first action is
// one failed login too, whatever methods the server takes a password by.
TEST_P(ModelFailedLoginTest, EachActionIsOneFailedLogin) {
    VORN_REQUIRE_SERVICE(sftpTestService(GetParam()));
    const ServerFolder server = serverFolderOf(GetParam());
    constexpr int manyFiles = 30;
    for (int folder = 0; folder < 3; ++folder) {
        std::filesystem::create_directories(server.disk / "tree" / ("d" + std::to_string(folder)));
    }
    for (int file = 0; file < manyFiles; ++file) {
        const std::string name = "f" + std::to_string(file) + ".txt";
        vornWriteFileAtomically(server.disk / "tree" / ("d" + std::to_string(file % 3)) / name, name, 0644);
        left.write("many/" + name, name);
        left.write(name, name);
    }
    vornWriteFileAtomically(server.disk / "note.txt", "the note", 0644);

    ConnectionProfile profile = sftpTestProfile(SFTPAuthMethod::password, GetParam());
    profile.id = VornUUID::random();
    profile.initialRemotePath = server.login;
    auto environment = this->environment();
    environment.providerFactory = switchingFactory();
    auto model = modelShowing(profile, environment, std::nullopt);
    ModelToastLog toasts(*model);
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& remote = *model->rightPane();
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();

    const auto settled = [&] {
        return modelWaitFor([&] {
            return !model->isSyncingOrTransferring() && !model->isComputingSyncPlan() && !model->isLoadingPreview() &&
                   !model->isSavingPreviewEdit() && !local.isLoading() && !remote.isLoading();
        });
    };
    // The toasts an action showed since `from`; each error toast names the refusal once.
    const auto errorToastsSince = [&](std::size_t from) {
        int errors = 0;
        for (std::size_t toast = from; toast < toasts.messages.size(); ++toast) {
            if (toasts.messages[toast].isError) {
                ++errors;
                EXPECT_TRUE(sftpTestNamesRefusalOnce(toasts.messages[toast].text)) << toasts.messages[toast].text;
            }
        }
        return errors;
    };
    // The rows of the batches the action started (`expected` of them, when given), each failed
    // with the refusal.
    const auto rowsCarryTheRefusal = [&](std::size_t rowsBefore, std::optional<std::size_t> expected) {
        const auto& records = model->transfers();
        const std::size_t added = records.size() - rowsBefore;
        if (expected) {
            ASSERT_EQ(added, *expected);
        }
        ASSERT_GT(added, 0u);
        for (std::size_t row = 0; row < added; ++row) {
            EXPECT_EQ(records[row].status, SledTransferStatus::failed) << records[row].fileName;
            EXPECT_TRUE(sftpTestNamesRefusalOnce(records[row].errorMessage.value_or("")))
                << records[row].fileName << ": " << records[row].errorMessage.value_or("");
        }
    };

    // Copies the local pane's selection to the server: each of its rows carries the refusal.
    const auto copySelectionToServer = [&] {
        const std::size_t rowsBefore = model->transfers().size();
        QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
        model->transferSelected(&local, &remote);
        ASSERT_TRUE(modelWaitFor([&] { return finished.count() == 1; }));
        ASSERT_TRUE(settled());
        rowsCarryTheRefusal(rowsBefore, manyFiles);
    };
    struct Action {
        std::string name;
        // Readies what the action works on, with the right login.
        std::function<void()> prepare;
        // Does it with the refused login and checks what the user is told.
        std::function<void()> act;
    };
    const std::vector<Action> actions = {
        {"connection test", [] {},
         [&] {
             ConnectionProfile refusedProfile = profile;
             refusedProfile.username = refusedUser;
             std::optional<std::optional<std::string>> answer;
             model->testConnection(refusedProfile, "not the password",
                                   [&](const std::optional<std::string>& failure) { answer = failure; });
             ASSERT_TRUE(modelWaitFor([&] { return answer.has_value(); }));
             ASSERT_TRUE(answer->has_value());
             EXPECT_TRUE(sftpTestNamesRefusalOnce(**answer)) << **answer;
         }},
        {"opening a folder", [] {},
         [&] {
             model->openDirectory(entryNamed(remote, "tree"), &remote);
             ASSERT_TRUE(settled());
             ASSERT_TRUE(remote.errorMessage().has_value());
             EXPECT_TRUE(sftpTestNamesRefusalOnce(*remote.errorMessage())) << *remote.errorMessage();
         }},
        {"refreshing a folder", [] {},
         [&] {
             model->refresh(&remote);
             ASSERT_TRUE(settled());
             ASSERT_TRUE(remote.errorMessage().has_value());
             EXPECT_TRUE(sftpTestNamesRefusalOnce(*remote.errorMessage())) << *remote.errorMessage();
         }},
        {"sync preview", [] {},
         [&] {
             model->openSyncPreview();
             ASSERT_TRUE(settled());
             ASSERT_TRUE(model->syncPlanError().has_value());
             EXPECT_TRUE(sftpTestNamesRefusalOnce(*model->syncPlanError())) << *model->syncPlanError();
         }},
        {"sync run",
         [&] {
             model->openSyncPreview();
             ASSERT_TRUE(settled());
             ASSERT_FALSE(model->syncPlanError().has_value()) << *model->syncPlanError();
         },
         [&] {
             // The check before the run cannot read the server, and the copies cannot log in.
             const std::size_t rowsBefore = model->transfers().size();
             QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
             model->executeSyncPlan();
             ASSERT_TRUE(modelWaitFor([&] { return finished.count() >= 1; }));
             ASSERT_TRUE(settled());
             rowsCarryTheRefusal(rowsBefore, std::nullopt);
         }},
        {"copying a folder from the server", [&] { select(remote, {"tree"}); },
         [&] {
             const std::size_t toastsBefore = toasts.messages.size();
             model->transferSelected(&remote, &local);
             ASSERT_TRUE(modelWaitFor([&] { return toasts.messages.size() > toastsBefore; }));
             ASSERT_TRUE(settled());
             EXPECT_EQ(errorToastsSince(toastsBefore), 1);
         }},
        {"copying a folder of many files to the server", [&] { select(local, {"many"}); },
         copySelectionToServer},
        {"a batch of files to the server",
         [&] {
             std::vector<std::string> files;
             for (int file = 0; file < manyFiles; ++file) {
                 files.push_back("f" + std::to_string(file) + ".txt");
             }
             select(local, files);
         },
         copySelectionToServer},
        {"a preview", [] {},
         [&] {
             model->openQuickPreview(entryNamed(remote, "note.txt"), &remote);
             ASSERT_TRUE(settled());
             ASSERT_TRUE(model->previewError().has_value());
             EXPECT_TRUE(sftpTestNamesRefusalOnce(*model->previewError())) << *model->previewError();
         }},
        {"saving a preview",
         [&] {
             model->openQuickPreview(entryNamed(remote, "note.txt"), &remote);
             ASSERT_TRUE(settled());
             ASSERT_FALSE(model->previewError().has_value()) << *model->previewError();
         },
         [&] {
             std::optional<bool> saved;
             model->saveEditedPreviewText("the new note", [&](bool ok) { saved = ok; });
             ASSERT_TRUE(modelWaitFor([&] { return saved.has_value(); }));
             ASSERT_TRUE(settled());
             EXPECT_FALSE(*saved);
             ASSERT_TRUE(model->previewSaveError().has_value());
             EXPECT_TRUE(sftpTestNamesRefusalOnce(*model->previewSaveError())) << *model->previewSaveError();
         }},
    };

    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        *refused = false;
        action.prepare();
        ASSERT_TRUE(settled());
        const SFTPTestLoginAttempts before = attempts();
        *refused = true;
        action.act();
        const SFTPTestLoginAttempts after = attempts();
        EXPECT_EQ(after.connections - before.connections, 1);
        EXPECT_EQ(after.failedPasswords - before.failedPasswords, 1);

        // The right login again: the folder lists as before.
        *refused = false;
        if (remote.currentPath() != server.login) {
            model->navigateUp(&remote);
        } else {
            model->refresh(&remote);
        }
        model->refresh(&local);
        ASSERT_TRUE(settled());
        ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();
        ASSERT_EQ(remote.currentPath(), server.login);
    }

    // Everything works with the right login, without a restart: a folder copy to the server.
    select(local, {"many"});
    transfer(*model, local, remote);
    EXPECT_EQ(toasts.last().rfind("Transferred " + std::to_string(manyFiles) + "/" + std::to_string(manyFiles), 0), 0u)
        << toasts.last();
    EXPECT_EQ(vornReadFile(server.disk / "many" / "f7.txt"), "f7.txt");
}
