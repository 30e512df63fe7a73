#include "VornAppLogger.h"

#include "VornDate.h"
#include "VornDesktop.h"
#include "VornFileIO.h"
#include "VornJSON.h"
#include "VornLineReader.h"
#include "VornUUID.h"
#include "VornUniqueFd.h"
#include "VornUnicode.h"
#include "VornXDG.h"

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <syslog.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Redaction {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

// Compiled once; a compiled ICU pattern may be shared by any number of threads.
const std::vector<Redaction>& redactions() {
    static const std::vector<Redaction> table = [] {
        // Names whose value is a secret. "pin" only as a word of its own (x-vornsled-pin, ?pin=) or
        // as the capitals ending a name (lanPIN), so that "spin" or "shipping" are left alone.
        const std::string names =
            R"re((?:api[_-]?key|access[_-]?key|token|secret|password|passwd|passphrase|signature|credentials?|)re"
            R"re((?<![a-z])pin(?![a-z])|(?-i:(?<=[a-z])PIN)))re";
        const std::pair<std::string, const char*> sources[] = {
            {R"re((?i)(bearer\s+)[A-Za-z0-9._\-]{8,})re", "$1[REDACTED]"},
            {R"re(\b(sk-[A-Za-z0-9_\-]{10,})\b)re", "[REDACTED_KEY]"},
            {R"re(\b(AIza[0-9A-Za-z\-_]{16,})\b)re", "[REDACTED_KEY]"},
            {R"re((?i)((?:api[_-]?key|token|secret|password)\s*[=:]\s*)[^\s,;\"']+)re", "$1[REDACTED]"},
            // The same names and a few more with a quoted value (JSON, password='x', token = "a b"):
            // the whole value goes, up to its closing quote or, without one, the end of the line.
            {"(?i)(" + names + R"re(["']?\s*[=:]\s*)(["'])(?:\\.|(?!\2)[^\\\r\n])*(?:\2|(?=[\r\n])|$))re",
             "$1$2[REDACTED]$2"},
            // Their unquoted values, also after a quoted name ("pin": 1234), ending at "&" or "}" as
            // in URLs and JSON.
            {"(?i)(" + names + R"re(["']?\s*[=:]\s*)(?!["'\s])[^\s,;"'&}]+)re", "$1[REDACTED]"},
            // An Authorization header keeps its scheme word and loses everything after it.
            {R"re((?i)(\b(?:proxy-)?authorization["']?\s*[=:]\s*["']?(?:[a-z0-9-]+[ \t]+)?)[^\s"'][^\r\n"']*)re",
             "$1[REDACTED]"},
            // The password in a URL's user information: scheme://user:password@host.
            {R"re((?i)\b([a-z][a-z0-9+.\-]*://[^\s/?#@"'<>]*?:)[^\s/?#@"'<>]*@)re", "$1[REDACTED]@"},
        };
        std::vector<Redaction> compiled;
        for (const auto& [source, replacement] : sources) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, where, status));
            if (U_SUCCESS(status) && pattern) {  // a pattern that does not compile is skipped
                compiled.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(replacement)});
            }
        }
        return compiled;
    }();
    return table;
}

std::string fileStem(const std::string& appName) {
    std::string stem = VornUnicode::lowercased(appName);
    std::replace(stem.begin(), stem.end(), ' ', '-');
    return stem;
}

int syslogPriority(VornLogLevel level) {
    switch (level) {
    case VornLogLevel::debug: return LOG_DEBUG;
    case VornLogLevel::info: return LOG_INFO;
    case VornLogLevel::warn:
    case VornLogLevel::error: return LOG_ERR;
    }
    return LOG_ERR;
}

// One compact JSON line with sorted keys, "/" escaped as "\/" like the logs the suite's other
// applications write. A "/" can only occur inside strings of compact output, so escaping every one
// is exact. Invalid UTF-8 in a message becomes U+FFFD instead of failing the line.
std::string encodeLine(const VornLogEntry& entry) {
    const std::string compact = nlohmann::json(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string line;
    line.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') {
            line += '\\';
        }
        line += c;
    }
    line += '\n';
    return line;
}

// Appends to the current file; false when there is no regular file there to append to. Never
// through a link: one planted where the log belongs would have every line written into its target.
bool appendToExisting(const fs::path& file, std::string_view bytes) {
    const VornUniqueFd out(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!out) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) {  // none, a link, a FIFO nobody reads
            return false;
        }
        throw fs::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
    }
    struct stat info {};
    if (::fstat(out.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (!vornWriteAll(out.get(), bytes)) {
        throw fs::filesystem_error("cannot write", file, std::error_code(errno, std::generic_category()));
    }
    return true;
}

// At most `limit` bytes of `text`, cut at a character boundary, and a note of how much was cut
// (counting `droppedBefore` bytes that never reached `text`).
std::string capped(std::string_view text, std::size_t limit, std::size_t droppedBefore = 0) {
    if (text.size() <= limit && droppedBefore == 0) {
        return std::string(text);
    }
    std::size_t cut = std::min(limit, text.size());
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "… [" + std::to_string(text.size() - cut + droppedBefore) +
           " more bytes]";
}

std::optional<VornLogEntry> decodeLine(std::string_view line) {
    const nlohmann::json json = vornJSONParseOrDiscarded(line, VornAppLogger::maxReadableLineBytes);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    try {
        return json.get<VornLogEntry>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string exportLine(const VornLogEntry& entry) {
    return "[" + entry.timestamp + "] [" + std::string(label(entry.level)) + "] [v" + entry.version + "#" +
           entry.build + "] [" + entry.category + "] " + entry.message;
}

}  // namespace

std::string_view label(VornLogLevel level) {
    switch (level) {
    case VornLogLevel::debug: return "DEBUG";
    case VornLogLevel::info: return "INFO";
    case VornLogLevel::warn: return "WARN";
    case VornLogLevel::error: return "ERROR";
    }
    return "ERROR";
}

void to_json(nlohmann::json& json, VornLogLevel level) { json = rawValue(level); }

void from_json(const nlohmann::json& json, VornLogLevel& level) { level = vornJSONGetEnumOrTypeError<VornLogLevel>(json); }

void to_json(nlohmann::json& json, const VornLogEntry& entry) {
    json = {{"id", entry.id},           {"timestamp", entry.timestamp}, {"level", entry.level},
            {"category", entry.category}, {"message", entry.message},   {"version", entry.version},
            {"build", entry.build}};
}

void from_json(const nlohmann::json& json, VornLogEntry& entry) {
    // at() throws for a missing key and get<std::string>() for a value that is not text.
    entry.id = json.at("id").get<std::string>();
    entry.timestamp = json.at("timestamp").get<std::string>();
    entry.level = json.at("level").get<VornLogLevel>();
    entry.category = json.at("category").get<std::string>();
    entry.message = json.at("message").get<std::string>();
    entry.version = json.at("version").get<std::string>();
    entry.build = json.at("build").get<std::string>();
}

std::shared_ptr<VornAppLogger> VornAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
    static std::mutex registryLock;
    static std::map<std::string, std::shared_ptr<VornAppLogger>> registry;
    std::lock_guard guard(registryLock);
    auto& logger = registry[appName];
    if (!logger) {
        if (!versionProvider) {
            versionProvider = [] { return VornAppVersion::current(); };
        }
        logger = std::make_shared<VornAppLogger>(appName, std::nullopt, defaultMaxFileBytes, defaultMaxRotatedFiles,
                                                 std::move(versionProvider));
    }
    return logger;
}

VornAppLogger::VornAppLogger(std::string appName, std::optional<fs::path> directory, std::uint64_t maxFileBytes,
                             int maxRotatedFiles, VersionProvider versionProvider)
    : appName_(std::move(appName)),
      logDirectory_(directory ? *directory : VornXDG::makerFolder() / appName_ / "logs"),
      maxFileBytes_(std::max(maxFileBytes, minimumMaxFileBytes)),
      maxRotatedFiles_(std::max(maxRotatedFiles, 1)),
      versionProvider_(versionProvider ? std::move(versionProvider) : VersionProvider([] {
          return VornAppVersion::current();
      })) {
    const std::string stem = fileStem(appName_);
    currentFile_ = logDirectory_ / (stem + ".log");
    subsystem_ = "com.vornworks." + stem;
}

fs::path VornAppLogger::rotatedFile(int number) const {
    return currentFile_.string() + "." + std::to_string(number);
}

void VornAppLogger::log(VornLogLevel level, std::string_view category, std::string_view message) {
    VornLogEntry entry;
    try {
        const VornAppVersion version = versionProvider_();
        // One line stays small whatever the caller hands in. Redaction sees more than is kept, so
        // that no secret is cut to a stub the patterns no longer recognise; the regular
        // expressions still see a bounded text.
        const std::string_view seen = message.substr(0, 4 * maxMessageBytes);
        entry = {VornUUID::random().uuidString(),
                 vornISO8601String(vornDateNow()),
                 level,
                 capped(category, maxCategoryBytes),
                 capped(redactSecrets(seen), maxMessageBytes, message.size() - seen.size()),
                 version.shortVersion,
                 version.buildNumber};
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "[VornAppLogger:%s] write failed: %s\n", appName_.c_str(), failure.what());
        return;
    }

    const std::string mirrored = subsystem_ + " runtime: [" + entry.category + "] " + entry.message;
    ::syslog(LOG_USER | syslogPriority(level), "%s", mirrored.c_str());

    std::lock_guard guard(lock_);
    try {
        fs::create_directories(logDirectory_);
        rotateIfNeededLocked();
        const std::string line = encodeLine(entry);
        if (!appendToExisting(currentFile_, line)) {
            // A new log file appears whole or not at all; the rename also replaces a link or other
            // non-file standing there, never what it points to.
            vornWriteFileAtomically(currentFile_, line, 0600);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "[VornAppLogger:%s] write failed: %s\n", appName_.c_str(), failure.what());
    }
}

void VornAppLogger::debug(std::string_view message, std::string_view category) {
    log(VornLogLevel::debug, category, message);
}
void VornAppLogger::info(std::string_view message, std::string_view category) {
    log(VornLogLevel::info, category, message);
}
void VornAppLogger::warn(std::string_view message, std::string_view category) {
    log(VornLogLevel::warn, category, message);
}
void VornAppLogger::error(std::string_view message, std::string_view category) {
    log(VornLogLevel::error, category, message);
}

std::string VornAppLogger::redactSecrets(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (const Redaction& redaction : redactions()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(redaction.pattern->matcher(current, status));
        if (U_FAILURE(status) || !matcher) {
            continue;
        }
        icu::UnicodeString replaced = matcher->replaceAll(redaction.replacement, status);
        if (U_SUCCESS(status)) {
            current = std::move(replaced);
        }
    }
    std::string result;
    current.toUTF8String(result);
    return result;
}

void VornAppLogger::rotateIfNeededLocked() {
    std::error_code status;
    const std::uintmax_t size = fs::file_size(currentFile_, status);
    if (status || size < maxFileBytes_) {
        return;
    }
    fs::remove(rotatedFile(maxRotatedFiles_), status);
    for (int number = maxRotatedFiles_ - 1; number >= 1; --number) {
        if (fs::exists(rotatedFile(number), status)) {
            fs::rename(rotatedFile(number), rotatedFile(number + 1), status);
        }
    }
    fs::rename(currentFile_, rotatedFile(1), status);
}

std::vector<VornLogEntry> VornAppLogger::recentEntries(int limit, VornLogLevel minimumLevel) const {
    std::vector<VornLogEntry> entries;
    const std::size_t wanted = limit > 0 ? static_cast<std::size_t>(limit) : 1;
    std::lock_guard guard(lock_);
    vornReadLinesBackwards(currentFile_, maxReadableLineBytes, [&](std::string_view line) {
        auto entry = decodeLine(line);
        if (entry && entry->level >= minimumLevel) {
            entries.push_back(std::move(*entry));
        }
        return entries.size() < wanted;
    });
    return entries;
}

std::string VornAppLogger::exportPlainText(int limit, VornLogLevel minimumLevel) const {
    const std::vector<VornLogEntry> entries = recentEntries(limit, minimumLevel);
    std::string text;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!text.empty() || it != entries.rbegin()) {
            text += '\n';
        }
        text += exportLine(*it);
    }
    return text;
}

void VornAppLogger::clear() {
    std::lock_guard guard(lock_);
    std::error_code ignored;
    fs::remove(currentFile_, ignored);
    for (int number = 1; number <= maxRotatedFiles_; ++number) {
        fs::remove(rotatedFile(number), ignored);
    }
}

void VornAppLogger::revealInFinder() const {
    std::error_code status;
    fs::create_directories(logDirectory_, status);
    if (fs::exists(currentFile_, status)) {
        VornDesktop::revealInFileManager(currentFile_);
    } else {
        VornDesktop::open(logDirectory_.string());
    }
}
