#pragma once

#include "VornTestSupport.h"

#include <filesystem>
#include <optional>
#include <string>

// A FUSE view of a folder, mounted on a fresh short private folder while the object lives and
// unmounted when it goes (also when the test failed). A bindfs view passes files through but
// keeps file locks of its own and refuses rename flags, as NFS and most FUSE file systems do; an
// rclone view makes no hard links either. When it cannot be mounted, mounted() is false and
// failure() says why.
class VornTestFuseView {
public:
    enum class Kind { bindfs, rclone };

    // A view of a fresh folder of its own.
    explicit VornTestFuseView(Kind kind = Kind::bindfs);
    // A view of the existing folder `source`.
    VornTestFuseView(const std::filesystem::path& source, Kind kind = Kind::bindfs);
    ~VornTestFuseView();
    VornTestFuseView(const VornTestFuseView&) = delete;
    VornTestFuseView& operator=(const VornTestFuseView&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    // The view, and the folder it shows.
    const std::filesystem::path& path() const { return mountPoint_; }
    const std::filesystem::path& source() const { return source_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path() / child; }

private:
    void mount(Kind kind);

    std::optional<VornTestTempDir> ownSource_;
    std::filesystem::path source_;
    std::filesystem::path holder_;  // the private folder the mount point lies in
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string failure_;
};

// Skips the test with the reason when the view could not be mounted; fails it under CI=true, where
// /dev/fuse and the tools are there.
#define VORN_REQUIRE_FUSE_VIEW(view)                                                               \
    do {                                                                                           \
        if (!(view).mounted()) {                                                                   \
            if (VornTestServices::inCI()) {                                                        \
                FAIL() << "cannot mount a FUSE view (CI=true): " << (view).failure();              \
            }                                                                                      \
            GTEST_SKIP() << "cannot mount a FUSE view: " << (view).failure();                      \
        }                                                                                          \
    } while (0)
