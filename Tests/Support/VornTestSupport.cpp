/*
 * Implements the helpers declared in VornTestSupport.h: scoped objects that change process-wide
 * state (a temporary folder, an environment variable, the umask, the file-size limit) when built
 * and put it back when destroyed, plus free functions that read /proc, run shell commands and read
 * the services env file. Because that state belongs to the whole process, each destructor restores
 * exactly what its own constructor found, so nested scopes unwind correctly only in reverse order.
 * VornTestServices parses its file once, on first use, and every later lookup reads that cached
 * map.
 */
#include "VornTestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the XXXXXX in place, so the pattern string becomes the new folder's path; an
// empty TMPDIR counts as unset.
fs::path newTestFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (fs::path(base && *base ? base : "/tmp") / "vorntest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

}  // namespace

VornTestTempDir::VornTestTempDir() : path_(newTestFolder()) {}

// A set variable means this process is the death test's child, which takes the parent's folder
// without owning it; otherwise the folder is made here and its path exported for the child to
// find.
VornTestTempDir::VornTestTempDir(const std::string& sharedThrough) {
    if (const char* inherited = std::getenv(sharedThrough.c_str()); inherited != nullptr && *inherited != '\0') {
        path_ = inherited;
        owned_ = false;
        return;
    }
    path_ = newTestFolder();
    sharedThrough_ = sharedThrough;
    ::setenv(sharedThrough_.c_str(), path_.c_str(), 1);
}

VornTestTempDir::~VornTestTempDir() {
    if (!owned_) {
        return;
    }
    // Unsetting the variable means a later shared folder with the same name is made fresh rather
    // than reusing this removed path.
    if (!sharedThrough_.empty()) {
        ::unsetenv(sharedThrough_.c_str());
    }
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinks are skipped so that permissions are never added to whatever a link points at
        // outside the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

fs::path VornTestTempDir::write(const fs::path& relative, std::string_view bytes) const {
    const fs::path full = path_ / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

// previous_ stays empty when the variable was unset, so the destructor unsets it again instead of
// leaving an empty value.
VornScopedEnv::VornScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

VornScopedEnv::~VornScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// umask returns the mask it replaces, which is kept for the destructor.
VornScopedUmask::VornScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

VornScopedUmask::~VornScopedUmask() { ::umask(previous_); }

// Only the soft limit changes, so the unchanged hard limit lets the destructor raise it back;
// SIGXFSZ is ignored before the limit applies so no write can kill the process in between.
VornScopedFileSizeLimit::VornScopedFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    struct rlimit limited = previous_;
    limited.rlim_cur = bytes;
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
}

// Undone in reverse order: the limit goes back before the old handler returns.
VornScopedFileSizeLimit::~VornScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
}

// A missing or unreadable file gives an empty string.
std::string vornReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// mt19937 is fully defined by the standard, so a seed gives the same bytes everywhere; each byte
// is the low 8 bits of one output.
std::string vornTestBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

std::vector<pid_t> vornChildProcesses(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // The command name in stat is parenthesised and may contain spaces or ')', so parsing
        // starts after the last ')'; "123 (a b) S 1 ..." gives state S and ppid 1.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return children;
}

// A vanished process reads as empty and counts as not running; 'Z' is the zombie state.
bool vornProcessIsRunning(pid_t pid) {
    const std::string status = vornReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

VornShellResult vornShell(const std::string& commandLine) {
    VornShellResult result;
    // The parentheses make 2>&1 apply to the whole command line, not only its last command.
    const std::string wrapped = "( " + commandLine + " ) 2>&1";
    FILE* pipe = ::popen(wrapped.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    // A command ended by a signal, like a failed popen, reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Each quote closes the quoted run, adds an escaped quote and reopens: it's becomes 'it'\''s'.
std::string vornShellQuote(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

const std::map<std::string, std::string>& VornTestServices::all() {
    static std::once_flag once;
    static std::map<std::string, std::string> values;
    // Without VORN_TEST_SERVICES_ENV the map stays empty all run; a value keeps everything after
    // the first '=', and a repeated key keeps its last value.
    std::call_once(once, [] {
        const char* file = std::getenv("VORN_TEST_SERVICES_ENV");
        if (file == nullptr) {
            return;
        }
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos || line.starts_with('#')) {
                continue;
            }
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    });
    return values;
}

std::string VornTestServices::value(const std::string& key) {
    const auto& values = all();
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

bool VornTestServices::available(const std::string& service) {
    std::string key;
    // "web-dav" becomes the key WEB_DAV_READY.
    for (char c : service) {
        key += (c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return value(key + "_READY") == "1";
}

bool VornTestServices::inCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

unsigned vornTestUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The field is octal, so "Umask:\t0022" gives 18.
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    throw std::runtime_error("/proc/self/status gives no umask");
}
