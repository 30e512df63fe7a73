/*
 * Exercises the LAN sending client on loopback against three kinds of counterpart: a real server
 * started by the fixture, scripted peers that return canned replies or misbehave (stall, trickle,
 * endless body, gather, pause), and a small HTTP server whose handler can act mid-request. The
 * fixture gives each test a fresh temporary directory, a callback recorder and a default client.
 * `startServer` must run before `serverPeer`, which reads the started server and its port. The
 * tests cover how probes read peer info, how addresses are refused, how upload replies are judged,
 * PIN penalties, error excerpts, protocol headers, parallel sends, timeouts and cancellation.
 */
#include "LANNetworkHelpers.h"
#include "LANScriptedPeer.h"
#include "LANServerTestSupport.h"
#include "LANSledClient.h"
#include "SledError.h"
#include "VornChecksum.h"
#include "VornTaskCancelled.h"
#include "VornTestHTTPServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netdb.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

namespace {

// The one PIN used throughout: `startServer(true)` gives it to the server, and sends that must
// pass present it; a server started without a PIN gets an empty string instead.
constexpr const char* pin = "2468";

LANPeerInfo loopbackPeer(std::uint16_t port) {
    return LANPeerInfo{"peer", "Peer", "Linux", "127.0.0.1", port, "", false, false};
}

// Runs `operation`, expecting a SledError; returns it for the caller's checks.
template <typename Operation>
SledError expectSledError(Operation&& operation) {
    // Returns the caught SledError by value. Any other std::exception records a failure and is
    // rethrown so the test stops there; an exception not derived from std::exception passes
    // through untouched. When nothing is thrown there is no SledError to return, so a failure is
    // recorded and logic_error ends the test.
    try {
        operation();
    } catch (const SledError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected a SledError, got: " << other.what();
        throw;
    }
    ADD_FAILURE() << "expected a SledError, nothing was thrown";
    throw std::logic_error("no error");
}

// A port nothing listens on: bound by the kernel's choice, then released.
std::uint16_t closedPort() {
    // Port 0 in the bind lets the kernel pick a free loopback port, and getsockname reads it back.
    // The socket never listens, so once closed a connect to that port is refused, unless another
    // process takes the port in between.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Members are destroyed in reverse order of declaration: client first, then the server, and only
// then the recorder and the temporary directory that the running server writes into and reports
// to.
class LANSledClientTest : public ::testing::Test {
protected:
    // Port 0 lets the server choose; `start` returns the bound port, which is kept for every later
    // call. Files arrive under root/downloads, and a server without a PIN gets "" as its PIN.
    void startServer(bool requirePIN, LANServerLimits limits = {}) {
        server = std::make_unique<LANSledServer>("Atölye Masası", root / "downloads", requirePIN,
                                                 requirePIN ? pin : "", limits);
        port = server->start(0, false, recorder.callbacks());
    }

    // The address the tests send to: loopback at the fixture's port, carrying the server's own
    // device id, with `requiresPIN` set.
    LANPeerInfo serverPeer() const {
        LANPeerInfo peer = loopbackPeer(port);
        peer.id = server->deviceID();
        peer.requiresPIN = true;
        return peer;
    }

    VornTestTempDir root;
    LANCallbackRecorder recorder;
    std::unique_ptr<LANSledServer> server;
    std::uint16_t port = 0;
    LANSledClient client;
};

// A full info reply: the server's id and display name come back as sent, the host and port are
// those probed, and both flags are true.
TEST_F(LANSledClientTest, ProbeReadsTheServersInfo) {
    startServer(true);
    const LANPeerInfo peer = client.probePeer("127.0.0.1", port);
    EXPECT_EQ(peer, (LANPeerInfo{server->deviceID(), "Atölye Masası", "Linux", "127.0.0.1", port, "", true, true}));
}

// Each case gets its own scripted peer on a fresh port; the dead port is taken once, up front, for
// the final check after the loop.
TEST_F(LANSledClientTest, ProbeToleratesSparseInfoAndRefusesWhatIsNotInfo) {
    const std::uint16_t deadPort = closedPort();
    const std::string dead = "127.0.0.1:" + std::to_string(deadPort);
    const struct {
        const char* name;
        std::string reply;  // empty: nothing listens
        const char* error;  // empty: a peer comes back
    } cases[] = {
        {"empty object", lanScriptedReply("200 OK", "{}"), ""},
        {"fields of the wrong types", lanScriptedReply("200 OK", R"({"id":7,"deviceName":[],"requiresPIN":"yes"})"), ""},
        {"array", lanScriptedReply("200 OK", "[1,2]"), "Malformed peer info JSON"},
        {"not JSON", lanScriptedReply("200 OK", "<html>hello</html>"), "Malformed peer info JSON"},
        {"invalid UTF-8 in a string", lanScriptedReply("200 OK", "{\"deviceName\":\"\xC3\x28\"}"), "Malformed peer info JSON"},
        {"deeply nested", lanScriptedReply("200 OK", std::string(20000, '[') + std::string(20000, ']')), "Malformed peer info JSON"},
        {"not found", lanScriptedReply("404 Not Found", R"({"error":"Endpoint not found"})"), "Peer did not respond on "},
        {"created", lanScriptedReply("201 Created", "{}"), "Peer did not respond on "},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "Peer did not respond on "},
    };
    // Replies that parse as a JSON object succeed even with nothing usable in them: the peer comes
    // back with "host:port" as its id, the host as its name, "LAN Device" in the third field, the
    // first flag false and the second true.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LANScriptedPeer peer(LANScriptedPeer::Mode::answer, testCase.reply);
        const std::string where = "127.0.0.1:" + std::to_string(peer.port());
        if (std::string_view(testCase.error).empty()) {
            EXPECT_EQ(client.probePeer("127.0.0.1", peer.port()),
                      (LANPeerInfo{where, "127.0.0.1", "LAN Device", "127.0.0.1", peer.port(), "", false, true}));
            continue;
        }
        // Every refusal is connectionFailed. A body that is not a JSON object (an array, HTML, bad
        // UTF-8, or 20,000 levels of nesting) reads "Malformed peer info JSON"; any status but
        // 200, 201 included, and a non-HTTP banner read as no response at all.
        const SledError error = expectSledError([&] { client.probePeer("127.0.0.1", peer.port()); });
        EXPECT_EQ(error.kind(), SledError::Kind::connectionFailed);
        const std::string expected = std::string(testCase.error) == "Malformed peer info JSON"
                                         ? testCase.error
                                         : std::string(testCase.error) + where;
        EXPECT_EQ(error.message(), expected);
    }

    // A refused connection is worded exactly like a peer that answered with something other than
    // HTTP.
    const SledError refused = expectSledError([&] { client.probePeer("127.0.0.1", deadPort); });
    EXPECT_EQ(refused.kind(), SledError::Kind::connectionFailed);
    EXPECT_EQ(refused.message(), "Peer did not respond on " + dead);
}

TEST_F(LANSledClientTest, ProbeRefusesAddressesThatAreNotOneHost) {
    // Each host is one that cannot name a single host: empty, containing a space, a slash or user
    // info, carrying its own port, holding CR LF, or an unclosed IPv6 bracket. Every one is
    // refused with the host and port echoed in the message.
    for (const std::string host : {"", "bad host", "a/b", "evil@127.0.0.1", "127.0.0.1:80", "ho\r\nst", "[::1"}) {
        SCOPED_TRACE(host);
        const SledError error = expectSledError([&] { client.probePeer(host, 8080); });
        EXPECT_EQ(error.kind(), SledError::Kind::connectionFailed);
        EXPECT_EQ(error.message(), "Invalid LAN peer address " + host + ":8080");
    }
}

// The endless-body peer never ends its reply, so each call must stop reading at a cap and fail as
// a parse error instead of waiting forever. The three calls word that failure differently, as the
// three expected messages show.
TEST_F(LANSledClientTest, ReplyBodiesAreReadOnlyUpToACap) {
    LANScriptedPeer peer(LANScriptedPeer::Mode::endlessBody);
    const SledError probe = expectSledError([&] { client.probePeer("127.0.0.1", peer.port()); });
    EXPECT_EQ(probe.message(), "Malformed peer info JSON");

    const auto file = root.write("small.txt", "abc");
    const SledError send = expectSledError([&] { client.sendFile(file, loopbackPeer(peer.port()), "Me", {}); });
    EXPECT_EQ(send.kind(), SledError::Kind::connectionFailed);
    EXPECT_EQ(send.message(), "Invalid response from LAN peer");

    const SledError clipboard = expectSledError([&] { client.sendClipboard("hi", loopbackPeer(peer.port()), "Me", {}); });
    EXPECT_EQ(clipboard.message(), "Invalid peer response");
}

// 300,000 bytes cycling through a to z, so a dropped, repeated or reordered chunk changes the
// digest.
TEST_F(LANSledClientTest, SendFileDeliversTheBytesUnderASafeNameAndIsVerified) {
    startServer(true);
    std::string content;
    for (int i = 0; i < 300'000; ++i) content += static_cast<char>('a' + i % 26);
    // A name the wire must carry intact: a percent escape of its own, non-ASCII, a colon, a quote.
    const std::string name = "Çalışma %41 \"rapor\": v2.txt";
    const auto file = root.write(name, content);

    // The sender's name holds "&" and "?" and must reach the receiver's callback unchanged.
    const LANSledUploadResponse response = client.sendFile(file, serverPeer(), "Ayşe & Ali?", std::string(pin));
    const std::string digest = VornSHA256::hexDigest(content);
    // The expected stored name comes from the same sanitizer function rather than a literal, so
    // the check holds whatever that function maps the quote and colon to; the response and the
    // file on disk must both use that name.
    const std::string savedName = LANNetworkHelpers::sanitizeIncomingFileName(name);
    // Fields are name, byte count, lowercase hex SHA-256 and the peer's verification, which must
    // be true.
    EXPECT_EQ(response, (LANSledUploadResponse{savedName, 300'000, digest, true}));
    EXPECT_EQ(vornReadFile(root / "downloads" / savedName), content);

    // One send must produce exactly one received-file callback.
    const auto received = recorder.receivedFiles();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].senderName, "Ayşe & Ali?");
    EXPECT_EQ(received[0].sha256Hex, digest);
    EXPECT_TRUE(received[0].verifiedMatch);

    // An empty file is a file too.
    const auto empty = root.write("empty.bin", "");
    // Zero bytes still go through the whole exchange: the reported count is 0, the digest is that
    // of the empty string, and an empty file is created.
    const LANSledUploadResponse none = client.sendFile(empty, serverPeer(), "Me", std::string(pin));
    EXPECT_EQ(none.bytes, 0);
    EXPECT_EQ(none.sha256Hex, VornSHA256::hexDigest(""));
    EXPECT_EQ(vornReadFile(root / "downloads" / "empty.bin"), "");
}

// After a wrong PIN the receiver takes none from this device until its penalty is over: the send
// says so, and when to try again, whatever PIN it carried.
TEST_F(LANSledClientTest, WrongOrMissingPINIsInvalidPINAndStoresNothing) {
    LANServerLimits limits;
    // An hour-long penalty unit guarantees the hold is still in force when the second loop runs.
    limits.pinPenaltyUnit = std::chrono::hours(1);
    startServer(true, limits);
    const auto file = root.write("secret.txt", std::string(200'000, 'x'));
    // An empty PIN, no PIN at all and a wrong PIN are three distinct inputs, and each is refused
    // as invalidPIN.
    for (const std::optional<std::string>& presented : {std::optional<std::string>(""), std::optional<std::string>(),
                                                        std::optional<std::string>("0000")}) {
        // Labels the absent PIN "(none)" in the trace, since value() would throw on it.
        SCOPED_TRACE(presented.value_or("(none)"));
        EXPECT_EQ(expectSledError([&] { client.sendFile(file, serverPeer(), "Me", presented); }).kind(),
                  SledError::Kind::invalidPIN);
    }
    const std::string held =
        "Peer takes no PIN from this device for a while after a wrong one; try again in 3600 seconds.";
    // Once held, even the right PIN gets status 429 with the waiting time in the message, 3600
    // seconds for one one-hour unit. The clipboard path is held with the same message.
    for (const std::optional<std::string>& presented : {std::optional<std::string>("0000"), std::optional<std::string>(pin)}) {
        SCOPED_TRACE(*presented);
        const SledError sent = expectSledError([&] { client.sendFile(file, serverPeer(), "Me", presented); });
        EXPECT_EQ(sent.statusCode(), 429);
        EXPECT_EQ(sent.message(), held);
        EXPECT_EQ(expectSledError([&] { client.sendClipboard("hello", serverPeer(), "Me", presented); }).message(), held);
    }
    // No refused attempt leaves a file in the downloads folder or a callback in the recorder.
    EXPECT_TRUE(lanFolderNames(root / "downloads").empty());
    EXPECT_TRUE(recorder.receivedFiles().empty());
    EXPECT_TRUE(recorder.receivedClipboard().empty());
}

// "Verified" needs proof: the peer's digest equal to ours and its byte count equal to the file's
// size. A different digest is a checksum mismatch; a count that differs or cannot be a count
// means the peer does not hold this file.
TEST_F(LANSledClientTest, EchoedDigestAndCountAreJudged) {
    const auto file = root.write("data.bin", "payload");
    const std::string digest = VornSHA256::hexDigest("payload");
    std::string shouting = digest;
    // The same digest in capitals must still count as equal; the response reports our lowercase
    // digest either way.
    std::transform(shouting.begin(), shouting.end(), shouting.begin(), ::toupper);
    const std::string other = VornSHA256::hexDigest("something else");
    const std::string echo = R"("sha256":")" + digest + R"(")";

    // accepted compares the whole response, checksumMismatch checks the error's fields, and
    // invalidResponse checks the generic message.
    enum class Outcome { accepted, checksumMismatch, invalidResponse };
    const struct {
        const char* name;
        std::string body;
        Outcome outcome;
        // Left default for the two error outcomes, which never read it.
        LANSledUploadResponse expected = {};
    } cases[] = {
        {"the same digest in capitals", R"({"status":"ok","fileName":"data (1).bin","bytes":7,"sha256":")" + shouting + R"(","verified":true})",
         Outcome::accepted, {"data (1).bin", 7, digest, true}},
        {"digest and count without a verdict", "{" + echo + R"(,"bytes":7})", Outcome::accepted, {"data.bin", 7, digest, true}},
        {"a digest without a count", "{" + echo + "}", Outcome::accepted, {"data.bin", 7, digest, false}},
        {"a count without a digest", R"({"bytes":7,"verified":true})", Outcome::accepted, {"data.bin", 7, digest, false}},
        {"a verdict alone", R"({"verified":true})", Outcome::accepted, {"data.bin", 7, digest, false}},
        {"the peer says not verified", "{" + echo + R"(,"bytes":7,"verified":false})", Outcome::accepted,
         {"data.bin", 7, digest, false}},
        {"no digest and no verdict", R"({"status":"ok"})", Outcome::accepted, {"data.bin", 7, digest, false}},
        {"not an object", R"("ok")", Outcome::accepted, {"data.bin", 7, digest, false}},
        {"fields of the wrong types", R"({"fileName":1,"bytes":"7","sha256":"","verified":"yes"})", Outcome::accepted,
         {"data.bin", 7, digest, false}},
        {"another digest", R"({"status":"ok","sha256":")" + other + R"(","bytes":7,"verified":true})",
         Outcome::checksumMismatch},
        {"fewer bytes", "{" + echo + R"(,"bytes":6,"verified":true})", Outcome::invalidResponse},
        {"more bytes", "{" + echo + R"(,"bytes":8})", Outcome::invalidResponse},
        {"a negative count", "{" + echo + R"(,"bytes":-1})", Outcome::invalidResponse},
        {"a count past 2^63-1", "{" + echo + R"(,"bytes":9223372036854775808})", Outcome::invalidResponse},
        {"a count that wraps to the size", "{" + echo + R"(,"bytes":18446744073709551623})", Outcome::invalidResponse},
        {"a fractional count", "{" + echo + R"(,"bytes":7.5})", Outcome::invalidResponse},
        {"a count without a digest that differs", R"({"bytes":0})", Outcome::invalidResponse},
    };
    // When accepted, the reply's fileName is used only when it is a string ("data (1).bin"), else
    // the local name. The count is always the local size 7. Verified is true only with a matching
    // digest and a count of exactly 7, and a peer's false overrides both.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh scripted peer per case sends that case's body under 200 OK, so only the body's
        // contents decide the outcome.
        LANScriptedPeer peer(LANScriptedPeer::Mode::answer, lanScriptedReply("200 OK", testCase.body));
        const auto send = [&] { return client.sendFile(file, loopbackPeer(peer.port()), "Me", {}); };
        switch (testCase.outcome) {
        case Outcome::accepted:
            EXPECT_EQ(send(), testCase.expected);
            break;
        // A differing digest names the local file, our digest as expected and the peer's as
        // actual.
        case Outcome::checksumMismatch: {
            const SledError error = expectSledError(send);
            EXPECT_EQ(error.kind(), SledError::Kind::checksumMismatch);
            EXPECT_EQ(error.fileName(), "data.bin");
            EXPECT_EQ(error.expected(), digest);
            EXPECT_EQ(error.actual(), other);
            break;
        }
        // A count that is present as a number but is not exactly 7 means the peer holds some other
        // file. That covers -1, 2^63, 18446744073709551623 (2^64 + 7, which would wrap to 7 in 64
        // bits) and 7.5, and applies even without a digest ({"bytes":0}). A count given as the
        // string "7" is ignored as a wrong type instead.
        case Outcome::invalidResponse: {
            const SledError error = expectSledError(send);
            EXPECT_EQ(error.kind(), SledError::Kind::connectionFailed);
            EXPECT_EQ(error.message(), "Invalid response from LAN peer");
            break;
        }
        }
    }
}

TEST_F(LANSledClientTest, ErrorStatusesCarryTheStartOfTheBody) {
    const auto file = root.write("data.bin", "payload");
    // 299 ASCII bytes then a two-byte letter cut by the 300-byte excerpt.
    const std::string longBody = std::string(299, 'e') + "ü" + std::string(100, 'z');
    // The file send keeps the first 300 bytes of the body; the clipboard send keeps only 200. So
    // with the long body the file message ends in 299 'e' plus U+FFFD for the cut letter, and the
    // clipboard message is 200 'e'.
    const struct {
        const char* status;
        std::string body;
        std::int64_t code;
        std::string fileMessage;
        std::string clipboardMessage;
    } cases[] = {
        {"422 Unprocessable Entity", R"({"error":"SHA-256 verification failed"})", 422,
         R"({"error":"SHA-256 verification failed"})", R"({"error":"SHA-256 verification failed"})"},
        {"500 Internal Server Error", longBody, 500, std::string(299, 'e') + "\uFFFD", std::string(200, 'e')},
        {"302 Found", "", 302, "", ""},
    };
    // A 302 is reported as its own status with an empty message; the client does not follow it.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        LANScriptedPeer peer(LANScriptedPeer::Mode::answer, lanScriptedReply(testCase.status, testCase.body));
        const SledError sent = expectSledError([&] { client.sendFile(file, loopbackPeer(peer.port()), "Me", {}); });
        EXPECT_EQ(sent.kind(), SledError::Kind::httpStatus);
        EXPECT_EQ(sent.statusCode(), testCase.code);
        EXPECT_EQ(sent.message(), testCase.fileMessage);
        const SledError clip = expectSledError([&] { client.sendClipboard("x", loopbackPeer(peer.port()), "Me", {}); });
        EXPECT_EQ(clip.statusCode(), testCase.code);
        EXPECT_EQ(clip.message(), testCase.clipboardMessage);
    }
}

// A peer with no room for this machine answers 503 before reading a byte; the send reads that
// answer instead of a reset, and says that the peer is busy and when to try again.
TEST_F(LANSledClientTest, APeerWithoutRoomIsReportedByItsStatus) {
    LANServerLimits limits;
    // Two connections from loopback fill this peer's quota, and the server answers 503 to the next
    // one.
    limits.maximumConnectionsPerPeer = 2;
    startServer(true, limits);
    std::vector<std::unique_ptr<LANRawClient>> held;
    // Each raw client sends only a request line and never ends the head, so both connections stay
    // open and hold their slots until `held` is destroyed at the test's end.
    for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i) {
        held.push_back(std::make_unique<LANRawClient>(port, "127.0.0.1"));
        ASSERT_TRUE(held.back()->send("GET /api/v1/info HTTP/1.1\r\n"));
    }
    // 20 << 20 is 20,971,520 bytes, so the client is still writing the body when the 503 arrives,
    // while three small files follow for the parallel send below.
    std::vector<std::filesystem::path> files{root.write("in/large.bin", std::string(20 << 20, 'L'))};
    for (int i = 0; i < 3; ++i) files.push_back(root.write("in/small-" + std::to_string(i) + ".txt", "small"));
    const SledError refused = expectSledError([&] { client.sendFile(files.front(), serverPeer(), "Me", std::string(pin)); });
    EXPECT_EQ(refused.kind(), SledError::Kind::httpStatus);
    EXPECT_EQ(refused.statusCode(), 503);
    EXPECT_EQ(refused.message(), "Peer is busy; try again in 2 seconds.");
    // description() in English adds the "Remote server returned HTTP 503: " prefix to the message.
    EXPECT_EQ(refused.description(VornLanguage::en), "Remote server returned HTTP 503: Peer is busy; try again in 2 seconds.");
    EXPECT_EQ(expectSledError([&] { client.sendClipboard("x", serverPeer(), "Me", std::string(pin)); }).statusCode(), 503);
    // The probe words the same refusal around the probed address rather than "Peer".
    EXPECT_EQ(expectSledError([&] { client.probePeer("127.0.0.1", port); }).message(),
              "127.0.0.1:" + std::to_string(port) + " is busy; try again in 2 seconds.");
    {
        // LANGUAGE set to "tr" for this block only switches the message to Turkish; the scoped
        // variable restores the old value when the block ends.
        const VornScopedEnv turkish("LANGUAGE", std::string("tr"));
        EXPECT_EQ(expectSledError([&] { client.sendClipboard("x", serverPeer(), "Me", std::string(pin)); }).message(),
                  "Peer meşgul; 2 saniye sonra yeniden deneyin.");
    }
    // With both slots still held, every file of the parallel send, large or small, fails with 503.
    for (const LANSledSendOutcome& outcome : client.sendFilesInParallel(files, serverPeer(), "Me", std::string(pin), 4)) {
        SCOPED_TRACE(outcome.localURL.string());
        ASSERT_FALSE(outcome.succeeded());
        try {
            std::rethrow_exception(outcome.error());
        } catch (const SledError& error) {
            EXPECT_EQ(error.statusCode(), 503);
        }
    }
    // The refused sends leave nothing behind, neither callbacks nor files.
    EXPECT_TRUE(recorder.receivedFiles().empty());
    EXPECT_TRUE(lanFolderNames(root / "downloads").empty());
}

TEST_F(LANSledClientTest, RequestsCarryTheProtocolHeaders) {
    // The scripted peer answers every request with the same body and keeps each request head for
    // inspection.
    LANScriptedPeer peer(LANScriptedPeer::Mode::answer, lanScriptedReply("200 OK", R"({"status":"ok"})"));
    const auto file = root.write("ünï code.bin", "12345");
    // The file name and sender travel percent-encoded as UTF-8: "ü" becomes %C3%BC, a space %20
    // and "#" %23, while "/" stays as it is.
    client.sendFile(file, loopbackPeer(peer.port()), "Ali/Veli #1", std::string("9999"));
    client.sendFile(file, loopbackPeer(peer.port()), "Me", std::string(""));
    client.sendClipboard("text", loopbackPeer(peer.port()), "Me", {});
    const std::vector<std::string> heads = peer.heads();
    ASSERT_EQ(heads.size(), 3u);
    for (const std::string line :
         {"POST /api/v1/upload HTTP/1.1\r\n", "Content-Type: application/octet-stream\r\n", "Content-Length: 5\r\n",
          "X-VornSled-Filename: %C3%BCn%C3%AF%20code.bin\r\n", "X-VornSled-Sender: Ali/Veli%20%231\r\n",
          "X-VornSled-PIN: 9999\r\n"}) {
        // A "\r\n" is appended to the head so a header that ends the stored head also matches with
        // its line ending.
        EXPECT_NE((heads[0] + "\r\n").find(line), std::string::npos) << line << "in\n" << heads[0];
    }
    // The header digest is the SHA-256 of the five body bytes "12345".
    EXPECT_NE(heads[0].find("X-VornSled-SHA256: " + VornSHA256::hexDigest("12345")), std::string::npos);
    // Expect is never sent; an empty PIN is not sent at all.
    for (const std::string& head : heads) EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
    // The second send passed an empty PIN, which is dropped like an absent one rather than sent
    // empty.
    EXPECT_EQ(heads[1].find("X-VornSled-PIN"), std::string::npos);
    // The clipboard text goes to its own endpoint as JSON, not as an octet stream.
    EXPECT_NE(heads[2].find("POST /api/v1/clipboard HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(heads[2].find("Content-Type: application/json\r\n"), std::string::npos);
}

TEST_F(LANSledClientTest, UnreachableOrInvalidPeersFailClearly) {
    const auto file = root.write("a.txt", "a");
    const LANPeerInfo dead = loopbackPeer(closedPort());
    // The two sends differ in wording but are both connectionFailed, with some message, when
    // nothing listens.
    for (const auto& failure : {expectSledError([&] { client.sendFile(file, dead, "Me", {}); }),
                                expectSledError([&] { client.sendClipboard("x", dead, "Me", {}); })}) {
        EXPECT_EQ(failure.kind(), SledError::Kind::connectionFailed);
        EXPECT_FALSE(failure.message().empty());
    }

    // Port 80 never matters here, because the host "bad host" fails first. The sends word that
    // failure as "Invalid peer URL", unlike the probe's "Invalid LAN peer address".
    LANPeerInfo invalid = loopbackPeer(80);
    invalid.host = "bad host";
    EXPECT_EQ(expectSledError([&] { client.sendFile(file, invalid, "Me", {}); }).message(), "Invalid peer URL");
    EXPECT_EQ(expectSledError([&] { client.sendClipboard("x", invalid, "Me", {}); }).message(), "Invalid peer URL");
}

TEST_F(LANSledClientTest, LocalFilesThatCannotBeReadFailBeforeAnythingIsSent) {
    LANScriptedPeer peer(LANScriptedPeer::Mode::answer, lanScriptedReply("200 OK", "{}"));
    std::filesystem::create_directories(root / "folder");
    // A missing path and a directory both fail while the file is opened, as filesystem_error
    // rather than SledError.
    for (const auto& path : {root / "missing.bin", root / "folder"}) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW(client.sendFile(path, loopbackPeer(peer.port()), "Me", {}), std::filesystem::filesystem_error);
    }
    // No head reached the peer, so nothing was sent for either path.
    EXPECT_TRUE(peer.heads().empty());
    // Text or a sender name that is not valid UTF-8 is refused with invalid_argument.
    EXPECT_THROW(client.sendClipboard("\xFF\xFE", loopbackPeer(peer.port()), "Me", {}), std::invalid_argument);
    EXPECT_THROW(client.sendClipboard("ok", loopbackPeer(peer.port()), "\xC0", {}), std::invalid_argument);
}

TEST_F(LANSledClientTest, ClipboardRoundTrip) {
    startServer(true);
    // Newline, tab, quotes, a backslash and a four-byte emoji all have to survive the JSON body
    // unchanged.
    const std::string text = "Merhaba dünya 🌍\n\"quoted\" \\ line\ttab";
    // sendClipboard returns the SHA-256 of the text it sent, which must equal the one the receiver
    // recorded.
    EXPECT_EQ(client.sendClipboard(text, serverPeer(), "Ayşe", std::string(pin)), VornSHA256::hexDigest(text));
    const auto messages = recorder.receivedClipboard();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].senderName, "Ayşe");
    EXPECT_EQ(messages[0].sha256Hex, VornSHA256::hexDigest(text));
    // The receiver records the text as incoming.
    EXPECT_FALSE(messages[0].isOutgoing);
}

TEST_F(LANSledClientTest, ParallelSendsCollectEveryOutcomeInCompletionOrder) {
    startServer(true);
    std::vector<std::filesystem::path> files;
    // Ten files of 1000 + i bytes, each of one letter, so every stored copy can be told apart by
    // size and content.
    for (int i = 0; i < 10; ++i) files.push_back(root.write("in/file-" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + i)));
    const auto big = root.write("in/too big.bin", std::string(256 * 1024, 'B'));
    // The 256 KiB file goes in at index 4, and at index 7 a path that was never written, making 12
    // paths in all.
    files.insert(files.begin() + 4, big);
    files.insert(files.begin() + 7, root / "in" / "vanished.txt");

    // The peer may write no file beyond 64 KiB, so storing the big one fails on its side.
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // The server runs in this process, so lowering RLIMIT_FSIZE applies to its writes too.
    // Ignoring SIGXFSZ makes a write past 64 KiB fail with an error instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered; the hard limit stays, so restoring the previous soft value
    // afterwards is allowed.
    limited.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const std::vector<LANSledSendOutcome> outcomes =
        client.sendFilesInParallel(files, serverPeer(), "Me", std::string(pin), 3);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // Outcomes come in completion order, so each is matched by its path; the set proves no path is
    // reported twice.
    ASSERT_EQ(outcomes.size(), files.size());
    std::set<std::filesystem::path> seen;
    for (const LANSledSendOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.localURL.string());
        EXPECT_TRUE(seen.insert(outcome.localURL).second);
        // The server fails to store the 256 KiB body past its 64 KiB write limit and answers 500.
        if (outcome.localURL == big) {
            ASSERT_FALSE(outcome.succeeded());
            try {
                std::rethrow_exception(outcome.error());
            } catch (const SledError& error) {
                EXPECT_EQ(error.kind(), SledError::Kind::httpStatus);
                EXPECT_EQ(error.statusCode(), 500);
            }
        } else if (outcome.localURL.filename() == "vanished.txt") {
            ASSERT_FALSE(outcome.succeeded());
            EXPECT_THROW(std::rethrow_exception(outcome.error()), std::filesystem::filesystem_error);
        } else {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_EQ(outcome.error(), nullptr);
            EXPECT_EQ(outcome.response()->fileName, outcome.localURL.filename().string());
            EXPECT_TRUE(outcome.response()->remoteVerified);
            // Every other file is stored under its own name with identical bytes and verified by
            // the peer.
            EXPECT_EQ(vornReadFile(root / "downloads" / outcome.response()->fileName), vornReadFile(outcome.localURL));
        }
    }
    // The failed store leaves no temporary file behind in the downloads folder.
    EXPECT_FALSE(lanHasTemporaryFile(root / "downloads"));
    // The peer stored exactly the files reported as sent.
    std::multiset<std::string> sent;
    for (const auto& outcome : outcomes) {
        if (outcome.succeeded()) sent.insert(outcome.response()->fileName);
    }
    std::multiset<std::string> stored;
    for (const auto& item : recorder.receivedFiles()) stored.insert(item.fileName);
    // Comparing multisets catches a file stored twice as well as one stored but not reported: ten
    // sent, the same ten stored.
    EXPECT_EQ(sent, stored);
    EXPECT_EQ(sent.size(), 10u);
}

TEST_F(LANSledClientTest, ParallelWidthIsHeldBetweenOneAndEight) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 20; ++i) files.push_back(root.write("f" + std::to_string(i), std::to_string(i)));
    // Map iteration runs the asked widths in ascending order: -3 and 0 rise to 1, and 20 falls to
    // 8.
    for (const auto& [asked, width] : std::map<int, int>{{-3, 1}, {0, 1}, {1, 1}, {5, 5}, {8, 8}, {20, 8}}) {
        SCOPED_TRACE(asked);
        LANScriptedPeer peer(LANScriptedPeer::Mode::gatherThenAnswer, lanScriptedReply("200 OK", R"({"status":"ok"})"));
        // The gathering peer holds requests so it can measure how many are open at once; the peak
        // must equal the clamped width, neither less nor more.
        peer.gather(width, static_cast<int>(files.size()));
        const auto outcomes = client.sendFilesInParallel(files, loopbackPeer(peer.port()), "Me", {}, asked);
        EXPECT_EQ(outcomes.size(), files.size());
        EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.succeeded(); }));
        EXPECT_EQ(peer.mostHeldAtOnce(), width);
    }
    // An empty list yields no outcomes, even for a peer at port 1.
    EXPECT_TRUE(client.sendFilesInParallel({}, loopbackPeer(1), "Me", {}, 4).empty());
}

TEST_F(LANSledClientTest, SlowPeersTimeOutOrAreCancelled) {
    LANScriptedPeer peer(LANScriptedPeer::Mode::stall);
    const auto file = root.write("a.txt", "abc");

    // A peer that never answers: the idle limit ends the exchange.
    LANSledClientSession impatient;
    // One second of silence ends each kind of exchange when the peer never answers.
    impatient.probeTimeLimit = impatient.uploadTimeLimit = impatient.clipboardTimeLimit = std::chrono::seconds(1);
    const LANSledClient quick(impatient);
    EXPECT_EQ(expectSledError([&] { quick.probePeer("127.0.0.1", peer.port()); }).message(),
              "Peer did not respond on 127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(expectSledError([&] { quick.sendFile(file, loopbackPeer(peer.port()), "Me", {}); }).kind(),
              SledError::Kind::connectionFailed);

    // A peer that answers one byte at a time never goes idle; the whole exchange still has a
    // deadline for a probe and a clipboard send.
    {
        // Each byte resets the idle limit of 30 seconds, so only the one-second overall deadline
        // can end these exchanges, for both the probe and the clipboard send.
        LANScriptedPeer dripping(LANScriptedPeer::Mode::trickle,
                                 lanScriptedReply("200 OK", "{\"deviceName\":\"" + std::string(4000, 'x') + "\"}"));
        LANSledClientSession patient;
        patient.probeTimeLimit = patient.clipboardTimeLimit = std::chrono::seconds(30);
        patient.probeDeadline = patient.clipboardDeadline = std::chrono::seconds(1);
        const LANSledClient bounded(patient);
        EXPECT_EQ(expectSledError([&] { bounded.probePeer("127.0.0.1", dripping.port()); }).message(),
                  "Peer did not respond on 127.0.0.1:" + std::to_string(dripping.port()));
        EXPECT_EQ(expectSledError([&] { bounded.sendClipboard("x", loopbackPeer(dripping.port()), "Me", {}); }).kind(),
                  SledError::Kind::connectionFailed);
    }

    // A peer that took the whole body and then answers a byte at a time, or not at all: the
    // answer has its own deadline from the body's last byte, and the send says the file may
    // have arrived.
    {
        LANSledClientSession patient;
        patient.uploadTimeLimit = std::chrono::seconds(30);
        patient.uploadAnswerDeadline = std::chrono::seconds(1);
        const LANSledClient bounded(patient);
        LANScriptedPeer dripping(LANScriptedPeer::Mode::trickle,
                                 lanScriptedReply("200 OK", "{\"status\":\"" + std::string(4000, 'x') + "\"}"));
        LANScriptedPeer silent(LANScriptedPeer::Mode::stall);
        // The same target is reused with only the port changed, so both failures name "Lab PC" and
        // the file in the message.
        LANPeerInfo to = loopbackPeer(dripping.port());
        to.deviceName = "Lab PC";
        for (const std::uint16_t stuck : {dripping.port(), silent.port()}) {
            to.port = stuck;
            const SledError error = expectSledError([&] { bounded.sendFile(file, to, "Me", {}); });
            EXPECT_EQ(error.kind(), SledError::Kind::connectionFailed);
            EXPECT_EQ(error.message(), "Lab PC did not confirm receiving 'a.txt'; the file may have arrived.");
        }
    }

    // The caller stops waiting: every send ends as cancelled, started or not.
    std::stop_source stop;
    // The stalled peer never answers, so with width 2 at most two of the five sends can be in
    // flight when the stop arrives. The sends not yet started must also end as VornTaskCancelled.
    // The jthread joins when the test ends.
    std::jthread canceller([&] {
        peer.waitForRequests(4);
        stop.request_stop();
    });
    const std::vector<std::filesystem::path> files(5, file);
    const auto outcomes = client.sendFilesInParallel(files, loopbackPeer(peer.port()), "Me", {}, 2, stop.get_token());
    ASSERT_EQ(outcomes.size(), 5u);
    for (const auto& outcome : outcomes) EXPECT_THROW(std::rethrow_exception(outcome.error()), VornTaskCancelled);
    // The token is already stopped, so the clipboard send ends as cancelled too.
    EXPECT_THROW(client.sendClipboard("x", loopbackPeer(peer.port()), "Me", {}, stop.get_token()), VornTaskCancelled);
}

}  // namespace

// The digest in the head is the digest of the body: both come from one open file, exactly the
// bytes it held when opened. A file that changed before the peer's answer arrived fails the send,
// even though the peer confirms the bytes it got; the same exchange on a file left alone succeeds.
TEST_F(LANSledClientTest, AFileThatChangesWhileItIsSentFailsTheSend) {
    // 200,000 bytes, so the appended "more" makes a size and content the client can tell from the
    // ones it sent.
    const std::string content(200'000, 'c');
    const auto file = root.write("grows.log", content);
    bool grow = true;
    std::string received;
    // The handler runs after the whole body has arrived. While `grow` is true it appends "more" to
    // the file before answering, so the file changes while the client waits for the reply.
    VornTestHTTPServer peer([&](const VornRecordedRequest& request) {
        received = request.body;
        if (grow) std::ofstream(file, std::ios::app) << "more";
        // The reply honestly confirms what arrived: its count, its digest, and whether that digest
        // matches the header, which it does on both sends.
        const nlohmann::json reply{{"status", "ok"},
                                   {"fileName", "grows.log"},
                                   {"bytes", request.body.size()},
                                   {"sha256", VornSHA256::hexDigest(request.body)},
                                   {"verified", request.header("x-vornsled-sha256") == VornSHA256::hexDigest(request.body)}};
        return VornTestHTTPReply{VornTestHTTPReply::Action::respond, 200, {{"Content-Type", "application/json"}},
                                 reply.dump()};
    });
    // The peer confirms the bytes it got, yet the send fails because the local file no longer
    // matches them.
    const SledError error = expectSledError([&] { client.sendFile(file, loopbackPeer(peer.port()), "Me", {}); });
    EXPECT_NE(error.description().find("changed while it was sent"), std::string::npos) << error.description();
    // The body is the 200,000 original bytes; the append came after the file was read.
    EXPECT_EQ(received, content);

    grow = false;
    // The file now holds 200,004 bytes and nothing changes it during this send, so the same
    // exchange succeeds.
    const LANSledUploadResponse calm = client.sendFile(file, loopbackPeer(peer.port()), "Me", {});
    EXPECT_TRUE(calm.remoteVerified);
    EXPECT_EQ(received, content + "more");
}

namespace {

// Two instances on this machine, each added to the other by the machine's own name, as a user
// types it: the name reaches the server in the Host field and must be taken as this machine's.
TEST(LANSledClientPairing, InstancesAddedByTheMachinesNameExchangeFilesAndTexts) {
    // Uses the first name this machine reports for itself, and stops the test when that name does
    // not resolve.
    const std::vector<std::string> own = LANNetworkHelpers::currentMachineNames(false);
    ASSERT_FALSE(own.empty());
    const std::string name = own.front();
    addrinfo* found = nullptr;
    ASSERT_EQ(::getaddrinfo(name.c_str(), nullptr, nullptr, &found), 0) << "this machine's name " << name << " must resolve";
    ::freeaddrinfo(found);

    VornTestTempDir root;
    LANCallbackRecorder firstRecorder;
    LANCallbackRecorder secondRecorder;
    // The first server demands the PIN "1357"; the second takes none, so its sends pass
    // std::nullopt.
    LANSledServer first("First", root / "first", true, "1357");
    LANSledServer second("Second", root / "second", false, "");
    const std::uint16_t firstPort = first.start(0, false, firstRecorder.callbacks());
    const std::uint16_t secondPort = second.start(0, false, secondRecorder.callbacks());
    const std::filesystem::path note = root.write("outgoing/note.txt", "paired by name\n");

    LANSledClient client;
    const LANPeerInfo toFirst = client.probePeer(name, firstPort);
    const LANPeerInfo toSecond = client.probePeer(name, secondPort);
    EXPECT_EQ(toFirst.deviceName, "First");
    EXPECT_EQ(toSecond.deviceName, "Second");
    EXPECT_TRUE(toFirst.requiresPIN);

    // Each server stores note.txt in its own folder, which is read back below byte for byte.
    EXPECT_TRUE(client.sendFile(note, toFirst, "Second", std::string("1357")).remoteVerified);
    EXPECT_TRUE(client.sendFile(note, toSecond, "First", std::nullopt).remoteVerified);
    client.sendClipboard("from second", toFirst, "Second", std::string("1357"));
    client.sendClipboard("from first", toSecond, "First", std::nullopt);

    EXPECT_EQ(vornReadFile(root / "first/note.txt"), "paired by name\n");
    EXPECT_EQ(vornReadFile(root / "second/note.txt"), "paired by name\n");
    // Each server records exactly the one clipboard text aimed at it, none from the other.
    ASSERT_EQ(firstRecorder.receivedClipboard().size(), 1u);
    EXPECT_EQ(firstRecorder.receivedClipboard()[0].text, "from second");
    ASSERT_EQ(secondRecorder.receivedClipboard().size(), 1u);
    EXPECT_EQ(secondRecorder.receivedClipboard()[0].text, "from first");
}

}  // namespace

namespace {

// The answer's deadline starts when the body is all out: a peer that leaves a large body unread
// for longer than the deadline and then takes it and answers is a successful send.
TEST(LANSledClientAnswerDeadline, CountsFromTheBodysLastByte) {
    VornTestTempDir root;
    const std::filesystem::path big = root / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'b');
        // 64 blocks of 1 MiB make a 67,108,864-byte file, far more than the socket buffers hold
        // while the peer is not reading.
        for (int i = 0; i < 64; ++i) out << block;
    }
    LANScriptedPeer slowReader(LANScriptedPeer::Mode::pauseThenAnswer, lanScriptedReply("200 OK", R"({"status":"ok"})"));
    // The pause is well beyond the deadline; the deadline is well beyond the moment the peer
    // needs to take the few MiB still in the sockets' buffers once it reads again.
    slowReader.setPause(std::chrono::seconds(12));
    LANSledClientSession session;
    session.uploadAnswerDeadline = std::chrono::seconds(5);
    const LANSledClient client(session);
    const LANSledUploadResponse response = client.sendFile(big, loopbackPeer(slowReader.port()), "Me", {});
    // All 64 << 20 bytes are confirmed: the send succeeds because the deadline counts only from
    // the body's last byte.
    EXPECT_EQ(response.bytes, 64 << 20);
}

}  // namespace
