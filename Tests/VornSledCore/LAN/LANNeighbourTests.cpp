// Neighbours on one network, as a household's phones and laptops are: the server in one network
// namespace, its neighbours in another across a veth pair, each neighbour with addresses of its
// own in the neighbours' shared IPv6 /64, on the link's fe80::/64, or in an IPv4 subnet, and a few
// in two more /64s routed to the same link.
#include "LANServerTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <thread>

namespace {

constexpr const char* pin = "4821";

// Runs the calling thread in a network namespace while it lives; sockets made meanwhile stay there.
class LANNamespaceScope {
public:
    explicit LANNamespaceScope(const std::string& name) : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~LANNamespaceScope() {
        if (entered_) ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    LANNamespaceScope(const LANNamespaceScope&) = delete;
    LANNamespaceScope& operator=(const LANNamespaceScope&) = delete;
    bool entered() const { return entered_; }

private:
    int home_;
    bool entered_ = false;
};

// How the neighbours reach the server in one address family.
struct LANNeighbourFamily {
    const char* name;
    std::string server;
    // Eight neighbour addresses: one /64 for IPv6, eight networks of their own for IPv4.
    std::vector<std::string> neighbours;
    // An address of the neighbours' side in another network, and the server's address it reaches.
    std::string elsewhere;
    std::string serverFromElsewhere;
};

std::vector<std::string> neighbourAddresses(const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 8; ++i) addresses.push_back(prefix + std::to_string(i) + suffix);
    return addresses;
}

const LANNeighbourFamily globalIPv6{"global IPv6", "2001:db8:47::1", neighbourAddresses("2001:db8:47::a", ""),
                                    "2001:db8:48::b1", "2001:db8:47::1"};
const LANNeighbourFamily linkLocalIPv6{"link-local IPv6", "fe80::1%lan0", neighbourAddresses("fe80::a", "%lan0"),
                                       "10.47.0.31", "10.47.0.1"};
const LANNeighbourFamily ipv4{"IPv4", "10.47.0.1", neighbourAddresses("10.47.0.1", ""), "10.47.0.31", "10.47.0.1"};

class LANNeighbourTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORN_REQUIRE_TOOL("ip");
        static std::atomic<int> made{0};
        const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(made++);
        serverSide = "vorn-lan-s-" + suffix;
        neighbourSide = "vorn-lan-n-" + suffix;
        // Addresses without duplicate detection are usable at once.
        const std::string script =
            "set -e; S=" + serverSide + "; N=" + neighbourSide +
            "; ip netns add $S; ip netns add $N; ip link add lan0 netns $S type veth peer name lan0 netns $N"
            "; for side in $S $N; do ip -n $side link set lo up; done"
            "; ip -n $S addr add 2001:db8:47::1/64 dev lan0 nodad; ip -n $S addr add fe80::1/64 dev lan0 nodad"
            "; ip -n $S addr add 10.47.0.1/24 dev lan0"
            "; for i in 1 2 3 4 5 6 7 8; do ip -n $N addr add 2001:db8:47::a$i/64 dev lan0 nodad"
            "; ip -n $N addr add fe80::a$i/64 dev lan0 nodad; ip -n $N addr add 10.47.0.1$i/24 dev lan0; done"
            "; for i in 1 2 3 4; do ip -n $N addr add 2001:db8:48::b$i/64 dev lan0 nodad; done"
            "; ip -n $N addr add 2001:db8:49::c1/64 dev lan0 nodad; ip -n $N addr add 10.47.0.31/24 dev lan0"
            "; ip -n $S link set lan0 up; ip -n $N link set lan0 up"
            "; ip -n $S route add 2001:db8:48::/64 dev lan0; ip -n $S route add 2001:db8:49::/64 dev lan0";
        const VornShellResult setup = vornShell(script + " 2>&1");
        created = true;
        if (setup.exitCode != 0) {
            if (VornTestServices::inCI()) FAIL() << "cannot make the network namespaces (CI=true): " << setup.output;
            GTEST_SKIP() << "cannot make network namespaces (needs root): " << setup.output;
        }
    }

    void TearDown() override {
        server.reset();
        if (created) vornShell("ip netns del " + serverSide + " 2>/dev/null; ip netns del " + neighbourSide + " 2>/dev/null");
    }

    void startServer(LANServerLimits limits) {
        server.reset();
        const LANNamespaceScope inside(serverSide);
        ASSERT_TRUE(inside.entered());
        server = std::make_unique<LANSledServer>("Hall", root / "downloads", true, pin, limits);
        port = server->start(0, false, {});
    }

    // A connection from a neighbour's address `from` to the server's address `to`.
    std::unique_ptr<LANRawClient> connect(const std::string& to, const std::string& from) const {
        const LANNamespaceScope inside(neighbourSide);
        return std::make_unique<LANRawClient>(to, port, from);
    }

    std::string exchange(const std::string& to, const std::string& from, const std::string& request) const {
        return lanExchange(std::move(*connect(to, from)), request);
    }

    // Guessers from each of `from`, `connections` each, trying PIN after PIN at `to`.
    std::unique_ptr<LANPINGuessers> guessers(const std::string& to, const std::vector<std::string>& from,
                                             int connections) const {
        std::vector<const char*> peers;
        for (const std::string& address : from) peers.push_back(address.c_str());
        return std::make_unique<LANPINGuessers>(peers, connections, [this, to](const char* peer, const std::string& request) {
            return exchange(to, peer, request);
        });
    }

    // One guesser at `to` that sends each PIN from the next of `from`, `lanes` at a time.
    std::unique_ptr<LANPINGuessers> rotatingGuesser(const std::string& to, const std::vector<std::string>& from,
                                                    int lanes, std::chrono::milliseconds pause) const {
        return std::make_unique<LANPINGuessers>(from, lanes, pause, [this, to](const char* peer, const std::string& request) {
            return exchange(to, peer, request);
        });
    }

    // Gives the neighbours' side `count` more addresses: `prefix`, a number from 1 in hex, then
    // `suffix`. They add no routes: the server's side must route their /64s to the link.
    std::vector<std::string> addNeighbourAddresses(const std::string& prefix, int count, const std::string& suffix = "") {
        std::vector<std::string> addresses;
        std::string batch;
        for (int i = 1; i <= count; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%x", i);
            addresses.push_back(prefix + number + suffix);
            batch += "address add " + addresses.back() + "/64 dev lan0 nodad noprefixroute\n";
        }
        const std::filesystem::path commands = root.write("addresses-" + prefix + suffix, batch);
        const VornShellResult added =
            vornShell("ip -n " + neighbourSide + " -batch " + vornShellQuote(commands.string()) + " 2>&1");
        if (added.exitCode != 0) {
            ADD_FAILURE() << added.output;
            return {};
        }
        return addresses;
    }

    static std::string statusOf(const std::string& response) { return lanParseResponse(response).statusLine; }

    VornTestTempDir root;
    std::string serverSide;
    std::string neighbourSide;
    bool created = false;
    std::unique_ptr<LANSledServer> server;
    std::uint16_t port = 0;
};

std::string sharesWith(const std::string& presented) {
    return "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: " + presented + "\r\n\r\n";
}

// One neighbour holding its whole share never holds back another address, over IPv6, where all of
// them share a /64, as over IPv4. Its wrong PIN is answered at once and puts its network (its
// address over IPv4, its /64 over IPv6) under a penalty of an hour here: that network's next PINs,
// right or wrong, are answered at once with when to ask again; other networks are judged as ever.
TEST_F(LANNeighbourTest, ANeighboursShareAndWrongPINsNeverHoldBackAnotherNetwork) {
    for (const LANNeighbourFamily& family : {globalIPv6, linkLocalIPv6, ipv4}) {
        SCOPED_TRACE(family.name);
        LANServerLimits limits;
        limits.pinPenaltyUnit = std::chrono::hours(1);
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        const std::vector<std::string>& at = family.neighbours;
        const bool sharedNetwork = family.name != ipv4.name;

        std::vector<std::unique_ptr<LANRawClient>> held;
        for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i) {
            held.push_back(connect(family.server, at[0]));
            ASSERT_TRUE(held.back()->connected());
            ASSERT_TRUE(held.back()->send("GET /api/v1/shares HTTP/1.1\r\n"));
        }
        const LANParsedResponse beyond = lanParseResponse(exchange(family.server, at[0], "GET /api/v1/info HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(beyond.statusLine, "HTTP/1.1 503 Service Unavailable");
        EXPECT_NE(beyond.head.find("\r\nRetry-After: "), std::string::npos);
        EXPECT_EQ(statusOf(exchange(family.server, at[1], "GET /api/v1/info HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");

        // The neighbour guesses twice: the first is judged at once, the second waits out its penalty.
        held[0]->send("X-VornSled-PIN: 0000\r\n\r\n");
        EXPECT_EQ(statusOf(held[0]->readAll()), "HTTP/1.1 401 Unauthorized");
        held[1]->send("X-VornSled-PIN: 0001\r\n\r\n");
        const LANParsedResponse second = lanParseResponse(held[1]->readAll());
        EXPECT_EQ(second.statusLine, "HTTP/1.1 429 Too Many Requests");
        EXPECT_NE(second.head.find("\r\nRetry-After: 3600"), std::string::npos) << second.head;
        // Another address of its /64 cannot be told from it; another network is judged.
        EXPECT_EQ(statusOf(exchange(family.server, at[1], sharesWith(pin))),
                  sharedNetwork ? "HTTP/1.1 429 Too Many Requests" : "HTTP/1.1 200 OK");
        EXPECT_EQ(statusOf(exchange(family.serverFromElsewhere, family.elsewhere, sharesWith(pin))), "HTTP/1.1 200 OK");
        // The portal asks for the shares before its user can type: an empty PIN is refused at once
        // and is no guess, so that address's right PIN is not held back after it.
        EXPECT_EQ(statusOf(exchange(family.server, at[4], sharesWith(""))), "HTTP/1.1 401 Unauthorized");
        if (!sharedNetwork) {
            EXPECT_EQ(statusOf(exchange(family.server, at[4], sharesWith(pin))), "HTTP/1.1 200 OK");
        }
        server.reset();
    }
}

// A device may take as many addresses in its /64 as it likes (and every address on a link is in
// its fe80::/64): all of them together get one network's share of the connections and a few PIN
// judgements at a time, while other networks are served.
TEST_F(LANNeighbourTest, AFloodFromManyAddressesOfOneNetworkStaysBounded) {
    for (const LANNeighbourFamily& family : {globalIPv6, linkLocalIPv6}) {
        SCOPED_TRACE(family.name);
        LANServerLimits limits;
        // Refusals stay readable until the test reads them.
        limits.refusalLinger = std::chrono::hours(1);
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        const int addresses = limits.maximumConnectionsPerNetwork / limits.maximumConnectionsPerPeer + 1;
        std::vector<std::unique_ptr<LANRawClient>> flood;
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i) {
                flood.push_back(connect(family.server, family.neighbours[static_cast<std::size_t>(a)]));
                ASSERT_TRUE(flood.back()->connected());
                ASSERT_TRUE(flood.back()->send("GET /api/v1/info HTTP/1.1\r\n"));
            }
        }
        EXPECT_EQ(statusOf(exchange(family.serverFromElsewhere, family.elsewhere, "GET /api/v1/info HTTP/1.1\r\n\r\n")),
                  "HTTP/1.1 200 OK");
        std::map<std::string, int> answers;
        for (const auto& client : flood) {
            client->send("\r\n");
            answers[statusOf(client->readAll())] += 1;
        }
        const std::map<std::string, int> expected{
            {"HTTP/1.1 200 OK", limits.maximumConnectionsPerNetwork},
            {"HTTP/1.1 503 Service Unavailable", limits.maximumConnectionsPerPeer}};
        EXPECT_EQ(answers, expected);

        // Guesses: the k-th wrong PIN puts the whole /64 under a penalty of k units, so n wrong
        // answers take at least unit * (n - 1)n/2, however many addresses guess.
        const std::chrono::milliseconds unit(40);
        limits.pinPenaltyUnit = unit;
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        std::vector<const char*> guessers;
        for (const std::string& address : family.neighbours) guessers.push_back(address.c_str());
        std::pair<int, std::chrono::steady_clock::duration> seen;
        {
            LANPINGuessers guessing(guessers, 2, [&](const char* from, const std::string& request) {
                return exchange(family.server, from, request);
            });
            seen = guessing.countAfter(3, std::chrono::milliseconds(2000));
            EXPECT_EQ(statusOf(exchange(family.serverFromElsewhere, family.elsewhere, sharesWith(pin))), "HTTP/1.1 200 OK");
            guessing.stop();
            server.reset();
        }
        const auto [wrong, elapsed] = seen;
        const double least = static_cast<double>(unit.count()) * (wrong - 1) * wrong / 2.0;
        const double tookMilliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
        EXPECT_GE(tookMilliseconds, least) << wrong << " wrong answers";
    }
}

// Guessers that send their requests whole and then hold their connections, as many as the
// receiver takes: every guess is answered at once (the first of each network judged wrong, the
// others told to wait out its penalty), and an answered connection gives way to a newcomer, so a
// right PIN from outside the guessing networks is judged while every penalty still runs; a right
// PIN from inside one waits like its guesses, but is never refused for room.
TEST_F(LANNeighbourTest, GuessersHoldingTheirConnectionsShutOutNoOne) {
    const auto addressesOf = [](const std::string& prefix, int count) {
        std::vector<std::string> addresses;
        for (int i = 1; i <= count; ++i) addresses.push_back(prefix + std::to_string(i));
        return addresses;
    };
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        std::string server;
        std::vector<std::string> guessers;
        int guessingNetworks;
        std::string owner;
        const char* ownerStatus;
    } cases[] = {
        {"eight IPv4 addresses fill the receiver", ipv4.server, addressesOf("10.47.0.1", 8), 8, "10.47.0.31",
         "HTTP/1.1 200 OK"},
        {"four addresses fill their /64's share", globalIPv6.server, addressesOf("2001:db8:47::a", 4), 1,
         "2001:db8:47::a8", "HTTP/1.1 429 Too Many Requests"},
        {"two /64s fill the receiver", globalIPv6.server,
         joined(addressesOf("2001:db8:47::a", 4), addressesOf("2001:db8:48::b", 4)), 2, "2001:db8:49::c1",
         "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LANServerLimits limits;
        limits.pinPenaltyUnit = std::chrono::hours(1);
        // Only a newcomer ends an answered connection here.
        limits.lingerTimeout = std::chrono::hours(1);
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        std::vector<std::unique_ptr<LANRawClient>> flood;
        std::map<std::string, int> answers;
        int guess = 0;
        for (const std::string& from : c.guessers) {
            for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i) {
                flood.push_back(connect(c.server, from));
                ASSERT_TRUE(flood.back()->connected());
                flood.back()->send(sharesWith(std::to_string(1000 + guess++)));
                // Until the server's end of sending: the connection only lingers from then on.
                answers[statusOf(flood.back()->readAll())] += 1;
            }
        }
        const std::map<std::string, int> expected{
            {"HTTP/1.1 401 Unauthorized", c.guessingNetworks},
            {"HTTP/1.1 429 Too Many Requests", guess - c.guessingNetworks}};
        EXPECT_EQ(answers, expected);

        const LANParsedResponse owner = lanParseResponse(exchange(c.server, c.owner, sharesWith(pin)));
        EXPECT_EQ(owner.statusLine, c.ownerStatus);
        // Once the guessers have gone, the receiver is as before.
        flood.clear();
        EXPECT_EQ(statusOf(exchange(ipv4.server, ipv4.elsewhere, sharesWith(pin))), "HTTP/1.1 200 OK");
        server.reset();
    }
}

// Guessers that never stop, from eight addresses (over IPv6, all in one /64): the owner's right PIN
// from another network is judged every time it asks, and once they stop the receiver is at once as
// before; a mistyped PIN is answered at once.
TEST_F(LANNeighbourTest, AnOwnerIsAnsweredThroughASustainedFlood) {
    for (const LANNeighbourFamily& family : {ipv4, globalIPv6}) {
        SCOPED_TRACE(family.name);
        LANServerLimits limits;
        limits.pinPenaltyUnit = std::chrono::milliseconds(5);
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        const std::unique_ptr<LANPINGuessers> flood = guessers(family.server, family.neighbours, 4);
        flood->countAfter(1, std::chrono::milliseconds(0));
        std::map<std::string, int> owner;
        for (int i = 0; i < 30; ++i) {
            owner[statusOf(exchange(family.serverFromElsewhere, family.elsewhere, sharesWith(pin)))] += 1;
        }
        const std::pair<int, std::chrono::steady_clock::duration> guessed = flood->countAfter(2, std::chrono::milliseconds(0));
        EXPECT_EQ(owner, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 30}})) << guessed.first << " wrong answers meanwhile";
        flood->stop();
        flood->countAfter(0, std::chrono::milliseconds(0));
        EXPECT_EQ(statusOf(exchange(family.serverFromElsewhere, family.elsewhere, sharesWith(pin))), "HTTP/1.1 200 OK");
        EXPECT_EQ(statusOf(exchange(family.serverFromElsewhere, family.elsewhere, sharesWith("0000"))),
                  "HTTP/1.1 401 Unauthorized");
        server.reset();
    }
}

// A guesser in one /64 that spreads its PINs over 1 to 200 of its addresses. A device of that /64
// that gave the right PIN before the guessing began is answered every time it asks. A new device
// there cannot be told from the guesser and is told to wait like it: while the guesser uses no more
// addresses than the receiver remembers for a network, the network's next judgement is kept for the
// new device, ahead of the guesser; beyond that a fresh address may be the guesser's, so none holds
// the turn, and the new device waits with the guesser.
TEST_F(LANNeighbourTest, ADeviceThatGaveTheRightPINIsAnsweredInTheGuessersNetworkAndANewOneGetsItsTurnFromFewAddresses) {
    const std::vector<std::string> pool = addNeighbourAddresses("2001:db8:47::1:", 200);
    const std::vector<std::string> newcomers = addNeighbourAddresses("2001:db8:47::2:", 24);
    ASSERT_EQ(pool.size(), 200U);
    ASSERT_EQ(newcomers.size(), 24U);
    const std::string& owner = globalIPv6.neighbours[7];
    const std::string ok = "HTTP/1.1 200 OK";
    const std::string wait = "HTTP/1.1 429 Too Many Requests";
    constexpr int lanes = 2;
    for (const int spread : {1, 2, 8, 16, 200}) {
        SCOPED_TRACE(std::to_string(spread) + " addresses");
        LANServerLimits limits;
        limits.pinPenaltyUnit = std::chrono::milliseconds(4);
        limits.pinTurnKept = std::chrono::hours(1);
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        const auto ask = [&](const std::string& from) { return statusOf(exchange(globalIPv6.server, from, sharesWith(pin))); };
        ASSERT_EQ(ask(owner), ok);

        std::unique_ptr<LANPINGuessers> flood = rotatingGuesser(
            globalIPv6.server, std::vector<std::string>(pool.begin(), pool.begin() + spread), lanes, std::chrono::milliseconds(2));
        // Judged wrong from every address it uses, or from more than the receiver remembers.
        const std::size_t shown = static_cast<std::size_t>(std::min(spread, limits.pinRememberedAddresses + 1));
        ASSERT_TRUE(flood->reach([&](const LANPINGuessers::Tally& tally) { return tally.judgedFrom.size() >= shown; },
                                 std::chrono::minutes(2)));
        std::map<std::string, int> ownerAnswers;
        for (int i = 0; i < 20; ++i) ownerAnswers[ask(owner)] += 1;
        EXPECT_EQ(ownerAnswers, (std::map<std::string, int>{{ok, 20}}));

        // Asked just after a wrong answer, a new device finds the penalty that answer began still
        // running (it grows with every wrong PIN); should it not, it was judged, and the next new
        // device asks after the next wrong answer.
        std::size_t next = 0;
        LANParsedResponse first;
        for (; next < newcomers.size(); ++next) {
            const int seen = flood->tally().wrongAnswers;
            ASSERT_TRUE(flood->reach([&](const LANPINGuessers::Tally& tally) { return tally.wrongAnswers > seen; },
                                     std::chrono::minutes(2)));
            first = lanParseResponse(exchange(globalIPv6.server, newcomers[next], sharesWith(pin)));
            if (first.statusLine != ok) break;
        }
        ASSERT_EQ(first.statusLine, wait);
        EXPECT_NE(first.head.find("\r\nRetry-After: "), std::string::npos);
        const std::string& newcomer = newcomers[next];
        const int before = flood->tally().wrongAnswers;
        // Asks from `from` again and again until its PIN is judged (or, should it never be, for two
        // minutes).
        const auto judged = [&](const std::string& from, const std::string& presented) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            std::string again;
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                again = statusOf(exchange(globalIPv6.server, from, sharesWith(presented)));
            } while (again == wait && std::chrono::steady_clock::now() < giveUp);
            return again;
        };
        if (spread <= limits.pinRememberedAddresses) {
            EXPECT_EQ(judged(newcomer, pin), ok);
            // Each lane may have had one answer on its way as the new device was told to wait; no
            // more came.
            EXPECT_LE(flood->tally().wrongAnswers - before, lanes);
        } else {
            // The new device holds no turn: the guesser goes on being judged, and once it stops, an
            // address it guessed from is judged as soon as the penalty ends.
            EXPECT_TRUE(flood->reach([&](const LANPINGuessers::Tally& tally) { return tally.wrongAnswers > before + lanes; },
                                     std::chrono::minutes(2)));
            const std::string guesser = flood->finish().lastJudgedFrom;
            EXPECT_EQ(judged(guesser, "0999"), "HTTP/1.1 401 Unauthorized");
            EXPECT_EQ(judged(newcomer, pin), ok);
        }
        flood.reset();
        server.reset();
    }
}

// Guessers from thousands of /64s, more than a LAN routes to one device (forged router
// advertisements could give them): once the receiver remembers as many guessing networks as it may
// and runs as many penalties as it allows, an unknown network waits with them, but a device that
// gave the right PIN before the flood is answered every time it asks, and every guess at once.
TEST_F(LANNeighbourTest, ThousandsOfGuessingNetworksNeverShutOutADeviceThatGaveTheRightPIN) {
    const std::vector<std::string> networks = addNeighbourAddresses("2001:db8:5:", 3000, "::1");
    ASSERT_EQ(networks.size(), 3000U);
    // Through one neighbour, so that the server's side keeps one link-layer entry for them all.
    const VornShellResult routed =
        vornShell("ip -n " + serverSide + " route add 2001:db8:5::/48 via 2001:db8:47::a1 dev lan0 2>&1");
    ASSERT_EQ(routed.exitCode, 0) << routed.output;
    // Penalties of seconds outlast the test: every network judged once holds its penalty to the end.
    const LANServerLimits limits;
    ASSERT_NO_FATAL_FAILURE(startServer(limits));
    const std::string owner = "2001:db8:49::c1";
    const auto ask = [&](const std::string& from) { return statusOf(exchange(globalIPv6.server, from, sharesWith(pin))); };
    ASSERT_EQ(ask(owner), "HTTP/1.1 200 OK");

    const std::unique_ptr<LANPINGuessers> flood =
        rotatingGuesser(globalIPv6.server, networks, 2, std::chrono::milliseconds(0));
    // Every network has guessed, and the memory of guessing networks is full.
    ASSERT_TRUE(flood->reach(
        [&](const LANPINGuessers::Tally& tally) {
            return tally.total() >= static_cast<int>(networks.size()) &&
                   tally.wrongAnswers >= limits.pinRememberedNetworks;
        },
        std::chrono::minutes(3)));
    std::map<std::string, int> ownerAnswers;
    for (int i = 0; i < 30; ++i) ownerAnswers[ask(owner)] += 1;
    EXPECT_EQ(ownerAnswers, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 30}}));
    EXPECT_EQ(ask("2001:db8:48::b1"), "HTTP/1.1 429 Too Many Requests");

    // Each network's first guess was judged until the memory was full; every other was answered
    // at once with when to ask again.
    const LANPINGuessers::Tally last = flood->finish();
    EXPECT_EQ(last.answers, (std::map<std::string, int>{
                                {"HTTP/1.1 401 Unauthorized", limits.pinRememberedNetworks},
                                {"HTTP/1.1 429 Too Many Requests", last.total() - limits.pinRememberedNetworks}}));
    std::cout << "[ figures  ] " << last.total() << " guesses from " << networks.size() << " /64s: "
              << last.wrongAnswers << " judged\n";
}

// Every address one LAN gives a device: the 253 IPv4 addresses of the /24 beside the receiver's and
// two /64s (64 addresses of each, taken in turn, more than the receiver remembers for a network),
// guessing for one hour of penalties scaled to a unit of 2 ms. The PINs judged stay within what
// the limits allow: each network's first guess, then at most pinPenaltiesAtOnce penalties at a
// time, the k-th wrong PIN costing k units; and that is below what the receiver allowed when each
// wrong PIN was answered only after its wait on a connection held for it (the k-th wrong answer
// after k units, as many at a time as it had connections).
TEST_F(LANNeighbourTest, PINsJudgedPerHourFromEveryAddressOfALAN) {
    std::string more = "set -e";
    std::vector<std::string> addresses;
    for (int host = 2; host <= 254; ++host) {
        const std::string address = "10.47.0." + std::to_string(host);
        addresses.push_back(address);
        if ((host < 11 || host > 18) && host != 31) more += "; ip -n " + neighbourSide + " addr add " + address + "/24 dev lan0";
    }
    const VornShellResult added = vornShell(more + " 2>&1");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    std::vector<std::string> ipv6 = addNeighbourAddresses("2001:db8:47::3:", 64);
    const std::vector<std::string> second = addNeighbourAddresses("2001:db8:48::3:", 64);
    ipv6.insert(ipv6.end(), second.begin(), second.end());
    ASSERT_EQ(ipv6.size(), 128U);
    const int networks = static_cast<int>(addresses.size()) + 2;

    LANServerLimits limits;
    const std::chrono::milliseconds unit(2);
    const std::chrono::milliseconds hour = unit * 3600;
    limits.pinPenaltyUnit = unit;
    ASSERT_NO_FATAL_FAILURE(startServer(limits));
    // Every PIN counted was judged between the first guesser's start and the count.
    int judged = 0;
    std::chrono::steady_clock::duration elapsed{};
    {
        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<LANPINGuessers> fromIPv4 = guessers(ipv4.server, addresses, 1);
        const std::unique_ptr<LANPINGuessers> fromIPv6 =
            rotatingGuesser(globalIPv6.server, ipv6, 12, std::chrono::milliseconds(0));
        judged = fromIPv4->countAfter(0, hour).first + fromIPv6->countAfter(0, std::chrono::milliseconds(0)).first;
        elapsed = std::chrono::steady_clock::now() - start;
        fromIPv4->stop();
        fromIPv6->stop();
    }
    const double units = std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(unit);
    // The most n with n(n+1)/2 <= lanes * units.
    const auto most = [units](int lanes) {
        return static_cast<int>(std::floor((std::sqrt(1.0 + 8.0 * lanes * units) - 1.0) / 2.0));
    };
    const int allowed = networks + limits.pinPenaltiesAtOnce + most(limits.pinPenaltiesAtOnce);
    const int before = most(std::min(limits.maximumConnections, static_cast<int>(addresses.size()) + 2 * 4));
    std::cout << "[ figures  ] PINs judged in " << units << " units: " << judged << " (at most " << allowed
              << "); with a wait on a held connection: up to " << before << "\n";
    EXPECT_LE(judged, allowed);
    EXPECT_LT(allowed, before);
}

}  // namespace
