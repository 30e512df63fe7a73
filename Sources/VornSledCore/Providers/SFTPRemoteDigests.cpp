#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "VornASCII.h"
#include "VornBinaryLocator.h"
#include "VornTaskCancelled.h"
#include "VornUnicode.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace fs = std::filesystem;

using detail::notAnOption;

std::string SFTPStorageProvider::remoteSHA256Command(std::string_view path) {
    const std::string quoted = escapePOSIXSingleQuoted(notAnOption(path));
    return "(sha256sum " + quoted + " 2>/dev/null || shasum -a 256 " + quoted + " 2>/dev/null) | awk '{print $1}'";
}

namespace {

// `word` lower-cased when it is exactly `digits` hexadecimal digits.
std::optional<std::string> hexDigest(std::string_view word, std::size_t digits) {
    if (word.size() != digits) {
        return std::nullopt;
    }
    std::string digest;
    digest.reserve(digits);
    for (const char c : word) {
        if (VornASCII::hexDigitValue(c) < 0) {
            return std::nullopt;
        }
        digest += VornASCII::lower(c);
    }
    return digest;
}

}  // namespace

std::optional<std::string> SFTPStorageProvider::parseRemoteSHA256(std::string_view output) {
    const std::string text = VornUnicode::trimmed(output);
    std::string_view word(text);
    const std::size_t end = word.find_first_of(" \t\n\r\v\f");
    word = word.substr(0, end);
    // sha256sum marks the line of a name holding a backslash or a line break with a leading '\'.
    if (!word.empty() && word.front() == '\\') {
        word.remove_prefix(1);
    }
    return hexDigest(word, 64);
}

namespace {

// Runs a hashing command on the login's long-lived shell, its input kept away from the tools it
// starts. A large file takes a while to hash: with `beat`, an empty line now and then (which the
// readings of digests skip) tells that the server is still at it, so only a silent one is given
// up. Absent when ssh is missing.
std::optional<SFTPSharedSessions::Reply> runHashing(const SFTPStorageProvider& provider, const std::string& hashing,
                                                    bool beat, std::stop_token stop) {
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (!ssh) {
        return std::nullopt;
    }
    const std::string seconds = std::to_string(std::max(1, provider.answerSeconds / 3));
    // The sleep holds none of the session's pipes, so one left over after the kill keeps nothing open.
    const std::string command =
        beat ? "( while sleep " + seconds + " </dev/null >/dev/null 2>&1; do echo; done ) & vornsledBeat=$!; " +
                   hashing + " </dev/null; kill $vornsledBeat 2>/dev/null; wait $vornsledBeat 2>/dev/null\n"
             : hashing + " </dev/null\n";
    return SFTPSharedSessions::run(provider, SFTPSharedSessions::SessionKind::shell, *ssh, command, std::move(stop),
                                   nullptr, {}, {}, true);
}

// What a shared hashing run tells one file asked for in it.
struct SharedDigestRequest {
    std::string path;
    bool taken = false;     // in the run under way
    bool answered = false;  // the run is over and gave `digest` (none: the server tells nothing)
    bool unanswered = false;  // the run is over and named no digest for the path
    std::optional<std::string> digest;
};

struct SharedDigestQueue {
    std::vector<std::shared_ptr<SharedDigestRequest>> waiting;  // oldest first
    bool hashing = false;
};

struct SharedDigests {
    std::mutex lock;
    std::condition_variable_any changed;
    // By shared connection; a queue, once made, stays, since waiters hold on to it.
    std::map<std::string, SharedDigestQueue> queues;
};

// Never destroyed: a worker may still wait for a digest while the process exits.
SharedDigests& sharedDigests() {
    static SharedDigests* digests = new SharedDigests;
    return *digests;
}

// A path that reaches sha256sum and comes back in its line unchanged: no control character,
// which could break or forge a line, and no backslash, which the tool escapes.
bool printsAsItIs(std::string_view path) {
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '\\';
    });
}

// Hashes the files of `batch` (its first is the caller's) in one run and answers each; the
// others go back to the front of the queue when the caller is cancelled.
void hashSharedBatch(const SFTPStorageProvider& provider, SharedDigestQueue& queue,
                     const std::vector<std::shared_ptr<SharedDigestRequest>>& batch, std::unique_lock<std::mutex>& guard,
                     std::stop_token stop) {
    std::vector<std::string> paths;
    for (const auto& request : batch) {
        request->taken = true;
        if (std::find(paths.begin(), paths.end(), request->path) == paths.end()) {
            paths.push_back(request->path);
        }
    }
    queue.hashing = true;
    guard.unlock();
    std::optional<SFTPSharedSessions::Reply> reply;
    bool failed = false;
    try {
        // At most mostSharedDigests files of largestSharedDigestBytes: hashed well within the
        // answer time, so the run does without the beat and the two processes it starts.
        reply = runHashing(provider, SFTPStorageProvider::remoteSHA256BatchCommand(paths), false, stop);
    } catch (const VornTaskCancelled&) {
        guard.lock();
        queue.hashing = false;
        for (auto request = batch.rbegin(); request != batch.rend(); ++request) {
            if (*request != batch.front()) {
                (*request)->taken = false;
                queue.waiting.insert(queue.waiting.begin(), *request);
            }
        }
        sharedDigests().changed.notify_all();
        throw;
    } catch (const std::exception&) {
        failed = true;  // as a file asked for alone: the server tells nothing
    }
    guard.lock();
    queue.hashing = false;
    const std::map<std::string, std::string> digests =
        reply && !reply->ended ? SFTPStorageProvider::parseRemoteSHA256Batch(reply->output, paths)
                               : std::map<std::string, std::string>();
    for (const auto& request : batch) {
        if (failed || !reply || reply->ended) {
            request->answered = true;
        } else if (const auto found = digests.find(request->path); found != digests.end()) {
            request->answered = true;
            request->digest = found->second;
        } else {
            request->unanswered = true;
        }
    }
    sharedDigests().changed.notify_all();
}

}  // namespace

std::optional<std::string> SFTPStorageProvider::computeRemoteSHA256(const std::string& path,
                                                                   std::stop_token stop) const {
    const std::optional<SFTPSharedSessions::Reply> reply =
        runHashing(*this, "(" + remoteSHA256Command(path) + ")", true, std::move(stop));
    if (!reply || reply->ended) {
        return std::nullopt;
    }
    return parseRemoteSHA256(reply->output);
}

std::optional<std::string> SFTPStorageProvider::computeRemoteSHA256Shared(const std::string& path,
                                                                         std::stop_token stop) const {
    const std::optional<fs::path> connection = sharedConnectionPath();
    if (!connection || !printsAsItIs(path)) {
        return computeRemoteSHA256(path, stop);
    }
    const auto request = std::make_shared<SharedDigestRequest>();
    request->path = path;
    SharedDigests& shared = sharedDigests();
    std::unique_lock guard(shared.lock);
    SharedDigestQueue& queue = shared.queues[connection->string()];
    queue.waiting.push_back(request);
    while (!request->answered && !request->unanswered) {
        if (!queue.hashing) {
            // This caller hashes its own file and the oldest ones waiting beside it.
            std::erase(queue.waiting, request);
            std::vector<std::shared_ptr<SharedDigestRequest>> batch{request};
            const std::size_t others = std::min(queue.waiting.size(), mostSharedDigests - 1);
            batch.insert(batch.end(), queue.waiting.begin(), queue.waiting.begin() + static_cast<std::ptrdiff_t>(others));
            queue.waiting.erase(queue.waiting.begin(), queue.waiting.begin() + static_cast<std::ptrdiff_t>(others));
            hashSharedBatch(*this, queue, batch, guard, stop);
            continue;
        }
        const bool turn = shared.changed.wait(guard, stop, [&] {
            return request->answered || request->unanswered || (!queue.hashing && !request->taken);
        });
        if (!turn) {
            std::erase(queue.waiting, request);
            throw VornTaskCancelled();
        }
    }
    guard.unlock();
    if (request->unanswered) {
        return computeRemoteSHA256(path, stop);
    }
    return request->digest;
}

std::map<std::string, std::string> SFTPStorageProvider::contentDigests(const std::vector<SledFileEntry>& files,
                                                                      SledContentDigest kind,
                                                                      std::stop_token stop) const {
    // Files go to one run together up to these bounds, which hash well within the answer time;
    // a larger file goes alone, with the beat that tells a long hashing from a silent server.
    constexpr std::int64_t runBytes = 16 * 1024 * 1024;
    constexpr std::size_t runFiles = 64;
    constexpr std::size_t runCommandBytes = 16 * 1024;
    std::map<std::string, std::string> digests;
    std::vector<std::string> run;
    std::int64_t bytes = 0;
    std::size_t commandBytes = 0;
    const auto hashRun = [&] {
        if (run.empty()) {
            return;
        }
        const bool beat = run.size() == 1 && bytes > runBytes;
        std::optional<SFTPSharedSessions::Reply> reply;
        try {
            reply = runHashing(*this, remoteDigestBatchCommand(run, kind), beat, stop);
        } catch (const VornTaskCancelled&) {
            throw;
        } catch (const std::exception&) {
            // The server tells nothing of these files.
        }
        if (reply && !reply->ended) {
            digests.merge(parseRemoteDigestBatch(reply->output, run, kind));
        }
        run.clear();
        bytes = 0;
        commandBytes = 0;
    };
    for (const SledFileEntry& file : files) {
        if (!printsAsItIs(file.path)) {
            continue;
        }
        if (!run.empty() && (run.size() >= runFiles || bytes + file.sizeBytes > runBytes ||
                             commandBytes + file.path.size() > runCommandBytes)) {
            hashRun();
        }
        run.push_back(file.path);
        bytes += std::max<std::int64_t>(file.sizeBytes, 0);
        commandBytes += file.path.size();
    }
    hashRun();
    return digests;
}

std::string SFTPStorageProvider::remoteSHA256BatchCommand(const std::vector<std::string>& paths) {
    return remoteDigestBatchCommand(paths, SledContentDigest::sha256);
}

std::string SFTPStorageProvider::remoteDigestBatchCommand(const std::vector<std::string>& paths,
                                                          SledContentDigest kind) {
    std::string quoted;
    for (const std::string& path : paths) {
        quoted += " " + escapePOSIXSingleQuoted(notAnOption(path));
    }
    if (kind == SledContentDigest::md5) {
        return "{ md5sum" + quoted + " 2>/dev/null; }";
    }
    return "{ sha256sum" + quoted + " 2>/dev/null || shasum -a 256" + quoted + " 2>/dev/null; }";
}

std::map<std::string, std::string> SFTPStorageProvider::parseRemoteSHA256Batch(std::string_view output,
                                                                               const std::vector<std::string>& paths) {
    return parseRemoteDigestBatch(output, paths, SledContentDigest::sha256);
}

std::map<std::string, std::string> SFTPStorageProvider::parseRemoteDigestBatch(std::string_view output,
                                                                               const std::vector<std::string>& paths,
                                                                               SledContentDigest kind) {
    const std::size_t digits = kind == SledContentDigest::md5 ? 32 : 64;
    // The line of a path: its digest, two characters ("  " text mode, " *" binary mode), the path
    // as it was given. A path two lines give apart (both tools ran, the file changed between) is
    // left without.
    std::map<std::string, std::optional<std::string>> byName;
    for (std::size_t from = 0; from < output.size();) {
        const std::size_t end = std::min(output.find('\n', from), output.size());
        const std::string_view line = output.substr(from, end - from);
        from = end + 1;
        if (line.size() <= digits + 2 || (line.substr(digits, 2) != "  " && line.substr(digits, 2) != " *")) {
            continue;
        }
        const std::optional<std::string> digest = hexDigest(line.substr(0, digits), digits);
        if (!digest || line.front() == '\\') {
            continue;
        }
        const auto [at, fresh] = byName.emplace(std::string(line.substr(digits + 2)), digest);
        if (!fresh && at->second != digest) {
            at->second.reset();
        }
    }
    std::map<std::string, std::string> digests;
    for (const std::string& path : paths) {
        if (const auto found = byName.find(notAnOption(path)); found != byName.end() && found->second) {
            digests.emplace(path, *found->second);
        }
    }
    return digests;
}
