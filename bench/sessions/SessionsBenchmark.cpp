// Our side of the logins benchmark: what the workspace model costs a server in logins, and in time,
// for a folder copied up and back down and for a sync that mirrors a tree into new folders, each as
// a user asks for it. bench/sessions/run.sh runs it beside `sftp -r` and `rclone copy` on the same
// data and counts the peers' logins in the same server log.
//
//   bench_sessions folder HOST PORT USER KEY KNOWN_HOSTS LOCAL_PARENT NAME REMOTE_PARENT LOG MARK
//       copies LOCAL_PARENT/NAME into REMOTE_PARENT, then REMOTE_PARENT/NAME into LOCAL_PARENT/back
//       (which must exist and be empty); prints "UP_SECONDS DOWN_SECONDS LOGINS".
//   bench_sessions mirror HOST PORT USER KEY KNOWN_HOSTS LOCAL_FOLDER REMOTE_FOLDER REMOTE_DISK LOG MARK
//       previews and runs a mirror of LOCAL_FOLDER onto REMOTE_FOLDER, with its subfolders, whose
//       files show on this disk under REMOTE_DISK; prints "FIRST_SECONDS FIRST_LOGINS TOTAL_SECONDS
//       TOTAL_LOGINS": from asking for the preview to the first file whole on the server, and to the
//       end of the run.
//
// Logins are the lines of the server's log LOG that hold MARK, which it writes once for each.

#include "BenchEventLoop.h"
#include "BenchModelEnvironment.h"
#include "BenchProfiles.h"
#include "SFTPStorageProvider.h"
#include "SledViewModel.h"

#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The logins the server's log tells of so far.
int loginsIn(const fs::path& log, const std::string& mark) {
    std::ifstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(mark) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Whether a whole file (not an upload still under its temporary name) is anywhere below `folder`.
bool holdsAFile(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file(error) && !entry->path().filename().string().starts_with(".vornsled-upload-")) {
            return true;
        }
    }
    return false;
}

const SledFileEntry* entryNamed(const PaneBrowserState& pane, const std::string& name) {
    for (const SledFileEntry& entry : pane.entries()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// A workspace whose left pane shows `localFolder` and whose right pane shows the login's start
// folder, once listed; runs `use` on it. Its data folder goes afterwards.
int withModel(const ConnectionProfile& profile, const fs::path& knownHosts, const std::string& localFolder,
              const std::function<int(SledViewModel&)>& use) {
    const fs::path data = fs::temp_directory_path() / ("vorn-bench-sessions-" + VornUUID::random().uuidString());
    fs::create_directories(data);
    SledModelEnvironment environment = benchSFTPModelEnvironment(data, fs::absolute(localFolder).string(), knownHosts);
    int status = 0;
    {
        SledViewModel model(environment);
        model.saveProfile(profile, std::nullopt);
        runUntil(&model, &SledViewModel::profilesChanged, [&] { return !model.profiles().empty(); });
        PaneBrowserState& left = *model.leftPane();
        PaneBrowserState& right = *model.rightPane();
        runUntil(&left, &PaneBrowserState::isLoadingChanged, [&] { return !left.isLoading(); });
        model.selectEndpoint(PaneEndpoint::remote(profile.id), &right);
        runUntil(&right, &PaneBrowserState::isLoadingChanged, [&] { return !right.isLoading(); });
        if (right.errorMessage()) {
            std::fprintf(stderr, "bench_sessions: the remote folder: %s\n", right.errorMessage()->c_str());
            status = 1;
        } else {
            status = use(model);
        }
        SFTPStorageProvider::closeSharedConnections();
    }
    fs::remove_all(data);
    return status;
}

// Copies the selection of `from` into the folder `to` shows; whether every row completed.
bool transferred(SledViewModel& model, PaneBrowserState& from, PaneBrowserState& to) {
    const std::size_t rowsBefore = model.transfers().size();
    int finished = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&model, &SledViewModel::transferBatchFinished, [&finished] { ++finished; });
    model.transferSelected(&from, &to);
    // The batch's end and the refresh after it come in no fixed order: they are looked at in turn.
    QTimer look;
    look.start(20);
    runUntil(&look, &QTimer::timeout,
             [&] { return finished > 0 && !model.isSyncingOrTransferring() && !to.isLoading(); });
    QObject::disconnect(counting);
    bool whole = model.transfers().size() > rowsBefore;
    for (std::size_t row = 0; row < model.transfers().size() - rowsBefore; ++row) {
        const SledTransferRecord& record = model.transfers()[row];
        if (record.status != SledTransferStatus::completed) {
            std::fprintf(stderr, "bench_sessions: %s: %s\n", record.fileName.c_str(),
                         record.errorMessage.value_or("not completed").c_str());
            whole = false;
        }
    }
    return whole;
}

int folder(const ConnectionProfile& profile, const fs::path& knownHosts, const std::string& localParent,
           const std::string& name, const fs::path& log, const std::string& mark) {
    return withModel(profile, knownHosts, localParent, [&](SledViewModel& model) {
        PaneBrowserState& left = *model.leftPane();
        PaneBrowserState& right = *model.rightPane();
        const SledFileEntry* up = entryNamed(left, name);
        if (up == nullptr) {
            std::fprintf(stderr, "bench_sessions: no %s in %s\n", name.c_str(), localParent.c_str());
            return 1;
        }
        const int loginsBefore = loginsIn(log, mark);
        const auto start = Clock::now();
        left.setSelectedPaths({up->path});
        if (!transferred(model, left, right)) {
            return 1;
        }
        const auto between = Clock::now();
        model.jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), (fs::path(localParent) / "back").string()},
                             &left);
        QTimer look;
        look.start(20);
        runUntil(&look, &QTimer::timeout, [&] { return !left.isLoading() && left.entries().empty(); });
        const SledFileEntry* down = entryNamed(right, name);
        if (down == nullptr) {
            std::fprintf(stderr, "bench_sessions: the server's folder does not show %s\n", name.c_str());
            return 1;
        }
        right.setSelectedPaths({down->path});
        if (!transferred(model, right, left)) {
            return 1;
        }
        const auto end = Clock::now();
        std::printf("%.3f %.3f %d\n", std::chrono::duration<double>(between - start).count(),
                    std::chrono::duration<double>(end - between).count(), loginsIn(log, mark) - loginsBefore);
        return 0;
    });
}

int mirror(const ConnectionProfile& profile, const fs::path& knownHosts, const std::string& localFolder,
           const fs::path& remoteDisk, const fs::path& log, const std::string& mark) {
    return withModel(profile, knownHosts, localFolder, [&](SledViewModel& model) {
        const int loginsBefore = loginsIn(log, mark);
        const auto start = Clock::now();
        model.setSyncIncludeSubfolders(true);
        model.setSyncMode(SyncDirectionMode::mirrorLeftToRight);
        model.recomputeSyncPlan();
        runUntil(&model, &SledViewModel::isComputingSyncPlanChanged, [&] { return !model.isComputingSyncPlan(); });
        if (model.syncPlanError()) {
            std::fprintf(stderr, "bench_sessions: the preview failed: %s\n", model.syncPlanError()->c_str());
            return 1;
        }
        std::optional<double> first;
        int firstLogins = 0;
        int finished = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&model, &SledViewModel::transferBatchFinished, [&finished] { ++finished; });
        // The server's folder is looked at while the run goes, for the first file to land whole.
        QTimer look;
        look.setInterval(20);
        const auto landed = [&] {
            if (!first && holdsAFile(remoteDisk)) {
                first = std::chrono::duration<double>(Clock::now() - start).count();
                firstLogins = loginsIn(log, mark) - loginsBefore;
            }
        };
        QObject::connect(&look, &QTimer::timeout, landed);
        look.start();
        model.executeSyncPlan();
        runUntil(&look, &QTimer::timeout, [&] { return finished > 0 && !model.isSyncingOrTransferring(); });
        look.stop();
        QObject::disconnect(counting);
        landed();
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        int failed = 0;
        for (const SledTransferRecord& record : model.transfers()) {
            if (record.status != SledTransferStatus::completed) {
                ++failed;
                std::fprintf(stderr, "bench_sessions: %s: %s\n", record.fileName.c_str(),
                             record.errorMessage.value_or("not completed").c_str());
            }
        }
        std::printf("%.3f %d %.3f %d\n", first.value_or(total), firstLogins, total, loginsIn(log, mark) - loginsBefore);
        return failed == 0 ? 0 : 1;
    });
}


}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QGuiApplication application(argc, argv);
        if (arguments.size() == 11 && (arguments[0] == "folder" || arguments[0] == "mirror")) {
            ConnectionProfile profile =
                benchSFTPProfile(arguments[1], std::stoll(arguments[2]), arguments[3], arguments[4]);
            const fs::path knownHosts = arguments[5];
            if (arguments[0] == "folder") {
                profile.initialRemotePath = arguments[8];
                benchEnded(folder(profile, knownHosts, arguments[6], arguments[7], arguments[9], arguments[10]));
            }
            profile.initialRemotePath = arguments[7];
            benchEnded(mirror(profile, knownHosts, arguments[6], arguments[8], arguments[9], arguments[10]));
        }
        std::fprintf(stderr,
                     "usage: bench_sessions folder HOST PORT USER KEY KNOWN_HOSTS LOCAL_PARENT NAME REMOTE_PARENT LOG MARK\n"
                     "       bench_sessions mirror HOST PORT USER KEY KNOWN_HOSTS LOCAL REMOTE REMOTE_DISK LOG MARK\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_sessions: %s\n", error.what());
        return 1;
    }
}
