/*
 * Exercises ParallelSledTransferEngine::executeBatch end to end: the update sequence of each route
 * (upload, download, relay between two remote stores, copy between local folders), digest
 * comparison and what counts as verified, the relay file's name and removal, how many workers run
 * and in what order results come, cancellation before and during a batch, and failures that must
 * stay within one job or keep the file that was already there. Every test runs through the one
 * file-scope engine. Memory providers, steered by a Script per operation and path, stand in for
 * remote stores. UpdateLog turns each callback into one text line per job so a whole sequence is
 * compared as a table, and relayFilesLeft checks the private temporary folder after each batch.
 */
#include "ParallelSledTransferEngine.h"

#include "LocalFileProvider.h"
#include "SFTPTestSupport.h"
#include "SledError.h"
#include "VornChecksum.h"
#include "VornRawValue.h"
#include "VornTaskCancelled.h"
#include "VornTestMemoryProvider.h"
#include "VornTestSupport.h"
#include "VornTestTmpfs.h"
#include "VornXDG.h"
#include "../S3/S3ProviderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Operation = VornTestMemoryProvider::Operation;
using Script = VornTestMemoryProvider::Script;
using Steps = std::vector<std::pair<std::int64_t, std::int64_t>>;

namespace {

// The content behind every digest check: 1001 bytes, so its size is never confused with the
// expected sizes (900, 2000, 700) that some jobs give on purpose.
const std::string content1001(1001, 'r');
// Computed once; UpdateLog shortens exactly this digest to "D", so the expected tables show any
// other digest in full.
const std::string digest1001 = VornSHA256::hexDigest(content1001);

// Every update of a batch, rendered as one line per update so a whole sequence reads as a table:
// "status done/total", then " #D" for the digest of the 1001-byte test content (or " #<digest>"
// for any other), " verified" and " !<message>" when present.
class UpdateLog {
public:
    // Returns a callback that captures this log by pointer, so the log must outlive the batch. The
    // optional `also` runs after the line is stored and gets the job's id and status, which lets a
    // test act at a chosen update, as the hostile-names test does when it removes a source.
    SledTransferUpdateCallback callback(std::function<void(const VornUUID&, SledTransferStatus)> also = {}) {
        return [this, also](const VornUUID& id, SledTransferStatus status, std::int64_t done, std::int64_t total,
                            const std::optional<std::string>& digest, bool verified,
                            const std::optional<std::string>& message) {
            // A line starts with the status's raw value and the done/total pair as the engine sent
            // them, for example "transferring 300/2000".
            std::string line = std::string(rawValue(status)) + " " + std::to_string(done) + "/" + std::to_string(total);
            if (digest) {
                // Only the 1001-byte content's digest becomes "D"; a wrong or malformed digest
                // shows up in full and makes the mismatch visible in the failure output.
                line += " #" + (*digest == digest1001 ? std::string("D") : *digest);
            }
            if (verified) {
                line += " verified";
            }
            if (message) {
                line += " !" + *message;
            }
            {
                // Workers call back from their own threads, so the append happens under the lock;
                // one job's lines keep the order that job sent them in.
                std::lock_guard guard(lock_);
                lines_[id].push_back(line);
                ++count_;
            }
            // Called outside the lock, so a slow action such as removing a file never holds up the
            // other workers' updates.
            if (also) {
                also(id, status);
            }
        };
    }
    // A copy of one job's lines, taken under the lock; a job that sent nothing gives an empty
    // vector rather than an error.
    std::vector<std::string> of(const VornUUID& id) const {
        std::lock_guard guard(lock_);
        const auto found = lines_.find(id);
        return found == lines_.end() ? std::vector<std::string>{} : found->second;
    }
    // All updates of all jobs together; the empty-batch test expects zero.
    int count() const {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    mutable std::mutex lock_;
    // Keyed by record ID, since std::map needs VornUUID to be ordered; lines of different jobs
    // never mix.
    std::map<VornUUID, std::vector<std::string>> lines_;
    int count_ = 0;
};

// Each call draws a fresh random record ID, so two jobs with the same names are still told apart.
// The default direction is remoteToRemote, which the route test shows the engine does not follow:
// the providers decide the route.
SledTransferJobSpec job(std::string fileName, std::string source, std::string destination, std::int64_t expectedSize,
                        SledTransferDirection direction = SledTransferDirection::remoteToRemote) {
    return SledTransferJobSpec{VornUUID::random(), std::move(fileName), std::move(source), std::move(destination),
                               expectedSize, direction};
}

// Scans the whole private temporary folder, not one batch's file, so a relay file left by any
// earlier batch in this process also fails the check.
std::vector<std::string> relayFilesLeft() {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(VornXDG::privateTemporaryDirectory())) {
        if (item.path().filename().string().starts_with("vornsled-relay-")) {
            found.push_back(item.path().filename().string());
        }
    }
    return found;
}

// Results may come in completion order, not list order, so tests look them up by record ID; a
// missing result throws and fails the test instead of reading past the vector.
const SledTransferJobResult& resultFor(const std::vector<SledTransferJobResult>& results, const VornUUID& id) {
    const auto found = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.recordID == id; });
    if (found == results.end()) {
        throw std::runtime_error("no result for " + id.uuidString());
    }
    return *found;
}

// The expected text comes from SledError itself, so these tests do not spell the message out. The
// argument order follows the route: a download passes the source's reported digest first and the
// landed bytes' digest second; an upload passes the copied bytes' digest first and the
// destination's second.
std::string mismatchText(const std::string& fileName, const std::string& expected, const std::string& actual) {
    return SledError::checksumMismatch(fileName, expected, actual).description();
}

// executeBatch is called on this const object from every test, so a batch cannot depend on
// anything an earlier test left in the engine.
const ParallelSledTransferEngine engine;

}  // namespace

// Nine routes, each chosen only by whether each side is a LocalFileProvider, checked line by line
// against the updates they must send.
TEST(ParallelSledTransferEngine, EachRouteSendsItsUpdatesInTheSpecifiedOrder) {
    VornTestTempDir dir;
    const auto localSource = dir.write("local/source.bin", content1001);
    // The description SledError::remoteCommandFailed("boom") gives, which is what the failing
    // upload's result and last update must carry.
    const std::string failure = "Remote operation failed: boom";

    // `expected` is the exact sequence of update lines; `bytes` and `verified` are what the result
    // must report.
    struct Case {
        std::string label;
        bool sourceLocal;
        bool destinationLocal;
        bool verify;
        std::int64_t expectedSize;
        std::optional<Steps> downloadProgress;
        std::optional<Steps> uploadProgress;
        bool uploadFails;
        std::vector<std::string> expected;
        std::int64_t bytes;
        bool verified;
    };
    // Progress the memory source reports, as (done, total) pairs; shown against the expected size
    // 2000 until the download ends, then against 1001.
    const Steps downloadSteps{{300, 1001}, {1001, 1001}};
    // The upload's first step claims a total of 20, but the expected lines show 10/1001: the
    // engine reports against the size of the file it sends, not the total the provider claims.
    const Steps uploadSteps{{10, 20}, {500, 1001}, {1001, 1001}};
    // In a relay the download fills the first half of the bar: its 1001 of 1001 is shown as
    // 500/1001, 1001 halved and rounded down.
    const Steps relayDownload{{1001, 1001}};
    // The upload fills the second half: its 0 shows as 500/1001, its 1001 as 500 + 500 = 1000, and
    // only the completed line gives 1001/1001.
    const Steps relayUpload{{0, 1001}, {1001, 1001}};
    // Every sequence opens at 0 against the job's expected size and a failure falls back to 0 and
    // that size. A verified upload hashes first ("verifying 0/1001") and then carries the digest
    // on each transferring line; a download is verified after it lands, at 1001/1001.
    const std::vector<Case> cases = {
        {"upload, verified", true, false, true, 900, std::nullopt, uploadSteps, false,
         {"transferring 0/900", "verifying 0/1001", "transferring 0/1001 #D", "transferring 10/1001 #D",
          "transferring 500/1001 #D", "transferring 1001/1001 #D", "completed 1001/1001 #D verified"},
         1001, true},
        {"upload, unverified", true, false, false, 900, std::nullopt, uploadSteps, false,
         {"transferring 0/900", "transferring 0/1001", "transferring 10/1001", "transferring 500/1001",
          "transferring 1001/1001", "completed 1001/1001"},
         1001, false},
        {"upload that fails", true, false, true, 900, std::nullopt, uploadSteps, true,
         {"transferring 0/900", "verifying 0/1001", "transferring 0/1001 #D", "failed 0/900 !" + failure}, 0, false},
        {"download, verified", false, true, true, 2000, downloadSteps, std::nullopt, false,
         {"transferring 0/2000", "transferring 300/2000", "transferring 1001/2000", "verifying 1001/1001",
          "completed 1001/1001 #D verified"},
         1001, true},
        {"download, unverified", false, true, false, 2000, downloadSteps, std::nullopt, false,
         {"transferring 0/2000", "transferring 300/2000", "transferring 1001/2000", "completed 1001/1001"}, 1001,
         false},
        {"relay between two remote stores, verified", false, false, true, 900, relayDownload, relayUpload, false,
         {"transferring 0/900", "transferring 500/1001", "verifying 500/1001", "transferring 500/1001 #D",
          "transferring 1000/1001 #D", "completed 1001/1001 #D verified"},
         1001, true},
        {"relay between two remote stores, unverified", false, false, false, 900, relayDownload, relayUpload, false,
         {"transferring 0/900", "transferring 500/1001", "transferring 500/1001", "transferring 1000/1001",
          "completed 1001/1001"},
         1001, false},
        {"relay whose upload fails", false, false, true, 900, relayDownload, relayUpload, true,
         {"transferring 0/900", "transferring 500/1001", "verifying 500/1001", "failed 0/900 !" + failure}, 0, false},
        {"relay between two local folders, verified", true, true, true, 1001, std::nullopt, std::nullopt, false,
         {"transferring 0/1001", "transferring 500/1001", "verifying 500/1001", "transferring 1000/1001 #D",
          "completed 1001/1001 #D verified"},
         1001, true},
    };

    // Gives each case its own output folder, so no local destination exists before its case copies
    // to it.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const LocalFileProvider local;
        // Fresh providers per case, so files, scripts and recorded calls never carry from one case
        // into the next.
        const VornTestMemoryProvider remoteSource("Source");
        const VornTestMemoryProvider remoteDestination("Destination");
        remoteSource.addFile("/bucket/source.bin", content1001);
        // One script for every download path; an absent progress list lets the memory provider
        // report as it does by default.
        remoteSource.setScript(Operation::download, VornTestMemoryProvider::anyPath,
                               Script{.progress = c.downloadProgress});
        // A failing case makes the upload throw SledError::remoteCommandFailed("boom"); the
        // progress steps are still set so the failure comes from the error, not from missing
        // progress.
        remoteDestination.setScript(
            Operation::upload, VornTestMemoryProvider::anyPath,
            Script{.error = c.uploadFails ? std::make_exception_ptr(SledError::remoteCommandFailed("boom")) : nullptr,
                   .progress = c.uploadProgress});

        const fs::path localDestination = dir / ("out" + std::to_string(++index)) / "copy.bin";
        // The direction names a route the engine must not follow: it decides by the providers.
        const auto spec = job("source.bin", c.sourceLocal ? localSource.string() : "/bucket/source.bin",
                              c.destinationLocal ? localDestination.string() : "/dest/copy.bin", c.expectedSize,
                              c.sourceLocal ? SledTransferDirection::download : SledTransferDirection::upload);
        // The cast gives both branches of the conditional the common base type, which the language
        // needs when the two providers are of different classes.
        const SledStorageProvider& source = c.sourceLocal ? static_cast<const SledStorageProvider&>(local) : remoteSource;
        const SledStorageProvider& destination =
            c.destinationLocal ? static_cast<const SledStorageProvider&>(local) : remoteDestination;

        UpdateLog log;
        // Four workers for a single job: the count changes nothing about one job's sequence.
        const auto results = engine.executeBatch({spec}, source, destination, 4, c.verify, log.callback());
        EXPECT_EQ(log.of(spec.recordID), c.expected);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].recordID, spec.recordID);
        EXPECT_EQ(results[0].success, !c.uploadFails);
        EXPECT_EQ(results[0].bytesTransferred, c.bytes);
        EXPECT_EQ(results[0].isVerified, c.verified);
        // The result carries a digest only when verified; an unverified copy reports none even
        // though bytes were hashed on the way.
        EXPECT_EQ(results[0].sha256Hex, c.verified ? std::optional(digest1001) : std::nullopt);
        EXPECT_EQ(results[0].errorMessage, c.uploadFails ? std::optional(failure) : std::nullopt);
        // receivedDigest's outer optional says an upload reached the path; the inner one is the
        // digest passed along, absent when verification is off.
        if (!c.destinationLocal && !c.uploadFails) {
            EXPECT_EQ(remoteDestination.file("/dest/copy.bin"), content1001);
            // The destination gets the digest to store or check; absent without verification.
            EXPECT_EQ(remoteDestination.receivedDigest("/dest/copy.bin"),
                      std::optional<std::optional<std::string>>(c.verify ? std::optional(digest1001) : std::nullopt));
        }
        if (c.destinationLocal && !c.uploadFails) {
            EXPECT_EQ(vornReadFile(localDestination), content1001);
        }
        // Checked after every case, failures included: no route leaves a relay file behind.
        EXPECT_TRUE(relayFilesLeft().empty());
    }
}

// A download whose source reports a digest: the engine compares it with its own digest of the
// landed file, and only a well-formed, equal digest makes the copy verified.
TEST(ParallelSledTransferEngine, DownloadDigestComparisons) {
    struct Case {
        std::string label;
        bool verify;
        std::optional<std::string> reported;
        bool success;
        std::optional<std::string> resultDigest;
        bool verified;
        std::string finalUpdate;
    };
    // An upper-case copy of the real digest; the first case expects it to match, so the comparison
    // ignores the case of hex digits.
    std::string upper = digest1001;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // Well-formed, 64 hex digits, yet not the content's digest: a real disagreement, unlike the
    // malformed digests below.
    const std::string wrong(64, '0');
    // Verified means two digests of the same bytes agreed; our own digest alone proves nothing.
    const std::vector<Case> cases = {
        {"an upper-case source digest that matches", true, upper, true, digest1001, true,
         "completed 1001/1001 #D verified"},
        {"no source digest", true, std::nullopt, true, digest1001, false, "completed 1001/1001 #D"},
        {"an empty source digest", true, std::string(), true, digest1001, false, "completed 1001/1001 #D"},
        {"a source digest that is not 64 hex digits", true, digest1001.substr(0, 63) + "g", true, digest1001, false,
         "completed 1001/1001 #D"},
        {"a source digest one digit short", true, digest1001.substr(0, 63), true, digest1001, false,
         "completed 1001/1001 #D"},
        {"verification off drops the source digest", false, digest1001, true, std::nullopt, false,
         "completed 1001/1001"},
        {"a source digest that differs", true, wrong, false, std::nullopt, false,
         "failed 0/1001 !" + mismatchText("report 2026.pdf", wrong, digest1001) +
             ". The copy read back differently and was removed."},
    };
    // A malformed or empty reported digest is no disagreement: the copy succeeds with the engine's
    // own digest but is not verified. Only the differing digest fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VornTestTempDir dir;
        const VornTestMemoryProvider remote;
        remote.addFile("/r/report.pdf", content1001);
        remote.setScript(Operation::download, "/r/report.pdf", Script{.reportedSHA256 = c.reported});
        const fs::path destination = dir / "report.pdf";
        // The job's display name, not the source path, is what the mismatch text names.
        const auto spec = job("report 2026.pdf", "/r/report.pdf", destination.string(), 1001);
        UpdateLog log;
        const auto results = engine.executeBatch({spec}, remote, LocalFileProvider(), 2, c.verify, log.callback());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].success, c.success);
        EXPECT_EQ(results[0].sha256Hex, c.resultDigest);
        EXPECT_EQ(results[0].isVerified, c.verified);
        EXPECT_EQ(results[0].bytesTransferred, c.success ? 1001 : 0);
        EXPECT_EQ(log.of(spec.recordID).back(), c.finalUpdate);
        // The destination exists exactly when the copy succeeded; a failed comparison removes the
        // landed file.
        EXPECT_EQ(fs::exists(destination), c.success) << "a download that fails its comparison is removed";
        // Counting the folder's entries catches any partial or hidden file as well: one entry
        // after success, none after failure.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.success ? 1 : 0)
            << "nothing but the destination is left in its folder";
    }
}

// Over a relay a disagreeing source digest is caught on the relay file, before anything goes out:
// the destination records no call at all, and the message has no sentence about a removed copy
// because nothing was written there.
TEST(ParallelSledTransferEngine, RelayMismatchStopsBeforeTheUploadAndRemovesTheRelayFile) {
    const VornTestMemoryProvider source;
    const VornTestMemoryProvider destination;
    source.addFile("/a.bin", content1001);
    const std::string wrong(64, 'f');
    source.setScript(Operation::download, "/a.bin", Script{.reportedSHA256 = wrong});
    const auto spec = job("a.bin", "/a.bin", "/b.bin", 1001);
    UpdateLog log;
    const auto results = engine.executeBatch({spec}, source, destination, 1, true, log.callback());
    EXPECT_EQ(results[0].errorMessage, mismatchText("a.bin", wrong, digest1001));
    EXPECT_EQ(log.of(spec.recordID).back(), "failed 0/1001 !" + mismatchText("a.bin", wrong, digest1001));
    EXPECT_TRUE(destination.calls().empty());
    EXPECT_TRUE(relayFilesLeft().empty());
}

// The relay file's name is built from a random UUID and only the last component of the job's name,
// so a name with ".." cannot place it outside the private temporary folder.
TEST(ParallelSledTransferEngine, RelayFileIsNamedSafelyInsideThePrivateTemporaryFolder) {
    const VornTestMemoryProvider source;
    const VornTestMemoryProvider destination;
    source.addFile("/x", "payload");
    std::vector<std::string> seenDuringUpload;
    destination.setScript(Operation::upload, VornTestMemoryProvider::anyPath,
                          Script{.onStart = [&] { seenDuringUpload = relayFilesLeft(); }});
    const auto spec = job("../../etc/passwd", "/x", "/y", 7);
    const auto results = engine.executeBatch({spec}, source, destination, 1, true, {});
    ASSERT_TRUE(results[0].success) << results[0].errorMessage.value_or("");
    ASSERT_EQ(seenDuringUpload.size(), 1u);
    const std::string& name = seenDuringUpload[0];
    // Expected length for "../../etc/passwd": 15 for "vornsled-relay-", 36 for the UUID, 1 for the
    // dash and 6 for "passwd", 58 in all.
    EXPECT_EQ(name.size(), std::string("vornsled-relay-").size() + 36 + 1 + std::string("passwd").size()) << name;
    EXPECT_TRUE(VornUUID::fromString(name.substr(15, 36)).has_value()) << name;
    // The UUID part must survive a round trip through fromString and uuidString unchanged, which
    // is what the message calls upper case.
    EXPECT_EQ(name.substr(15, 36), VornUUID::fromString(name.substr(15, 36))->uuidString()) << "upper-case UUID";
    EXPECT_TRUE(name.ends_with("-passwd")) << name;
    EXPECT_TRUE(relayFilesLeft().empty());

    // An over-long ASCII name, a long run of non-ASCII bytes and an empty name: each relay name
    // must fit a folder entry of 255 bytes, keep the prefix and hold no slash.
    for (const std::string& fileName : {std::string(400, 'n'), std::string(300, '\xc3') + "\xa9", std::string()}) {
        const std::string relay = ParallelSledTransferEngine::relayFileName(fileName);
        EXPECT_LE(relay.size(), 255u);
        EXPECT_TRUE(relay.starts_with("vornsled-relay-"));
        EXPECT_EQ(relay.find('/'), std::string::npos);
    }
}

// An empty batch returns an empty vector without one update and without touching either provider.
TEST(ParallelSledTransferEngine, EmptyBatchReturnsAtOnceWithoutCalls) {
    const VornTestMemoryProvider source;
    const VornTestMemoryProvider destination;
    UpdateLog log;
    EXPECT_TRUE(engine.executeBatch({}, source, destination, 4, true, log.callback()).empty());
    EXPECT_EQ(log.count(), 0);
    EXPECT_TRUE(source.calls().empty());
    EXPECT_TRUE(destination.calls().empty());
}

// Asks for worker counts below, inside and above the range and expects clampedWorkerCount to keep
// them within one through eight; the batch must then really run that many at once.
TEST(ParallelSledTransferEngine, WorkersAreClampedToOneThroughEight) {
    struct Case {
        int wished;
        int workers;
    };
    for (const auto& c : std::vector<Case>{{0, 1}, {-5, 1}, {1, 1}, {3, 3}, {8, 8}, {100, 8}}) {
        SCOPED_TRACE("maxConcurrency " + std::to_string(c.wished));
        EXPECT_EQ(ParallelSledTransferEngine::clampedWorkerCount(c.wished), c.workers);
        const VornTestMemoryProvider source;
        const VornTestMemoryProvider destination;
        std::vector<SledTransferJobSpec> jobs;
        // Twenty jobs, more than the largest pool, so every worker gets a job and the pool can
        // fill.
        for (int i = 0; i < 20; ++i) {
            source.addFile("/f" + std::to_string(i), "data " + std::to_string(i));
            jobs.push_back(job("f", "/f" + std::to_string(i), "/g" + std::to_string(i), 6));
        }
        // Every transfer waits until that many are in flight together, so the pool has to fill.
        source.setRendezvous(c.workers);
        const auto results = engine.executeBatch(jobs, source, destination, c.wished, false, {});
        EXPECT_EQ(results.size(), jobs.size());
        EXPECT_EQ(source.maxTransfersInFlight(), c.workers);
        EXPECT_EQ(source.transferThreadCount(), static_cast<std::size_t>(c.workers));
        EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.success; }));
    }
}

// Two workers and three jobs. Long cannot finish before third starts, and third only starts once a
// slot is free; short waits for long to be under way and then finishes, so short is always the
// first result. Long and third may then finish in either order.
TEST(ParallelSledTransferEngine, ResultsComeInCompletionOrderThroughASlidingWindow) {
    const VornTestMemoryProvider source;
    const VornTestMemoryProvider destination;
    source.addFile("/long", "long job");
    source.addFile("/short", "short job");
    source.addFile("/third", "third job");
    // With two workers the long first job is held until the third job has started: the short job's
    // slot went to the next job of the list while the long one was still running. The short job
    // waits for the long one to be under way, so both are in flight at once however the threads
    // are scheduled.
    auto gate = std::make_shared<VornTestGate>();
    // Opened by the long job's start; the short job waits on it so both are in flight together.
    auto longStarted = std::make_shared<VornTestGate>();
    source.setScript(Operation::download, "/long", Script{.onStart = [longStarted] { longStarted->open(); }, .gate = gate});
    source.setScript(Operation::download, "/short", Script{.gate = longStarted});
    // The third job's start opens the gate that holds the long job, proving it started in the slot
    // the short job gave up.
    source.setScript(Operation::download, "/third", Script{.onStart = [gate] { gate->open(); }});
    const auto longJob = job("long", "/long", "/out/long", 8);
    const auto shortJob = job("short", "/short", "/out/short", 9);
    const auto thirdJob = job("third", "/third", "/out/third", 9);
    const auto results = engine.executeBatch({longJob, shortJob, thirdJob}, source, destination, 2, true, {});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].recordID, shortJob.recordID);
    EXPECT_TRUE((results[1].recordID == thirdJob.recordID && results[2].recordID == longJob.recordID) ||
                (results[1].recordID == longJob.recordID && results[2].recordID == thirdJob.recordID));
    EXPECT_EQ(source.maxTransfersInFlight(), 2);
    EXPECT_EQ(destination.file("/out/long"), "long job");
    EXPECT_EQ(destination.file("/out/third"), "third job");
}

// A stop requested before the batch begins: every job still gets its opening line and a cancelled
// line, and no provider is called.
TEST(ParallelSledTransferEngine, ABatchCancelledBeforeItStartsEndsEveryJobAtOnce) {
    const VornTestMemoryProvider source;
    const VornTestMemoryProvider destination;
    std::vector<SledTransferJobSpec> jobs;
    for (int i = 0; i < 5; ++i) {
        source.addFile("/f" + std::to_string(i), "x");
        // Sizes 40 through 44 make each job's lines distinct. All five go to "/g", yet the
        // expected lines show only the cancellation, never a refusal of a shared destination.
        jobs.push_back(job("f", "/f" + std::to_string(i), "/g", 40 + i));
    }
    std::stop_source stop;
    stop.request_stop();
    UpdateLog log;
    const auto results = engine.executeBatch(jobs, source, destination, 2, true, log.callback(), stop.get_token());
    ASSERT_EQ(results.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string size = std::to_string(40 + i);
        EXPECT_EQ(log.of(jobs[i].recordID),
                  (std::vector<std::string>{"transferring 0/" + size, "cancelled 0/" + size + " !Transfer cancelled."}));
        const auto& result = resultFor(results, jobs[i].recordID);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.bytesTransferred, 0);
        EXPECT_EQ(result.errorMessage, "Transfer cancelled.");
    }
    EXPECT_TRUE(source.calls().empty());
}

// Stop requested while two downloads run: all six jobs still get one result each and read as
// cancelled, whether they were running or never started.
TEST(ParallelSledTransferEngine, CancellingARunningBatchStillReturnsOneResultPerJob) {
    const VornTestMemoryProvider source;
    const VornTestMemoryProvider destination;
    std::vector<SledTransferJobSpec> jobs;
    for (int i = 0; i < 6; ++i) {
        source.addFile("/f" + std::to_string(i), "x");
        jobs.push_back(job("f", "/f" + std::to_string(i), "/g" + std::to_string(i), 1));
    }
    std::stop_source stop;
    std::atomic<int> started{0};
    // Both workers' downloads block until the caller stops the batch, which happens once both run.
    source.setScript(Operation::download, VornTestMemoryProvider::anyPath,
                     Script{.onStart = [&] {
                                // The second download to start stops the batch, so both workers
                                // are inside a download when the stop comes.
                                if (++started == 2) {
                                    stop.request_stop();
                                }
                            },
                            .waitForStop = true});
    UpdateLog log;
    const auto results = engine.executeBatch(jobs, source, destination, 2, true, log.callback(), stop.get_token());
    ASSERT_EQ(results.size(), jobs.size());
    for (const auto& spec : jobs) {
        EXPECT_EQ(log.of(spec.recordID),
                  (std::vector<std::string>{"transferring 0/1", "cancelled 0/1 !Transfer cancelled."}));
        EXPECT_EQ(resultFor(results, spec.recordID).errorMessage, "Transfer cancelled.");
    }
    // Only the two downloads that began before the stop reached the provider; the four later jobs
    // ended without a call.
    EXPECT_EQ(source.calls().size(), 2u) << "jobs that start after the stop never reach the provider";
    EXPECT_TRUE(destination.calls().empty());
    EXPECT_TRUE(relayFilesLeft().empty());
}

// A provider that throws SledError::cancelled by itself, with no stop requested, ends as failed,
// not cancelled, though the message text is the same: the cancelled status comes only from the
// batch's stop token.
TEST(ParallelSledTransferEngine, AProvidersOwnCancelledErrorIsAFailure) {
    const VornTestMemoryProvider source;
    source.addFile("/f", "x");
    source.setScript(Operation::download, "/f", Script{.error = std::make_exception_ptr(SledError::cancelled())});
    const auto spec = job("f", "/f", "/g", 3);
    UpdateLog log;
    // The temporary destination provider lives until the end of this full expression, which covers
    // the whole batch.
    const auto results = engine.executeBatch({spec}, source, VornTestMemoryProvider(), 1, true, log.callback());
    EXPECT_EQ(log.of(spec.recordID),
              (std::vector<std::string>{"transferring 0/3", "failed 0/3 !Transfer cancelled."}));
    EXPECT_FALSE(results[0].success);
}

// A source that cannot be opened is never sent (nothing could say what was sent); its updates
// carry the size known before the copy.
TEST(ParallelSledTransferEngine, AnUploadWhoseLocalFileCannotBeOpenedFailsWithTheExpectedSize) {
    // The memory destination is told not to read the local file, so if the engine sent the job, it
    // would store something; a missing stored file shows it was never sent.
    const VornTestMemoryProvider destination;
    destination.setScript(Operation::upload, "/up", Script{.ignoreLocalFile = true});
    const auto spec = job("gone", "/nonexistent/vornsled-test/gone", "/up", 700, SledTransferDirection::upload);
    UpdateLog log;
    const auto results = engine.executeBatch({spec}, LocalFileProvider(), destination, 1, false, log.callback());
    const std::vector<std::string> lines = log.of(spec.recordID);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "transferring 0/700");
    EXPECT_TRUE(lines[1].starts_with("failed 0/700 !")) << lines[1];
    EXPECT_FALSE(results[0].success);
    // file returns an empty optional when nothing was stored at that path.
    EXPECT_FALSE(destination.file("/up"));
}

// Names with spaces, quotes, backslashes, newlines, invalid UTF-8 and the 255-byte limit copy as
// they are; an impossible name and a source removed mid-batch fail only their own job, and the
// plain job after them still succeeds.
TEST(ParallelSledTransferEngine, HostileNamesAndVanishingSourcesFailOnlyTheirOwnJob) {
    VornTestTempDir dir;
    struct Case {
        std::string label;
        std::string name;
        bool removeSourceBeforeItStarts;
        std::string expectedFailure;  // empty: the job succeeds
    };
    const std::vector<Case> cases = {
        {"spaces", "with some spaces.txt", false, ""},
        {"quotes", "it's \"quoted\".txt", false, ""},
        {"backslashes", "back\\slash\\name.txt", false, ""},
        {"a newline", "line\nbreak.txt", false, ""},
        {"invalid UTF-8", std::string("bad\xc3\x28\xff.txt"), false, ""},
        {"the longest name a folder can hold", std::string(251, 'l') + ".txt", false, ""},
        {"a name too long for the destination", std::string(300, 'x'), false, "File name too long"},
        {"a source that disappears mid-batch", "vanishes.txt", true, "No such file or directory"},
        {"a plain name after the failures", "plain.txt", false, ""},
    };
    std::vector<SledTransferJobSpec> jobs;
    std::map<VornUUID, fs::path> sourceOf;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Each job's source sits in a folder of its own: a 300-byte name cannot exist as a source
        // either, so that one job copies an ordinary file onto the impossible name.
        const fs::path folder = dir / "src" / std::to_string(i);
        // The source's content is its case's label, and its size is the job's expected size, so
        // each destination can be checked against its label.
        const fs::path source =
            dir.write(folder.lexically_relative(dir.path()) / (c.name.size() > 255 ? "short" : c.name), c.label);
        // The destination keeps the name as given, including the 300-byte one that the folder
        // cannot hold.
        jobs.push_back(job(c.name, source.string(), (dir / "dst" / c.name).string(),
                           static_cast<std::int64_t>(c.label.size()), SledTransferDirection::localCopy));
        sourceOf[jobs.back().recordID] = source;
    }
    // One worker runs the jobs in list order: the vanishing source is removed when the job before it
    // completes, so it disappears after the batch began and before its own copy starts.
    const VornUUID beforeVanishing = jobs[6].recordID;
    const fs::path vanishing = sourceOf[jobs[7].recordID];
    UpdateLog log;
    const auto results = engine.executeBatch(jobs, LocalFileProvider(), LocalFileProvider(), 1, true,
                                             log.callback([&](const VornUUID& id, SledTransferStatus status) {
                                                 // At job 6's first update other than transferring,
                                                 // job 7's source is removed; with one worker running
                                                 // the list in order, job 7 has not begun then. Later
                                                 // calls find nothing to remove, and fs::remove
                                                 // returns false then instead of throwing.
                                                 if (id == beforeVanishing && status != SledTransferStatus::transferring) {
                                                     fs::remove(vanishing);
                                                 }
                                             }));
    ASSERT_EQ(results.size(), jobs.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.label);
        const auto& result = resultFor(results, jobs[i].recordID);
        // An empty expected failure means the job must succeed, be verified and land with its
        // label as content.
        if (c.expectedFailure.empty()) {
            EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
            EXPECT_TRUE(result.isVerified);
            EXPECT_EQ(vornReadFile(dir / "dst" / c.name), c.label);
        } else {
            EXPECT_FALSE(result.success);
            ASSERT_TRUE(result.errorMessage.has_value());
            // The failure text from the system's error must appear in the message, such as "File
            // name too long" or "No such file or directory".
            EXPECT_NE(result.errorMessage->find(c.expectedFailure), std::string::npos) << *result.errorMessage;
            // A failed job's last update starts with "failed 0/", whatever its size.
            EXPECT_EQ(log.of(jobs[i].recordID).back().rfind("failed 0/", 0), 0u);
        }
    }
    EXPECT_TRUE(relayFilesLeft().empty());
}

// A 1 MiB tmpfs receives a 2 MiB file and a 4-byte one, one worker running them in order: the big
// copy fails for lack of room, the small one after it still lands.
TEST(ParallelSledTransferEngine, ADestinationWithoutRoomFailsOnlyTheJobThatDoesNotFit) {
    VornTestTmpfs small("1m");
    VORN_REQUIRE_TMPFS(small);
    VornTestTempDir dir;
    const auto big = dir.write("big.bin", std::string(2 * 1024 * 1024, 'B'));
    const auto little = dir.write("little.txt", "fits");
    const auto bigJob = job("big.bin", big.string(), (small / "big.bin").string(), 2 * 1024 * 1024);
    const auto littleJob = job("little.txt", little.string(), (small / "little.txt").string(), 4);
    const auto results =
        engine.executeBatch({bigJob, littleJob}, LocalFileProvider(), LocalFileProvider(), 1, true, {});
    const auto& bigResult = resultFor(results, bigJob.recordID);
    EXPECT_FALSE(bigResult.success);
    // The system's own words for a full disk must reach the user.
    EXPECT_NE(bigResult.errorMessage.value_or("").find("No space left on device"), std::string::npos)
        << bigResult.errorMessage.value_or("");
    // Named as the user chose it, not as the descriptor path it was written through.
    EXPECT_NE(bigResult.errorMessage.value_or("").find((small / "big.bin").string()), std::string::npos)
        << bigResult.errorMessage.value_or("");
    // A "/proc/" path would mean the message names the descriptor path the file was written
    // through instead of the path the user chose.
    EXPECT_EQ(bigResult.errorMessage.value_or("").find("/proc/"), std::string::npos) << bigResult.errorMessage.value_or("");
    EXPECT_TRUE(resultFor(results, littleJob.recordID).success);
    EXPECT_EQ(vornReadFile(small / "little.txt"), "fits");
    EXPECT_FALSE(fs::exists(small / "big.bin"));
    // Only the small file remains; a partial copy of the big one would show as a further entry.
    for (const auto& item : fs::directory_iterator(small.path())) {
        EXPECT_EQ(item.path().filename(), "little.txt") << "nothing half-written stays behind";
    }
    EXPECT_TRUE(relayFilesLeft().empty());
}

// The same from a server: each back end writes its own partial file beside the destination, and
// its failure (sftp's words, or this process's own) still names the file the user chose.
TEST(ParallelSledTransferEngine, ADownloadThatFillsTheDiskNamesTheChosenFile) {
    // Needs a running SSH server and an S3 service, which hold the 2 MiB source each download
    // reads.
    VORN_REQUIRE_SERVICE("sshd");
    VORN_REQUIRE_SERVICE("s3");
    VornTestTmpfs small("1m");
    VORN_REQUIRE_TMPFS(small);
    const std::string big(2 * 1024 * 1024, 'B');
    // A random UUID in the name keeps this run's server file and object apart from any other
    // run's.
    const std::string name = "full-" + VornUUID::random().uuidString() + ".bin";
    const fs::path onServer = fs::path(VornTestServices::value("SSHD_HOME")) / name;
    std::ofstream(onServer, std::ios::binary) << big;
    // Removes the file from the server's home when the test ends, also after a failed ASSERT
    // returns early; the error_code overload keeps the destructor from throwing.
    const struct RemoveAfter {
        fs::path path;
        ~RemoveAfter() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removeAfter{onServer};
    const S3R2StorageProvider bucket = s3TestProvider();
    const std::string key = s3TestFolder() + "/" + name;
    VornTestTempDir dir;
    bucket.uploadFile(dir.write("up", big), key, std::nullopt, {}, {});
    const SFTPStorageProvider server = sftpTestProvider();

    // The same 2 MiB source through two back ends, each into its own name on the one small tmpfs.
    const struct {
        std::string label;
        const SledStorageProvider& source;
        std::string path;
    } cases[] = {{"sftp", server, onServer.string()}, {"s3", bucket, key}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path chosen = small / (c.label + ".bin");
        const auto copy = job(name, c.path, chosen.string(), static_cast<std::int64_t>(big.size()),
                              SledTransferDirection::download);
        // Either back end must fail with the chosen path in its message and no descriptor path.
        const auto results = engine.executeBatch({copy}, c.source, LocalFileProvider(), 1, true, {});
        ASSERT_EQ(results.size(), 1u);
        const std::string message = results[0].errorMessage.value_or("");
        EXPECT_FALSE(results[0].success);
        EXPECT_NE(message.find(chosen.string()), std::string::npos) << message;
        EXPECT_EQ(message.find("/proc/"), std::string::npos) << message;
        // Checked after each case: the back end's partial file beside the destination was removed
        // when the disk filled.
        EXPECT_TRUE(fs::is_empty(small.path())) << "nothing half-written stays behind";
    }
    SFTPStorageProvider::closeSharedConnections();
}

namespace {

// Hidden partial files ("." names) left in a folder: a finished job leaves none behind.
std::vector<std::string> hiddenFilesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().starts_with(".")) {
            found.push_back(item.path().filename().string());
        }
    }
    return found;
}

}  // namespace

// A download onto a file that is already there fails four ways: a disagreeing digest, a failing
// source, a cancelled batch and a copy that reads back short. Each ends with the old file byte for
// byte and no hidden partial beside it.
TEST(ParallelSledTransferEngine, ACopyThatFailsOrIsCancelledKeepsTheFileThatWasThere) {
    struct Case {
        std::string label;
        Script script;
        bool cancel;
        std::string finalUpdate;
    };
    const std::string wrong(64, 'e');
    // The disagreeing digest's message adds that the old file is kept, unlike a download to a free
    // name; a failing source ends with its error text alone.
    const std::vector<Case> cases = {
        {"the source's digest disagrees", Script{.reportedSHA256 = wrong}, false,
         "failed 0/1001 !" + mismatchText("keep.txt", wrong, digest1001) +
             ". The copy read back differently; it was removed and the file that was there is kept."},
        {"the source fails", Script{.error = std::make_exception_ptr(SledError::connectionFailed("reset"))}, false,
         "failed 0/1001 !" + SledError::connectionFailed("reset").description()},
        {"the batch is cancelled", Script{.waitForStop = true}, true, "cancelled 0/1001 !Transfer cancelled."},
        // A file system that shows the copy shorter than it was written (as a FUSE one may): never
        // verified, or named, from what could be read.
        {"the copy reads back shorter than it was written", Script{.reportedBytes = 1002}, false,
         "failed 0/1001 !'{folder}/keep.txt': the folder has not yet shown the whole file; 1,001 of the 1,002 "
         "bytes written read back. The copy was removed and the file that was there is kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VornTestTempDir dir;
        std::string finalUpdate = c.finalUpdate;
        // The placeholder is replaced by this case's temporary folder, known only at run time; 8
        // is the length of "{folder}".
        if (const std::size_t at = finalUpdate.find("{folder}"); at != std::string::npos) {
            finalUpdate.replace(at, 8, dir.path().string());
        }
        const fs::path destination = dir.write("keep.txt", "the old file");
        const VornTestMemoryProvider remote;
        remote.addFile("/keep.txt", content1001);
        std::stop_source stop;
        // A copy of the case's script, since the table is const and only the cancel case adds an
        // onStart.
        Script script = c.script;
        if (c.cancel) {
            // Stopped while the bytes are on their way, after the copy has begun.
            script.onStart = [&stop] { stop.request_stop(); };
        }
        remote.setScript(Operation::download, "/keep.txt", script);
        UpdateLog log;
        const auto spec = job("keep.txt", "/keep.txt", destination.string(), 1001);
        const auto results =
            engine.executeBatch({spec}, remote, LocalFileProvider(), 1, true, log.callback(), stop.get_token());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(log.of(spec.recordID).back(), finalUpdate);
        EXPECT_EQ(vornReadFile(destination), "the old file");
        // No hidden partial file beside the destination, whichever way the copy ended.
        EXPECT_TRUE(hiddenFilesIn(dir.path()).empty());
    }
}

// After an upload or relay, the copy is verified only when the destination reports its own digest
// of what it stored and that digest equals ours. A missing or malformed digest leaves the copy
// successful but unverified; a differing one fails it.
TEST(ParallelSledTransferEngine, VerifiedOnlyWhenTheDestinationsOwnDigestAgrees) {
    struct Case {
        std::string label;
        bool localSource;  // upload route; else a relay between two remote stores
        // Outer empty: no script, so the memory destination hashes what it stored. Inner empty:
        // the destination cannot hash. Otherwise: the digest it reports.
        std::optional<std::optional<std::string>> stored;  // the destination's digest of what it stored
        bool success;
        bool verified;
    };
    const std::string wrong(64, '1');
    const std::vector<Case> cases = {
        {"upload, the server hashes what it stored", true, std::nullopt, true, true},
        {"upload, the server cannot hash", true, std::optional<std::string>(), true, false},
        {"upload, the server's digest is not 64 hex digits", true, std::optional<std::string>("abc"), true, false},
        {"upload, the server's digest differs", true, std::optional<std::string>(wrong), false, false},
        {"relay, the destination hashes what it stored", false, std::nullopt, true, true},
        {"relay, the destination cannot hash", false, std::optional<std::string>(), true, false},
        {"relay, the destination's digest differs", false, std::optional<std::string>(wrong), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VornTestTempDir dir;
        const fs::path local = dir.write("a.bin", content1001);
        const VornTestMemoryProvider source;
        const VornTestMemoryProvider destination;
        source.addFile("/a.bin", content1001);
        if (c.stored) {
            destination.setScript(Operation::upload, VornTestMemoryProvider::anyPath,
                                  Script{.reportedSHA256 = *c.stored});
        }
        const auto spec = job("a.bin", c.localSource ? local.string() : "/a.bin", "/out/a.bin", 1001);
        UpdateLog log;
        // Both calls return the same result type; only the source provider differs.
        const auto results = c.localSource
                                 ? engine.executeBatch({spec}, LocalFileProvider(), destination, 1, true, log.callback())
                                 : engine.executeBatch({spec}, source, destination, 1, true, log.callback());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].success, c.success) << results[0].errorMessage.value_or("");
        EXPECT_EQ(results[0].isVerified, c.verified);
        if (c.success) {
            EXPECT_EQ(results[0].sha256Hex, digest1001);
            EXPECT_EQ(log.of(spec.recordID).back(),
                      std::string("completed 1001/1001 #D") + (c.verified ? " verified" : ""));
        } else {
            // For an upload the expected digest is ours and the actual is the destination's, the
            // reverse of a download's order.
            EXPECT_EQ(results[0].errorMessage, mismatchText("a.bin", digest1001, wrong));
        }
    }
}

// A FIFO and /dev/zero are refused before any read, to a remote store or this disk, verified or
// not: no destination call and no local copy, only a non-empty error.
TEST(ParallelSledTransferEngine, SpecialFilesAreRefusedBeforeAnythingReadsThem) {
    VornTestTempDir dir;
    const fs::path fifo = dir / "pipe";
    // Nothing ever writes to the FIFO, so any read of it would block the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing ever writes to the FIFO: reading it (to hash or to copy) would wait for ever.
    for (const fs::path& special : {fifo, fs::path("/dev/zero")}) {
        for (const bool remoteDestination : {true, false}) {
            for (const bool verify : {true, false}) {
                SCOPED_TRACE(special.string() + (remoteDestination ? " to a remote store" : " to this disk") +
                             (verify ? ", verified" : ""));
                const VornTestMemoryProvider destination;
                const fs::path localCopy = dir / "copies" / "copy";
                // Expected size 0, so the job's size gives the engine no reason to refuse; the
                // refusal must come from what kind of file the source is.
                const auto spec = job(special.filename().string(), special.string(),
                                      remoteDestination ? "/copy" : localCopy.string(), 0);
                const auto results =
                    remoteDestination ? engine.executeBatch({spec}, LocalFileProvider(), destination, 1, verify, {})
                                      : engine.executeBatch({spec}, LocalFileProvider(), LocalFileProvider(), 1,
                                                            verify, {});
                ASSERT_EQ(results.size(), 1u);
                EXPECT_FALSE(results[0].success);
                EXPECT_FALSE(results[0].errorMessage.value_or("").empty());
                EXPECT_TRUE(destination.calls().empty());
                EXPECT_FALSE(fs::exists(localCopy));
            }
        }
    }
    EXPECT_TRUE(relayFilesLeft().empty());
}

// Two jobs name the same local file in different spellings: the later one in the list is refused
// even with three workers, so the check goes by list order, not by which job starts first; a third
// job to another name is unaffected.
TEST(ParallelSledTransferEngine, OneDestinationIsWrittenByOneJobOfABatch) {
    VornTestTempDir dir;
    const fs::path first = dir.write("in/first.txt", "first");
    const fs::path second = dir.write("in/second.txt", "second");
    const fs::path third = dir.write("in/third.txt", "third");
    const fs::path target = dir / "out" / "same.txt";
    // The same file as target, spelled with a "." component, to show destinations are compared as
    // files, not as text.
    const std::string spelledOtherwise = (dir / "out" / "." / "same.txt").string();
    std::vector<SledTransferJobSpec> jobs = {
        job("first.txt", first.string(), target.string(), 5),
        job("second.txt", second.string(), spelledOtherwise, 6),
        job("third.txt", third.string(), (dir / "out" / "third.txt").string(), 5),
    };
    // The folder exists before the batch so both spellings resolve into a real folder.
    fs::create_directories(dir / "out");
    const auto results = engine.executeBatch(jobs, LocalFileProvider(), LocalFileProvider(), 3, true, {});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(resultFor(results, jobs[0].recordID).success);
    EXPECT_TRUE(resultFor(results, jobs[2].recordID).success);
    const auto& refused = resultFor(results, jobs[1].recordID);
    EXPECT_FALSE(refused.success);
    EXPECT_FALSE(refused.isVerified);
    // The refusal quotes the destination as that job spelled it.
    EXPECT_EQ(refused.errorMessage, "Another file of this batch already goes to '" + spelledOtherwise + "'.");
    EXPECT_EQ(vornReadFile(target), "first");

    // Remote keys are exact: the same text twice is one object.
    const VornTestMemoryProvider store;
    // Two uploads with the same key text: the first stores, the second is refused.
    const std::vector<SledTransferJobSpec> uploads = {job("a", first.string(), "/k", 5),
                                                      job("b", second.string(), "/k", 6)};
    const auto uploaded = engine.executeBatch(uploads, LocalFileProvider(), store, 2, false, {});
    EXPECT_TRUE(resultFor(uploaded, uploads[0].recordID).success);
    EXPECT_FALSE(resultFor(uploaded, uploads[1].recordID).success);
    EXPECT_EQ(store.file("/k"), "first");
}

// A local copy and a download, each onto a symbolic link to a file and into a folder reached
// through a directory link: both are refused, the file outside keeps its bytes, both links stay
// links, and no hidden file is left on either side.
TEST(ParallelSledTransferEngine, NothingIsWrittenThroughASymbolicLink) {
    VornTestTempDir dir;
    const fs::path outside = dir.write("outside/victim.txt", "not part of the copy");
    const fs::path source = dir.write("in/victim.txt", "new bytes");
    const fs::path sourceOther = dir.write("in/top.txt", "top");
    fs::create_directories(dir / "out");
    // link.txt points at the file outside; sub points at the folder outside, where a copy through
    // it would land on victim.txt.
    fs::create_symlink(outside, dir / "out" / "link.txt");
    fs::create_directory_symlink(dir / "outside", dir / "out" / "sub");

    struct Case {
        std::string label;
        // The second case puts a plain destination first, so the refusal of the last one is shown
        // beside a job that writes normally.
        std::vector<std::string> destinations;  // the refused one is the last
    };
    const std::vector<Case> cases = {
        {"the destination is a link to a file", {(dir / "out" / "link.txt").string()}},
        {"a folder on the way is a link",
         {(dir / "out" / "top.txt").string(), (dir / "out" / "sub" / "victim.txt").string()}},
    };
    for (const bool remoteSource : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label + (remoteSource ? ", download" : ", local copy"));
            const VornTestMemoryProvider remote;
            remote.addFile("/top.txt", "top");
            remote.addFile("/victim.txt", "new bytes");
            std::vector<SledTransferJobSpec> jobs;
            for (const std::string& destination : c.destinations) {
                // Compares addresses, not text, to pick the last entry of the list as the one to
                // refuse.
                const bool victim = &destination == &c.destinations.back();
                jobs.push_back(job(victim ? "victim.txt" : "top.txt",
                                   remoteSource ? (victim ? "/victim.txt" : "/top.txt")
                                                : (victim ? source.string() : sourceOther.string()),
                                   destination, 9));
            }
            const auto results = remoteSource
                                     ? engine.executeBatch(jobs, remote, LocalFileProvider(), 2, true, {})
                                     : engine.executeBatch(jobs, LocalFileProvider(), LocalFileProvider(), 2, true, {});
            // The last job is the one whose path goes through a link; its message must say so.
            const auto& refused = resultFor(results, jobs.back().recordID);
            EXPECT_FALSE(refused.success);
            EXPECT_NE(refused.errorMessage.value_or("").find("is a symbolic link"), std::string::npos)
                << refused.errorMessage.value_or("");
            EXPECT_EQ(vornReadFile(outside), "not part of the copy");
            EXPECT_TRUE(fs::is_symlink(dir / "out" / "link.txt"));
            EXPECT_TRUE(fs::is_symlink(dir / "out" / "sub"));
            // A partial file written through the link would show as a hidden entry in the folder
            // outside.
            EXPECT_TRUE(hiddenFilesIn(dir / "outside").empty());
            EXPECT_TRUE(hiddenFilesIn(dir / "out").empty());
        }
    }
}
