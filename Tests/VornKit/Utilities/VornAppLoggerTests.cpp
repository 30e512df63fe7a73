#include "VornAppLogger.h"
#include "VornDate.h"
#include "VornTestBrowser.h"
#include "VornTestSupport.h"
#include "VornUUID.h"
#include "VornUnicode.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

VornAppLogger makeLogger(const fs::path& folder, std::uint64_t maxBytes = 1 << 20, int rotated = 3,
                         const std::string& name = "Test App") {
    return VornAppLogger(name, folder, maxBytes, rotated, [] { return VornAppVersion("2.1.0", "57"); });
}

std::string entryLine(const std::string& level, const std::string& message) {
    return nlohmann::json{{"build", "1"},      {"category", "c"},   {"id", VornUUID::random().uuidString()},
                          {"level", level},    {"message", message}, {"timestamp", "2026-03-01T09:15:02.481Z"},
                          {"version", "1.0"}}
               .dump() +
           "\n";
}

std::vector<std::string> messages(const std::vector<VornLogEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        result.push_back(entry.message);
    }
    return result;
}

}  // namespace

TEST(VornAppLogger, RedactsCredentialsAndKeepsTheirNames) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Authorization: Bearer abcdefgh", "Authorization: Bearer [REDACTED]"},
        {"auth BEARER\t\tab.cd_ef-gh99 done", "auth BEARER\t\t[REDACTED] done"},
        {"Bearer abcdefg", "Bearer abcdefg"},  // seven characters stay
        {"token=abc123, next", "token=[REDACTED], next"},
        {"API_KEY : xyz;rest", "API_KEY : [REDACTED];rest"},
        {"api-key=v1 api key=v2 apikey:v3", "api-key=[REDACTED] api key=v2 apikey:[REDACTED]"},
        {"Password=hunter2\"x secret: s3'y", "Password=[REDACTED]\"x secret: [REDACTED]'y"},
        {"key sk-abcdefghij0 end", "key [REDACTED_KEY] end"},
        {"short sk-abcdefghi end", "short sk-abcdefghi end"},
        {"g AIzaSyA1234567890abcdef!", "g [REDACTED_KEY]!"},
        {"g AIza123456789012345", "g AIza123456789012345"},
        {"nothing secret here", "nothing secret here"},
        {"çok gizli token=değer ✓", "çok gizli token=[REDACTED] ✓"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VornAppLogger::redactSecrets(c.input), c.expected) << c.input;
    }
}

TEST(VornAppLogger, RedactsQuotedJSONHeaderAndURLForms) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {R"({"password": "hunter2", "user": "a"})", R"({"password": "[REDACTED]", "user": "a"})"},
        {"password='hunter 2' next", "password='[REDACTED]' next"},
        {R"(token = "abc def", x)", R"(token = "[REDACTED]", x)"},
        {R"(password="it\"s here" ok)", R"(password="[REDACTED]" ok)"},
        {R"(password="cut off)", R"(password="[REDACTED]")"},
        {R"({"secretAccessKey":"wJalrXUtnFEMI\/K7MDENG","region":"auto"})",
         R"({"secretAccessKey":"[REDACTED]","region":"auto"})"},
        {R"({"pin":1234,"lanPIN":"4821"})", R"({"pin":[REDACTED],"lanPIN":"[REDACTED]"})"},
        {"X-VornSled-PIN: 4821", "X-VornSled-PIN: [REDACTED]"},
        {"GET /info?pin=4821&x=1", "GET /info?pin=[REDACTED]&x=1"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [REDACTED]"},
        {"authorization: abc", "authorization: [REDACTED]"},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKIA/20260101/auto/s3/aws4_request, SignedHeaders=host, "
         "Signature=abc123",
         "Authorization: AWS4-HMAC-SHA256 [REDACTED]"},
        {R"({"Authorization":"Bearer abc","Accept":"*"})", R"({"Authorization":"Bearer [REDACTED]","Accept":"*"})"},
        {"Proxy-Authorization: Digest x=1\nnext line", "Proxy-Authorization: Digest [REDACTED]\nnext line"},
        {"sftp://deploy:hunter2@files.example.org:22/srv", "sftp://deploy:[REDACTED]@files.example.org:22/srv"},
        {"see https://user:p%40ss@host/x?y", "see https://user:[REDACTED]@host/x?y"},
        {"https://h/b/k?X-Amz-Credential=AK%2F2026&X-Amz-Signature=deadbeef&X-Amz-Date=1",
         "https://h/b/k?X-Amz-Credential=[REDACTED]&X-Amz-Signature=[REDACTED]&X-Amz-Date=1"},
        // Left alone: no credential in them.
        {"https://host:8080/path@x", "https://host:8080/path@x"},
        {"sftp://deploy@host/x", "sftp://deploy@host/x"},
        {"spin: 3, shipping: 2 pins", "spin: 3, shipping: 2 pins"},
        {"Invalid PIN", "Invalid PIN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VornAppLogger::redactSecrets(c.input), c.expected) << c.input;
    }
}

TEST(VornAppLogger, NamesFoldersFilesAndClampsLimits) {
    VornTestTempDir dir;
    VornScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const VornAppLogger logger("My App", std::nullopt, 100, 0, [] { return VornAppVersion("1", "2"); });
    EXPECT_EQ(logger.appName(), "My App");
    EXPECT_EQ(logger.logDirectoryURL(), dir / "data" / "Vornworks" / "My App" / "logs");
    EXPECT_EQ(logger.currentLogFileURL(), dir / "data" / "Vornworks" / "My App" / "logs" / "my-app.log");
    EXPECT_EQ(logger.subsystem(), "com.vornworks.my-app");
    EXPECT_EQ(logger.maxFileBytes(), 4096u);
    EXPECT_EQ(logger.maxRotatedFiles(), 1);
    EXPECT_FALSE(fs::exists(dir / "data"));  // creating a logger touches nothing

    const VornAppLogger explicitFolder("İstanbul Ağı", dir / "here", 5000, -3, {});
    EXPECT_EQ(explicitFolder.currentLogFileURL(), dir / "here" / "i̇stanbul-ağı.log");
    EXPECT_EQ(explicitFolder.maxFileBytes(), 5000u);
    EXPECT_EQ(explicitFolder.maxRotatedFiles(), 1);
}

TEST(VornAppLogger, WritesOneSortedJSONLinePerCall) {
    VornTestTempDir dir;
    int calls = 0;
    VornAppLogger logger("Test App", dir / "logs", 1 << 20, 2, [&] {
        ++calls;
        return VornAppVersion("2.1.0", "57");
    });
    const VornDate before = std::chrono::floor<std::chrono::milliseconds>(vornDateNow());
    logger.warn("GET https://example.test/a token=abc", "net/http");
    logger.info("second", "ui");
    EXPECT_EQ(calls, 2);

    std::ifstream in(dir / "logs" / "test-app.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(vornReadFile(dir / "logs" / "test-app.log").back(), '\n');
    for (const std::string& line : lines) {
        const auto json = nlohmann::json::parse(line);
        const std::string id = json.at("id");
        const std::string timestamp = json.at("timestamp");
        const auto uuid = VornUUID::fromString(id);
        ASSERT_TRUE(uuid.has_value()) << id;
        EXPECT_EQ(uuid->uuidString(), id);  // canonical upper case
        EXPECT_EQ(timestamp.size(), 24u) << timestamp;
        EXPECT_TRUE(timestamp.ends_with('Z') && timestamp[19] == '.') << timestamp;
        const auto stamp = vornDateFromISO8601(timestamp);
        ASSERT_TRUE(stamp.has_value());
        EXPECT_GE(*stamp, before);
    }
    // Keys sorted, compact, "/" escaped, the message redacted and the category left alone.
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(lines[0], R"({"build":"57","category":"net\/http","id":")" + first.at("id").get<std::string>() +
                            R"(","level":"warn","message":"GET https:\/\/example.test\/a token=[REDACTED]","timestamp":")" +
                            first.at("timestamp").get<std::string>() + R"(","version":"2.1.0"})");

    const auto entries = logger.recentEntries(10, VornLogLevel::debug);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].category, "net/http");
    EXPECT_EQ(entries[1].message, "GET https://example.test/a token=[REDACTED]");
    EXPECT_NE(entries[0].id, entries[1].id);
}

TEST(VornAppLogger, RotatesAFileThatReachedItsLimitBeforeTheNextLine) {
    VornTestTempDir dir;
    VornAppLogger logger = makeLogger(dir.path(), 4096, 2);
    const fs::path current = logger.currentLogFileURL();

    dir.write("test-app.log", std::string(4095, 'x'));
    logger.info("below the limit", "t");
    EXPECT_FALSE(fs::exists(dir / "test-app.log.1"));  // 4095 bytes: appended, may exceed by one line

    for (const char* name : {"alpha", "bravo", "charlie"}) {
        dir.write("test-app.log", std::string(4096, name[0]));
        logger.info(name, "t");
    }
    // Three rotations with two kept: .1 is the newest rotated file, the oldest fell off.
    EXPECT_EQ(vornReadFile(dir / "test-app.log.1"), std::string(4096, 'c'));
    EXPECT_EQ(vornReadFile(dir / "test-app.log.2"), std::string(4096, 'b'));
    EXPECT_FALSE(fs::exists(dir / "test-app.log.3"));
    EXPECT_EQ(messages(logger.recentEntries(5, VornLogLevel::debug)), std::vector<std::string>{"charlie"});

    VornAppLogger single = makeLogger(dir / "single", 4096, 1);
    dir.write("single/test-app.log.1", "old");
    dir.write("single/test-app.log", std::string(5000, 'y'));
    single.info("fresh", "t");
    EXPECT_EQ(vornReadFile(dir / "single" / "test-app.log.1"), std::string(5000, 'y'));
    EXPECT_EQ(messages(single.recentEntries(5, VornLogLevel::debug)), std::vector<std::string>{"fresh"});

    logger.clear();
    single.clear();
    EXPECT_FALSE(fs::exists(current));
    EXPECT_FALSE(fs::exists(dir / "test-app.log.1"));
    EXPECT_FALSE(fs::exists(dir / "test-app.log.2"));
    EXPECT_FALSE(fs::exists(dir / "single" / "test-app.log.1"));
}

TEST(VornAppLogger, ReadsNewestFirstWithLimitAndLevelAndSkipsBadLines) {
    VornTestTempDir dir;
    const VornAppLogger logger = makeLogger(dir.path());
    std::string content;
    for (int i = 1; i <= 7; ++i) {
        content += entryLine(i % 2 == 0 ? "error" : "info", "m" + std::to_string(i));
        if (i == 3) {
            content += "not json\n";
            content += "\n\n";
            content += entryLine("trace", "unknown level");
            content += R"({"build":1,"category":"c","id":"x","level":"info","message":"m","timestamp":"t","version":"v"})"
                       "\n";
            content += R"({"category":"c","id":"x","level":"info","message":"missing build","timestamp":"t","version":"v"})"
                       "\n";
            content += "[1,2,3]\n{\"message\": \"cut off\n";
            content += "\xff\xfe broken utf-8\n";
        }
    }
    dir.write("test-app.log", content);

    EXPECT_EQ(messages(logger.recentEntries(3, VornLogLevel::debug)), (std::vector<std::string>{"m7", "m6", "m5"}));
    EXPECT_EQ(messages(logger.recentEntries(100, VornLogLevel::debug)),
              (std::vector<std::string>{"m7", "m6", "m5", "m4", "m3", "m2", "m1"}));
    EXPECT_EQ(messages(logger.recentEntries(100, VornLogLevel::warn)), (std::vector<std::string>{"m6", "m4", "m2"}));
    EXPECT_EQ(messages(logger.recentEntries(0, VornLogLevel::error)), std::vector<std::string>{"m6"});
    EXPECT_EQ(messages(logger.recentEntries(-4, VornLogLevel::debug)), std::vector<std::string>{"m7"});

    EXPECT_EQ(logger.exportPlainText(2, VornLogLevel::debug),
              "[2026-03-01T09:15:02.481Z] [ERROR] [v1.0#1] [c] m6\n"
              "[2026-03-01T09:15:02.481Z] [INFO] [v1.0#1] [c] m7");
    EXPECT_EQ(makeLogger(dir / "none").exportPlainText(5, VornLogLevel::debug), "");
    EXPECT_TRUE(makeLogger(dir / "none").recentEntries(5, VornLogLevel::debug).empty());
}

TEST(VornAppLogger, ReadsAHugeFileFromItsTailAndSkipsAnOversizedLine) {
    VornTestTempDir dir;
    const VornAppLogger logger = makeLogger(dir.path());
    const fs::path file = dir.write("test-app.log", entryLine("info", "first"));
    // A 256 MiB line of NUL bytes (a sparse hole, so it costs no disk) between valid lines.
    fs::resize_file(file, fs::file_size(file) + (std::uintmax_t{256} << 20));
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "\n" << entryLine("info", "second") << entryLine("warn", "third");
    }
    EXPECT_EQ(messages(logger.recentEntries(2, VornLogLevel::debug)), (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(messages(logger.recentEntries(9, VornLogLevel::debug)),
              (std::vector<std::string>{"third", "second", "first"}));
}

TEST(VornAppLogger, ConcurrentWritersLeaveOnlyWholeLines) {
    VornTestTempDir dir;
    VornAppLogger logger = makeLogger(dir.path(), 64 * 1024, 50);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                logger.info(std::string(200, static_cast<char>('a' + t)), "thread");
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    std::size_t lines = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line); ++lines) {
            ASSERT_TRUE(nlohmann::json::accept(line)) << entry.path();
        }
    }
    EXPECT_EQ(lines, 240u);
}

TEST(VornAppLogger, WriteFailureIsReportedOnStandardErrorOnly) {
    VornTestTempDir dir;
    dir.write("blocked", "a file where the folder should be");
    VornAppLogger logger = makeLogger(dir / "blocked" / "logs");
    testing::internal::CaptureStderr();
    logger.error("lost", "t");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("[VornAppLogger:Test App] write failed: ")) << printed;
    EXPECT_TRUE(printed.ends_with("\n"));
    EXPECT_TRUE(logger.recentEntries(5, VornLogLevel::debug).empty());
}

// However much a caller hands in, one line stays small; the cut never splits a character.
TEST(VornAppLogger, OneLineIsCapped) {
    VornTestTempDir dir;
    VornAppLogger logger = makeLogger(dir.path());
    std::string message = "token=abc ";
    while (message.size() < 4 * 1024 * 1024) {
        message += "ü";
    }
    logger.info(message, std::string(100000, 'c'));
    logger.info(std::string(VornAppLogger::maxMessageBytes, 'x'), "exact");  // not cut
    const std::string file = vornReadFile(logger.currentLogFileURL());
    const std::size_t firstEnd = file.find('\n');
    EXPECT_LT(firstEnd, VornAppLogger::maxMessageBytes + VornAppLogger::maxCategoryBytes + 1024);
    const auto entries = logger.recentEntries(2, VornLogLevel::debug);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, std::string(VornAppLogger::maxMessageBytes, 'x'));
    const std::string& cut = entries[1].message;
    EXPECT_TRUE(cut.starts_with("token=[REDACTED] ü")) << cut.substr(0, 40);
    EXPECT_TRUE(cut.ends_with(" more bytes]")) << cut.substr(cut.size() - 40);
    EXPECT_LE(cut.size(), VornAppLogger::maxMessageBytes + 40);
    EXPECT_TRUE(VornUnicode::isValidUTF8(cut));
    EXPECT_TRUE(entries[1].category.starts_with(std::string(VornAppLogger::maxCategoryBytes, 'c') + "… ["));
}

// Whatever stands where the log file belongs is replaced by the log, never written through.
TEST(VornAppLogger, NeverWritesThroughWhatStandsInTheFilesPlace) {
    const struct {
        const char* what;
        std::function<void(const fs::path& current, const fs::path& victim)> make;
    } cases[] = {
        {"link to a file", [](const fs::path& current, const fs::path& victim) { fs::create_symlink(victim, current); }},
        {"link to nothing", [](const fs::path& current, const fs::path&) { fs::create_symlink("gone", current); }},
        {"FIFO", [](const fs::path& current, const fs::path&) { ASSERT_EQ(::mkfifo(current.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VornTestTempDir dir;
        const fs::path victim = dir.write("precious.txt", "keep me\n");
        VornAppLogger logger = makeLogger(dir / "logs");
        fs::create_directories(dir / "logs");
        c.make(logger.currentLogFileURL(), victim);
        logger.info("first", "t");
        logger.info("second", "t");
        EXPECT_EQ(vornReadFile(victim), "keep me\n");
        EXPECT_FALSE(fs::exists(dir / "logs" / "gone"));
        EXPECT_EQ(fs::symlink_status(logger.currentLogFileURL()).type(), fs::file_type::regular);
        EXPECT_EQ(messages(logger.recentEntries(5, VornLogLevel::debug)), (std::vector<std::string>{"second", "first"}));
    }
}

TEST(VornAppLogger, SharedLoggerIsOnePerExactName) {
    VornTestTempDir dir;
    VornScopedEnv data("XDG_DATA_HOME", dir.path().string());
    const auto first = VornAppLogger::shared("Shared Probe", [] { return VornAppVersion("9.9.9", "9"); });
    const auto again = VornAppLogger::shared("Shared Probe", [] { return VornAppVersion("0", "0"); });
    const auto other = VornAppLogger::shared("shared probe");
    EXPECT_EQ(first.get(), again.get());
    EXPECT_NE(first.get(), other.get());
    EXPECT_EQ(first->maxFileBytes(), VornAppLogger::defaultMaxFileBytes);
    EXPECT_EQ(first->maxRotatedFiles(), VornAppLogger::defaultMaxRotatedFiles);

    again->info("hello", "t");
    const auto entries = first->recentEntries(1, VornLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "9.9.9");  // the later provider was ignored
    other->info("x", "t");
    EXPECT_EQ(other->recentEntries(1, VornLogLevel::debug).at(0).version, VornAppVersion::current().shortVersion);
}

TEST(VornAppLogger, RevealOpensTheLogFolderWhenNoFileManagerAnswers) {
    VORN_REQUIRE_TOOL("xdg-open");
    VornTestTempDir dir;
    const VornTestBrowser browser(dir);
    const VornAppLogger logger = makeLogger(dir / "logs");
    for (bool withFile : {false, true}) {
        if (withFile) {
            dir.write("logs/test-app.log", entryLine("info", "x"));
        }
        browser.forget();
        logger.revealInFinder();
        EXPECT_TRUE(fs::is_directory(dir / "logs"));
        EXPECT_EQ(browser.awaitOpened(), (dir / "logs").string()) << "with file: " << withFile;
    }
}
