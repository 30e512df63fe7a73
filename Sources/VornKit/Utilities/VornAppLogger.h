#pragma once

#include "VornAppVersion.h"
#include "VornRawValue.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Severity, lowest first; the declaration order is the filter order.
enum class VornLogLevel { debug, info, warn, error };

// "debug", "info", "warn", "error": the text stored in the file.
template <>
struct VornRawValueTable<VornLogLevel> {
    static constexpr std::string_view typeName = "VornLogLevel";
    static constexpr std::array entries{
        std::pair{VornLogLevel::debug, std::string_view("debug")},
        std::pair{VornLogLevel::info, std::string_view("info")},
        std::pair{VornLogLevel::warn, std::string_view("warn")},
        std::pair{VornLogLevel::error, std::string_view("error")},
    };
};

// The raw value in capitals: DEBUG, INFO, WARN, ERROR.
std::string_view label(VornLogLevel level);
void to_json(nlohmann::json& json, VornLogLevel level);
// Only the four raw values decode; anything else throws nlohmann::json::exception.
void from_json(const nlohmann::json& json, VornLogLevel& level);

// One line of the log file.
struct VornLogEntry {
    std::string id;         // canonical upper-case UUID, new for every line
    std::string timestamp;  // ISO 8601 UTC with milliseconds, e.g. 2026-03-01T09:15:02.481Z
    VornLogLevel level = VornLogLevel::info;
    std::string category;   // as the caller gave it
    std::string message;    // after redaction
    std::string version;
    std::string build;

    friend bool operator==(const VornLogEntry&, const VornLogEntry&) = default;
};

void to_json(nlohmann::json& json, const VornLogEntry& entry);
// Every key is required and must hold text (the level one of its raw values).
void from_json(const nlohmann::json& json, VornLogEntry& entry);

// One application's runtime log: JSON lines in a size-limited, rotating file under
// $XDG_DATA_HOME/Vornworks/<app>/logs, each message cleaned of credentials and mirrored to the
// system log. Every operation is total: nothing throws to the caller. Any thread may call any
// operation; one mutex per logger serialises its file access.
class VornAppLogger {
public:
    using VersionProvider = std::function<VornAppVersion()>;

    static constexpr std::uint64_t defaultMaxFileBytes = 2 * 1024 * 1024;
    static constexpr int defaultMaxRotatedFiles = 5;
    static constexpr std::uint64_t minimumMaxFileBytes = 4096;

    // The one logger of `appName` (exact, case-sensitive), made on first use with the default folder
    // and limits. A provider given for a name that already has a logger is ignored; without one the
    // logger reports VornAppVersion::current() of the running program.
    static std::shared_ptr<VornAppLogger> shared(const std::string& appName, VersionProvider versionProvider = {});

    // `directory` is the log folder itself; without it the folder is the default one. A file limit
    // below 4096 bytes becomes 4096, fewer than 1 rotated file becomes 1. Touches no file.
    VornAppLogger(std::string appName, std::optional<std::filesystem::path> directory, std::uint64_t maxFileBytes,
                  int maxRotatedFiles, VersionProvider versionProvider);
    VornAppLogger(const VornAppLogger&) = delete;
    VornAppLogger& operator=(const VornAppLogger&) = delete;

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& logDirectoryURL() const { return logDirectory_; }
    const std::filesystem::path& currentLogFileURL() const { return currentFile_; }
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    int maxRotatedFiles() const { return maxRotatedFiles_; }
    // "com.vornworks." + file stem: the tag of this logger's system-log lines.
    const std::string& subsystem() const { return subsystem_; }

    // Appends one line (rotating first when the file has reached its limit). A link or any other
    // non-file in the log file's place is replaced, never written through. A write failure loses
    // the line and prints "[VornAppLogger:<app>] write failed: <reason>" to standard error.
    void log(VornLogLevel level, std::string_view category, std::string_view message);
    void debug(std::string_view message, std::string_view category);
    void info(std::string_view message, std::string_view category);
    void warn(std::string_view message, std::string_view category);
    void error(std::string_view message, std::string_view category);

    // Bearer credentials, sk-/AIza keys and the values of api_key/token/secret/password (and
    // access key, passphrase, signature, credential, PIN) - bare, quoted or in JSON - become
    // "[REDACTED]" or "[REDACTED_KEY]"; so do whatever follows the scheme of an Authorization
    // header and the password of a URL (scheme://user:password@host).
    static std::string redactSecrets(std::string_view text);

    // A message or category longer than this is cut (at a character boundary) and ends with
    // "… [N more bytes]", so that one call cannot write a line of any size.
    static constexpr std::size_t maxMessageBytes = 16 * 1024;
    static constexpr std::size_t maxCategoryBytes = 256;

    // Up to `limit` entries of the current file at or above `minimumLevel`, newest first (at least
    // one when one matches, even for a limit of 0). The file is read backwards from its end, so a
    // huge file costs no more memory than its longest line; undecodable lines are skipped one by one.
    std::vector<VornLogEntry> recentEntries(int limit, VornLogLevel minimumLevel) const;
    // The same entries, oldest first, one "[time] [LEVEL] [vVERSION#BUILD] [category] message" line each.
    std::string exportPlainText(int limit, VornLogLevel minimumLevel) const;
    // Deletes the current file and every rotated one.
    void clear();
    // Shows the current file in the file manager, or opens the log folder when there is no file yet.
    void revealInFinder() const;

    // Lines longer than this are skipped when reading (they cannot be a line this logger wrote
    // within reason, and holding them would defeat reading a huge file by its tail).
    static constexpr std::size_t maxReadableLineBytes = 8 * 1024 * 1024;

private:
    void rotateIfNeededLocked();
    std::filesystem::path rotatedFile(int number) const;

    std::string appName_;
    std::filesystem::path logDirectory_;
    std::filesystem::path currentFile_;
    std::uint64_t maxFileBytes_;
    int maxRotatedFiles_;
    std::string subsystem_;
    VersionProvider versionProvider_;
    mutable std::mutex lock_;
};
