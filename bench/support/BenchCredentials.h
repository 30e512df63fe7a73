/*
 * Keeps each secret in a map keyed by the id's UUID string, with one mutex held for every lookup,
 * save and removal; load defers to loadOrThrow, which returns no value for an unknown id instead
 * of throwing.
 */
#pragma once

// The secrets a benchmark's workspace model asks for, kept in memory: no keyring is measured.

#include "SledModelEnvironment.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

class BenchMemoryCredentials final : public SledCredentialAccess {
public:
    std::optional<std::string> load(const VornUUID& id) override { return loadOrThrow(id); }
    std::optional<std::string> loadOrThrow(const VornUUID& id) override {
        std::lock_guard guard(lock_);
        const auto found = secrets_.find(id.uuidString());
        return found == secrets_.end() ? std::nullopt : std::optional(found->second);
    }
    void save(const std::string& secret, const VornUUID& id) override {
        std::lock_guard guard(lock_);
        // Saving under an id already stored replaces its secret.
        secrets_[id.uuidString()] = secret;
    }
    void remove(const VornUUID& id) override {
        std::lock_guard guard(lock_);
        secrets_.erase(id.uuidString());
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> secrets_;
};
