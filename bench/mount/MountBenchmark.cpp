// One verified copy of a file from this disk into a folder, through the transfer engine as the
// workspace runs it (this disk to this disk: a relay, SHA-256 verified). bench/mount/run.sh points
// it at mounted folders (sshfs, rclone's mount) and at this disk, beside `cp` + `sha256sum`.
//
//   bench_mount SOURCE_FILE DESTINATION_FOLDER
//
// Prints the seconds the copy took; fails (exit 1, the reason on standard error) unless the copy
// was counted copied and verified.

#include "LocalFileProvider.h"
#include "ParallelSledTransferEngine.h"
#include "VornUUID.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_mount SOURCE_FILE DESTINATION_FOLDER\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path source = argv[1];
    const fs::path folder = argv[2];
    SledTransferJobSpec job{VornUUID::random(),
                            source.filename().string(),
                            source.string(),
                            (folder / source.filename()).string(),
                            static_cast<std::int64_t>(fs::file_size(source)),
                            SledTransferDirection::localCopy};
    job.destinationRoot = folder.string();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<SledTransferJobResult> results =
        ParallelSledTransferEngine().executeBatch({job}, LocalFileProvider(), LocalFileProvider(), 1, true, {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (results.size() != 1 || !results[0].success || !results[0].isVerified) {
        std::cerr << "the copy was not counted copied and verified: "
                  << (results.empty() ? "no result" : results[0].errorMessage.value_or("not verified")) << "\n";
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
