#include "SledLandingRecords.h"

#include "SledTemporaryFileName.h"
#include "VornAppLogger.h"
#include "VornFileIO.h"
#include "VornUUID.h"
#include "VornUniqueFd.h"
#include "VornXDG.h"

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view recordHeader = "vornsled landing record 1";
constexpr std::string_view recordEnd = "end";
constexpr std::string_view recordSuffix = ".record";
// A record is a few hundred bytes; anything much larger is no record of ours.
constexpr std::size_t recordLimit = 64 * 1024;
constexpr std::size_t folderKeyLength = 16;

void logLine(std::string_view message) { VornAppLogger::shared("VornSled")->info(message, "leftovers"); }

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// A short system file's first line, or nothing.
std::string firstLineOf(const char* path) {
    std::error_code error;
    const std::optional<std::string> text = vornReadFileCapped(path, 4096, error);
    if (!text) {
        return {};
    }
    return trimmed(text->substr(0, text->find('\n')));
}

// This machine, as systemd and D-Bus name it; the boot, which the kernel names anew at each start.
// Neither changes while a process runs: read once.
const std::string& machineIdentity() {
    static const std::string machine = [] {
        std::string named = firstLineOf("/etc/machine-id");
        return named.empty() ? firstLineOf("/var/lib/dbus/machine-id") : named;
    }();
    return machine;
}

const std::string& bootIdentity() {
    static const std::string boot = firstLineOf("/proc/sys/kernel/random/boot_id");
    return boot;
}

// The PID namespace process ids are read in: ids of another one say nothing here.
const std::string& pidNamespace() {
    static const std::string space = [] {
        std::error_code error;
        const fs::path link = fs::read_symlink("/proc/self/ns/pid", error);
        return error ? std::string() : link.string();
    }();
    return space;
}

// The start time (in clock ticks after boot) of process `pid`, which with its id tells it from a
// later process given the same id. Nothing with `gone` true when no such process runs; nothing
// with `gone` false when it cannot be told.
std::optional<unsigned long long> startTimeOf(pid_t pid, bool& gone) {
    gone = false;
    std::error_code error;
    const std::optional<std::string> text =
        vornReadFileCapped("/proc/" + std::to_string(pid) + "/stat", recordLimit, error);
    if (!text) {
        gone = error == std::errc::no_such_file_or_directory || error == std::errc::no_such_process;
        return std::nullopt;
    }
    // The command name in parentheses may hold spaces and parentheses: the fields follow its last ')'.
    const std::size_t nameEnd = text->rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text->substr(nameEnd + 1));
    std::string field;
    // Field 22 of the line; the state (field 3) is the first after the name.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    unsigned long long start = 0;
    const auto [end, status] = std::from_chars(field.data(), field.data() + field.size(), start);
    if (status != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return start;
}

// Makes the records folder `records` (readable by this user alone) the first time this process
// records into it, or `again` when it has gone since.
void prepareRecordsFolder(const fs::path& records, bool again) {
    static std::mutex lock;
    static fs::path prepared;
    const std::lock_guard guard(lock);
    if (prepared == records && !again) {
        return;
    }
    fs::create_directories(records);
    fs::permissions(records, fs::perms::owner_all, fs::perm_options::replace);
    prepared = records;
}

// This process's start time, read once for each process id it has (a child of a fork has its own).
std::optional<unsigned long long> ownStartTime() {
    static std::mutex lock;
    static pid_t readFor = 0;
    static std::optional<unsigned long long> start;
    const std::lock_guard guard(lock);
    if (readFor != ::getpid() || !start) {
        bool gone = false;
        start = startTimeOf(::getpid(), gone);
        readFor = ::getpid();
    }
    return start;
}

std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        unsigned value = 0;
        const auto [end, status] = std::from_chars(hex.data() + at, hex.data() + at + 2, value, 16);
        if (status != std::errc() || end != hex.data() + at + 2) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

template <class Number>
std::optional<Number> numberOf(const std::map<std::string, std::string, std::less<>>& fields, std::string_view key) {
    const auto found = fields.find(key);
    if (found == fields.end()) {
        return std::nullopt;
    }
    Number value{};
    const std::string& text = found->second;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The key of a folder in the names of its records, so that a write into one folder reads only its own.
std::string folderKey(const fs::path& folder) { return sledDestinationKey(folder.string()); }

// The folder of `path` as the kernel resolves it (a descriptor's magic link too); nothing when it
// cannot be resolved.
std::optional<fs::path> resolvedFolder(const fs::path& folder) {
    std::error_code error;
    fs::path resolved = fs::canonical(folder.empty() ? fs::path(".") : folder, error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

struct Record {
    fs::path path;
    std::string machine;
    std::string boot;
    std::string pidns;
    pid_t pid = 0;
    unsigned long long start = 0;
    uid_t uid = 0;
    std::optional<dev_t> device;
    std::optional<ino_t> inode;
    std::optional<off_t> size;
    std::optional<std::string> birth;  // where the file system tells it
    bool whole = false;
};

// When the file was made, where the file system tells it ("seconds.nanoseconds"): with the device
// and inode it tells the file made from a later file given the same inode number at the same name.
std::optional<std::string> birthOf(int folder, const char* path, int flags) {
    struct statx status {};
    if (::statx(folder, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0 ||
        (status.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    return std::to_string(status.stx_btime.tv_sec) + "." + std::to_string(status.stx_btime.tv_nsec);
}

std::optional<Record> parseRecord(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != recordHeader) {
        return std::nullopt;
    }
    std::map<std::string, std::string, std::less<>> fields;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line == recordEnd) {
            ended = true;
            break;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || !fields.emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
            return std::nullopt;
        }
    }
    Record record;
    const auto path = fields.find("path");
    const std::optional<std::string> pathBytes = path == fields.end() ? std::nullopt : bytesOfHex(path->second);
    const auto pid = numberOf<pid_t>(fields, "pid");
    const auto start = numberOf<unsigned long long>(fields, "start");
    const auto uid = numberOf<uid_t>(fields, "uid");
    if (!ended || !pathBytes || pathBytes->empty() || (*pathBytes)[0] != '/' || !pid || *pid <= 0 || !start ||
        !uid || !fields.contains("machine") || !fields.contains("boot") || !fields.contains("pidns")) {
        return std::nullopt;
    }
    record.path = *pathBytes;
    record.machine = fields["machine"];
    record.boot = fields["boot"];
    record.pidns = fields["pidns"];
    record.pid = *pid;
    record.start = *start;
    record.uid = *uid;
    if (fields.contains("dev")) {
        record.device = numberOf<dev_t>(fields, "dev");
        record.inode = numberOf<ino_t>(fields, "ino");
        record.size = numberOf<off_t>(fields, "size");
        const auto whole = numberOf<int>(fields, "whole");
        if (!record.device || !record.inode || !record.size || !whole || (*whole != 0 && *whole != 1)) {
            return std::nullopt;
        }
        record.whole = *whole == 1;
        if (const auto birth = fields.find("birth"); birth != fields.end()) {
            record.birth = birth->second;
        }
    }
    return record;
}

enum class Writer { running, ended, unknown };

Writer writerOf(const Record& record) {
    if (record.machine != machineIdentity()) {
        return Writer::unknown;  // a home shared with another machine: its processes are not seen here
    }
    if (record.boot != bootIdentity()) {
        return Writer::ended;  // the machine was started again since
    }
    if (record.pidns != pidNamespace()) {
        return Writer::unknown;
    }
    bool gone = false;
    const std::optional<unsigned long long> start = startTimeOf(record.pid, gone);
    if (gone || (start && *start != record.start)) {
        return Writer::ended;
    }
    return start ? Writer::running : Writer::unknown;
}

void dropRecord(int folder, const std::string& name) { ::unlinkat(folder, name.c_str(), 0); }

// Judges the record `name` of the records folder open as `folder`, as sledRemoveRecordedLeftovers says.
void judgeRecord(int folder, const std::string& name) {
    std::error_code error;
    const std::optional<std::string> text = vornReadFileCapped(sledLandingRecordsFolder() / name, recordLimit, error);
    if (!text) {
        if (error != std::errc::no_such_file_or_directory) {
            logLine("A landing record that cannot be read goes: " + name + " (" + error.message() + ")");
            dropRecord(folder, name);
        }
        return;
    }
    const std::optional<Record> record = parseRecord(*text);
    if (!record) {
        logLine("A landing record that is no record goes, nothing else touched: " + name);
        dropRecord(folder, name);
        return;
    }
    if (writerOf(*record) != Writer::ended) {
        return;
    }
    if (!record->inode) {
        // Ended before it could say what it made: nothing shows the file there is the one it made.
        logLine("A landing record of an ended process that names no file made goes: " + record->path.string());
        dropRecord(folder, name);
        return;
    }
    struct stat now {};
    if (::lstat(record->path.c_str(), &now) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            dropRecord(folder, name);  // named or removed before its record went
        }
        return;  // a mount not answering now, say: looked at again later
    }
    if (!S_ISREG(now.st_mode) || now.st_uid != record->uid || now.st_dev != *record->device ||
        now.st_ino != *record->inode || (record->whole && now.st_size != *record->size) ||
        (record->birth && birthOf(AT_FDCWD, record->path.c_str(), 0) != record->birth)) {
        logLine("A landing record goes whose file is another file now, which stays: " + record->path.string());
        dropRecord(folder, name);
        return;
    }
    if (::unlink(record->path.c_str()) != 0 && errno != ENOENT) {
        return;  // kept for a later try
    }
    logLine("Removed a file left by an ended copy: " + record->path.string());
    dropRecord(folder, name);
}

// Judges the records whose names begin with `key` (every record without one).
void removeRecorded(const std::optional<std::string>& key) {
    const fs::path folder = sledLandingRecordsFolder();
    const VornUniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return;
    }
    std::error_code status;
    for (fs::directory_iterator entry(folder, status), end; !status && entry != end; entry.increment(status)) {
        const std::string name = entry->path().filename().string();
        // Temporary names of records being written start with a dot and are no records yet.
        if (name.starts_with('.') || !name.ends_with(recordSuffix) || name.size() <= folderKeyLength ||
            name[folderKeyLength] != '-' || (key && !name.starts_with(*key))) {
            continue;
        }
        judgeRecord(directory.get(), name);
    }
}

}  // namespace

fs::path sledLandingRecordsFolder() { return VornXDG::stateHome() / "vornsled" / "landings"; }

SledLandingRecord::SledLandingRecord(const fs::path& path) {
    const std::optional<fs::path> folder = resolvedFolder(path.parent_path());
    if (!folder) {
        logLine("No landing record for a file whose folder cannot be resolved: " + path.string());
        return;
    }
    path_ = *folder / path.filename();
    const fs::path records = sledLandingRecordsFolder();
    try {
        record_ = records / (folderKey(*folder) + "-" + VornUUID::random().uuidString() + std::string(recordSuffix));
        try {
            prepareRecordsFolder(records, false);
            write(std::nullopt, std::nullopt, false);
        } catch (const fs::filesystem_error& missing) {
            if (missing.code() != std::errc::no_such_file_or_directory) {
                throw;
            }
            // Removed since this process made it (a user clearing the state folder, say).
            prepareRecordsFolder(records, true);
            write(std::nullopt, std::nullopt, false);
        }
    } catch (const std::exception& failure) {
        logLine("No landing record for " + path_.string() + ": " + failure.what());
        record_.clear();
    }
}

SledLandingRecord::SledLandingRecord(SledLandingRecord&& other) noexcept
    : path_(std::move(other.path_)),
      record_(std::exchange(other.record_, {})),
      identified_(std::exchange(other.identified_, std::nullopt)) {}

SledLandingRecord& SledLandingRecord::operator=(SledLandingRecord&& other) noexcept {
    if (this != &other) {
        clear();
        path_ = std::move(other.path_);
        record_ = std::exchange(other.record_, {});
        identified_ = std::exchange(other.identified_, std::nullopt);
    }
    return *this;
}

void SledLandingRecord::write(const std::optional<struct stat>& identity, const std::optional<std::string>& birth,
                              bool whole) {
    const std::optional<unsigned long long> start = ownStartTime();
    if (!start) {
        throw std::runtime_error("the start time of this process cannot be read");
    }
    std::string text(recordHeader);
    text += "\npath=" + hexOf(path_.string());
    text += "\nmachine=" + machineIdentity();
    text += "\nboot=" + bootIdentity();
    text += "\npidns=" + pidNamespace();
    text += "\npid=" + std::to_string(::getpid());
    text += "\nstart=" + std::to_string(*start);
    // The owner the file shows (a mount may show another user's id for this user's files).
    text += "\nuid=" + std::to_string(identity ? identity->st_uid : ::geteuid());
    if (identity) {
        text += "\ndev=" + std::to_string(identity->st_dev);
        text += "\nino=" + std::to_string(identity->st_ino);
        text += "\nsize=" + std::to_string(identity->st_size);
        text += "\nmtime=" + std::to_string(identity->st_mtim.tv_sec) + "." + std::to_string(identity->st_mtim.tv_nsec);
        text += "\nwhole=" + std::string(whole ? "1" : "0");
        if (birth) {
            text += "\nbirth=" + *birth;
        }
    }
    text += "\n" + std::string(recordEnd) + "\n";
    // Not flushed: the record answers for a process that ends (killed, say), which leaves what it
    // wrote; after a crash of the machine a file whose record was lost waits out the day without
    // change, as one with no record does. Flushing each of a copy's records cost more than the copy
    // of a small file.
    vornWriteFileAtomically(record_, text, 0600, false);
}

void SledLandingRecord::identify(int file, bool whole) {
    struct stat identity {};
    if (record_.empty() || ::fstat(file, &identity) != 0) {
        return;
    }
    const std::optional<std::string> birth = birthOf(file, "", AT_EMPTY_PATH);
    if (identified_ && birth && identified_->device == identity.st_dev && identified_->inode == identity.st_ino &&
        identified_->birth == *birth) {
        return;  // named already, beyond doubt
    }
    try {
        write(identity, birth, whole);
        identified_.reset();
        if (birth) {
            identified_ = Identified{identity.st_dev, identity.st_ino, *birth};
        }
    } catch (const std::exception& failure) {
        // The record as first written stays: it removes nothing.
        logLine("A landing record cannot say what was made at " + path_.string() + ": " + failure.what());
    }
}

void SledLandingRecord::clear() noexcept {
    if (!record_.empty()) {
        ::unlink(record_.c_str());
        record_.clear();
    }
    identified_.reset();
}

void sledRemoveRecordedLeftovers() { removeRecorded(std::nullopt); }

void sledRemoveRecordedLeftovers(const fs::path& folder) {
    if (const std::optional<fs::path> resolved = resolvedFolder(folder)) {
        removeRecorded(folderKey(*resolved) + "-");
    }
}
