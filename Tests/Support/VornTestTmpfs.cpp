/*
 * Mounts a tmpfs of the given size on a fresh temporary folder or on a given one, records either
 * success or the errno text, and detaches it on destruction only when the mount succeeded.
 */
#include "VornTestTmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

VornTestTmpfs::VornTestTmpfs(const std::string& size) : directory_(std::in_place) {
    mountPoint_ = directory_->path();
    mount(size);
}

VornTestTmpfs::VornTestTmpfs(const std::string& size, const std::filesystem::path& mountPoint)
    : mountPoint_(mountPoint) {
    mount(size);
}

void VornTestTmpfs::mount(const std::string& size) {
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        failure_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
}

VornTestTmpfs::~VornTestTmpfs() {
    // The body runs before directory_ is destroyed, so the folder is unmounted before it is
    // removed.
    if (mounted_) {
        ::umount2(path().c_str(), MNT_DETACH);
    }
}
