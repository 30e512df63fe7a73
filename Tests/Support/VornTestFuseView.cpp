#include "VornTestFuseView.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Whether something is mounted on `path`, from the kernel's own table.
bool isMountPoint(const std::filesystem::path& path) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = " " + path.string() + " ";
    while (std::getline(table, line)) {
        // The fifth field is the mount point (names with spaces come escaped and never match).
        std::size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at + 1);
        }
        if (at != std::string::npos && line.compare(at, wanted.size(), wanted) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

VornTestFuseView::VornTestFuseView(Kind kind) : ownSource_(std::in_place), source_(ownSource_->path()) {
    mount(kind);
}

VornTestFuseView::VornTestFuseView(const std::filesystem::path& source, Kind kind) : source_(source) {
    mount(kind);
}

void VornTestFuseView::mount(Kind kind) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        failure_ = "/dev/fuse is missing or cannot be opened";
        return;
    }
    const char* tool = kind == Kind::bindfs ? "bindfs" : "rclone";
    if (vornShell(std::string("command -v ") + tool + " >/dev/null 2>&1").exitCode != 0) {
        failure_ = std::string(tool) + " is not installed: run scripts/setup.sh --test";
        return;
    }
    // Short and private: a mount point no other user can reach, whose path fits everything.
    std::string holder = "/tmp/vf-XXXXXX";
    if (::mkdtemp(holder.data()) == nullptr) {
        failure_ = "cannot make a folder for the mount point";
        return;
    }
    holder_ = holder;
    mountPoint_ = holder_ / "m";
    std::filesystem::create_directory(mountPoint_);
    // Nothing cached in the kernel, so a change made beside the view shows through it at once.
    const std::string command =
        kind == Kind::bindfs
            ? "bindfs -o entry_timeout=0,attr_timeout=0,negative_timeout=0 " + vornShellQuote(source_.string()) + " " +
                  vornShellQuote(mountPoint_.string())
            : "rclone mount --daemon --daemon-wait 60s --dir-cache-time 0s --attr-timeout 0s --vfs-cache-mode writes "
              "--config /dev/null " +
                  vornShellQuote(source_.string()) + " " + vornShellQuote(mountPoint_.string());
    const VornShellResult result = vornShell(command + " 2>&1");
    if (result.exitCode != 0 || !isMountPoint(mountPoint_)) {
        failure_ = std::string(tool) + ": " + result.output;
        return;
    }
    mounted_ = true;
}

VornTestFuseView::~VornTestFuseView() {
    if (mounted_ && vornShell("fusermount -u " + vornShellQuote(mountPoint_.string()) + " 2>/dev/null").exitCode != 0) {
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    if (!holder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(mountPoint_, ignored);
        std::filesystem::remove(holder_, ignored);
    }
}
