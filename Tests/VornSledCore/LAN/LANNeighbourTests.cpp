// Neighbours on one network, as a household's phones and laptops are: the server in one network
// namespace, its neighbours in another across a veth pair, each neighbour with addresses of its
// own in the neighbours' shared IPv6 /64, on the link's fe80::/64, or in an IPv4 subnet.
#include "LANServerTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <map>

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
            "; ip -n $N addr add 2001:db8:48::b1/64 dev lan0 nodad; ip -n $N addr add 10.47.0.31/24 dev lan0"
            "; ip -n $S link set lan0 up; ip -n $N link set lan0 up"
            "; ip -n $S route add 2001:db8:48::/64 dev lan0";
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

// One neighbour holding its whole share and guessing PINs never holds back another address: over
// IPv6, where all of them share a /64, as over IPv4. A wrong PIN here waits an hour, so every
// request answered while the neighbour's guesses are held passed them.
TEST_F(LANNeighbourTest, ANeighboursShareAndWrongPINsNeverHoldBackAnotherAddress) {
    for (const LANNeighbourFamily& family : {globalIPv6, linkLocalIPv6, ipv4}) {
        SCOPED_TRACE(family.name);
        LANServerLimits limits;
        limits.pinWrongAnswerWait = std::chrono::hours(1);
        ASSERT_NO_FATAL_FAILURE(startServer(limits));
        const std::vector<std::string>& at = family.neighbours;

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

        // The neighbour guesses twice at once: one guess is held for the wait, the other waits on it.
        held[0]->send("X-VornSled-PIN: 0000\r\n\r\n");
        held[1]->send("X-VornSled-PIN: 0001\r\n\r\n");
        EXPECT_EQ(statusOf(exchange(family.server, at[1], sharesWith(pin))), "HTTP/1.1 200 OK");
        // A second neighbour's guess is judged beside the first; a third address is not held back.
        const std::unique_ptr<LANRawClient> second = connect(family.server, at[2]);
        second->send(sharesWith("0002"));
        EXPECT_EQ(statusOf(exchange(family.server, at[3], sharesWith(pin))), "HTTP/1.1 200 OK");
        // The portal asks for the shares before its user can type: an empty PIN is refused at once
        // and is no guess, so that address's right PIN is not held back after it.
        EXPECT_EQ(statusOf(exchange(family.server, at[4], sharesWith(""))), "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(statusOf(exchange(family.server, at[4], sharesWith(pin))), "HTTP/1.1 200 OK");

        EXPECT_FALSE(held[0]->answersWithin(std::chrono::milliseconds(0)));
        EXPECT_FALSE(held[1]->answersWithin(std::chrono::milliseconds(0)));
        EXPECT_FALSE(second->answersWithin(std::chrono::milliseconds(0)));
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

        // Guesses: the k-th wrong PIN waits k units and at most pinJudgementsPerNetwork are in
        // flight, so n wrong answers take at least unit * n(n+1)/2 / that many, however many
        // addresses guess.
        const std::chrono::milliseconds unit(40);
        limits.pinWrongAnswerWait = unit;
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
        const double least =
            static_cast<double>(unit.count()) * wrong * (wrong + 1) / 2.0 / static_cast<double>(limits.pinJudgementsPerNetwork);
        const double tookMilliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
        EXPECT_GE(tookMilliseconds, least) << wrong << " wrong answers";
    }
}

}  // namespace
