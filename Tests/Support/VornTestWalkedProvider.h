#pragma once

#include "SledStorageProvider.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// A real provider as a walk sees it: with its tree read ahead (and `afterReadAhead` run just after
// the read-ahead, before any folder of it is listed, where a test changes the world between the
// two), or folder by folder only. Every other operation goes to the provider unchanged.
class VornTestWalkedProvider final : public SledStorageProvider {
public:
    VornTestWalkedProvider(const SledStorageProvider& inner, bool readAhead, std::function<void()> afterReadAhead = {})
        : inner_(inner), readAhead_(readAhead), afterReadAhead_(std::move(afterReadAhead)) {}

    // Whether the last walk got the provider's own tree listing (read ahead, or folder by folder).
    bool treeGiven() const { return treeGiven_; }

    std::unique_ptr<SledTreeListing> listTree(const std::string& at, const SledWalkEnters& enters,
                                              std::stop_token stop) const override {
        std::unique_ptr<SledTreeListing> tree = readAhead_ ? inner_.listTree(at, enters, std::move(stop)) : nullptr;
        treeGiven_ = tree != nullptr;
        if (afterReadAhead_) {
            afterReadAhead_();
        }
        return tree;
    }
    SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override {
        return inner_.listDirectoryWithSkipped(at, std::move(stop));
    }
    std::string displayName() const override { return inner_.displayName(); }
    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
        return inner_.listDirectory(at, std::move(stop));
    }
    SledDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& to,
                                    const SledProgressCallback& onProgress, std::stop_token stop) const override {
        return inner_.downloadFile(remotePath, to, onProgress, std::move(stop));
    }
    SledUploadResult uploadFile(const std::filesystem::path& localURL, const std::string& to,
                                const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                                std::stop_token stop) const override {
        return inner_.uploadFile(localURL, to, sha256Hex, onProgress, std::move(stop));
    }
    void createDirectory(const std::string& at, std::stop_token stop) const override {
        inner_.createDirectory(at, std::move(stop));
    }
    void deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const override {
        inner_.deleteItem(at, isDirectory, std::move(stop));
    }
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop) const override {
        inner_.renameItem(from, to, isDirectory, std::move(stop));
    }
    void testConnection(std::stop_token stop) const override { inner_.testConnection(std::move(stop)); }

private:
    const SledStorageProvider& inner_;
    const bool readAhead_;
    const std::function<void()> afterReadAhead_;
    mutable std::atomic<bool> treeGiven_{false};
};
