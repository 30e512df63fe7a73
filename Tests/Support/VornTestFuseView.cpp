#include "VornTestFuseView.h"

#include "SFTPTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// How long a mount, an unmount or rclone's uploads may take at most; a bound that only keeps a
// broken machine from hanging the suite, it measures nothing.
constexpr auto patience = std::chrono::seconds(120);
constexpr auto pollEvery = std::chrono::milliseconds(20);

// Whether something is mounted on `path`, from the kernel's own table.
bool isMountPoint(const fs::path& path) {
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

// rclone's --vfs-cache-mode of its kinds; nothing for the others.
const char* rcloneCacheMode(VornTestFuseView::Kind kind) {
    switch (kind) {
    case VornTestFuseView::Kind::rcloneUncached:
        return "off";
    case VornTestFuseView::Kind::rcloneMinimal:
        return "minimal";
    case VornTestFuseView::Kind::rcloneWrites:
        return "writes";
    case VornTestFuseView::Kind::rcloneFull:
        return "full";
    default:
        return nullptr;
    }
}

bool isRclone(VornTestFuseView::Kind kind) { return rcloneCacheMode(kind) != nullptr; }

bool isSshfs(VornTestFuseView::Kind kind) {
    return kind == VornTestFuseView::Kind::sshfsProftpd || kind == VornTestFuseView::Kind::sshfsRclone;
}

SFTPTestAccount accountOf(VornTestFuseView::Kind kind) {
    return kind == VornTestFuseView::Kind::sshfsProftpd ? SFTPTestAccount::proftpd : SFTPTestAccount::rclone;
}

bool isDamaging(VornTestFuseView::Kind kind) {
    return kind == VornTestFuseView::Kind::flipsAByte || kind == VornTestFuseView::Kind::keepsOneMebibyte ||
           kind == VornTestFuseView::Kind::listsOneUntilLookedAt ||
           kind == VornTestFuseView::Kind::listsOneThatWent || kind == VornTestFuseView::Kind::hidesOneUntilThirdReading ||
           kind == VornTestFuseView::Kind::showsOneDuringThirdReading || kind == VornTestFuseView::Kind::showsSizeLate ||
           kind == VornTestFuseView::Kind::showsSizeLateForSeconds || kind == VornTestFuseView::Kind::neverShowsWholeSize ||
           kind == VornTestFuseView::Kind::pausesReading;
}

const char* toolOf(VornTestFuseView::Kind kind) {
    if (kind == VornTestFuseView::Kind::davfs) {
        return "mount.davfs";
    }
    if (isDamaging(kind)) {
        return VORN_TEST_DAMAGING_FS;
    }
    return kind == VornTestFuseView::Kind::bindfs ? "bindfs" : isRclone(kind) ? "rclone" : "sshfs";
}

// Whether the view is davfs2's, a folder of the WebDAV share whose mounting program runs apart.
bool isDavfs(VornTestFuseView::Kind kind) { return kind == VornTestFuseView::Kind::davfs; }

// Removes the cache davfs2 kept for its mount on `mountPoint` once that is unmounted: a folder of
// /var/cache/davfs2 named after the share, the mount point (its slashes as dashes) and the user.
void removeDavfsCache(const fs::path& mountPoint) {
    std::string mangled = mountPoint.relative_path().string();
    std::replace(mangled.begin(), mangled.end(), '/', '-');
    std::error_code error;
    for (const auto& item : fs::directory_iterator("/var/cache/davfs2", error)) {
        if (item.path().filename().string().find("+" + mangled + "+") != std::string::npos) {
            fs::remove_all(item.path(), error);
        }
    }
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string textOf(const fs::path& file) {
    std::string text;
    for (const std::string& line : linesOf(file)) {
        text += line + "\n";
    }
    return text;
}

// Starts `argv` with its output appended to `output` and nothing on its input; its pid, or -1.
pid_t start(std::vector<std::string> argv, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& word : argv) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the child `pid` has ended (and is reaped) within `wait`.
bool endedWithin(pid_t pid, std::chrono::steady_clock::duration wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pollEvery);
    }
}

// Ends our child `pid` for good.
void stop(pid_t pid) {
    if (!endedWithin(pid, std::chrono::seconds(0))) {
        ::kill(pid, SIGTERM);
        if (!endedWithin(pid, std::chrono::seconds(10))) {
            ::kill(pid, SIGKILL);
            endedWithin(pid, patience);
        }
    }
}

std::string randomName() {
    static std::mt19937_64 random{std::random_device{}()};
    return "fuse-" + std::to_string(random() % 1'000'000'000'000ULL);
}

}  // namespace

VornTestFuseView::VornTestFuseView(Kind kind) : kind_(kind) {
    makeSource();
    if (failure_.empty()) {
        mount(false);
    }
}

VornTestFuseView::VornTestFuseView(const fs::path& source, Kind kind) : kind_(kind), source_(source) {
    if (isSshfs(kind)) {
        failure_ = "an sshfs view shows a folder of its login, not one of this disk";
        return;
    }
    mount(false);
}

VornTestFuseView::VornTestFuseView(Kind kind, SFTPTestAccount account) : kind_(kind) {
    if (!isDamaging(kind)) {
        failure_ = "only the tests' own views are mounted in a login's folder";
        return;
    }
    if (!VornTestServices::available(sftpTestService(account))) {
        failure_ = "test service '" + sftpTestService(account) + "' is not running";
        return;
    }
    makeSource();
    loginPath_ = sftpTestHome(account) + "/" + randomName();
    mountPoint_ = sftpTestOnDisk(account, loginPath_);
    fs::create_directory(mountPoint_);
    mount(false);
}

std::string VornTestFuseView::name(Kind kind) {
    switch (kind) {
    case Kind::bindfs:
        return "BindfsView";
    case Kind::rcloneWrites:
        return "RcloneWritesView";
    case Kind::rcloneUncached:
        return "RcloneUncachedView";
    case Kind::rcloneMinimal:
        return "RcloneMinimalView";
    case Kind::rcloneFull:
        return "RcloneFullView";
    case Kind::sshfsProftpd:
        return "SshfsProftpdView";
    case Kind::sshfsRclone:
        return "SshfsRcloneView";
    case Kind::flipsAByte:
        return "FlipsAByteView";
    case Kind::keepsOneMebibyte:
        return "KeepsOneMebibyteView";
    case Kind::listsOneUntilLookedAt:
        return "ListsOneUntilLookedAtView";
    case Kind::listsOneThatWent:
        return "ListsOneThatWentView";
    case Kind::hidesOneUntilThirdReading:
        return "HidesOneUntilThirdReadingView";
    case Kind::showsOneDuringThirdReading:
        return "ShowsOneDuringThirdReadingView";
    case Kind::showsSizeLate:
        return "ShowsSizeLateView";
    case Kind::showsSizeLateForSeconds:
        return "ShowsSizeLateForSecondsView";
    case Kind::neverShowsWholeSize:
        return "NeverShowsWholeSizeView";
    case Kind::pausesReading:
        return "PausesReadingView";
    case Kind::davfs:
        break;
    }
    return "DavfsView";
}

const std::vector<VornTestFuseView::Kind>& VornTestFuseView::kinds() {
    static const std::vector<Kind> all = {Kind::bindfs,      Kind::rcloneWrites, Kind::rcloneUncached,
                                          Kind::rcloneMinimal, Kind::rcloneFull,  Kind::sshfsProftpd,
                                          Kind::sshfsRclone,   Kind::davfs};
    return all;
}

const std::vector<VornTestFuseView::Kind>& VornTestFuseView::lateKinds() {
    static const std::vector<Kind> late = {Kind::rcloneUncached, Kind::rcloneMinimal, Kind::rcloneWrites,
                                           Kind::rcloneFull, Kind::davfs};
    return late;
}

bool VornTestFuseView::listsFolders() const {
    std::error_code error;
    fs::directory_iterator(mountPoint_, error);
    return !error;
}

void VornTestFuseView::makeSource() {
    if (isDavfs(kind_)) {
        if (!VornTestServices::available("webdav")) {
            failure_ = "test service 'webdav' is not running";
            return;
        }
        // A fresh folder of the share, which Apache's workers (www-data) write into.
        serverFolder_ = randomName();
        source_ = fs::path(VornTestServices::value("WEBDAV_SHARE")) / serverFolder_;
        fs::create_directories(source_);
        if (vornShell("chown www-data: " + vornShellQuote(source_.string()) + " 2>&1").exitCode != 0) {
            failure_ = "cannot give the share's folder to www-data";
        }
        return;
    }
    if (!isSshfs(kind_)) {
        ownSource_.emplace();
        source_ = ownSource_->path();
        return;
    }
    const SFTPTestAccount account = accountOf(kind_);
    if (!VornTestServices::available(sftpTestService(account))) {
        failure_ = "test service '" + sftpTestService(account) + "' is not running";
        return;
    }
    // Made by this process's user but open to the login, whoever it is on this computer.
    serverFolder_ = sftpTestHome(account) + "/" + randomName();
    source_ = sftpTestOnDisk(account, serverFolder_);
    fs::create_directories(source_);
    fs::permissions(source_, fs::perms::all, fs::perm_options::replace);
}

void VornTestFuseView::mount(bool again) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        failure_ = "/dev/fuse is missing or cannot be opened";
        return;
    }
    const std::string tool = toolOf(kind_);
    if (vornShell("command -v " + tool + " >/dev/null 2>&1").exitCode != 0) {
        failure_ = tool + " is not installed: run scripts/setup.sh --test";
        return;
    }
    if (holder_.empty()) {
        // Short and private: a mount point no other user can reach, whose path fits everything.
        std::string holder = "/tmp/vf-XXXXXX";
        if (::mkdtemp(holder.data()) == nullptr) {
            failure_ = "cannot make a folder for the mount point";
            return;
        }
        holder_ = holder;
        if (loginPath_.empty()) {
            mountPoint_ = holder_ / "m";
            fs::create_directory(mountPoint_);
        }
        if (kind_ == Kind::listsOneThatWent || !loginPath_.empty()) {
            // The test servers' logins read it where they are: they may pass the holder (and
            // nothing more), and the view shows its source to every user. (A view mounted in a
            // login's folder is reached there.)
            fs::permissions(holder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::replace);
            fs::permissions(source_, fs::perms(0755), fs::perm_options::replace);
        }
    }
    // Nothing cached in the kernel (but by rclone's cached mounts), so a change made beside the view
    // shows through it at once.
    const std::string noKernelCache = "entry_timeout=0,attr_timeout=0,negative_timeout=0";
    if (isDavfs(kind_)) {
        // mount.davfs asks for a user and a password (the share takes none) and runs on by itself
        // once mounted; umount ends it after every file has been sent.
        const VornShellResult mounted =
            vornShell("printf '\\n\\n' | mount -t davfs " +
                      vornShellQuote(VornTestServices::value("WEBDAV_URL") + "/" + serverFolder_ + "/") + " " +
                      vornShellQuote(mountPoint_.string()) + " 2>&1");
        if (mounted.exitCode != 0 || !isMountPoint(mountPoint_)) {
            failure_ = "mount.davfs: " + mounted.output;
            return;
        }
        mounted_ = true;
        return;
    }
    std::vector<std::string> argv;
    if (kind_ == Kind::bindfs) {
        argv = {"bindfs", "-f", "-o", noKernelCache, source_.string(), mountPoint_.string()};
    } else if (isDamaging(kind_)) {
        argv = {tool, source_.string(), mountPoint_.string()};
        argv.insert(argv.end(), kind_ == Kind::flipsAByte         ? std::initializer_list<std::string>{"flip", "1000"}
                                : kind_ == Kind::keepsOneMebibyte ? std::initializer_list<std::string>{"keep", "1048576"}
                                : kind_ == Kind::listsOneUntilLookedAt ? std::initializer_list<std::string>{"wentonce", "went.txt"}
                                : kind_ == Kind::hidesOneUntilThirdReading ? std::initializer_list<std::string>{"hidden2", "went.txt"}
                                : kind_ == Kind::showsOneDuringThirdReading ? std::initializer_list<std::string>{"shown3", "went.txt"}
                                : kind_ == Kind::showsSizeLate    ? std::initializer_list<std::string>{"late", "500"}
                                : kind_ == Kind::showsSizeLateForSeconds ? std::initializer_list<std::string>{"late", "3000"}
                                : kind_ == Kind::neverShowsWholeSize ? std::initializer_list<std::string>{"lateshort", "never"}
                                : kind_ == Kind::pausesReading
                                    ? std::initializer_list<std::string>{"pause", std::to_string(pausedReadingAt)}
                                                                  : std::initializer_list<std::string>{"went", "went.txt"});
    } else if (isRclone(kind_)) {
        argv = {"rclone", "mount", source_.string(), mountPoint_.string(), "--config", "/dev/null", "--dir-cache-time",
                "0s", "--vfs-cache-mode", rcloneCacheMode(kind_), "--cache-dir", (holder_ / "cache").string(),
                "--log-file", (holder_ / "rclone.log").string(), "-v",
                // Asked on loopback how many uploads its cache still holds.
                "--rc", "--rc-addr", "127.0.0.1:0"};
        // With its cache the kernel keeps what rclone tells it for rclone's own second, as where
        // users mount it, and a file renamed there often shows a new inode number then. A change
        // made beside the view still shows through it once the kernel asks again.
        if (kind_ == Kind::rcloneUncached) {
            argv.insert(argv.end(), {"--attr-timeout", "0s"});
        }
        if (again) {
            // What the cache still holds goes at once: nothing new is written through the view now.
            argv.insert(argv.end(), {"--vfs-write-back", "0s"});
        }
    } else {
        const SFTPTestAccount account = accountOf(kind_);
        argv = {"sshfs", "-f", "-p", sftpTestServerValue(account, "PORT"), "-o",
                "IdentityFile=" + sftpTestAccountValue(account, "KEY") + ",IdentitiesOnly=yes" +
                    ",UserKnownHostsFile=" + sftpTestServerValue(account, "KNOWN_HOSTS") +
                    ",StrictHostKeyChecking=yes,BatchMode=yes,dir_cache=no," + noKernelCache,
                sftpTestAccountValue(account, "USER") + "@" + sftpTestServerValue(account, "HOST") + ":" + serverFolder_,
                mountPoint_.string()};
    }
    const fs::path output = holder_ / "tool.out";
    tool_ = start(argv, output);
    if (tool_ < 0) {
        failure_ = "cannot start " + tool;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!isMountPoint(mountPoint_)) {
        if (endedWithin(tool_, std::chrono::seconds(0)) || std::chrono::steady_clock::now() >= deadline) {
            stop(tool_);
            tool_ = -1;
            failure_ = tool + ": " + textOf(output);
            return;
        }
        std::this_thread::sleep_for(pollEvery);
    }
    if (isRclone(kind_)) {
        // "... NOTICE: Serving remote control on http://127.0.0.1:<port>/", written before the mount.
        constexpr std::string_view served = "Serving remote control on ";
        for (const std::string& line : linesOf(holder_ / "rclone.log")) {
            if (const std::size_t at = line.find(served); at != std::string::npos) {
                rcURL_ = line.substr(at + served.size());
            }
        }
    }
    mounted_ = true;
}

bool VornTestFuseView::unmount() {
    if (!mounted_) {
        return true;
    }
    mounted_ = false;
    if (isDavfs(kind_)) {
        // Returns once davfs2 has sent every file and ended. Its cache of the share goes too, so
        // that what a new mount shows comes from the share itself.
        if (vornShell("umount " + vornShellQuote(mountPoint_.string()) + " 2>&1").exitCode == 0 &&
            !isMountPoint(mountPoint_)) {
            removeDavfsCache(mountPoint_);
            return true;
        }
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
        return false;
    }
    if (vornShell("fusermount -u " + vornShellQuote(mountPoint_.string()) + " 2>&1").exitCode != 0) {
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    const bool ended = endedWithin(tool_, patience);
    if (!ended) {
        stop(tool_);
    }
    tool_ = -1;
    return ended && !isMountPoint(mountPoint_);
}

bool VornTestFuseView::waitForRcloneUploads() {
    if (!isRclone(kind_)) {
        return true;
    }
    // A count of vfs/stats: "uploadsInProgress": 0. Without a write cache there is no such count,
    // and nothing to wait for.
    const auto idle = [](const std::string& stats, std::string_view key) {
        const std::size_t at = stats.find("\"" + std::string(key) + "\":");
        if (at == std::string::npos) {
            return true;
        }
        const std::size_t digits = stats.find_first_not_of(" \t", at + key.size() + 3);
        return digits != std::string::npos && stats[digits] == '0' &&
               (digits + 1 == stats.size() || !std::isdigit(static_cast<unsigned char>(stats[digits + 1])));
    };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const VornShellResult stats =
            vornShell("rclone rc --config /dev/null --url " + vornShellQuote(rcURL_) + " vfs/stats 2>&1");
        if (stats.exitCode == 0 && idle(stats.output, "uploadsInProgress") && idle(stats.output, "uploadsQueued")) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            failure_ = "rclone still has uploads pending: " + stats.output;
            return false;
        }
        std::this_thread::sleep_for(pollEvery * 5);
    }
}

bool VornTestFuseView::remount() {
    if (!mounted_) {
        return false;
    }
    if (!unmount()) {
        failure_ = std::string(toolOf(kind_)) + " did not end after the unmount";
        return false;
    }
    mount(true);
    return mounted_ && waitForRcloneUploads();
}

std::vector<std::string> VornTestFuseView::rcloneLog() const {
    if (isRclone(kind_)) {
        return linesOf(holder_ / "rclone.log");
    }
    std::vector<std::string> lines;
    if (kind_ == Kind::sshfsRclone) {
        const std::string folder = fs::path(serverFolder_).filename().string();
        for (const std::string& line : linesOf(VornTestServices::value("RCLONE_LOG"))) {
            if (line.find(folder) != std::string::npos) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

VornTestFuseView::~VornTestFuseView() {
    if (kind_ == Kind::pausesReading && mounted_) {
        letReadingGo();  // a reader still held would hold the unmount
    }
    unmount();
    std::error_code ignored;
    if (!holder_.empty() && !isMountPoint(mountPoint_)) {
        fs::remove(mountPoint_, ignored);
        fs::remove_all(holder_ / "cache", ignored);
        for (const char* file : {"rclone.log", "tool.out"}) {
            fs::remove(holder_ / file, ignored);
        }
        fs::remove(holder_, ignored);
    }
    if (!serverFolder_.empty() && !source_.empty()) {
        fs::remove_all(source_, ignored);
    }
    if (!loginPath_.empty() && !isMountPoint(mountPoint_)) {
        fs::remove(mountPoint_, ignored);  // made in the login's folder before any holder
    }
}
