#pragma once

#include "LANClipboardMessage.h"
#include "LANReceivedFileItem.h"
#include "LANSharedFileItem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How the server reports what peers sent. Both are called on the server's own threads, outside
// its lock; receivers hop to their own thread.
struct LANServerCallbacks {
    std::function<void(const LANReceivedFileItem&)> onFileReceived;
    std::function<void(const LANClipboardMessage&)> onClipboardReceived;
};

// Resource bounds against slow, silent or hostile peers.
struct LANServerLimits {
    // Time a new connection has to deliver its complete request head.
    std::chrono::milliseconds headTimeout{std::chrono::seconds(30)};
    // Time a request body may go without a single byte arriving.
    std::chrono::milliseconds bodyIdleTimeout{std::chrono::seconds(120)};
    // After an answer, how long unread request bytes are drained before the connection closes
    // (closing with unread bytes would reset the connection and lose the answer).
    std::chrono::milliseconds lingerTimeout{std::chrono::seconds(5)};
    // Beyond this many connections the receiver is full: a newcomer within its shares takes the
    // place of the oldest connection that has had its answer and lingers, or else of the one that
    // has spent longest on an incomplete head (never of one whose request is being served);
    // otherwise it is refused.
    int maximumConnections = 128;
    // Nor may one address hold more than this many at once, so that one peer cannot shut out the
    // others: a parallel send uses up to 8, and phones behind one address share the rest. A
    // newcomer beyond its address's or its network's share takes the place of the oldest of them
    // that has had its answer and lingers, so that answered requests never shut out their own kind.
    int maximumConnectionsPerPeer = 16;
    // Nor may the addresses of one IPv6 /64 together hold more than this: every device of a
    // household takes its addresses from the router's one /64, yet one device may take as many
    // addresses in it as it likes.
    int maximumConnectionsPerNetwork = 64;
    // A refused connection is answered 503 at once; what its client still sends is then read and
    // dropped for at most this long (and a bounded number of bytes), so that the client reads the
    // answer instead of a reset. Beyond maximumLingeringRefusals at once, a refusal is a bare close.
    std::chrono::milliseconds refusalLinger{std::chrono::seconds(2)};
    int maximumLingeringRefusals = 64;

    // The PIN gate. Every PIN is answered at once and no connection ever waits on it: a wrong PIN
    // gets 401 and puts its network (an IPv4 address, an IPv6 /64: LANNetworkHelpers::peerGroup)
    // under a penalty of pinPenaltyUnit times the wrong PINs the server has judged within
    // pinWrongMemory (this one included). While its penalty runs, the network's PINs are not
    // judged but answered 429 with a Retry-After. A request that presents no PIN is refused at
    // once without counting as a guess.
    //
    // A network that has guessed wrong within pinWrongMemory has a PIN judged only while fewer than
    // pinPenaltiesAtOnce penalties run; a network that has not is judged whenever it asks, so the
    // owner's device is answered however hard others guess.
    //
    // An address that has given the right PIN is judged whenever it asks, whatever its network's
    // penalty and however many networks guess: the gate remembers the pinTrustedAddresses that did
    // so most recently, and forgets them all when the PIN or its requirement changes. A wrong PIN
    // from one is judged too, and ends its standing, so an address a guesser takes over gets one
    // guess.
    //
    // Within a network under penalty, an address that has not guessed wrong is told to wait like the
    // others, and the network's next judgement is kept for it for pinTurnKept after the penalty
    // ends, ahead of the addresses that guessed wrong; but only while the network has guessed from
    // no more than pinRememberedAddresses addresses. Beyond that a fresh address may be the
    // guesser's next one, so none holds the network's turn: each waits with the guesser.
    //
    // What that leaves an attacker holding every address one LAN gives it (254 IPv4 addresses of a
    // /24 and two /64s, so 256 networks), with these defaults: each network's first guess at once,
    // then a guess only while fewer than 16 penalties run, their lengths growing by a second per
    // wrong PIN of the hour, which allows 423 PINs judged in the first hour and about 240 in each
    // hour after (at most 256 + 16 + 339 = 611 by m(m+1)/2 <= 16 x 3600). When a wrong PIN was
    // instead answered only after that wait, on a connection held for it, the 128 connections of
    // the receiver allowed 898 in the first hour and about 680 in each hour after. Scaled down 500
    // times, the same flood measured 416 to 453 judged PINs in an hour.
    //
    // The gate remembers at most pinRememberedNetworks networks that guessed wrong (each for
    // pinWrongMemory after its last wrong PIN) and, in each, pinRememberedAddresses addresses.
    // Once the table is full, a network it does not know is judged only as one that guessed wrong
    // would be, so a flood of fresh networks neither displaces the penalties of the known ones nor
    // gets a free guess each; no LAN gives one device that many networks. An address that has given
    // the right PIN is judged all the same.
    std::chrono::milliseconds pinPenaltyUnit{std::chrono::seconds(1)};
    std::chrono::milliseconds pinWrongMemory{std::chrono::hours(1)};
    int pinPenaltiesAtOnce = 16;
    std::chrono::milliseconds pinTurnKept{std::chrono::seconds(10)};
    int pinRememberedNetworks = 512;
    int pinRememberedAddresses = 8;
    int pinTrustedAddresses = 256;
    // Worker threads that run every connection's handlers.
    int workerThreads = 4;
};

// The LAN sharing HTTP/1.1 server: one request per connection, PIN-guarded routes, streamed
// uploads verified by SHA-256, streamed downloads of shared files, a clipboard text, the web
// portal page, and the Bonjour advertisement. Thread-safe; its state is guarded by one lock that
// is held only to copy values in or out.
class LANSledServer {
public:
    static constexpr std::string_view bonjourServiceType = "_vornsled._tcp";

    LANSledServer(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN, std::string pin,
                  LANServerLimits limits = {});
    // Stops listening, ends every connection (an upload in progress leaves no temporary file)
    // and waits for the worker threads.
    ~LANSledServer();
    LANSledServer(const LANSledServer&) = delete;
    LANSledServer& operator=(const LANSledServer&) = delete;

    // Applies to requests that arrive afterwards; a running listener and a published Bonjour
    // record keep what they had. A change of the PIN or of its requirement forgets every address
    // that gave the right PIN.
    void updateConfiguration(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN,
                             std::string pin);
    // Ids are the download tokens; the caller keeps them unique.
    void setSharedFiles(const std::vector<LANSharedFileItem>& files);
    void setLatestOutgoingClipboard(std::string text);

    // Stops a running listener, then listens on `port` (0: one the system picks) on every
    // address, and returns the bound port. With `advertiseBonjour`, publishes the service
    // through Avahi; that never blocks and never fails the start (without a daemon the record
    // is published once one appears). Throws std::system_error when the port cannot be bound.
    std::uint16_t start(std::uint16_t port, bool advertiseBonjour, LANServerCallbacks callbacks);
    // Closes the listener and withdraws the advertisement before returning; connections already
    // accepted run to their end. Harmless when not running.
    void stop();

    std::uint16_t activePort() const { return activePort_.load(); }
    bool isRunning() const { return isRunning_.load(); }
    // The identifier in the info object and the TXT record: 8 hex digits, "-", 3 hex digits.
    const std::string& deviceID() const { return deviceID_; }
    // The service name Avahi currently publishes (after any renaming on a collision); empty when
    // not advertising.
    std::string advertisedName() const;

    // Compares the SHA-256 digests of both strings in full, so the time taken reveals neither
    // where they differ nor how long the expected one is.
    static bool constantTimeEquals(std::string_view presented, std::string_view expected);

    struct Impl;

private:
    void refreshMachineNames();

    std::string deviceID_;
    std::atomic<std::uint16_t> activePort_{0};
    std::atomic<bool> isRunning_{false};
    std::unique_ptr<Impl> impl_;
};
