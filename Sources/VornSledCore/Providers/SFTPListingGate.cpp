#include "SFTPListingGate.h"

#include "VornTaskCancelled.h"

#include <algorithm>

SFTPListingGate::SFTPListingGate(int firstAtOnce, int mostAtOnce, Clock::duration slow, int notJudged)
    : mostAtOnce_(std::max(1, mostAtOnce)), slow_(slow), notJudged_(std::max(0, notJudged)),
      allowed_(std::clamp(firstAtOnce, 1, mostAtOnce_)) {}

void SFTPListingGate::enter(std::stop_token stop) {
    std::unique_lock guard(lock_);
    ++waiting_;
    const bool turn = changed_.wait(guard, stop, [this] { return running_ < allowed_; });
    --waiting_;
    if (!turn) {
        throw VornTaskCancelled();
    }
    ++running_;
}

void SFTPListingGate::leave(Clock::duration took) {
    bool widened = false;
    {
        std::lock_guard guard(lock_);
        --running_;
        if (notJudged_ > 0) {
            --notJudged_;
        } else if (judged_ < listingsJudged) {
            fastest_ = std::min(fastest_, took);
            if (++judged_ == listingsJudged && fastest_ >= slow_) {
                allowed_ = mostAtOnce_;
                widened = true;
            }
        }
    }
    // One turn came free, and only one waiting listing can take it (a listing stopped while it waits
    // gives up only when no turn is free); a widening lets in several.
    if (widened) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

int SFTPListingGate::allowed() const {
    std::lock_guard guard(lock_);
    return allowed_;
}

int SFTPListingGate::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

int SFTPListingGate::waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
}
