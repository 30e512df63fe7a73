#include "SFTPSharedConnections.h"

#include "SFTPServerKnowledge.h"
#include "SFTPSharedSessions.h"
#include "VornBinaryLocator.h"
#include "VornFileIO.h"
#include "VornLocalizationStore.h"
#include "VornTaskCancelled.h"
#include "VornUniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace SFTPSharedConnections {

namespace {

// The ask-pass program ssh runs for the password: it marks the file of its attempt (whose path it
// is given as its first line's argument) and prints the variable the child was given, so the
// script itself never holds the secret.
std::string askPassScriptText(const fs::path& marks) {
    return "#!/bin/sh\nprintf x >> " + SFTPLogin::escapePOSIXSingleQuoted(marks.string()) +
           "\nprintf '%s\\n' \"$VORNSLED_SSH_PWD\"\n";
}

// How long a shared connection asked to close may take to answer.
constexpr int closeAnswerSeconds = 5;

// The failures of one login's attempts to log in: the last one, and how many there were.
struct Failures {
    std::uint64_t count = 0;
    std::optional<SFTPFailure> last;
};

// Whether a caller that waited for another's attempt to log in takes that attempt's failure for
// its own answer: a refusal, yes; a connection the network lost, only where no action counts the
// tries. Within an action the callers that waited for it try again in their turn: only the
// operation whose connection it was fails.
bool takesWaitedForFailure(const SFTPLogin& sftpLogin, const SFTPFailure& failure) {
    return !sftpLogin.action || !failure.byNetwork();
}

// The answer a caller gets without trying: the failure of an attempt it waited for (`before` is
// the count of failed attempts when it began to wait) where it takes it (takesWaitedForFailure),
// which then stands for its whole action, or a failure that stands in its action. `waitedInVain`
// says whether it waited for an attempt that the network failed: it then waits for its turn
// (awaitTurn) and tries.
std::optional<SFTPFailure> earlierFailure(const SFTPLogin& sftpLogin, std::uint64_t failedNow,
                                                const std::optional<SFTPFailure>& lastFailure,
                                                std::uint64_t before, bool& waitedInVain) {
    waitedInVain = false;
    if (failedNow != before && lastFailure) {
        if (takesWaitedForFailure(sftpLogin, *lastFailure)) {
            if (sftpLogin.action) {
                sftpLogin.action->noteFailure(sftpLogin.loginDigest(), *lastFailure);
            }
            return lastFailure;
        }
        waitedInVain = true;
    }
    return sftpLogin.actionFailure();
}

// Waits until the login may dial again in its action after connections the network lost; the
// failure that stands in the action, if one does.
std::optional<SFTPFailure> awaitTurn(const SFTPLogin& sftpLogin, std::stop_token stop) {
    return sftpLogin.action ? sftpLogin.action->awaitTurn(sftpLogin.loginDigest(), stop) : std::nullopt;
}

// Keeps the failure of an attempt to log in as the answer of those that waited for it and, where
// it was no failure of the network, of the rest of its action. Called before anyone waiting wakes:
// a later operation of the action must find it.
void noteFailure(const SFTPLogin& sftpLogin, std::uint64_t& failedCount, std::optional<SFTPFailure>& lastFailure,
                 const SFTPFailure& failure) {
    ++failedCount;
    lastFailure = failure;
    if (sftpLogin.action) {
        sftpLogin.action->noteFailure(sftpLogin.loginDigest(), failure);
    }
}

// A connection of the login logged in: the network's failures in a row are over.
void noteLoggedIn(const SFTPLogin& sftpLogin) {
    if (sftpLogin.action) {
        sftpLogin.action->noteLoggedIn(sftpLogin.loginDigest());
    }
}

struct LoginRegistry {
    std::mutex lock;
    std::map<fs::path, std::shared_ptr<SharedLogin>> byFirstSocket;
};

// Never destroyed: a worker thread may still finish an operation while the process exits.
LoginRegistry& loginRegistry() {
    static LoginRegistry* registry = new LoginRegistry;
    return *registry;
}

// The login of `firstSocket`, held by the caller while it uses it. A login none of whose
// connections was ever made (a password the server refused, say) is forgotten once nobody holds
// it, so that every wrong password tried does not stay for the rest of the run.
std::shared_ptr<SharedLogin> loginFor(const fs::path& firstSocket, const std::string& account) {
    LoginRegistry& registry = loginRegistry();
    std::lock_guard guard(registry.lock);
    std::erase_if(registry.byFirstSocket, [&firstSocket](const auto& entry) {
        if (entry.first == firstSocket || entry.second.use_count() > 1) {
            return false;
        }
        std::lock_guard loginGuard(entry.second->lock);
        return !entry.second->everConnected;
    });
    std::shared_ptr<SharedLogin>& entry = registry.byFirstSocket[firstSocket];
    if (!entry) {
        entry = std::make_shared<SharedLogin>(firstSocket);
        entry->account = account;
    }
    return entry;
}

// The log of the keeper of `socket` as its opening left it.
fs::path keeperLogOf(const fs::path& socket) {
    LoginRegistry& registry = loginRegistry();
    std::lock_guard guard(registry.lock);
    for (const auto& [first, login] : registry.byFirstSocket) {
        std::lock_guard loginGuard(login->lock);
        for (const Lane& lane : login->lanes) {
            if (lane.socket == socket) {
                return lane.keeperLog;
            }
        }
    }
    return {};
}

// One making of a connection, as the server's knowledge counts those that ended before use.
std::string connectionName(const fs::path& socket, std::uint64_t made) {
    return socket.string() + "#" + std::to_string(made);
}

bool someLaneOpening(const SharedLogin& login) {
    return std::any_of(login.lanes.begin(), login.lanes.end(), [](const Lane& lane) { return lane.opening; });
}

// Whether one of the login's connections is open now: its login went through, and another one
// may be opened while one is. Otherwise they are opened one at a time, so that a refused login
// (a password changed on the server since) is refused once and not once for each.
bool someLaneAnswers(const SharedLogin& login) {
    return std::any_of(login.lanes.begin(), login.lanes.end(), [](const Lane& lane) {
        return !lane.opening && controlSocketState(lane.socket) == SocketState::answers;
    });
}

// How many sessions each of the login's connections carries and how many connections it may use,
// as its server is known now. Called with the login's lock held.
void refreshFromServer(const SFTPLogin& sftpLogin, SharedLogin& login) {
    login.perConnection = SFTPServerKnowledge::sessionsPerConnection(sftpLogin);
    int connections = SFTPLogin::connectionsFor(login.perConnection);
    if (login.perConnection == 1 && SFTPServerKnowledge::sessionsCostConnections(sftpLogin)) {
        connections = std::min(connections, SFTPLogin::maximumSingleSessionConnections);
    }
    login.connections = static_cast<std::size_t>(std::max(connections, 1));
    login.closesEmptyConnections =
        login.perConnection == 1 && SFTPServerKnowledge::sessionsCostConnections(sftpLogin);
}

// Whether ssh's lines of a connection that could not be kept say only that its login went through
// (besides notices of what went well): the server ended it right after the login. A connection
// lost, or refused, has ssh say so.
bool endedRightAfterLogin(std::string_view sshLines) {
    const std::vector<std::string_view> lines = SFTPLogin::linesOf(sshLines);
    return SFTPLogin::sshLoggedIn(sshLines) && std::all_of(lines.begin(), lines.end(), [](std::string_view line) {
               return line.empty() || SFTPLogin::isSSHSuccessNotice(line);
           });
}

// Makes the connection of `socket`: an ssh that logs in, opens no session and goes on in the
// background keeping it. Its log `keeperLog` (debug level, which alone names the server's
// identification; the keeper would hold standard error open for its whole life) tells the server
// it reached; the keeper goes on writing to it, so it stays until the keeper has gone, and is
// removed now where no keeper goes on. A connection the server ended right after its login sets
// `endedAfterLogin` and is no failure.
std::optional<SFTPFailure> keepConnection(const SFTPLogin& sftpLogin, const fs::path& ssh, const fs::path& socket,
                                                bool serverAnswered, std::stop_token stop, bool& endedAfterLogin,
                                                const fs::path& keeperLog) {
    const AskPass askPass = askPassFor(sftpLogin);
    return loggingInByOneMethod(sftpLogin, [&]() -> std::optional<SFTPFailure> {
        askPass.forget();
        vornWriteFileAtomically(keeperLog, "", 0600);
        VornTemporaryFile log(keeperLog);
        SFTPLogin::Invocation invocation = sftpLogin.sshInvocation(
            false, {"-N", "-E", log.path().string(), "-o", "LogLevel=DEBUG1", sftpLogin.targetHostString()},
            pathOf(askPass), SFTPLogin::Connection::keeping, socket);
        const auto readLog = [&log] {
            std::error_code error;
            return vornReadFileCapped(log.path(), 1 << 20, error).value_or("");
        };
        // Its log says when the first connection of a login has reached the server; a later one's
        // server answered before, and is taken to be reached at once.
        const ConnectionOpeningStop opening(stop, [&] {
            return serverAnswered || readLog().find("debug1: Connection established.") != std::string::npos;
        });
        VornProcessResult result = VornProcessRunner::run(ssh, invocation.arguments, std::nullopt,
                                                          environmentOf(std::move(invocation)), false, nullptr, {},
                                                          opening.token());
        const std::string logged = readLog();
        if (const std::optional<SFTPServerKnowledge::ServerIdentity> identity =
                SFTPServerKnowledge::identityIn(logged)) {
            SFTPServerKnowledge::noteServer(sftpLogin, *identity);
        }
        result.stderr += SFTPLogin::withoutDebugLines(logged);
        if (controlSocketState(socket) == SocketState::answers) {
            log.release();
            return std::nullopt;
        }
        // ssh goes to the background as soon as the login is through, so the server's end of
        // the connection right after it usually comes too late for ssh to tell: the connection
        // has gone all the same.
        if (result.exitCode == 0 || endedRightAfterLogin(result.stderr)) {
            endedAfterLogin = true;
            return std::nullopt;
        }
        return sftpLogin.loginFailure(std::move(result), SFTPLogin::loginProgress(logged, askPass.asked()));
    });
}

// openConnection, for the login's first connection too: `serverAnswered` says whether the login's
// server answered before (defined below).
std::optional<SFTPFailure> openConnectionOnce(const SFTPLogin& sftpLogin, SharedLogin& login,
                                                    std::size_t laneIndex, bool serverAnswered, std::stop_token stop,
                                                    bool* limited = nullptr);

// Whether the server keeps a connection once a session on it has ended, found out on the login's
// first connection with two sessions in a row that ask nothing: where the first one's end took the
// connection along, the second finds none (the server ends it before it reads anything more). A
// connection gone before even the first is one the server ends before it is used. A session that
// does not answer within a session's start leaves the question open for good (it is not asked of
// the server again) and is the answer of the operations that waited for it: theirs would have
// waited as long.
std::optional<SFTPFailure> learnWhetherConnectionOutlivesSession(const SFTPLogin& sftpLogin, SharedLogin& login,
                                                                       std::stop_token stop) {
    const std::optional<fs::path> sftp = VornBinaryLocator::locate("sftp");
    if (!sftp) {
        return std::nullopt;
    }
    for (int session = 0; session < 2; ++session) {
        const std::uint64_t made = connectionMade(login, 0);
        SFTPLogin::Invocation invocation =
            riderInvocation(sftpLogin, login, 0, true, {"-b", "/dev/null", sftpLogin.targetHostString()}, std::nullopt);
        // A server that never answers a session must not hold the login's operations for ever: the
        // question is then left open.
        std::stop_source giveUp;
        const std::stop_callback forward(stop, [&giveUp] { giveUp.request_stop(); });
        std::atomic<bool> unanswered = false;
        const std::jthread timer =
            giveUpAfter(giveUp, std::chrono::seconds(SFTPSharedSessions::sessionStartSeconds), &unanswered);
        VornProcessResult result;
        try {
            result = VornProcessRunner::run(*sftp, invocation.arguments, std::nullopt,
                                            environmentOf(std::move(invocation)), false, nullptr, {},
                                            giveUp.get_token());
        } catch (const VornTaskCancelled&) {
            if (!unanswered || stop.stop_requested()) {
                throw;
            }
            SFTPServerKnowledge::noteConnectionOutlivesSessionUnanswered(sftpLogin);
            return unansweredFor(SFTPSharedSessions::sessionStartSeconds);
        }
        if (result.exitCode == 0) {
            rideStarted(sftpLogin, login, 0);
            continue;
        }
        if (session == 1 && SFTPLogin::sharedConnectionGone(result.stderr)) {
            SFTPServerKnowledge::noteConnectionOutlivesSession(sftpLogin, false);
        } else if (session == 0) {
            // Gone before its first session, or a session refused for a cause of its own, which the
            // operations will meet and tell.
            (void)rideFailed(sftpLogin, login, 0, made, result.stderr);
        }
        return std::nullopt;
    }
    SFTPServerKnowledge::noteConnectionOutlivesSession(sftpLogin, true);
    return std::nullopt;
}

// Whether a connection of any login of `account` (SFTPLogin::accountKey) is open.
bool someConnectionOfAccountAnswers(const std::string& account) {
    LoginRegistry& registry = loginRegistry();
    std::lock_guard guard(registry.lock);
    return std::any_of(registry.byFirstSocket.begin(), registry.byFirstSocket.end(), [&account](const auto& entry) {
        std::lock_guard loginGuard(entry.second->lock);
        return entry.second->account == account && someLaneAnswers(*entry.second);
    });
}

// Opens the login's first connection while none is open, before any session takes a place on
// one, and so learns the server: how many sessions each connection carries (by the server's
// identification, and once for each server by whether a connection outlives its first session). The callers that come
// meanwhile wait; when the connection cannot be made, they get the answer of that one attempt, so
// a refused login costs one attempt, not one per waiting worker. Returns that answer.
std::optional<SFTPFailure> openFirstConnection(const SFTPLogin& sftpLogin, SharedLogin& login,
                                                     std::stop_token stop) {
    std::unique_lock guard(login.lock);
    for (;;) {
        const std::uint64_t attemptsBefore = login.learnAttempts;
        const bool someoneWasLearning = login.learning;
        if (!login.changed.wait(guard, stop, [&login] { return !login.learning; })) {
            throw VornTaskCancelled();
        }
        // The answer of an attempt waited for comes first: a server whose sessions went unanswered
        // while it was learned has its connection, and would keep the caller as long again.
        const bool waitedInVain = someoneWasLearning && login.learnAttempts != attemptsBefore && login.learnFailure;
        if (waitedInVain && takesWaitedForFailure(sftpLogin, *login.learnFailure)) {
            return login.learnFailure;
        }
        if (someLaneAnswers(login)) {
            refreshFromServer(sftpLogin, login);
            return std::nullopt;
        }
        if (!waitedInVain) {
            break;
        }
        guard.unlock();
        if (std::optional<SFTPFailure> standing = awaitTurn(sftpLogin, stop)) {
            return standing;
        }
        guard.lock();
    }
    login.learning = true;
    guard.unlock();

    std::optional<SFTPFailure> failure;
    const auto finish = [&] {
        guard.lock();
        login.learning = false;
        ++login.learnAttempts;
        login.learnFailure = failure;
        refreshFromServer(sftpLogin, login);
        guard.unlock();
        login.changed.notify_all();
    };
    try {
        const bool accountConnected = someConnectionOfAccountAnswers(sftpLogin.accountKey());
        failure = openConnectionOnce(sftpLogin, login, 0, false, stop);
        if (!failure && !accountConnected) {
            SFTPServerKnowledge::noteNewFirstConnection(sftpLogin);
        }
        if (!failure && !SFTPServerKnowledge::connectionsEndBeforeUse(sftpLogin) &&
            SFTPServerKnowledge::connectionOutlivesSessionToAsk(sftpLogin)) {
            failure = learnWhetherConnectionOutlivesSession(sftpLogin, login, stop);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return failure;
}

// The logins that share no connection: their turns and their last failure, by login.
struct AloneLogin {
    std::mutex lock;
    std::condition_variable_any changed;
    bool loggingIn = false;
    // A login of these credentials went through, and none failed since.
    bool accepted = false;
    std::uint64_t failedLogins = 0;
    std::optional<SFTPFailure> lastFailure;
};

// Kept while someone logs in by it: a login tried with a wrong password, say, is not kept for
// the rest of the run.
std::shared_ptr<AloneLogin> aloneLoginFor(const std::string& loginKey) {
    static auto* lock = new std::mutex;
    static auto* logins = new std::map<std::string, std::weak_ptr<AloneLogin>>;
    std::lock_guard guard(*lock);
    std::erase_if(*logins, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<AloneLogin>& entry = (*logins)[loginKey];
    std::shared_ptr<AloneLogin> login = entry.lock();
    if (!login) {
        login = std::make_shared<AloneLogin>();
        entry = login;
    }
    return login;
}

}  // namespace

std::optional<std::map<std::string, std::string>> environmentOf(SFTPLogin::Invocation&& invocation) {
    if (invocation.environment.empty()) {
        return std::nullopt;
    }
    return std::move(invocation.environment);
}

SFTPFailure unansweredFor(int seconds) {
    const std::string counted = std::to_string(seconds);
    return SFTPFailure{SFTPFailureKind::unanswered,
                       VornProcessResult{255, "",
                                         vornText("The server did not answer within " + counted + " seconds.",
                                                  "Sunucu " + counted + " saniye içinde yanıt vermedi.")}};
}

SharedLogin::SharedLogin(const fs::path& firstSocket) {
    for (int lane = 0; lane < SFTPLogin::connectionsFor(1); ++lane) {
        lanes.push_back(Lane{lane == 0 ? firstSocket : fs::path(firstSocket.native() + "-" + std::to_string(lane))});
    }
}

SocketState controlSocketState(const fs::path& socket) {
    const VornUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return SocketState::absent;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    int result = 0;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return SocketState::answers;
    }
    return errno == ECONNREFUSED ? SocketState::stale : SocketState::absent;
}

std::shared_ptr<SharedLogin> sharedLogin(const SFTPLogin& sftpLogin, bool isSFTP, std::stop_token stop,
                                         std::optional<SFTPFailure>& failure) {
    const std::optional<fs::path> socket = sftpLogin.sharedConnectionPath();
    if (!socket) {
        return nullptr;
    }
    // Refuse a bad profile before anything is written.
    (void)sftpLogin.sshInvocation(isSFTP, {}, std::nullopt);
    if (SFTPServerKnowledge::connectionsEndBeforeUse(sftpLogin)) {
        return nullptr;
    }
    std::shared_ptr<SharedLogin> login = loginFor(*socket, sftpLogin.accountKey());
    failure = openFirstConnection(sftpLogin, *login, stop);
    if (failure) {
        return nullptr;
    }
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    return SFTPServerKnowledge::connectionsEndBeforeUse(sftpLogin) ? nullptr : login;
}

std::optional<SFTPFailure> openConnection(const SFTPLogin& sftpLogin, SharedLogin& login, std::size_t laneIndex,
                                                std::stop_token stop, bool* limited) {
    return openConnectionOnce(sftpLogin, login, laneIndex, true, stop, limited);
}

std::optional<std::size_t> placeFreed(SharedLogin& login, std::size_t lane) {
    Lane& freed = login.lanes[lane];
    if (--freed.sessions > 0 || !login.closesEmptyConnections || freed.opening) {
        return std::nullopt;
    }
    freed.opening = true;
    return lane;
}

void closeEmptied(SharedLogin& login, const std::vector<std::size_t>& lanes) {
    for (const std::size_t lane : lanes) {
        fs::path socket;
        {
            std::lock_guard guard(login.lock);
            socket = login.lanes[lane].socket;
        }
        closeConnection(socket);
        {
            std::lock_guard guard(login.lock);
            login.lanes[lane].opening = false;
        }
        login.changed.notify_all();
    }
}

bool laneUsable(const SharedLogin& login, std::size_t lane) {
    if (lane >= login.connections) {
        return false;
    }
    if (!login.limitedUntil || std::chrono::steady_clock::now() >= *login.limitedUntil || !someLaneAnswers(login)) {
        return true;
    }
    return login.lanes[lane].opening || controlSocketState(login.lanes[lane].socket) == SocketState::answers;
}

namespace {

std::optional<SFTPFailure> openConnectionOnce(const SFTPLogin& sftpLogin, SharedLogin& login,
                                                    std::size_t laneIndex, bool serverAnswered, std::stop_token stop,
                                                    bool* limited) {
    std::unique_lock guard(login.lock, std::defer_lock);
    Lane& lane = login.lanes[laneIndex];
    SocketState state = SocketState::absent;
    // Dials only once its turn has come (after connections the network lost in the action, a
    // while later) and nobody's attempt it waited for was lost meanwhile.
    for (bool turnCame = false;; turnCame = true) {
        guard.lock();
        const std::uint64_t failuresBefore = login.failedOpens;
        if (!login.changed.wait(guard, stop,
                                [&] { return !lane.opening && (!someLaneOpening(login) || someLaneAnswers(login)); })) {
            throw VornTaskCancelled();
        }
        bool waitedInVain = false;
        if (std::optional<SFTPFailure> failed =
                earlierFailure(sftpLogin, login.failedOpens, login.lastFailure, failuresBefore, waitedInVain)) {
            return failed;
        }
        state = controlSocketState(lane.socket);
        if (state == SocketState::answers) {
            return std::nullopt;
        }
        if (turnCame && !waitedInVain) {
            break;
        }
        guard.unlock();
        if (std::optional<SFTPFailure> standing = awaitTurn(sftpLogin, stop)) {
            return standing;
        }
    }
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (!ssh) {
        return std::nullopt;  // sftp needs ssh too and tells so itself
    }
    // Nothing is dialled for a caller that no longer waits for it.
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    lane.opening = true;
    // After a refusal that told of a limit, no sooner than its pause: dialling on would be refused
    // again and keep the limit, the user's own tools' included, shut for longer.
    while (login.limitedUntil && std::chrono::steady_clock::now() < login.nextDial) {
        const auto until = login.nextDial;
        (void)login.changed.wait_until(guard, stop, until, [] { return false; });
        if (stop.stop_requested()) {
            lane.opening = false;
            guard.unlock();
            login.changed.notify_all();
            throw VornTaskCancelled();
        }
    }
    guard.unlock();

    // Beside the socket, named by the making it keeps: the log of a keeper that another one replaces
    // meanwhile is never taken for the new one's.
    const fs::path keeperLog(lane.socket.native() + "." + std::to_string(lane.made + 1) + ".log");
    std::optional<SFTPFailure> failure;
    bool endedAfterLogin = false;
    const auto finish = [&](bool attempted) {
        guard.lock();
        lane.opening = false;
        lane.carried = false;
        ++lane.made;
        // The keeper before has gone: its log with it.
        if (!lane.keeperLog.empty()) {
            ::unlink(lane.keeperLog.c_str());
        }
        lane.keeperLog = attempted && !failure ? keeperLog : fs::path();
        const auto now = std::chrono::steady_clock::now();
        // Refused before its login while another connection of the login is open: the server was
        // there a moment ago and is still, so what refused this one is a limit on new ones. One
        // that ended once the server had the password or key had been taken: a link that dropped.
        const bool limitMet = attempted && failure && failure->kind == SFTPFailureKind::notReached &&
                              !failure->loggedIn && !failure->credentialsGiven && login.refusalsInRow < limitRefusals &&
                              (someLaneAnswers(login) || (login.lastGotThrough && now - *login.lastGotThrough < limitSpan));
        if (limitMet) {
            login.limitedUntil = now + limitSpan;
            login.nextDial = now + std::min<std::chrono::seconds>(firstLimitPause * (1 << std::min(login.refusalsInRow, 4)),
                                                                  limitSpan);
            ++login.refusalsInRow;
            if (limited != nullptr) {
                *limited = true;
            }
        } else if (attempted && !failure) {
            login.refusalsInRow = 0;
            login.lastGotThrough = now;
        }
        if (attempted && failure && !limitMet) {
            noteFailure(sftpLogin, login.failedOpens, login.lastFailure, *failure);
        }
        login.everConnected = login.everConnected || (attempted && !failure);
        guard.unlock();
        login.changed.notify_all();
    };
    try {
        if (state == SocketState::stale) {
            ::unlink(lane.socket.c_str());
        }
        failure = keepConnection(sftpLogin, *ssh, lane.socket, serverAnswered, stop, endedAfterLogin, keeperLog);
    } catch (...) {
        finish(false);
        throw;
    }
    if (endedAfterLogin) {
        // Named by the making it would have been, as a rider that finds it gone names it.
        (void)SFTPServerKnowledge::noteConnectionEndedBeforeUse(sftpLogin,
                                                                connectionName(lane.socket, lane.made + 1));
    }
    if (!failure) {
        noteLoggedIn(sftpLogin);
    }
    finish(true);
    return failure;
}

}  // namespace

SFTPLogin::Invocation riderInvocation(const SFTPLogin& sftpLogin, const SharedLogin& login, std::size_t lane,
                                      bool isSFTP, const std::vector<std::string>& extraArgs,
                                      const std::optional<fs::path>& askPassScript) {
    return sftpLogin.sshInvocation(isSFTP, extraArgs, askPassScript, SFTPLogin::Connection::riding,
                                   login.lanes[lane].socket);
}

std::uint64_t connectionMade(SharedLogin& login, std::size_t lane) {
    std::lock_guard guard(login.lock);
    return login.lanes[lane].made;
}

RideFailure rideFailed(const SFTPLogin& sftpLogin, SharedLogin& login, std::size_t laneIndex, std::uint64_t made,
                       std::string_view sshLines) {
    if (SFTPLogin::sessionRefusedByServer(sshLines)) {
        SFTPServerKnowledge::noteSecondSessionRefused(sftpLogin);
        {
            std::lock_guard guard(login.lock);
            refreshFromServer(sftpLogin, login);
        }
        login.changed.notify_all();
        return RideFailure::tryAgain;
    }
    bool carried = false;
    bool same = false;
    fs::path socket;
    {
        std::lock_guard guard(login.lock);
        const Lane& lane = login.lanes[laneIndex];
        carried = lane.carried;
        same = lane.made == made && !lane.opening;
        socket = lane.socket;
    }
    // A rider whose session the keeper had opened meets a connection that goes a moment later
    // with ssh's words on that; either way the keeper is gone then.
    if (!SFTPLogin::sharedConnectionGone(sshLines) && (!same || controlSocketState(socket) == SocketState::answers)) {
        return RideFailure::none;
    }
    // A keeper that still answers while its connection is gone is told to go, so that the next
    // rider finds the connection to open again; one made since by another is left alone.
    if (same) {
        closeConnection(socket);
    }
    if (carried || !same) {
        return RideFailure::tryAgain;
    }
    // One connection gone before its first session may be a server that restarted right after
    // the login: the next one, made afresh, tells.
    if (!SFTPServerKnowledge::noteConnectionEndedBeforeUse(sftpLogin, connectionName(socket, made), sshLines)) {
        return RideFailure::tryAgain;
    }
    return RideFailure::logInAlone;
}

void rideStarted(const SFTPLogin& sftpLogin, SharedLogin& login, std::size_t lane) {
    // A session ran on the connection: its login is in, whichever action made it.
    noteLoggedIn(sftpLogin);
    bool first = false;
    {
        std::lock_guard guard(login.lock);
        login.lastGotThrough = std::chrono::steady_clock::now();
        first = !login.lanes[lane].carried;
        login.lanes[lane].carried = true;
    }
    if (first) {
        SFTPServerKnowledge::noteConnectionCarriedSession(sftpLogin);
    }
}

SFTPLogin::Invocation ownInvocation(const SFTPLogin& sftpLogin, bool isSFTP, const std::vector<std::string>& extraArgs,
                                    const std::optional<fs::path>& askPassScript) {
    return sftpLogin.sshInvocation(isSFTP, extraArgs, askPassScript, SFTPLogin::Connection::own);
}

std::optional<SFTPFailure> loggingInAlone(const SFTPLogin& sftpLogin, std::stop_token stop,
                                                const std::function<std::optional<SFTPFailure>()>& attempt) {
    const std::shared_ptr<AloneLogin> held = aloneLoginFor(sftpLogin.loginDigest());
    AloneLogin& login = *held;
    // Nothing is dialled for a caller that no longer waits for it.
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    std::unique_lock guard(login.lock, std::defer_lock);
    for (bool turnCame = false;; turnCame = true) {
        guard.lock();
        const std::uint64_t failuresBefore = login.failedLogins;
        if (!login.changed.wait(guard, stop, [&] { return login.accepted || !login.loggingIn; })) {
            throw VornTaskCancelled();
        }
        bool waitedInVain = false;
        if (std::optional<SFTPFailure> failed =
                earlierFailure(sftpLogin, login.failedLogins, login.lastFailure, failuresBefore, waitedInVain)) {
            return failed;
        }
        if (turnCame && !waitedInVain) {
            break;
        }
        guard.unlock();
        if (std::optional<SFTPFailure> standing = awaitTurn(sftpLogin, stop)) {
            return standing;
        }
    }
    const bool inTurn = !login.accepted;
    login.loggingIn = login.loggingIn || inTurn;
    guard.unlock();
    std::optional<SFTPFailure> failure;
    try {
        failure = loggingInByOneMethod(sftpLogin, attempt);
    } catch (...) {
        if (inTurn) {
            guard.lock();
            login.loggingIn = false;
            guard.unlock();
            login.changed.notify_all();
        }
        throw;
    }
    guard.lock();
    if (inTurn) {
        login.loggingIn = false;
    }
    if (failure) {
        noteFailure(sftpLogin, login.failedLogins, login.lastFailure, *failure);
        login.accepted = false;
    } else {
        login.accepted = true;
        noteLoggedIn(sftpLogin);
    }
    guard.unlock();
    login.changed.notify_all();
    return failure;
}

std::optional<SFTPFailure> loggingInByOneMethod(const SFTPLogin& sftpLogin,
                                                      const std::function<std::optional<SFTPFailure>()>& attempt) {
    const bool givesPassword = sftpLogin.profile.sftpAuthMethod == SFTPAuthMethod::password && sftpLogin.password &&
                               !sftpLogin.password->empty();
    const std::string named = givesPassword ? SFTPServerKnowledge::passwordMethod(sftpLogin) : std::string();
    std::optional<SFTPFailure> failure = attempt();
    // Refused before any password was given: one that the helper gave stands as it is.
    if (failure && givesPassword && failure->kind == SFTPFailureKind::refused &&
        SFTPServerKnowledge::passwordMethodNotOffered(sftpLogin, named, failure->result.stderr)) {
        failure = attempt();
    }
    return failure;
}

AskPass::AskPass(const SFTPLogin& sftpLogin) {
    if (sftpLogin.profile.sftpAuthMethod == SFTPAuthMethod::password && sftpLogin.password && !sftpLogin.password->empty()) {
        marks_ = VornTemporaryFile::create("vornsled-askpass-", ".asked", "", 0600);
        // Executable by its owner only, from the first moment.
        script_ = VornTemporaryFile::create("vornsled-askpass-", ".sh", askPassScriptText(marks_.path()), 0700);
    }
}

std::optional<fs::path> AskPass::script() const {
    return script_.path().empty() ? std::nullopt : std::optional<fs::path>(script_.path());
}

bool AskPass::asked() const {
    std::error_code error;
    return !marks_.path().empty() && fs::file_size(marks_.path(), error) > 0 && !error;
}

void AskPass::forget() const {
    if (!marks_.path().empty()) {
        std::error_code error;
        fs::resize_file(marks_.path(), 0, error);
    }
}

AskPass askPassFor(const SFTPLogin& sftpLogin) { return AskPass(sftpLogin); }

SFTPLoginProgress ownLoginProgress(std::string& sshLines, const AskPass& askPass) {
    const SFTPLoginProgress progress = SFTPLogin::loginProgress(sshLines, askPass.asked());
    sshLines = SFTPLogin::withoutDebugLines(sshLines);
    return progress;
}

std::optional<fs::path> pathOf(const AskPass& askPass) { return askPass.script(); }

std::jthread giveUpAfter(std::stop_source& giveUp, std::chrono::seconds after, std::atomic<bool>* fired) {
    return std::jthread([&giveUp, after, fired](std::stop_token done) {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock guard(lock);
        never.wait_for(guard, done, after, [] { return false; });
        if (!done.stop_requested()) {
            if (fired != nullptr) {
                *fired = true;
            }
            giveUp.request_stop();
        }
    });
}

ConnectionOpeningStop::ConnectionOpeningStop(std::stop_token stop, std::function<bool()> reachedServer)
    : reachedServer_(std::move(reachedServer)), forward_(std::move(stop), [this] {
          if (!reachedServer_()) {
              opening_.request_stop();
          } else {
              grace_ = giveUpAfter(opening_, std::chrono::seconds(loginGraceSeconds));
          }
      }) {}

void closeConnection(const fs::path& socket) {
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    // The log of the keeper asked to go (one opened later has a log of its own).
    const fs::path keeperLog = keeperLogOf(socket);
    if (!ssh || controlSocketState(socket) != SocketState::answers) {
        if (!keeperLog.empty()) {
            ::unlink(keeperLog.c_str());
        }
        return;
    }
    std::stop_source giveUp;
    const std::jthread timer = giveUpAfter(giveUp, std::chrono::seconds(closeAnswerSeconds));
    try {
        // The host is a placeholder: a control command goes to the socket, never to a server.
        VornProcessRunner::run(*ssh, {"-F", "/dev/null", "-o", "ControlPath=" + SFTPLogin::sshOptionPath(socket), "-O",
                                      "exit", "vornsled-shared-connection"},
                               std::nullopt, std::nullopt, false, nullptr, {}, giveUp.get_token());
    } catch (const std::exception&) {
        // It ends by itself once idle, or when the server stays silent.
    }
    if (!keeperLog.empty() && controlSocketState(socket) != SocketState::answers) {
        ::unlink(keeperLog.c_str());
    }
}

std::vector<fs::path> everySocket() {
    std::vector<fs::path> sockets;
    LoginRegistry& registry = loginRegistry();
    std::lock_guard guard(registry.lock);
    for (const auto& [first, login] : registry.byFirstSocket) {
        std::lock_guard loginGuard(login->lock);
        for (const Lane& lane : login->lanes) {
            sockets.push_back(lane.socket);
        }
    }
    return sockets;
}

}  // namespace SFTPSharedConnections
