// Our side of the restarts benchmark: the workspace model's mirror between two folders of one SFTP
// server, logged in by password, while the server restarts every few seconds. bench/restarts/run.sh
// runs the server and what restarts it, and times rclone's sync beside it on the same data.
//
//   bench_restarts HOST PORT USER KNOWN_HOSTS SOURCE_FOLDER TARGET_FOLDER RESTARTER_PID
//
// The password comes from VORN_BENCH_PASSWORD. Both panes show the server, the left one at
// SOURCE_FOLDER, the right one at TARGET_FOLDER, listed while the server stands still; then the
// process RESTARTER_PID is sent SIGUSR1 to begin restarting the server, the mirror's preview and
// run follow, and SIGUSR2 ends the restarts. Prints "PREVIEW_SECONDS PREVIEW_FAILED RUN_SECONDS
// FAILED ROWS": PREVIEW_FAILED is 1 when the preview gave no plan (then no run follows); FAILED of
// ROWS rows of the run did not complete. On standard error, the failed rows' messages, each with
// how many rows gave it.

#include "BenchEventLoop.h"
#include "BenchModelEnvironment.h"
#include "BenchProfiles.h"
#include "SFTPStorageProvider.h"
#include "SledViewModel.h"

#include <QGuiApplication>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void waitForListing(PaneBrowserState& pane) {
    QTimer look;
    look.start(20);
    runUntil(&look, &QTimer::timeout, [&] { return !pane.isLoading(); });
}

int mirrorUnderRestarts(const ConnectionProfile& profile, const std::string& password, const fs::path& knownHosts,
                        const std::string& source, const std::string& target, pid_t restarter) {
    const fs::path data = fs::temp_directory_path() / ("vorn-bench-restarts-" + VornUUID::random().uuidString());
    fs::create_directories(data);
    SledModelEnvironment environment = benchSFTPModelEnvironment(data, fs::temp_directory_path().string(), knownHosts);
    int status = 0;
    {
        SledViewModel model(environment);
        model.saveProfile(profile, password);
        runUntil(&model, &SledViewModel::profilesChanged, [&] { return !model.profiles().empty(); });
        PaneBrowserState& left = *model.leftPane();
        PaneBrowserState& right = *model.rightPane();
        waitForListing(left);
        const PaneEndpoint server = PaneEndpoint::remote(profile.id);
        model.selectEndpoint(server, &left);
        waitForListing(left);
        model.jumpToBookmark({VornUUID::random(), "", server, source}, &left);
        waitForListing(left);
        model.selectEndpoint(server, &right);
        waitForListing(right);
        model.jumpToBookmark({VornUUID::random(), "", server, target}, &right);
        waitForListing(right);
        for (PaneBrowserState* pane : {&left, &right}) {
            if (pane->errorMessage()) {
                std::fprintf(stderr, "bench_restarts: a pane's folder: %s\n", pane->errorMessage()->c_str());
                status = 1;
            }
        }
        if (status == 0) {
            ::kill(restarter, SIGUSR1);
            const auto start = Clock::now();
            model.setSyncIncludeSubfolders(true);
            model.setSyncMode(SyncDirectionMode::mirrorLeftToRight);
            model.recomputeSyncPlan();
            runUntil(&model, &SledViewModel::isComputingSyncPlanChanged, [&] { return !model.isComputingSyncPlan(); });
            const double previewSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (model.syncPlanError()) {
                ::kill(restarter, SIGUSR2);
                std::fprintf(stderr, "bench_restarts: the preview failed: %s\n", model.syncPlanError()->c_str());
                std::printf("%.3f 1 0 0 0\n", previewSeconds);
                status = 1;
            } else {
                const std::size_t rowsBefore = model.transfers().size();
                int finished = 0;
                const QMetaObject::Connection counting =
                    QObject::connect(&model, &SledViewModel::transferBatchFinished, [&finished] { ++finished; });
                const auto runStart = Clock::now();
                model.executeSyncPlan();
                QTimer look;
                look.start(50);
                runUntil(&look, &QTimer::timeout, [&] { return finished > 0 && !model.isSyncingOrTransferring(); });
                const double runSeconds = std::chrono::duration<double>(Clock::now() - runStart).count();
                ::kill(restarter, SIGUSR2);
                QObject::disconnect(counting);
                const std::deque<SledTransferRecord>& records = model.transfers();
                const std::size_t rows = records.size() - rowsBefore;
                int failed = 0;
                std::map<std::string, int> messages;
                // The newest rows come first.
                for (std::size_t row = 0; row < rows; ++row) {
                    if (records[row].status != SledTransferStatus::completed) {
                        ++failed;
                        ++messages[records[row].errorMessage.value_or("not completed")];
                    }
                }
                for (const auto& [message, count] : messages) {
                    std::fprintf(stderr, "bench_restarts: %d rows: %s\n", count, message.c_str());
                }
                std::printf("%.3f 0 %.3f %d %zu\n", previewSeconds, runSeconds, failed, rows);
                status = failed == 0 ? 0 : 1;
            }
        }
        SFTPStorageProvider::closeSharedConnections();
    }
    fs::remove_all(data);
    return status;
}


}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QGuiApplication application(argc, argv);
        if (arguments.size() == 7) {
            ConnectionProfile profile;
            profile.id = VornUUID::random();
            profile.name = "bench";
            profile.kind = ConnectionProtocolKind::sftp;
            profile.host = arguments[0];
            profile.port = std::stoll(arguments[1]);
            profile.username = arguments[2];
            profile.sftpAuthMethod = SFTPAuthMethod::password;
            profile.initialRemotePath = arguments[4];
            benchEnded(mirrorUnderRestarts(profile, benchEnvironment("VORN_BENCH_PASSWORD"), arguments[3], arguments[4],
                                      arguments[5], static_cast<pid_t>(std::stol(arguments[6]))));
        }
        std::fprintf(stderr, "usage: bench_restarts HOST PORT USER KNOWN_HOSTS SOURCE TARGET RESTARTER_PID\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_restarts: %s\n", error.what());
        return 1;
    }
}
