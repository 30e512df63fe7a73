#pragma once

#include "S3R2StorageProvider.h"
#include "SledError.h"
#include "VornTestSupport.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// Providers on an S3 test server (path-style, on loopback), each test in its own folder of the
// shared bucket so that test programs running at once never meet. There are two servers: the
// emulator ("s3"), strict about signatures and payload digests, and Ceph's RADOS Gateway ("rgw"),
// a production server with its own reading of the protocol. Tests of S3 behaviour run on both
// through S3OnEachServer; the helpers below address the server of the test running.

struct S3TestServer {
    std::string service;    // its name in the services env file
    std::string keyPrefix;  // of its keys there: <prefix>ENDPOINT, ...
    std::string testName;   // in the name of each test run on it
};

inline const S3TestServer& s3Emulator() {
    static const S3TestServer server{"s3", "S3_", "Emulator"};
    return server;
}

inline const S3TestServer& s3Gateway() {
    static const S3TestServer server{"rgw", "RGW_", "Gateway"};
    return server;
}

// The server the helpers address: the emulator unless a test of S3OnEachServer runs.
inline const S3TestServer*& s3CurrentServer() {
    static const S3TestServer* current = &s3Emulator();
    return current;
}

// The current server's value of `key` (ENDPOINT, ACCESS_KEY, SECRET_KEY, BUCKET, REGION).
inline std::string s3TestValue(const std::string& key) {
    return VornTestServices::value(s3CurrentServer()->keyPrefix + key);
}

// The tests of the fixture `Base`, each run on both servers with that server's service required
// (instantiated with VORN_S3_ON_EACH_SERVER).
template <typename Base>
class S3OnEachServerOf : public Base, public ::testing::WithParamInterface<S3TestServer> {
protected:
    void SetUp() override {
        Base::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        s3CurrentServer() = &GetParam();
        VORN_REQUIRE_SERVICE(GetParam().service);
    }
    void TearDown() override {
        s3CurrentServer() = &s3Emulator();
        Base::TearDown();
    }
};

using S3OnEachServer = S3OnEachServerOf<::testing::Test>;

inline std::string s3ServerTestName(const ::testing::TestParamInfo<S3TestServer>& info) { return info.param.testName; }

inline void PrintTo(const S3TestServer& server, std::ostream* out) { *out << server.testName; }

// Instantiates the tests of `Suite` (a name for S3OnEachServer) on both servers.
#define VORN_S3_ON_EACH_SERVER(Suite) \
    INSTANTIATE_TEST_SUITE_P(Servers, Suite, ::testing::Values(s3Emulator(), s3Gateway()), s3ServerTestName)

inline ConnectionProfile s3TestProfile(const std::string& endpoint = s3TestValue("ENDPOINT"),
                                       const std::string& bucket = s3TestValue("BUCKET")) {
    ConnectionProfile profile;
    profile.id = VornUUID::random();
    profile.name = "Test bucket";
    profile.kind = ConnectionProtocolKind::s3Compatible;
    profile.endpointURL = endpoint;
    profile.bucket = bucket;
    profile.region = s3TestValue("REGION");
    profile.accessKeyID = s3TestValue("ACCESS_KEY");
    profile.usePathStyleAddressing = true;
    return profile;
}

inline S3R2StorageProvider s3TestProvider() {
    return S3R2StorageProvider(s3TestProfile(), s3TestValue("SECRET_KEY"));
}

// "/run-<random>": a folder of the bucket that no other test uses.
inline std::string s3TestFolder() {
    static std::mt19937_64 random{std::random_device{}()};
    return "/run-" + std::to_string(random() % 1'000'000'000'000ULL);
}

inline std::vector<std::string> s3EntryNames(const std::vector<SledFileEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name + (entry.isDirectory ? "/" : ""));
    return names;
}

// The SledError `action` throws (fails the test when it throws none or something else).
template <typename Action>
SledError s3ExpectSledError(Action&& action) {
    try {
        action();
    } catch (const SledError& error) {
        return error;
    }
    ADD_FAILURE() << "no SledError was thrown";
    return SledError::cancelled();
}

// rclone with a private configuration naming the current test server as remote "vorn".
class Rclone {
public:
    explicit Rclone(const VornTestTempDir& temp) : config_(temp / "rclone.conf") {
        std::ofstream(config_) << "[vorn]\ntype = s3\nprovider = Other\nenv_auth = false\n"
                               << "access_key_id = " << s3TestValue("ACCESS_KEY") << "\n"
                               << "secret_access_key = " << s3TestValue("SECRET_KEY") << "\n"
                               << "endpoint = " << s3TestValue("ENDPOINT") << "\n"
                               << "region = " << s3TestValue("REGION") << "\n"
                               << "force_path_style = true\n";
    }

    // `arguments` are already quoted for the shell.
    VornShellResult run(const std::string& arguments) const {
        return vornShell("env -u AWS_CA_BUNDLE -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY RCLONE_CONFIG=" +
                         vornShellQuote(config_.string()) + " rclone --retries 1 --low-level-retries 1 " + arguments +
                         " 2>&1");
    }

    static std::string remote(const std::string& path) {
        return vornShellQuote("vorn:" + s3TestValue("BUCKET") + path);
    }

private:
    std::filesystem::path config_;
};
