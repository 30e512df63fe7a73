#pragma once

// The workspace as the model benchmarks drive it: its own data folder, both panes opening at one
// folder, no LAN services, credentials in memory, and SFTP logins that trust only the host keys of
// the benchmark's known-hosts file.

#include "BenchCredentials.h"
#include "SFTPStorageProvider.h"
#include "SledModelEnvironment.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

inline SledModelEnvironment benchSFTPModelEnvironment(const std::filesystem::path& data, const std::string& startPath,
                                                      const std::optional<std::filesystem::path>& knownHosts) {
    SledModelEnvironment environment;
    environment.dataFolder = data;
    environment.leftStartPath = startPath;
    environment.rightStartPath = startPath;
    environment.startLANServicesOnLaunch = false;
    environment.advertiseLANServer = false;
    environment.credentials = std::make_shared<BenchMemoryCredentials>();
    environment.providerFactory = [knownHosts](const PaneEndpoint&, const ConnectionProfile* remote,
                                               const std::optional<std::string>& key)
        -> std::shared_ptr<SledStorageProvider> {
        if (remote == nullptr || remote->kind != ConnectionProtocolKind::sftp) {
            return nullptr;
        }
        return std::make_shared<SFTPStorageProvider>(*remote, key, knownHosts);
    };
    return environment;
}
