#include "S3ProviderTestSupport.h"

#include "RecursiveDirectoryWalker.h"
#include "SledListingError.h"
#include "SledPathInside.h"
#include "VornHTTPClient.h"
#include "VornTestHTTPServer.h"
#include "VornTestWalkedProvider.h"
#include "VornUnicode.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <variant>

// A walk of a bucket with the tree read ahead by one flat listing must find exactly what a walk
// listing folder by folder finds on the same server: the same files with the same fields, the same
// skipped entries in the same order, the same error.

using S3TreeListingOnServer = S3OnEachServer;

namespace {

using WalkedProvider = VornTestWalkedProvider;

// Passes every request on to the S3 test server unchanged, its Host field (which the signature
// covers) included, and keeps what was asked: how many requests a walk made and with what query.
class RecordingRelay {
public:
    RecordingRelay()
        : target_(s3TestValue("ENDPOINT")),
          server_([this](const VornRecordedRequest& request) { return forward(request); }) {}

    std::string endpoint() const { return server_.baseURL(); }
    std::vector<VornRecordedRequest> requests() const { return server_.requests(); }

private:
    VornTestHTTPReply forward(const VornRecordedRequest& request) const {
        VornHTTPRequest onward{request.method, target_ + request.target, {}};
        for (const auto& [name, value] : request.headers) {
            const std::string lower = VornUnicode::lowercased(name);
            if (lower != "content-length" && lower != "connection") onward.headers.emplace_back(name, value);
        }
        if (!request.body.empty()) return VornTestHTTPReply::text(501, "the relay passes on bodiless requests only");
        VornHTTPOptions options;
        options.bypassProxy = true;
        const VornHTTPResponse response =
            VornHTTPClient::send(onward, VornHTTPBody::none(), VornHTTPSink::memory(64 * 1024 * 1024), options, {});
        return {VornTestHTTPReply::Action::respond, response.statusCode, {{"Content-Type", "application/xml"}},
                response.body};
    }

    std::string target_;
    VornTestHTTPServer server_;
};

// Stores each key (a path below `root`; one ending in "/" is a folder's marker) from several
// threads at once.
void store(const S3R2StorageProvider& provider, const VornTestTempDir& temp, const std::string& root,
           const std::vector<std::string>& keys) {
    const auto local = temp.write("content-" + VornUUID::random().uuidString(), "some bytes");
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    {
        std::vector<std::jthread> workers;
        for (int worker = 0; worker < 8; ++worker) {
            workers.emplace_back([&] {
                for (std::size_t index = next++; index < keys.size(); index = next++) {
                    try {
                        if (keys[index].ends_with('/')) {
                            provider.createDirectory(root + "/" + keys[index], {});
                        } else {
                            provider.uploadFile(local, root + "/" + keys[index], std::nullopt, {}, {});
                        }
                    } catch (const std::exception& error) {
                        const std::lock_guard guard(lock);
                        failures.push_back(keys[index] + ": " + error.what());
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// A walk's whole outcome, comparable field by field.
struct Outcome {
    std::vector<std::tuple<std::string, SledFileEntry>> files;
    std::vector<std::tuple<std::string, std::string, std::string, bool, std::string, SledSkippedEntry::Why>> skipped;
    std::optional<std::tuple<SledListingError::Kind, std::string, std::vector<SledFileEntry>>> error;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.files.size() << " file(s):";
    for (const auto& [path, entry] : outcome.files) *out << " " << path;
    *out << "; skipped:";
    for (const auto& skipped : outcome.skipped) {
        *out << " " << std::get<0>(skipped) << " [" << std::get<2>(skipped) << "] why "
             << static_cast<int>(std::get<5>(skipped));
    }
    if (outcome.error) {
        *out << "; error " << static_cast<int>(std::get<0>(*outcome.error)) << " at " << std::get<1>(*outcome.error)
             << " with " << std::get<2>(*outcome.error).size() << " entries";
    }
}

Outcome walk(const SledStorageProvider& provider, const std::string& from, const std::vector<std::string>& excluded,
             int maxDepth, bool leaveOutHidden) {
    Outcome outcome;
    try {
        auto collected =
            RecursiveDirectoryWalker::collectFilesAndSkipped(from, provider, excluded, maxDepth, {}, false, leaveOutHidden);
        for (auto& node : collected.files) outcome.files.emplace_back(node.relativePath, node.entry);
        for (auto& node : collected.skipped) {
            outcome.skipped.emplace_back(node.relativePath, node.entry.name, node.entry.path, node.entry.isDirectory,
                                         node.entry.reason, node.entry.why);
        }
    } catch (const SledListingError& error) {
        outcome.error.emplace(error.kind(), error.folderPath(), error.entriesRead());
    }
    return outcome;
}

struct TreeCase {
    std::string name;
    std::vector<std::string> keys;
    std::string from;  // below the case's folder, "" for the folder itself
    std::vector<std::string> excluded;
    int maxDepth = 12;
    bool leaveOutHidden = false;
    S3R2StorageProvider::ListingLimits limits;
    bool readsAhead = true;  // false: the tree is too long to read ahead, and the walk lists folder by folder
    std::optional<SledListingError::Kind> fails;
    // The most requests the walk that reads ahead may make: with pages this small, a listing that
    // read the keys below the folders it does not enter would take more.
    std::optional<std::size_t> requestsAtMost;
    // The emulator loses keys of a flat listing over more than one page where the byte order of
    // keys is not the order of their folders ("a-b.txt" before "a/"), so only the gateway shows
    // such a tree whole.
    bool gatewayOnly = false;
};

std::vector<std::string> numbered(const std::string& pattern, int count) {
    std::vector<std::string> keys;
    for (int index = 0; index < count; ++index) {
        std::string key = pattern;
        key.replace(key.find('#'), 1, std::to_string(index));
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> joinedKeys(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> keys;
    for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
    return keys;
}

}  // namespace

TEST_P(S3TreeListingOnServer, AWalkReadingTheTreeAheadFindsWhatAWalkFolderByFolderFinds) {
    const auto provider = s3TestProvider();
    const VornTestTempDir temp;
    const std::string root = s3TestFolder();
    const std::vector<std::string> deep{"l1/top.txt",          "l1/l2/l3/side.txt",        "l1/l2/l3/l4/l5/l6/y.txt",
                                        "l1/l2/l3/l4/l5/l6/l7/x.txt", "l1/l2/l3/l4/l5/l6/l7/l8/", "l1/l2/l3/l4/a b/",
                                        "l1/l2/l3/l4.txt"};

    const std::vector<TreeCase> cases{
        {.name = "nested folders with empty-folder markers",
         .keys = {"a.txt", "b/", "b/c.txt", "b/d/e.txt", "b/d/f/g.txt", "b/d/empty/", "empty/", "z z/h.txt", "b.txt",
                  "b-side/i.txt", "B/j.txt", "10.txt", "9.txt"}},
        {.name = "deep prefixes walked from a deep folder", .keys = deep, .from = "l1/l2/l3"},
        {.name = "deep prefixes walked from the top", .keys = deep},
        {.name = "a depth limit", .keys = deep, .maxDepth = 2},
        {.name = "a depth limit below a deep folder", .keys = deep, .from = "l1/l2", .maxDepth = 1},
        {.name = "excluded folders with many keys",
         .keys = joinedKeys({numbered("node_modules/p#/index.js", 24), numbered("node_modules/p#/", 6),
                             numbered("keep/k#.txt", 4), numbered("keep/build/o#.o", 12),
                             {"a.txt", "node_modulesX/n.txt", "zeta/x.txt", "zeta/build/"}}),
         .excluded = {"node_modules", "build"},
         .limits = {3, 50, 500},
         // Without passing over them, the 64 keys take 22 pages of 3.
         .requestsAtMost = 5},
        {.name = "hidden folders left out",
         .keys = joinedKeys({numbered(".git/objects/o#", 9), {"src/.cache/c", "src/main.cpp", ".env", "README"}}),
         .leaveOutHidden = true,
         .limits = {2, 50, 500},
         // 13 keys: 7 pages of 2 when read in full.
         .requestsAtMost = 3},
        // The test server keeps its objects as files, and cannot hold a key with an empty or "."
        // piece before its last ("a//b", "./x"): a last piece of "." or ".." is what it can hold.
        {.name = "keys that are not single names",
         .keys = {"sub/.", "sub/..", "sub/ok.txt", "sub/deeper/..", "sub/deeper/.", "plain.txt", "..", "."}},
        {.name = "a folder beyond the page limit",
         .keys = joinedKeys({numbered("big/f#.txt", 5), {"small/s.txt", "top.txt"}}),
         .limits = {2, 2, 500},
         .fails = SledListingError::Kind::tooLarge},
        {.name = "a folder just within the page limit",
         .keys = joinedKeys({numbered("big/f#.txt", 4), {"small/s.txt", "top.txt"}}),
         .limits = {2, 2, 500}},
        {.name = "one level over many folders",
         .keys = joinedKeys({numbered("f#/a.txt", 12), numbered("f#/b.txt", 12), {"top.txt"}}),
         .maxDepth = 0,
         .limits = {1, 50, 500},
         // Each page ends in a folder passed over: after ten of them the walk lists the one
         // folder it enters.
         .readsAhead = false},
        {.name = "more than 1,000 keys whose byte order is not their folders' order",
         .keys = joinedKeys({numbered("many/a#/f.txt", 520), numbered("many/a#-b.txt", 520)}),
         .gatewayOnly = true},
        {.name = "a tree beyond the flat page limit",
         .keys = joinedKeys({numbered("f#/x.txt", 5), {"top.txt"}}),
         .limits = {2, 50, 2},
         .readsAhead = false},
    };

    for (std::size_t index = 0; index < cases.size(); ++index) {
        const TreeCase& test = cases[index];
        SCOPED_TRACE(test.name);
        if (test.gatewayOnly && s3CurrentServer() != &s3Gateway()) continue;
        const std::string folder = root + "/case" + std::to_string(index);
        store(provider, temp, folder, test.keys);
        const std::string from = test.from.empty() ? folder : folder + "/" + test.from;

        const RecordingRelay relay;
        const S3R2StorageProvider relayed(s3TestProfile(relay.endpoint()), s3TestValue("SECRET_KEY"),
                                          test.limits);
        const S3R2StorageProvider direct(s3TestProfile(), s3TestValue("SECRET_KEY"), test.limits);
        const WalkedProvider readingAhead(relayed, true);
        const WalkedProvider folderByFolder(direct, false);

        const Outcome expected = walk(folderByFolder, from, test.excluded, test.maxDepth, test.leaveOutHidden);
        const Outcome found = walk(readingAhead, from, test.excluded, test.maxDepth, test.leaveOutHidden);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(readingAhead.treeGiven(), test.readsAhead);
        EXPECT_EQ(expected.error ? std::optional(std::get<0>(*expected.error)) : std::nullopt, test.fails);
        if (!test.fails) {
            EXPECT_FALSE(expected.files.empty());
        }
        if (test.requestsAtMost) {
            const auto requests = relay.requests();
            EXPECT_LE(requests.size(), *test.requestsAtMost);
            // Every one of them a flat listing.
            for (const auto& request : requests) EXPECT_EQ(request.target.find("delimiter"), std::string::npos);
        }
    }
}

// The listing of each folder read ahead is the folder's own listing, field by field, whichever
// folder is asked for, from several threads at once.
TEST_P(S3TreeListingOnServer, EachFolderOfTheTreeIsItsOwnListing) {
    const auto provider = s3TestProvider();
    const VornTestTempDir temp;
    const std::string root = s3TestFolder();
    provider.createDirectory(root, {});
    store(provider, temp, root,
          {"a/", "a/1.txt", "a/b/2.txt", "a/b/c/", "a/b/c/3.txt", "a/b/c/d/4.txt", "e/", "f.txt", "g/./h",
           "g/i.txt", "g/.."});
    const std::vector<std::string> folders{root, root + "/", root + "/a/", root + "/a/b", root + "/a/b/c/",
                                           root + "/a/b/c/d/", root + "/e/", root + "/g/"};
    const auto tree = provider.listTree(root, [](std::string_view name, int) { return sledIsOneComponent(std::string(name)); }, {});
    ASSERT_NE(tree, nullptr);
    std::vector<std::jthread> readers;
    std::vector<std::optional<SledListing>> listings(folders.size());
    for (std::size_t index = 0; index < folders.size(); ++index) {
        readers.emplace_back([&, index] { listings[index] = tree->listing(folders[index], {}); });
    }
    readers.clear();
    for (std::size_t index = 0; index < folders.size(); ++index) {
        SCOPED_TRACE(folders[index]);
        const SledListing own = provider.listDirectoryWithSkipped(folders[index], {});
        ASSERT_TRUE(listings[index]);
        EXPECT_EQ(listings[index]->entries, own.entries);
        ASSERT_EQ(listings[index]->skipped.size(), own.skipped.size());
        for (std::size_t skipped = 0; skipped < own.skipped.size(); ++skipped) {
            const auto& a = listings[index]->skipped[skipped];
            const auto& b = own.skipped[skipped];
            EXPECT_EQ(std::tie(a.name, a.path, a.isDirectory, a.reason, a.why),
                      std::tie(b.name, b.path, b.isDirectory, b.reason, b.why));
        }
    }
}

VORN_S3_ON_EACH_SERVER(S3TreeListingOnServer);
