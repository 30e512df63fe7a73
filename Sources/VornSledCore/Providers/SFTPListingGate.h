#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// How many of a walk's sftp listings run at once. On a fast link a listing costs the server and
// this computer more work than waiting for its answer, and every session beyond a few adds only its
// own start (a process on each side, and past one connection's sessions another login); on a slow
// link each listing waits out several round trips, and the more run at once the sooner the walk
// ends. So a walk starts with a few and, when its first listings turn out slow, lets in as many as
// the walk keeps in flight.
class SFTPListingGate {
public:
    using Clock = std::chrono::steady_clock;

    // How many listings one connection carries at first.
    static constexpr int fewAtOnce = 4;
    // The first listings judge the link: when even the fastest of them took this long, each
    // waited for the network, not for work. A listing by path is a look-up, an opening, two reads,
    // a closing and (with OpenSSH 9.1 or later) a look-up of owner names, each a round trip: over a
    // link of a millisecond one way it waits 10 ms or more, more than it takes on loopback on an
    // idle machine (a few milliseconds). On a busy one it can take
    // that long on loopback too, and then the added sessions cost little beside everything else.
    static constexpr std::chrono::milliseconds slowListing{10};
    static constexpr int listingsJudged = 4;
    // Where each added session costs a login of its own (a server that takes one session per
    // connection), a listing must wait this long before more listings at once save more than their
    // logins cost: such a login took 0.1 to 0.3 s on loopback, and a listing there took 20 to 45 ms
    // over a link of a millisecond one way (more at once then only slowed the walk) and 110 ms or
    // more over one of 10 ms (where twice as many at once cut the walk by a third).
    static constexpr std::chrono::milliseconds slowListingBesideLogins{60};

    // Lets `firstAtOnce` listings through until it widens to `mostAtOnce`, which it does when the
    // fastest of listingsJudged listings took `slow` or longer. The first `notJudged` listings to
    // end are not judged: they may have waited for their sessions' logins.
    SFTPListingGate(int firstAtOnce, int mostAtOnce, Clock::duration slow = slowListing, int notJudged = 0);

    // Waits for a turn. Throws VornTaskCancelled when `stop` asks to stop first.
    void enter(std::stop_token stop);
    // Gives the turn back; `took` is how long the listing took once it had its turn.
    void leave(Clock::duration took);

    // How many listings may run at once now, how many do, and how many wait for a turn.
    int allowed() const;
    int running() const;
    int waiting() const;

private:
    const int mostAtOnce_;
    const Clock::duration slow_;
    int notJudged_;
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    int allowed_;
    int running_ = 0;
    int waiting_ = 0;
    int judged_ = 0;
    Clock::duration fastest_ = Clock::duration::max();
};

// A turn at the gate, held for the listing's whole length and timed from when it was had.
class SFTPListingTurn {
public:
    SFTPListingTurn(SFTPListingGate& gate, std::stop_token stop) : gate_(gate) { gate_.enter(std::move(stop)); }
    ~SFTPListingTurn() { gate_.leave(SFTPListingGate::Clock::now() - start_); }
    SFTPListingTurn(const SFTPListingTurn&) = delete;
    SFTPListingTurn& operator=(const SFTPListingTurn&) = delete;

private:
    SFTPListingGate& gate_;
    const SFTPListingGate::Clock::time_point start_ = SFTPListingGate::Clock::now();
};
