#include "ModelRemoteTestSupport.h"

#include "VornFileIO.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

// What a folder copy or a sync leaves out (hidden items where a side cannot show them, folders
// below the walk's depth) is named in a row with its reason, and never decides what is copied or
// deleted on the other side.

namespace {

constexpr const char* hiddenReason = "Hidden item; not copied";
constexpr const char* tooDeepReason = "More than 12 folder levels deep; not copied";

// "d1/d2/…/dN".
std::string nestedFolders(int levels) {
    std::string path;
    for (int level = 1; level <= levels; ++level) {
        path += (level > 1 ? "/d" : "d") + std::to_string(level);
    }
    return path;
}

std::vector<std::string> sortedRows(const SledViewModel& model) {
    std::vector<std::string> rows = syncRows(model);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Each failed record as "<name>: <reason>", sorted.
std::vector<std::string> failedRecords(const SledViewModel& model) {
    std::vector<std::string> failed;
    for (const SledTransferRecord& record : model.transfers()) {
        if (record.status == SledTransferStatus::failed) {
            failed.push_back(record.fileName + ": " + record.errorMessage.value_or(""));
        }
    }
    std::sort(failed.begin(), failed.end());
    return failed;
}

std::vector<std::string> keysUnder(const S3R2StorageProvider& store, const std::string& folder) {
    std::vector<std::string> keys;
    for (const SledFileEntry& object : store.listObjectsUnder(folder, {})) {
        keys.push_back(object.name);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// In `root`: "share" holding "plain.txt" (unless it is there), a link to a file outside it, a link
// to a folder outside it and a named pipe; the outside folder "private" holds a key.
void makeShareWithLinksAndAPipe(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "private");
    std::filesystem::create_directories(root / "share");
    vornWriteFileAtomically(root / "private" / "id", "PRIVATE KEY", 0644);
    if (!std::filesystem::exists(root / "share" / "plain.txt")) {
        vornWriteFileAtomically(root / "share" / "plain.txt", "plain", 0644);
    }
    std::filesystem::create_symlink("../private/id", root / "share" / "key");
    std::filesystem::create_directory_symlink("../private", root / "share" / "outside");
    ASSERT_EQ(::mkfifo((root / "share" / "pipe").c_str(), 0666), 0);
}

// What lies in `folder`, each as "<name> <kind>", sorted.
std::vector<std::string> kindsIn(const std::filesystem::path& folder) {
    std::vector<std::string> kinds;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const auto status = item.symlink_status();
        kinds.push_back(item.path().filename().string() + " " +
                        (std::filesystem::is_symlink(status)  ? "link"
                         : std::filesystem::is_fifo(status)   ? "pipe"
                         : std::filesystem::is_regular_file(status) ? vornReadFile(item.path())
                                                                    : "other"));
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

}  // namespace

class ModelLeftOutTest : public ModelRemoteTest {
protected:
    void previewSync(SledViewModel& model) {
        model.openSyncPreview();
        ASSERT_TRUE(modelWaitFor([&] { return !model.isComputingSyncPlan(); }));
        ASSERT_FALSE(model.syncPlanError().has_value()) << *model.syncPlanError();
    }
    // A workspace showing this disk's `left` folder on the left and the bucket folder on the right.
    std::unique_ptr<SledViewModel> modelBesideBucket(const std::string& folder) {
        auto model = makeModel();
        ConnectionProfile profile = s3TestProfile();
        saveProfile(*model, profile, s3TestValue("SECRET_KEY"));
        model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::remote(profile.id), folder}, model->rightPane());
        waitForListing(*model->rightPane());
        EXPECT_FALSE(model->rightPane()->errorMessage().has_value()) << *model->rightPane()->errorMessage();
        return model;
    }
};

// The tests of a bucket run on both S3 test servers.
using ModelLeftOutBucketTest = S3OnEachServerOf<ModelLeftOutTest>;

// The bucket lists every key, this disk hides names beginning with ".": a mirror onto the bucket
// compares neither side's hidden names, so the bucket's copies of them are kept, whether the disk
// holds them or not, and the rest of the mirror runs as planned.
TEST_P(ModelLeftOutBucketTest, AMirrorOntoABucketNeitherCopiesNorDeletesHiddenNames) {
    const std::string folder = s3TestFolder();
    const S3R2StorageProvider writer = s3TestProvider();
    const VornTestTempDir staging;
    for (const char* key : {".env", "src/.gitignore", ".config/tool", ".only-in-bucket", "old.txt", "src/.cache/x"}) {
        writer.uploadFile(staging.write("object", std::string("bucket ") + key), folder + "/" + key, std::nullopt, {}, {});
    }
    left.write(".env", "SECRET=1");
    left.write("src/.gitignore", "build/");
    left.write(".config/tool", "settings");
    left.write("src/main.c", "int main(void) { return 0; }");
    auto model = modelBesideBucket(folder);
    model->setSyncDeleteOrphans(true);

    const std::string hidden = std::string(" (") + hiddenReason + ")";
    model->setSyncIncludeSubfolders(true);
    previewSync(*model);
    EXPECT_EQ(sortedRows(*model), (std::vector<std::string>{
                                      "copyLeftToRight src/main.c (Missing on Right)",
                                      "deleteOnRight old.txt (Orphan on Right)",
                                      "identicalSkip .config" + hidden,
                                      "identicalSkip .env" + hidden,
                                      "identicalSkip .only-in-bucket" + hidden,
                                      "identicalSkip src/.cache" + hidden,
                                      "identicalSkip src/.gitignore" + hidden,
                                  }));

    QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
    QSignalSpy deleted(model.get(), &SledViewModel::syncDeletionsFinished);
    model->executeSyncPlan();
    ASSERT_TRUE(modelWaitFor([&] { return finished.count() == 1 && deleted.count() == 1; }));
    EXPECT_EQ(keysUnder(writer, folder), (std::vector<std::string>{".config/tool", ".env", ".only-in-bucket", "src/",
                                                                   "src/.cache/x", "src/.gitignore", "src/main.c"}));

    // One level only, as the panes list it: the same rule.
    model->refresh(model->rightPane());
    waitForListing(*model->rightPane());
    model->setSyncIncludeSubfolders(false);
    previewSync(*model);
    EXPECT_EQ(sortedRows(*model), (std::vector<std::string>{
                                      "identicalSkip .env" + hidden,
                                      "identicalSkip .only-in-bucket" + hidden,
                                  }));

    // The other way round a hidden object is no longer "missing" on this disk on every run.
    model->setSyncIncludeSubfolders(true);
    model->setSyncMode(SyncDirectionMode::twoWayUpdate);
    previewSync(*model);
    for (const std::string& row : syncRows(*model)) {
        EXPECT_EQ(row.find("Missing on Left"), std::string::npos) << row;
    }
}

// The same on every login of the loopback SFTP servers (sftpTestAccounts()): the sshd's one with a
// shell, and the logins without one, whose listings only sftp's own listing of every name tells the
// hidden items of.
class ModelLeftOutOnSFTPTest : public ModelLeftOutTest, public ::testing::WithParamInterface<SFTPTestAccount> {};

INSTANTIATE_TEST_SUITE_P(Logins, ModelLeftOutOnSFTPTest, ::testing::ValuesIn(sftpTestAccounts()), sftpTestAccountName);

// A folder copy from SFTP carries no hidden item, and names each one it meets (a hidden folder
// once, not entered) as a failed row counted in the toast, which claims verification only where
// the server's shell could hash.
TEST_P(ModelLeftOutOnSFTPTest, AFolderCopyNamesEachHiddenItemItLeavesOut) {
    VORN_REQUIRE_SERVICE(sftpTestService(GetParam()));
    const ServerFolder remoteRoot = serverFolderOf(GetParam());
    for (const char* name : {"project/.env", "project/.config/tool", "project/src/.htaccess", "project/src/main.c"}) {
        std::filesystem::create_directories((remoteRoot.disk / name).parent_path());
        vornWriteFileAtomically(remoteRoot.disk / name, name, 0644);
    }
    for (const auto& item : std::filesystem::recursive_directory_iterator(remoteRoot.disk)) {
        std::filesystem::permissions(item.path(), std::filesystem::perms::all, std::filesystem::perm_options::replace);
    }
    auto model = modelShowingServer(remoteRoot.login, GetParam());
    ModelToastLog toasts(*model);

    select(*model->rightPane(), {"project"});
    transfer(*model, *model->rightPane(), *model->leftPane());
    EXPECT_EQ(toasts.last(), sftpTestHasShell(GetParam())
                                 ? "Transferred 1/4 file(s) (SHA-256 verified)"
                                 : "Transferred 1/4 file(s) (1 not verified by SHA-256)");
    EXPECT_TRUE(toasts.messages.back().isError);
    EXPECT_EQ(failedRecords(*model), (std::vector<std::string>{
                                         std::string("project/.config: ") + hiddenReason,
                                         std::string("project/.env: ") + hiddenReason,
                                         std::string("project/src/.htaccess: ") + hiddenReason,
                                     }));
    EXPECT_EQ(vornReadFile(left / "project" / "src" / "main.c"), "project/src/main.c");
    EXPECT_FALSE(std::filesystem::exists(left / "project" / ".env"));
}

// A folder copy from this disk to a bucket, which could hold the hidden names, carries none of
// them either, and names each one.
TEST_P(ModelLeftOutBucketTest, AFolderCopyToABucketNamesEachHiddenItemItLeavesOut) {
    left.write("project/.env", "SECRET=1");
    left.write("project/.config/tool", "settings");
    left.write("project/src/.htaccess", "deny");
    left.write("project/src/main.c", "int main(void) { return 0; }");
    const std::string folder = s3TestFolder();
    auto model = modelBesideBucket(folder);
    ModelToastLog toasts(*model);
    select(*model->leftPane(), {"project"});
    transfer(*model, *model->leftPane(), *model->rightPane());
    EXPECT_EQ(toasts.last(), "Transferred 1/4 file(s) (SHA-256 verified)");
    EXPECT_TRUE(toasts.messages.back().isError);
    EXPECT_EQ(failedRecords(*model), (std::vector<std::string>{
                                         std::string("project/.config: ") + hiddenReason,
                                         std::string("project/.env: ") + hiddenReason,
                                         std::string("project/src/.htaccess: ") + hiddenReason,
                                     }));
    EXPECT_EQ(keysUnder(s3TestProvider(), folder),
              (std::vector<std::string>{"project/", "project/src/", "project/src/main.c"}));
}

// Twelve folder levels are walked: each folder the walk meets below them is named, in a copy as a
// failed row counted in the toast, in a sync preview as a row not compared, with nothing below it
// copied or deleted.
TEST_F(ModelTest, FoldersBelowTwelveLevelsAreNamedInACopyAndInASyncPreview) {
    left.write("Tree/top.txt", "top");
    left.write("Tree/" + nestedFolders(14) + "/leaf.txt", "leaf");
    left.write("Tree/" + nestedFolders(3) + "/shallow.txt", "shallow");
    auto model = makeModel();
    ModelToastLog toasts(*model);
    QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);

    select(*model->leftPane(), {"Tree"});
    model->transferSelected(model->leftPane(), model->rightPane());
    ASSERT_TRUE(modelWaitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(toasts.last(), "Transferred 2/3 file(s) (SHA-256 verified)");
    EXPECT_TRUE(toasts.messages.back().isError);
    EXPECT_EQ(failedRecords(*model),
              std::vector<std::string>{"Tree/" + nestedFolders(13) + ": " + tooDeepReason});
    EXPECT_EQ(vornReadFile(right / "Tree" / nestedFolders(3) / "shallow.txt"), "shallow");
    EXPECT_FALSE(std::filesystem::exists(right / "Tree" / nestedFolders(13)));

    // Both sides hold the deep folder, the right side an orphan down there: one row names it, and
    // the mirror deletes nothing below it.
    right.write("Tree/" + nestedFolders(14) + "/orphan.txt", "orphan");
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (left / "Tree").string()}, model->leftPane());
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (right / "Tree").string()}, model->rightPane());
    waitForListing(*model->leftPane());
    waitForListing(*model->rightPane());
    model->setSyncIncludeSubfolders(true);
    model->setSyncDeleteOrphans(true);
    model->openSyncPreview();
    ASSERT_TRUE(modelWaitFor([&] { return !model->isComputingSyncPlan(); }));
    ASSERT_FALSE(model->syncPlanError().has_value()) << *model->syncPlanError();
    std::vector<std::string> rows = syncRows(*model);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const std::string& row) { return row.find("(Identical)") != std::string::npos; }),
               rows.end());
    EXPECT_EQ(rows, std::vector<std::string>{"identicalSkip " + nestedFolders(13) + " (" + tooDeepReason + ")"});
    EXPECT_FALSE(model->isSyncPlanRunnable());
    EXPECT_EQ(vornReadFile(right / "Tree" / nestedFolders(14) / "orphan.txt"), "orphan");
}

// A bucket folder fourteen levels deep, with the marker of an empty folder inside it, is renamed
// whole: nothing stays under the old name.
TEST_P(ModelLeftOutBucketTest, ABucketFolderFourteenLevelsDeepIsRenamedWhole) {
    const std::string folder = s3TestFolder();
    const S3R2StorageProvider writer = s3TestProvider();
    const VornTestTempDir staging;
    writer.uploadFile(staging.write("top", "top"), folder + "/Tree/top.txt", std::nullopt, {}, {});
    writer.uploadFile(staging.write("leaf", "leaf"), folder + "/Tree/" + nestedFolders(14) + "/leaf.txt", std::nullopt,
                      {}, {});
    writer.createDirectory(folder + "/Tree/" + nestedFolders(13) + "/empty", {});
    auto model = modelBesideBucket(folder);
    ModelToastLog toasts(*model);
    PaneBrowserState& bucket = *model->rightPane();
    ASSERT_EQ(names(bucket.entries()), std::vector<std::string>{"Tree"});

    const std::size_t before = toasts.messages.size();
    model->renameEntry(entryNamed(bucket, "Tree"), "Moved", &bucket);
    ASSERT_TRUE(toasts.waitForCount(before + 1));
    EXPECT_FALSE(toasts.messages.back().isError) << toasts.last();
    waitForListing(bucket);
    EXPECT_EQ(keysUnder(writer, folder), (std::vector<std::string>{
                                             "Moved/" + nestedFolders(14) + "/leaf.txt",
                                             "Moved/" + nestedFolders(13) + "/empty/",
                                             "Moved/top.txt",
                                         }));
    const VornTestTempDir back;
    writer.downloadFile(folder + "/Moved/" + nestedFolders(14) + "/leaf.txt", back / "leaf.txt", {}, {});
    EXPECT_EQ(vornReadFile(back / "leaf.txt"), "leaf");
}

// The logins of the loopback sshd and ProFTPD's, each beside one of the S3 servers, so that every
// server meets the folder. rclone's server is not among them: its listings leave links and pipes
// out, so the folder it shows holds only the file.
struct LoginBesideBucket {
    SFTPTestAccount account;
    const S3TestServer* bucket;
};

inline void PrintTo(const LoginBesideBucket& servers, std::ostream* out) {
    PrintTo(servers.account, out);
    *out << " beside the " << servers.bucket->testName;
}

class ModelLinksAndPipesTest : public ModelLeftOutTest, public ::testing::WithParamInterface<LoginBesideBucket> {
protected:
    void SetUp() override {
        ModelLeftOutTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        s3CurrentServer() = GetParam().bucket;
        VORN_REQUIRE_SERVICE(sftpTestService(GetParam().account));
        VORN_REQUIRE_SERVICE(GetParam().bucket->service);
    }
    void TearDown() override {
        s3CurrentServer() = &s3Emulator();
        ModelLeftOutTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Servers, ModelLinksAndPipesTest,
                         ::testing::Values(LoginBesideBucket{SFTPTestAccount::shell, &s3Emulator()},
                                           LoginBesideBucket{SFTPTestAccount::sftpOnly, &s3Gateway()},
                                           LoginBesideBucket{SFTPTestAccount::proftpd, &s3Emulator()}),
                         [](const ::testing::TestParamInfo<LoginBesideBucket>& info) {
                             return sftpTestAccountName({info.param.account, info.index}) + info.param.bucket->testName;
                         });

// A folder holding a link to a file outside it, a link to a folder outside it and a named pipe:
// copied from the server, to the server and to a bucket, only its file goes, and the three are
// named in failed rows; synced with the server and with a bucket either way, the three are rows
// left alone, never copied, replaced or deleted, and a second sync finds nothing to do. Nothing
// of the outside folder is read.
TEST_P(ModelLinksAndPipesTest, LinksAndPipesInAFolderAreLeftOutOfCopiesAndSyncsEitherWay) {
    const SFTPTestAccount account = GetParam().account;
    const ServerFolder serverRoot = serverFolderOf(account);
    const std::filesystem::path server = serverRoot.disk;
    makeShareWithLinksAndAPipe(server);
    std::filesystem::create_directories(server / "incoming");
    for (const auto& item : std::filesystem::recursive_directory_iterator(server)) {
        if (!item.is_symlink()) {
            std::filesystem::permissions(item.path(), std::filesystem::perms::all,
                                         std::filesystem::perm_options::replace);
        }
    }
    auto model = modelShowingServer(serverRoot.login, account);
    const PaneEndpoint serverEndpoint = model->rightPane()->endpoint();
    ModelToastLog toasts(*model);
    const std::vector<std::string> leftOut{
        "share/key: 'key' is a symbolic link; links inside a folder are not followed.",
        "share/outside: 'outside' is a symbolic link; links inside a folder are not followed.",
        "share/pipe: 'pipe' is a pipe, socket or device, not a regular file; it is not copied.",
    };
    std::vector<std::string> failed;
    // Only a login with a shell hashes on the server; a bucket checks every upload's digest.
    const auto copyShare = [&](PaneBrowserState& from, PaneBrowserState& to, bool serverHashes) {
        select(from, {"share"});
        transfer(*model, from, to);
        EXPECT_EQ(toasts.last(), serverHashes ? "Transferred 1/4 file(s) (SHA-256 verified)"
                                              : "Transferred 1/4 file(s) (1 not verified by SHA-256)");
        failed.insert(failed.end(), leftOut.begin(), leftOut.end());
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failedRecords(*model), failed);
    };

    copyShare(*model->rightPane(), *model->leftPane(), account == SFTPTestAccount::shell);
    EXPECT_EQ(kindsIn(left / "share"), std::vector<std::string>{"plain.txt plain"});

    makeShareWithLinksAndAPipe(left.path());
    model->refresh(model->leftPane());
    waitForListing(*model->leftPane());
    model->jumpToBookmark({VornUUID::random(), "", serverEndpoint, serverRoot.login + "/incoming"}, model->rightPane());
    waitForListing(*model->rightPane());
    copyShare(*model->leftPane(), *model->rightPane(), account == SFTPTestAccount::shell);
    EXPECT_EQ(kindsIn(server / "incoming" / "share"), std::vector<std::string>{"plain.txt plain"});

    const std::string bucketFolder = s3TestFolder();
    ConnectionProfile bucket = s3TestProfile();
    saveProfile(*model, bucket, s3TestValue("SECRET_KEY"));
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::remote(bucket.id), bucketFolder}, model->rightPane());
    waitForListing(*model->rightPane());
    copyShare(*model->leftPane(), *model->rightPane(), true);
    EXPECT_EQ(keysUnder(s3TestProvider(), bucketFolder), (std::vector<std::string>{"share/", "share/plain.txt"}));

    // Synced: this disk's share with the bucket's (a mirror onto this disk that deletes orphans)
    // and with the server's (both ways, each side with a file new to the other).
    const std::vector<std::string> leftAlone{
        "identicalSkip key (Symbolic link, left alone)",
        "identicalSkip outside (Symbolic link, left alone)",
        "identicalSkip pipe (Not a regular file, left alone)",
    };
    const auto syncShares = [&](const PaneEndpoint& other, const std::string& otherShare, SyncDirectionMode mode,
                                const std::vector<std::string>& runs) {
        model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (left / "share").string()},
                              model->leftPane());
        model->jumpToBookmark({VornUUID::random(), "", other, otherShare}, model->rightPane());
        waitForListing(*model->leftPane());
        waitForListing(*model->rightPane());
        model->setSyncIncludeSubfolders(true);
        model->setSyncMode(mode);
        model->setSyncDeleteOrphans(true);
        for (const std::vector<std::string>& expected : {runs, std::vector<std::string>{}}) {
            previewSync(*model);
            std::vector<std::string> rows = sortedRows(*model);
            std::erase_if(rows, [](const std::string& row) { return row.ends_with("(Identical)"); });
            std::vector<std::string> wanted = expected;
            wanted.insert(wanted.end(), leftAlone.begin(), leftAlone.end());
            std::sort(wanted.begin(), wanted.end());
            EXPECT_EQ(rows, wanted);
            if (!model->isSyncPlanRunnable()) {
                continue;
            }
            QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
            model->executeSyncPlan();
            ASSERT_TRUE(modelWaitFor([&] { return finished.count() >= 1 && !model->isSyncingOrTransferring(); }));
            model->refresh(model->leftPane());
            model->refresh(model->rightPane());
            waitForListing(*model->leftPane());
            waitForListing(*model->rightPane());
        }
        EXPECT_FALSE(model->isSyncPlanRunnable());
    };
    syncShares(PaneEndpoint::remote(bucket.id), bucketFolder + "/share", SyncDirectionMode::mirrorRightToLeft, {});
    left.write("share/mine.txt", "mine");
    vornWriteFileAtomically(server / "share" / "theirs.txt", "theirs", 0666);
    syncShares(serverEndpoint, serverRoot.login + "/share", SyncDirectionMode::twoWayUpdate,
               {"copyLeftToRight mine.txt (Missing on Right)", "copyRightToLeft theirs.txt (Missing on Left)"});
    const std::vector<std::string> bothShares{"key link",  "mine.txt mine",   "outside link",
                                              "pipe pipe", "plain.txt plain", "theirs.txt theirs"};
    EXPECT_EQ(kindsIn(left / "share"), bothShares);
    EXPECT_EQ(kindsIn(server / "share"), bothShares);
    EXPECT_EQ(vornReadFile(server / "private" / "id"), "PRIVATE KEY");
    EXPECT_EQ(vornReadFile(left / "private" / "id"), "PRIVATE KEY");
}

VORN_S3_ON_EACH_SERVER(ModelLeftOutBucketTest);
