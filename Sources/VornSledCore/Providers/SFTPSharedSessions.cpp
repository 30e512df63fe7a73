#include "SFTPSharedSessions.h"

#include "SFTPServerKnowledge.h"
#include "SFTPSharedConnections.h"
#include "VornBinaryLocator.h"
#include "VornFileIO.h"
#include "VornLocalizationStore.h"
#include "VornProcessSession.h"
#include "VornTaskCancelled.h"
#include "VornTemporaryFile.h"
#include "VornUUID.h"
#include "VornUniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace SFTPSharedSessions {

using SFTPSharedConnections::environmentOf;
using SFTPSharedConnections::SharedLogin;

namespace {

// What a command run on the server prints first: the shell session's, before it reads its input,
// and the one command that asks whether the login runs commands at all.
constexpr std::string_view shellReadyLine = "vornsled-shell-ready";
constexpr std::string_view commandsRunLine = "vornsled-commands-run";

// How often a session that could not get going on a shared connection (the server refused it a
// place, or the connection had gone) is started again elsewhere before its failure stands.
constexpr int startAttempts = SFTPLogin::maximumSessions + 2;

// How often one request that never reached the server is sent again at most.
constexpr int unreachedTries = 12;

// ---- sessions ----------------------------------------------------------------------------------

// One long-lived child. Every request ends with a line that makes the child print `endLine`
// once the lines before it are done: a comment for sftp (which echoes each line it reads, before
// running it, and stops at the first failing one), a printf for the shell. The line holds a
// random name, so no file name or output can pass for it.
struct PooledSession {
    std::unique_ptr<VornProcessSession> process;
    SessionKind kind = SessionKind::sftp;
    std::size_t lane = 0;  // which of the login's connections it runs on
    std::string endLine;
    std::string endRequest;
    Clock::time_point idleSince;
    // For sftp, the ssh it carries its requests through (see transportOf). A connection that dies
    // ends its ssh clients at once, a shell session's own process among them; sftp, quiet in batch
    // mode, lives on until it is asked something and then fails it. The watch tells such a session
    // apart without a word to the connection, which asking before each request would cost a
    // client of its own: over the walk of a large tree, thousands.
    VornUniqueFd transport;
    // The pool's count of sessions of its kind, idle or lent, which it is one of once pooled.
    std::atomic<int>* countedIn = nullptr;
    // What the request asked line by line has answered so far (see exchangeEachLine).
    std::string answered;
    // A line failed after one that took the session to another folder, which later requests do not
    // expect it in: it ends when given back instead of serving them.
    bool astray = false;
    // Its ssh writes debug lines among its errors (a connection of its own tells how far its login
    // got, see SFTPLogin::sshInvocation): they are taken out of every reply.
    bool debugLines = false;

    PooledSession(const PooledSession&) = delete;
    PooledSession& operator=(const PooledSession&) = delete;
    ~PooledSession() {
        if (countedIn != nullptr) {
            --*countedIn;
        }
    }

    PooledSession(std::unique_ptr<VornProcessSession> child, SessionKind sessionKind, std::size_t connection)
        : process(std::move(child)), kind(sessionKind), lane(connection) {
        const std::string marker = "vornsled-" + VornUUID::random().uuidString();
        if (kind == SessionKind::sftp) {
            endLine = "sftp> # " + marker;
            endRequest = "# " + marker + "\n";
        } else {
            // After a line feed of its own, so that output without a final one still ends a line.
            endLine = marker;
            endRequest = "printf '\\n%s\\n' '" + marker + "'\n";
        }
    }

    // `answerSeconds`: how long the request may go without output or headway before it is given up.
    Reply exchange(std::string_view request, std::stop_token stop,
                   std::optional<std::chrono::milliseconds> timeLimit = std::nullopt,
                   const WhileWaiting& whileWaiting = {}, std::optional<int> answerSeconds = std::nullopt) {
        struct Silent {};
        std::function<void()> waiting;
        std::size_t outputSeen = 0;
        std::int64_t headway = 0;
        Clock::time_point lastSign = Clock::now();
        if (whileWaiting || answerSeconds) {
            waiting = [&, this] {
                const std::size_t output = process->unreadOutput().size();
                const std::int64_t done = whileWaiting ? whileWaiting(process->processId()) : 0;
                if (output != outputSeen || done != headway) {
                    outputSeen = output;
                    headway = done;
                    lastSign = Clock::now();
                } else if (answerSeconds && Clock::now() - lastSign >= std::chrono::seconds(*answerSeconds)) {
                    throw Silent{};
                }
            };
        }
        VornProcessSession::Reply answer;
        try {
            answer = process->exchange(std::string(request) + endRequest, endLine, stop, timeLimit, waiting);
        } catch (const Silent&) {
            // The session has been ended; what it said so far tells nothing more.
            Reply reply;
            reply.ended = true;
            reply.timedOut = true;
            reply.failure = SFTPFailureKind::unanswered;
            reply.exitCode = 255;
            const std::string seconds = std::to_string(*answerSeconds);
            reply.errors = vornText("The server did not answer for " + seconds + " seconds.",
                                    "Sunucu " + seconds + " saniye boyunca yanıt vermedi.");
            return reply;
        }
        Reply reply{answer.output, debugLines ? SFTPLogin::withoutDebugLines(answer.errors) : answer.errors,
                    answer.ended, answer.exitCode};
        if (answer.timedOut) {
            // A session that never answered tells nothing of what it was asked about: its
            // operation failed for the connection, as one that stopped answering midway.
            reply.timedOut = true;
            reply.failure = SFTPFailureKind::unanswered;
            reply.errors = SFTPSharedConnections::unansweredFor(
                               static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*timeLimit).count()))
                               .result.stderr;
        }
        if (kind == SessionKind::shell && !reply.ended && !reply.output.empty() && reply.output.back() == '\n') {
            reply.output.pop_back();  // the printf's own line feed
        }
        return reply;
    }

    // exchange for sftp, one line at a time and each marked for sftp to go on past its failure,
    // so that a failing line ends the request but not the session: the session is then ready for
    // the next request. sftp says why a line failed on its standard error before it reads the next
    // line, so what a line wrote there is its failure (see the session's reply). A line the request
    // marked itself is one whose failure it passes over, as sftp would. The reply reads as
    // exchange's would have (sftp's echo of each line as it was asked, a failing line's end with 1),
    // but the session lives on.
    Reply exchangeEachLine(std::string_view request, std::stop_token stop, const WhileWaiting& whileWaiting,
                           std::optional<int> answerSeconds) {
        constexpr std::string_view echo = "sftp> ";
        answered.clear();
        std::string errors;
        bool moved = false;
        do {
            const std::size_t end = request.find('\n');
            const std::string_view line = request.substr(0, end == std::string_view::npos ? request.size() : end + 1);
            request.remove_prefix(line.size());
            const std::string_view text = line.substr(0, line.find('\n'));
            const bool checked = !text.empty() && !text.starts_with('-') && !text.starts_with('#');
            Reply part = exchange(checked ? "-" + std::string(line) : line, stop, std::nullopt, whileWaiting,
                                  answerSeconds);
            if (checked && part.output.starts_with(std::string(echo) + "-")) {
                part.output.erase(echo.size(), 1);
            }
            answered += part.output;
            errors += part.errors;
            if (part.ended) {
                part.output = std::exchange(answered, {});
                part.errors = std::move(errors);
                return part;
            }
            if (checked && !part.errors.empty()) {
                astray = moved;
                Reply failed{std::exchange(answered, {}), std::move(errors), true, 1};
                return failed;
            }
            moved = moved || movesSession(text);
        } while (!request.empty());
        return Reply{std::exchange(answered, {}), std::move(errors)};
    }

private:
    // Whether the sftp line `text` changes where later lines act or how they write: their folder
    // on either side, the mode of files fetched, the progress shown.
    static bool movesSession(std::string_view text) {
        if (text.starts_with('-')) {
            text.remove_prefix(1);
        }
        const std::string_view verb = text.substr(0, text.find(' '));
        return verb == "cd" || verb == "lcd" || verb == "lumask" || verb == "progress" || verb == "chdir" ||
               verb == "lchdir";
    }
};

// The one child of `sftp` (its ssh), watched through a pidfd; none when it cannot be told for sure.
VornUniqueFd transportOf(pid_t sftp) {
    const std::string self = std::to_string(sftp);
    std::error_code error;
    const std::optional<std::string> children =
        vornReadFileCapped("/proc/" + self + "/task/" + self + "/children", 4096, error);
    pid_t child = 0;
    if (!children || std::from_chars(children->data(), children->data() + children->size(), child).ec != std::errc() ||
        child <= 0) {
        return {};
    }
    VornUniqueFd watched(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (!watched) {
        return {};
    }
    // The pidfd names sftp's child only if the id was not given to another process meanwhile: its
    // parent, after the name in parentheses and the state, says so.
    const std::optional<std::string> status = vornReadFileCapped("/proc/" + std::to_string(child) + "/stat", 4096, error);
    const std::size_t nameEnd = status ? status->rfind(')') : std::string::npos;
    if (nameEnd == std::string::npos || nameEnd + 4 > status->size()) {
        return {};
    }
    const char* parentStart = status->data() + nameEnd + 4;
    pid_t parent = 0;
    if (std::from_chars(parentStart, status->data() + status->size(), parent).ec != std::errc() || parent != sftp) {
        return {};
    }
    return watched;
}

bool hasEnded(const VornUniqueFd& process) {
    pollfd watched{process.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// The reply of a session or command that ran and failed for what it asked.
Reply replyOf(VornProcessResult&& result) {
    return Reply{std::move(result.stdout), std::move(result.stderr), true, result.exitCode};
}

// The reply of a request that failed for its login or connection, with what became of it.
Reply replyOf(SFTPFailure&& failure) {
    Reply reply = replyOf(std::move(failure.result));
    reply.failure = failure.kind;
    reply.timedOut = failure.kind == SFTPFailureKind::unanswered;
    reply.lost = failure.kind == SFTPFailureKind::lost;
    return reply;
}

VornProcessResult resultOf(const Reply& reply) {
    return VornProcessResult{reply.exitCode, reply.output, reply.errors};
}


// ---- the pool ----------------------------------------------------------------------------------

// The idle sessions on one login's connections, oldest first, under the login's lock.
struct IdlePool {
    std::vector<std::unique_ptr<PooledSession>> sessions;
    // The login's sessions of each kind, idle or lent.
    std::atomic<int> sftpSessions = 0;
    std::atomic<int> shellSessions = 0;

    std::atomic<int>& countOf(SessionKind kind) { return kind == SessionKind::sftp ? sftpSessions : shellSessions; }
    bool holdsIdle(SessionKind kind) const {
        return std::any_of(sessions.begin(), sessions.end(),
                           [kind](const std::unique_ptr<PooledSession>& session) { return session->kind == kind; });
    }
};

struct PoolRegistry {
    std::mutex lock;
    std::map<SharedLogin*, std::unique_ptr<IdlePool>> byLogin;
};

// Never destroyed, as the logins it pools for.
PoolRegistry& poolRegistry() {
    static PoolRegistry* registry = new PoolRegistry;
    return *registry;
}

IdlePool& poolOf(SharedLogin& login) {
    PoolRegistry& registry = poolRegistry();
    std::lock_guard guard(registry.lock);
    std::unique_ptr<IdlePool>& pool = registry.byLogin[&login];
    if (!pool) {
        pool = std::make_unique<IdlePool>();
    }
    return *pool;
}

// A session's place on one of the login's connections, held for as long as the object lives
// unless handed over to a pooled session. The connection `preferred` gets it when it has room,
// else the first connection with room; when all are full and some session is idle, the longest
// idle one is closed for it; otherwise it waits.
class SessionSlot {
public:
    SessionSlot(SharedLogin& login, IdlePool& pool, std::stop_token stop,
                std::optional<std::size_t> preferred = std::nullopt)
        : login_(login), preferred_(preferred) {
        std::unique_ptr<PooledSession> evicted;
        {
            std::unique_lock guard(login_.lock);
            if (!login_.changed.wait(guard, stop, [&] { return laneWithRoom() || !pool.sessions.empty(); })) {
                throw VornTaskCancelled();
            }
            if (const std::optional<std::size_t> lane = laneWithRoom()) {
                lane_ = *lane;
                ++login_.lanes[lane_].sessions;
            } else {
                evicted = std::move(pool.sessions.front());
                pool.sessions.erase(pool.sessions.begin());
                lane_ = evicted->lane;
            }
        }
        held_ = true;
        // Its place is ours now; the session ends outside the lock.
        evicted.reset();
    }
    ~SessionSlot() {
        if (held_) {
            std::optional<std::size_t> emptied;
            {
                std::lock_guard guard(login_.lock);
                emptied = SFTPSharedConnections::placeFreed(login_, lane_);
            }
            login_.changed.notify_all();
            if (emptied) {
                SFTPSharedConnections::closeEmptied(login_, {*emptied});
            }
        }
    }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    std::size_t lane() const { return lane_; }
    // The place now belongs to a pooled session and ends with it.
    void handOver() { held_ = false; }

private:
    std::optional<std::size_t> laneWithRoom() const {
        if (preferred_ && SFTPSharedConnections::laneUsable(login_, *preferred_) &&
            login_.lanes[*preferred_].sessions < login_.perConnection) {
            return preferred_;
        }
        for (std::size_t lane = 0; lane < login_.connections; ++lane) {
            if (SFTPSharedConnections::laneUsable(login_, lane) && login_.lanes[lane].sessions < login_.perConnection) {
                return lane;
            }
        }
        return std::nullopt;
    }

    SharedLogin& login_;
    const std::optional<std::size_t> preferred_;
    std::size_t lane_ = 0;
    bool held_ = false;
};

// Starts a session and waits for its first answer, which tells that it reached the server.
// Returns the session and what it said on standard error meanwhile, or how starting it failed.
std::pair<std::unique_ptr<PooledSession>, Reply> startSession(SFTPLogin::Invocation invocation,
                                                              SessionKind kind, std::size_t lane,
                                                              const fs::path& executable, std::stop_token stop) {
    auto session = std::make_unique<PooledSession>(
        std::make_unique<VornProcessSession>(executable, invocation.arguments, environmentOf(std::move(invocation))),
        kind, lane);
    // A server that takes the connection but never answers (a forced command waiting for
    // input, say) must not hold the operation for ever. A shell is written to only once its
    // command has answered: some servers end the whole connection when data arrives on a channel
    // whose command they refused.
    Reply first;
    if (kind == SessionKind::shell) {
        VornProcessSession::Reply ready =
            session->process->exchange("", shellReadyLine, stop, std::chrono::seconds(sessionStartSeconds));
        first = Reply{std::move(ready.output), std::move(ready.errors), ready.ended, ready.exitCode};
    } else {
        first = session->exchange("", stop, std::chrono::seconds(sessionStartSeconds));
    }
    if (first.ended) {
        return {nullptr, std::move(first)};
    }
    if (kind == SessionKind::sftp) {
        session->transport = transportOf(session->process->processId());
    }
    return {std::move(session), Reply{"", std::move(first.errors)}};
}

std::vector<std::string> sessionArguments(const SFTPLogin& sftpLogin, SessionKind kind) {
    const std::string target = sftpLogin.targetHostString();
    return kind == SessionKind::sftp
               ? std::vector<std::string>{"-b", "-", target}
               : std::vector<std::string>{target, "printf '%s\\n' " + std::string(shellReadyLine) + "; exec sh"};
}

// Takes the login's most recently used idle session of `kind`, closing dead ones on the way:
// their process ended, or their connection did (see PooledSession::transport; where sftp's ssh is
// not watched, its connection is asked whether it still answers).
std::unique_ptr<PooledSession> takeIdle(SharedLogin& login, IdlePool& pool, SessionKind kind) {
    std::vector<std::unique_ptr<PooledSession>> dead;
    std::vector<std::size_t> emptied;
    std::unique_ptr<PooledSession> found;
    {
        std::lock_guard guard(login.lock);
        for (auto at = pool.sessions.end(); at != pool.sessions.begin() && !found;) {
            --at;
            if ((*at)->kind != kind) {
                continue;
            }
            std::unique_ptr<PooledSession> candidate = std::move(*at);
            at = pool.sessions.erase(at);
            if (candidate->process->hasEnded() ||
                (candidate->kind == SessionKind::sftp &&
                 (candidate->transport ? hasEnded(candidate->transport)
                                       : SFTPSharedConnections::controlSocketState(login.lanes[candidate->lane].socket) !=
                                             SFTPSharedConnections::SocketState::answers))) {
                if (const std::optional<std::size_t> lane = SFTPSharedConnections::placeFreed(login, candidate->lane)) {
                    emptied.push_back(*lane);
                }
                dead.push_back(std::move(candidate));
            } else {
                found = std::move(candidate);
            }
        }
    }
    if (!dead.empty()) {
        login.changed.notify_all();
    }
    SFTPSharedConnections::closeEmptied(login, emptied);
    return found;
}

// Takes every idle session that `expired` picks; the earliest time another one is due goes to `next`.
template <typename Expired>
std::vector<std::unique_ptr<PooledSession>> takeIdleSessions(Expired expired,
                                                             std::optional<Clock::time_point>* next = nullptr) {
    std::vector<std::unique_ptr<PooledSession>> taken;
    PoolRegistry& registry = poolRegistry();
    std::unique_lock registryGuard(registry.lock);
    std::vector<std::pair<SharedLogin*, std::vector<std::size_t>>> emptied;
    for (auto& [login, pool] : registry.byLogin) {
        bool changed = false;
        std::vector<std::size_t> emptiedHere;
        {
            std::lock_guard guard(login->lock);
            for (auto at = pool->sessions.begin(); at != pool->sessions.end();) {
                if (expired(**at)) {
                    if (const std::optional<std::size_t> lane = SFTPSharedConnections::placeFreed(*login, (*at)->lane)) {
                        emptiedHere.push_back(*lane);
                    }
                    taken.push_back(std::move(*at));
                    at = pool->sessions.erase(at);
                    changed = true;
                    continue;
                }
                const Clock::time_point due = (*at)->idleSince + std::chrono::seconds(idleSessionSeconds);
                if (next != nullptr && (!*next || due < **next)) {
                    *next = due;
                }
                ++at;
            }
        }
        if (changed) {
            login->changed.notify_all();
        }
        if (!emptiedHere.empty()) {
            emptied.emplace_back(login, std::move(emptiedHere));
        }
    }
    // Their sessions end with them, as they would have in a moment; the logins live as long as the
    // process (a pooled one has been connected, see SFTPSharedConnections).
    registryGuard.unlock();
    for (const auto& [login, lanes] : emptied) {
        SFTPSharedConnections::closeEmptied(*login, lanes);
    }
    return taken;
}

// ---- closing idle sessions ---------------------------------------------------------------------

// One thread closes idle sessions when their time is up; it runs only while there are some.
struct IdleReaper {
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
};

IdleReaper& idleReaper() {
    static IdleReaper* reaper = new IdleReaper;
    return *reaper;
}

void reapIdleSessions() {
    IdleReaper& reaper = idleReaper();
    std::unique_lock guard(reaper.lock);
    for (;;) {
        std::optional<Clock::time_point> next;
        const Clock::time_point now = Clock::now();
        std::vector<std::unique_ptr<PooledSession>> expired = takeIdleSessions(
            [now](const PooledSession& session) {
                return session.idleSince + std::chrono::seconds(idleSessionSeconds) <= now;
            },
            &next);
        if (!expired.empty()) {
            guard.unlock();
            expired.clear();
            guard.lock();
            continue;
        }
        if (!next) {
            reaper.running = false;
            return;
        }
        reaper.changed.wait_until(guard, *next);
    }
}

void wakeIdleReaper() {
    IdleReaper& reaper = idleReaper();
    std::lock_guard guard(reaper.lock);
    if (!reaper.running) {
        reaper.running = true;
        std::thread(reapIdleSessions).detach();
    }
}

// A pooled session lent to one request: back to the idle ones when the request is done, closed
// (and its place freed) when it has ended.
class LentSession {
public:
    LentSession(SharedLogin& login, IdlePool& pool, std::unique_ptr<PooledSession> session)
        : login_(login), pool_(pool), session_(std::move(session)) {}
    ~LentSession() {
        const std::size_t lane = session_->lane;
        if (session_->astray) {
            // It ends before its place is free, outside the lock.
            session_.reset();
        }
        const bool ended = !session_ || session_->process->hasEnded();
        if (session_) {
            session_->idleSince = Clock::now();
        }
        std::optional<std::size_t> emptied;
        {
            std::lock_guard guard(login_.lock);
            if (ended) {
                emptied = SFTPSharedConnections::placeFreed(login_, lane);
            } else {
                pool_.sessions.push_back(std::move(session_));
            }
        }
        login_.changed.notify_all();
        if (emptied) {
            SFTPSharedConnections::closeEmptied(login_, {*emptied});
        }
        if (!ended) {
            wakeIdleReaper();
        }
    }
    LentSession(const LentSession&) = delete;
    LentSession& operator=(const LentSession&) = delete;

    PooledSession& operator*() { return *session_; }

private:
    SharedLogin& login_;
    IdlePool& pool_;
    std::unique_ptr<PooledSession> session_;
};

// Whether the login's sftp sessions are asked one line at a time (PooledSession::exchangeEachLine):
// where each session costs a connection (the server ends a connection with its session, or takes
// one session per connection, whose connection closes with it), a session that a failing line
// ended is a login to make again for the next request.
bool asksLineByLine(const SFTPLogin& sftpLogin, SessionKind kind) {
    return kind == SessionKind::sftp && SFTPServerKnowledge::sessionsCostConnections(sftpLogin);
}

Reply exchangeNoting(PooledSession& session, std::string_view request, std::stop_token stop,
                     std::string* outputSoFar, const WhileWaiting& whileWaiting, int answerSeconds,
                     bool lineByLine = false) {
    try {
        if (lineByLine) {
            return session.exchangeEachLine(request, stop, whileWaiting, answerSeconds);
        }
        return session.exchange(request, stop, std::nullopt, whileWaiting, answerSeconds);
    } catch (const VornTaskCancelled&) {
        if (outputSoFar != nullptr) {
            *outputSoFar = std::exchange(session.answered, {}) + session.process->unreadOutput();
        }
        throw;
    }
}

// The reply of a session that had answered, `lost` when it ended mid-request other than by a
// failing line: sftp ends with 1 after one, a shell only when it or its connection does.
Reply notingLoss(SessionKind kind, Reply reply) {
    reply.lost = reply.ended && !reply.timedOut && (kind == SessionKind::shell || reply.exitCode != 1);
    if (reply.lost) {
        reply.failure = SFTPFailureKind::lost;
    }
    return reply;
}

// ---- whether a login runs commands -------------------------------------------------------------

// Runs `question` (ssh's arguments) once, given up when it has not ended within a session's start
// (a forced command that ignores its closed input would hold the login's operations for ever);
// nothing when it was given up.
std::optional<VornProcessResult> askOnce(const fs::path& ssh, SFTPLogin::Invocation invocation, std::stop_token stop,
                                         std::stop_token callerStop) {
    std::stop_source giveUp;
    const std::stop_callback forward(stop, [&giveUp] { giveUp.request_stop(); });
    std::atomic<bool> unanswered = false;
    const std::jthread timer =
        SFTPSharedConnections::giveUpAfter(giveUp, std::chrono::seconds(sessionStartSeconds), &unanswered);
    try {
        return VornProcessRunner::run(ssh, invocation.arguments, std::nullopt, environmentOf(std::move(invocation)),
                                      false, nullptr, {}, giveUp.get_token());
    } catch (const VornTaskCancelled&) {
        if (!unanswered || callerStop.stop_requested()) {
            throw;
        }
    }
    return std::nullopt;
}

// The refusal of a login that runs no command; nothing when it runs them. A server not asked yet
// is asked once (the others wait for its answer) with a command that reads no input: a server
// that refuses it then has nothing written to the refused channel and keeps the connection, and
// one that runs an SFTP server for every command ends it at once. Where connections are shared,
// the question rides on one; a connection that cannot be made is its answer, not remembered.
std::optional<Reply> commandRefusal(const SFTPLogin& sftpLogin, const fs::path& ssh, std::stop_token stop) {
    using SFTPServerKnowledge::Commands;
    const Commands known = SFTPServerKnowledge::commandsOrAsk(sftpLogin, stop);
    if (known.state == Commands::State::run) {
        return std::nullopt;
    }
    if (known.state == Commands::State::refused) {
        return replyOf(VornProcessResult(known.refusal));
    }
    const auto unanswered = [&](SFTPFailure&& failure) {
        SFTPServerKnowledge::answerCommands(sftpLogin, known.generation, Commands::State::unknown);
        return replyOf(std::move(failure));
    };
    try {
        const std::vector<std::string> question = {sftpLogin.targetHostString(),
                                                   "printf '%s\\n' " + std::string(commandsRunLine)};
        std::optional<SFTPFailure> notShared;
        const std::shared_ptr<SharedLogin> held = SFTPSharedConnections::sharedLogin(sftpLogin, false, stop, notShared);
        SharedLogin* shared = held.get();
        if (notShared) {
            return unanswered(std::move(*notShared));
        }
        std::optional<VornProcessResult> answered;
        for (int attempt = 0; shared != nullptr; ++attempt) {
            SessionSlot slot(*shared, poolOf(*shared), stop);
            bool limited = false;
            if (std::optional<SFTPFailure> failure =
                    SFTPSharedConnections::openConnection(sftpLogin, *shared, slot.lane(), stop, &limited)) {
                if (limited) {
                    continue;  // a place on the connections there are
                }
                return unanswered(std::move(*failure));
            }
            const std::uint64_t made = SFTPSharedConnections::connectionMade(*shared, slot.lane());
            answered = askOnce(ssh,
                               SFTPSharedConnections::riderInvocation(sftpLogin, *shared, slot.lane(), false, question,
                                                                      std::nullopt),
                               stop, stop);
            // A command that ran tells nothing of the connection, which a server that ends a
            // connection with its session has ended by now.
            const SFTPSharedConnections::RideFailure failed =
                answered && answered->exitCode == 255
                    ? SFTPSharedConnections::rideFailed(sftpLogin, *shared, slot.lane(), made, answered->stderr)
                    : SFTPSharedConnections::RideFailure::none;
            if (failed == SFTPSharedConnections::RideFailure::logInAlone) {
                shared = nullptr;
                answered.reset();
            } else if (failed == SFTPSharedConnections::RideFailure::tryAgain && attempt < startAttempts) {
                answered.reset();
            } else {
                SFTPSharedConnections::rideStarted(sftpLogin, *shared, slot.lane());
                break;
            }
        }
        if (shared == nullptr) {
            // A login of its own: taken in turn with the operations' own logins, so that a refused
            // password is refused once for the action, the question included; seen through as a
            // connection's login is (ConnectionOpeningStop).
            const SFTPSharedConnections::AskPass askPass = SFTPSharedConnections::askPassFor(sftpLogin);
            const std::optional<SFTPFailure> notConnected = SFTPSharedConnections::loggingInAlone(
                sftpLogin, stop, [&]() -> std::optional<SFTPFailure> {
                    askPass.forget();
                    const SFTPSharedConnections::ConnectionOpeningStop opening(
                        stop, SFTPSharedConnections::serverAnsweredBefore);
                    answered = askOnce(ssh,
                                       SFTPSharedConnections::ownInvocation(sftpLogin, false, question,
                                                                            SFTPSharedConnections::pathOf(askPass)),
                                       opening.token(), stop);
                    if (!answered) {
                        return std::nullopt;
                    }
                    const SFTPLoginProgress progress =
                        SFTPSharedConnections::ownLoginProgress(answered->stderr, askPass);
                    // ssh failing to make the login (255 without a word of a refused request) says
                    // nothing of the commands.
                    if (answered->exitCode == 255 && answered->stderr.find("request failed") == std::string::npos) {
                        return sftpLogin.loginFailure(*answered, progress);
                    }
                    return std::nullopt;
                });
            if (notConnected) {
                return unanswered(SFTPFailure(*notConnected));
            }
        }
        if (!answered) {
            // A silence fails this operation; the next one asks again.
            return unanswered(SFTPSharedConnections::unansweredFor(sessionStartSeconds));
        }
        const std::string line = std::string(commandsRunLine) + "\n";
        if (answered->exitCode == 0 && (answered->stdout == line || answered->stdout.ends_with("\n" + line))) {
            SFTPServerKnowledge::answerCommands(sftpLogin, known.generation, Commands::State::run);
            return std::nullopt;
        }
        SFTPServerKnowledge::answerCommands(sftpLogin, known.generation, Commands::State::refused, *answered);
        return replyOf(std::move(*answered));
    } catch (...) {
        SFTPServerKnowledge::answerCommands(sftpLogin, known.generation, Commands::State::unknown);
        throw;
    }
}

// ---- running requests --------------------------------------------------------------------------

// A request on a session of its own, on a connection of its own: where no connection is shared.
// Where no request is made, no session is kept to make it later either.
Reply runAlone(const SFTPLogin& sftpLogin, SessionKind kind, const fs::path& executable, std::string_view request,
               std::stop_token stop, std::string* outputSoFar, const WhileWaiting& whileWaiting,
               const std::function<void()>& hasSession) {
    if (request.empty()) {
        return Reply{};
    }
    const bool isSFTP = kind == SessionKind::sftp;
    const SFTPSharedConnections::AskPass askPass = SFTPSharedConnections::askPassFor(sftpLogin);
    std::optional<std::pair<std::unique_ptr<PooledSession>, Reply>> started;
    const std::optional<SFTPFailure> notConnected =
        SFTPSharedConnections::loggingInAlone(sftpLogin, stop, [&]() -> std::optional<SFTPFailure> {
            askPass.forget();
            const SFTPSharedConnections::ConnectionOpeningStop opening(stop,
                                                                       SFTPSharedConnections::serverAnsweredBefore);
            started = startSession(SFTPSharedConnections::ownInvocation(sftpLogin, isSFTP,
                                                                        sessionArguments(sftpLogin, kind),
                                                                        SFTPSharedConnections::pathOf(askPass)),
                                   kind, 0, executable, opening.token());
            const SFTPLoginProgress progress = SFTPSharedConnections::ownLoginProgress(started->second.errors, askPass);
            if (started->first) {
                started->first->debugLines = true;
                return std::nullopt;
            }
            // 255 is ssh's own failure (sftp's too when its ssh could not connect).
            if (started->second.exitCode != 255) {
                return std::nullopt;
            }
            return sftpLogin.loginFailure(resultOf(started->second), progress);
        });
    if (notConnected) {
        return replyOf(SFTPFailure(*notConnected));
    }
    auto& [session, failure] = *started;
    if (!session) {
        return failure;
    }
    if (hasSession) {
        hasSession();
    }
    return notingLoss(kind, exchangeNoting(*session, request, stop, outputSoFar, whileWaiting, sftpLogin.answerSeconds));
}

// Where every place on the login's connections is taken and each connection carries one session,
// waits for a session of `kind` to come back rather than close an idle one of the other kind to
// make room: a connection that carries one session is often one that ends with it, and a new
// session there is a new login. Whether one came back (it is then to be taken); not where no
// session of `kind` is there to come back, or a place is free.
bool awaitSessionOfKind(SharedLogin& login, IdlePool& pool, SessionKind kind, std::stop_token stop) {
    std::unique_lock guard(login.lock);
    const auto hasRoom = [&login] {
        for (std::size_t lane = 0; lane < login.connections; ++lane) {
            if (SFTPSharedConnections::laneUsable(login, lane) && login.lanes[lane].sessions < login.perConnection) {
                return true;
            }
        }
        return false;
    };
    if (login.perConnection > 1 || hasRoom() || pool.countOf(kind) == 0) {
        return false;
    }
    if (!login.changed.wait(guard, stop,
                            [&] { return hasRoom() || pool.holdsIdle(kind) || pool.countOf(kind) == 0; })) {
        throw VornTaskCancelled();
    }
    return pool.holdsIdle(kind);
}

// Whether the login's connection `lane` has room for another session.
bool laneHasRoom(SharedLogin& login, std::size_t lane) {
    std::lock_guard guard(login.lock);
    return SFTPSharedConnections::laneUsable(login, lane) && login.lanes[lane].sessions < login.perConnection;
}

// run, or with `newOnLane` a new session started on that connection where it has room (else as run).
Reply runOn(const SFTPLogin& sftpLogin, SessionKind kind, const fs::path& executable, std::string_view request,
            std::stop_token stop, std::string* outputSoFar, const WhileWaiting& whileWaiting,
            std::optional<std::size_t> newOnLane, const std::function<void()>& hasSession = {}) {
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    const bool isSFTP = kind == SessionKind::sftp;
    // A login that failed earlier in the action is not tried again, not even to start a session.
    if (std::optional<SFTPFailure> failed = sftpLogin.actionFailure()) {
        return replyOf(std::move(*failed));
    }
    if (kind == SessionKind::shell) {
        if (std::optional<Reply> refusal = commandRefusal(sftpLogin, executable, stop)) {
            return std::move(*refusal);
        }
    }
    std::optional<SFTPFailure> notShared;
    const std::shared_ptr<SharedLogin> held = SFTPSharedConnections::sharedLogin(sftpLogin, isSFTP, stop, notShared);
    SharedLogin* const shared = held.get();
    if (notShared) {
        return replyOf(std::move(*notShared));
    }
    const auto alone = [&] {
        return runAlone(sftpLogin, kind, executable, request, stop, outputSoFar, whileWaiting, hasSession);
    };
    if (shared == nullptr) {
        return alone();
    }
    SharedLogin& login = *shared;
    IdlePool& pool = poolOf(login);
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<PooledSession> session =
            newOnLane && laneHasRoom(login, *newOnLane) ? nullptr : takeIdle(login, pool, kind);
        if (!session && !newOnLane && awaitSessionOfKind(login, pool, kind, stop)) {
            continue;
        }
        const bool reused = session != nullptr;
        if (!session) {
            std::pair<std::unique_ptr<PooledSession>, Reply> started;
            SFTPSharedConnections::RideFailure failed = SFTPSharedConnections::RideFailure::none;
            bool limited = false;
            {
                SessionSlot slot(login, pool, stop, newOnLane);
                std::optional<SFTPFailure> failure =
                    SFTPSharedConnections::openConnection(sftpLogin, login, slot.lane(), stop, &limited);
                if (failure && !limited) {
                    return replyOf(std::move(*failure));
                }
                if (failure) {
                    // A limit on new connections: the request waits for a place on those there are.
                    if (newOnLane) {
                        return Reply{};
                    }
                    continue;
                }
                const std::uint64_t made = SFTPSharedConnections::connectionMade(login, slot.lane());
                started = startSession(SFTPSharedConnections::riderInvocation(sftpLogin, login, slot.lane(), isSFTP,
                                                                              sessionArguments(sftpLogin, kind),
                                                                              std::nullopt),
                                       kind, slot.lane(), executable, stop);
                if (started.first) {
                    SFTPSharedConnections::rideStarted(sftpLogin, login, slot.lane());
                    slot.handOver();
                    started.first->countedIn = &pool.countOf(kind);
                    ++pool.countOf(kind);
                } else {
                    failed =
                        SFTPSharedConnections::rideFailed(sftpLogin, login, slot.lane(), made, started.second.errors);
                }
            }
            if (failed == SFTPSharedConnections::RideFailure::logInAlone) {
                return alone();
            }
            if (failed == SFTPSharedConnections::RideFailure::tryAgain && attempt < startAttempts) {
                continue;
            }
            if (!started.first) {
                if (failed == SFTPSharedConnections::RideFailure::tryAgain) {
                    // Every connection it was started on had gone: nothing reached the server.
                    started.second.failure = SFTPFailureKind::notReached;
                }
                // A login that runs commands but whose shell would not start (startup files that wait
                // for input, say) is not asked for one again; 255 is ssh's own failure (the
                // connection), which says nothing about the shell.
                if (kind == SessionKind::shell && started.second.exitCode != 255) {
                    SFTPServerKnowledge::noteShellRefused(sftpLogin, resultOf(started.second));
                }
                return std::move(started.second);
            }
            session = std::move(started.first);
        }
        const std::size_t lane = session->lane;
        if (hasSession) {
            hasSession();
        }
        Reply reply;
        {
            LentSession lent(login, pool, std::move(session));
            // A session just started has answered already: an empty request has nothing more to ask.
            if (reused || !request.empty()) {
                reply = exchangeNoting(*lent, request, stop, outputSoFar, whileWaiting, sftpLogin.answerSeconds,
                                       asksLineByLine(sftpLogin, kind));
            }
        }
        if (reply.timedOut) {
            // The connection itself may be what hangs: it goes, and the next request opens another.
            SFTPSharedConnections::closeConnection(login.lanes[lane].socket);
            return reply;
        }
        // A session that died while idle took none of the request: not even the echo of its first
        // line came. Another one gets it; when the connection went, the others on it may have died
        // too, each of which is then passed over the same way (they are closed as they fail).
        if (reply.ended && reused && reply.output.empty() && attempt < SFTPLogin::maximumSessions) {
            continue;
        }
        return notingLoss(kind, std::move(reply));
    }
}

}  // namespace

Reply run(const SFTPLogin& sftpLogin, SessionKind kind, const fs::path& executable,
          std::string_view request, std::stop_token stop, std::string* outputSoFar, const WhileWaiting& whileWaiting,
          const std::function<void()>& hasSession, bool reading) {
    // The back-off and its limit are the action's; an operation without one is an action of its own.
    std::optional<SFTPLogin> ownAction;
    if (!sftpLogin.action) {
        ownAction.emplace(sftpLogin);
        ownAction->action = std::make_shared<SFTPActionLogins>();
    }
    const SFTPLogin& login = ownAction ? *ownAction : sftpLogin;
    for (int unreached = 0, lostReadings = 0;;) {
        Reply reply = runOn(login, kind, executable, request, stop, outputSoFar, whileWaiting, std::nullopt, hasSession);
        // Sent again only where that cannot do anything twice: nothing reached the server, or the
        // request only reads. The action's limit ends the tries of a server that stays away; the
        // count here only those of a connection that goes each time before the action hears of it.
        const bool again =
            (reply.failure == SFTPFailureKind::notReached && ++unreached <= unreachedTries) ||
            (reading && reply.failure == SFTPFailureKind::lost && ++lostReadings <= SFTPActionLogins::standingNetworkFailures);
        if (!again) {
            return reply;
        }
        if (std::optional<SFTPFailure> standing = login.action->awaitTurn(login.loginDigest(), stop)) {
            return replyOf(std::move(*standing));
        }
    }
}

Reply startIdle(const SFTPLogin& sftpLogin, SessionKind kind, const fs::path& executable, std::size_t lane,
                std::stop_token stop) {
    return runOn(sftpLogin, kind, executable, "", stop, nullptr, {}, lane);
}

VornProcessResult runOnce(const SFTPLogin& sftpLogin, const fs::path& executable,
                          const std::vector<std::string>& extraArgs, bool isSFTP, std::stop_token stop) {
    // Refuse a bad profile before anything is written.
    (void)sftpLogin.sshInvocation(isSFTP, extraArgs, std::nullopt);
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    if (std::optional<SFTPFailure> failed = sftpLogin.actionFailure()) {
        return std::move(failed->result);
    }
    std::optional<SFTPFailure> notShared;
    const std::shared_ptr<SharedLogin> held = SFTPSharedConnections::sharedLogin(sftpLogin, isSFTP, stop, notShared);
    SharedLogin* const shared = held.get();
    if (notShared) {
        return std::move(notShared->result);
    }
    for (int attempt = 0; shared != nullptr; ++attempt) {
        const SessionSlot slot(*shared, poolOf(*shared), stop);
        bool limited = false;
        if (std::optional<SFTPFailure> failure =
                SFTPSharedConnections::openConnection(sftpLogin, *shared, slot.lane(), stop, &limited)) {
            if (limited) {
                continue;  // a place on the connections there are
            }
            return std::move(failure->result);
        }
        const std::uint64_t made = SFTPSharedConnections::connectionMade(*shared, slot.lane());
        SFTPLogin::Invocation invocation =
            SFTPSharedConnections::riderInvocation(sftpLogin, *shared, slot.lane(), isSFTP, extraArgs, std::nullopt);
        VornProcessResult result = VornProcessRunner::run(executable, invocation.arguments, std::nullopt,
                                                          environmentOf(std::move(invocation)), true, nullptr, {}, stop);
        const SFTPSharedConnections::RideFailure failed =
            result.exitCode == 255
                ? SFTPSharedConnections::rideFailed(sftpLogin, *shared, slot.lane(), made, result.stderr)
                : SFTPSharedConnections::RideFailure::none;
        if (failed == SFTPSharedConnections::RideFailure::logInAlone) {
            break;
        }
        if (failed != SFTPSharedConnections::RideFailure::tryAgain || attempt >= startAttempts) {
            return result;
        }
    }
    const SFTPSharedConnections::AskPass askPass = SFTPSharedConnections::askPassFor(sftpLogin);
    std::optional<VornProcessResult> result;
    const std::optional<SFTPFailure> notConnected =
        SFTPSharedConnections::loggingInAlone(sftpLogin, stop, [&]() -> std::optional<SFTPFailure> {
            askPass.forget();
            SFTPLogin::Invocation invocation = SFTPSharedConnections::ownInvocation(
                sftpLogin, isSFTP, extraArgs, SFTPSharedConnections::pathOf(askPass));
            result = VornProcessRunner::run(executable, invocation.arguments, std::nullopt,
                                            environmentOf(std::move(invocation)), true, nullptr, {}, stop);
            const SFTPLoginProgress progress = SFTPSharedConnections::ownLoginProgress(result->stderr, askPass);
            return result->exitCode == 255 ? std::optional<SFTPFailure>(sftpLogin.loginFailure(*result, progress))
                                           : std::nullopt;
        });
    return notConnected ? notConnected->result : std::move(*result);
}

bool shellRefused(const SFTPLogin& sftpLogin) { return SFTPServerKnowledge::commandsRefused(sftpLogin); }

int sessionsPerConnection(const SFTPLogin& sftpLogin) {
    if (!sftpLogin.sharedConnectionPath() || SFTPServerKnowledge::connectionsEndBeforeUse(sftpLogin)) {
        return 1;
    }
    return SFTPServerKnowledge::sessionsPerConnection(sftpLogin);
}

void closeIdleSessions() {
    takeIdleSessions([](const PooledSession&) { return true; }).clear();
}

void closeAll() {
    closeIdleSessions();
    for (const fs::path& socket : SFTPSharedConnections::everySocket()) {
        SFTPSharedConnections::closeConnection(socket);
    }
}

}  // namespace SFTPSharedSessions
