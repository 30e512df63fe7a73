#include "SFTPListingGate.h"
#include "VornTaskCancelled.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Spins until `condition` holds; the other thread gets there by itself, no clock decides.
template <typename Condition>
void spinUntil(Condition condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

}  // namespace

// The first listings decide once: only when even the fastest of them waited for the network are
// all the walk's listings let in at once.
TEST(SFTPListingGate, TheFirstListingsDecideWhetherItWidens) {
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> first;
        int most;
        int allowedAfter;
    };
    const std::vector<Case> cases{
        {"a fast link stays narrow", {3ms, 7ms, 4ms, 5ms}, 16, 4},
        {"a busy machine's odd slow listing stays narrow", {45ms, 120ms, 3ms, 60ms}, 16, 4},
        {"a slow link widens", {80ms, 95ms, 30ms, 210ms}, 16, 16},
        {"a link of a millisecond widens", {12ms, 14ms, 10ms, 19ms}, 16, 16},
        {"a busy machine's loopback, just faster than that, stays narrow", {25ms, 9ms, 40ms, 12ms}, 16, 4},
        {"later listings no longer decide", {3ms, 3ms, 3ms, 3ms, 500ms, 500ms, 500ms, 500ms}, 16, 4},
        {"a walk allowed fewer than the first turns keeps to them", {500ms, 500ms}, 2, 2},
    };
    for (const Case& test : cases) {
        SFTPListingGate gate(SFTPListingGate::fewAtOnce, test.most);
        EXPECT_EQ(gate.allowed(), std::min(SFTPListingGate::fewAtOnce, test.most)) << test.what;
        for (const auto took : test.first) {
            gate.enter({});
            gate.leave(took);
        }
        EXPECT_EQ(gate.allowed(), test.allowedAfter) << test.what;
        EXPECT_EQ(gate.running(), 0) << test.what;
    }
}

// Listings that may have waited for their sessions' logins do not judge the link, and where every
// added session is a login of its own a listing must be slower still.
TEST(SFTPListingGate, ListingsThatMetOpeningSessionsAndCostlySessionsJudgeApart) {
    struct Case {
        const char* what;
        std::chrono::milliseconds slow;
        int notJudged;
        std::vector<std::chrono::milliseconds> listings;
        int allowedAfter;
    };
    const std::vector<Case> cases{
        {"logins waited for, then a fast link: narrow", SFTPListingGate::slowListing, 2,
         {90ms, 80ms, 3ms, 4ms, 3ms, 5ms}, 4},
        {"logins waited for, then a slow link: wide", SFTPListingGate::slowListing, 2,
         {90ms, 80ms, 30ms, 40ms, 35ms, 50ms}, 16},
        {"a link of a millisecond beside costly logins: narrow", SFTPListingGate::slowListingBesideLogins, 0,
         {24ms, 45ms, 36ms, 41ms}, 4},
        {"a link of ten milliseconds beside costly logins: wide", SFTPListingGate::slowListingBesideLogins, 0,
         {110ms, 95ms, 120ms, 100ms}, 16},
    };
    for (const Case& test : cases) {
        SFTPListingGate gate(SFTPListingGate::fewAtOnce, 16, test.slow, test.notJudged);
        for (const auto took : test.listings) {
            gate.enter({});
            gate.leave(took);
        }
        EXPECT_EQ(gate.allowed(), test.allowedAfter) << test.what;
    }
}

// Past the turns allowed a listing waits, and goes as soon as one is given back.
TEST(SFTPListingGate, AListingBeyondTheTurnsWaitsForOne) {
    SFTPListingGate gate(SFTPListingGate::fewAtOnce, 16);
    for (int turn = 0; turn < SFTPListingGate::fewAtOnce; ++turn) {
        gate.enter({});
    }
    std::atomic<bool> entered = false;
    std::thread late([&] {
        gate.enter({});
        entered = true;
        gate.leave(1ms);
    });
    spinUntil([&] { return gate.waiting() == 1; });
    EXPECT_FALSE(entered);
    EXPECT_EQ(gate.running(), SFTPListingGate::fewAtOnce);
    gate.leave(1ms);
    late.join();
    EXPECT_TRUE(entered);
    for (int turn = 1; turn < SFTPListingGate::fewAtOnce; ++turn) {
        gate.leave(1ms);
    }
    EXPECT_EQ(gate.running(), 0);
}

// A walk stopped while a listing waits for its turn ends that wait with the cancellation.
TEST(SFTPListingGate, AStopEndsTheWaitForATurn) {
    SFTPListingGate gate(1, 1);
    gate.enter({});
    std::stop_source stop;
    std::atomic<bool> cancelled = false;
    std::thread waiting([&] {
        try {
            gate.enter(stop.get_token());
        } catch (const VornTaskCancelled&) {
            cancelled = true;
        }
    });
    spinUntil([&] { return gate.waiting() == 1; });
    stop.request_stop();
    waiting.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(gate.running(), 1);
    gate.leave(1ms);
}
