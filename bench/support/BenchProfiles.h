#pragma once

// How the benchmarks reach the services they are measured against: the bucket from the
// environment run.sh exports, the SFTP login from the arguments it passes.

#include "ConnectionProfile.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The value of the environment variable `name`; a benchmark cannot run without it.
inline std::string benchEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// The bucket of S3_ENDPOINT, S3_BUCKET, S3_REGION and S3_ACCESS_KEY, addressed path-style, opening
// at `folder`. The secret is S3_SECRET_KEY.
inline ConnectionProfile benchBucketProfile(const std::string& folder = "") {
    ConnectionProfile profile;
    profile.id = VornUUID::random();
    profile.name = "bench";
    profile.kind = ConnectionProtocolKind::s3Compatible;
    profile.endpointURL = benchEnvironment("S3_ENDPOINT");
    profile.bucket = benchEnvironment("S3_BUCKET");
    profile.region = benchEnvironment("S3_REGION");
    profile.accessKeyID = benchEnvironment("S3_ACCESS_KEY");
    profile.usePathStyleAddressing = true;
    profile.initialRemotePath = folder;
    return profile;
}

// A key login to the loopback sshd.
inline ConnectionProfile benchSFTPProfile(const std::string& host, std::int64_t port, const std::string& user,
                                          const std::string& privateKeyPath) {
    ConnectionProfile profile;
    profile.id = VornUUID::random();
    profile.name = "bench";
    profile.kind = ConnectionProtocolKind::sftp;
    profile.host = host;
    profile.port = port;
    profile.username = user;
    profile.sftpAuthMethod = SFTPAuthMethod::sshKey;
    profile.privateKeyPath = privateKeyPath;
    return profile;
}
