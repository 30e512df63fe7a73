#pragma once

#include "VornTestSupport.h"

#include <filesystem>
#include <optional>
#include <string>

// A small tmpfs mounted on a fresh folder while the object lives: a destination without room, or a
// second file system for moves across devices. Mounting needs root; when it fails, mounted() is
// false and failure() says why.
class VornTestTmpfs {
public:
    explicit VornTestTmpfs(const std::string& size = "1m");
    // Mounted on the existing folder `mountPoint` instead (a folder a server's login can reach).
    VornTestTmpfs(const std::string& size, const std::filesystem::path& mountPoint);
    ~VornTestTmpfs();
    VornTestTmpfs(const VornTestTmpfs&) = delete;
    VornTestTmpfs& operator=(const VornTestTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& path() const { return mountPoint_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path() / child; }

private:
    void mount(const std::string& size);

    std::optional<VornTestTempDir> directory_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string failure_;
};

// Skips the test with the reason when the tmpfs could not be mounted; fails it under CI=true.
#define VORN_REQUIRE_TMPFS(tmpfs)                                                                  \
    do {                                                                                           \
        if (!(tmpfs).mounted()) {                                                                  \
            if (VornTestServices::inCI()) {                                                        \
                FAIL() << "cannot mount a tmpfs (CI=true): " << (tmpfs).failure();                 \
            }                                                                                      \
            GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << (tmpfs).failure();            \
        }                                                                                          \
    } while (0)
