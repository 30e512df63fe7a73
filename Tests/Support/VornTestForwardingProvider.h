#pragma once

#include "VornTestMemoryProvider.h"

#include <utility>

// A provider that hands every operation to `Inner`, a real provider or an in-memory store. Tests
// derive from it and override the one operation they want to bend (a hostile listing, a download
// that fails after writing, another program's change at the moment of acting), keeping the
// honest behaviour everywhere else. A walk's listing is left to the provider's default, which
// asks listDirectory: a bent listing then reaches walks too.
template <typename Inner>
class VornTestDelegatingProvider : public SledStorageProvider {
public:
    explicit VornTestDelegatingProvider(Inner inner) : inner_(std::move(inner)) {}

    std::string displayName() const override { return inner_.displayName(); }
    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override {
        return inner_.listDirectory(at, stop);
    }
    SledDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& to,
                                    const SledProgressCallback& onProgress, std::stop_token stop) const override {
        return inner_.downloadFile(remotePath, to, onProgress, stop);
    }
    SledUploadResult uploadFile(const std::filesystem::path& localURL, const std::string& to,
                                const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                                std::stop_token stop) const override {
        return inner_.uploadFile(localURL, to, sha256Hex, onProgress, stop);
    }
    void createDirectory(const std::string& at, std::stop_token stop) const override {
        inner_.createDirectory(at, stop);
    }
    void deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const override {
        inner_.deleteItem(at, isDirectory, stop);
    }
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop) const override {
        inner_.renameItem(from, to, isDirectory, stop);
    }
    void testConnection(std::stop_token stop) const override { inner_.testConnection(stop); }

protected:
    const Inner& inner() const { return inner_; }

private:
    Inner inner_;
};

// The same over an in-memory store.
class VornTestForwardingProvider : public VornTestDelegatingProvider<VornTestMemoryProvider> {
public:
    using VornTestDelegatingProvider::VornTestDelegatingProvider;

protected:
    const VornTestMemoryProvider& store() const { return inner(); }
};
