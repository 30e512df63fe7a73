#include "SFTPSharedSessions.h"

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
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace SFTPSharedSessions {

namespace {

// The ask-pass program ssh runs for the password: it prints the variable the child was given, so
// the script itself never holds the secret.
constexpr std::string_view askPassScriptText = "#!/bin/sh\nprintf '%s\\n' \"$VORNSLED_SSH_PWD\"\n";

// What a command run on the server prints first: the shell session's, before it reads its input,
// and the one command that asks whether the login runs commands at all.
constexpr std::string_view shellReadyLine = "vornsled-shell-ready";
constexpr std::string_view commandsRunLine = "vornsled-commands-run";

// The extra environment of an invocation as the runner takes it: none when there is nothing to add.
std::optional<std::map<std::string, std::string>> environmentOf(SFTPLogin::Invocation&& invocation) {
    if (invocation.environment.empty()) {
        return std::nullopt;
    }
    return std::move(invocation.environment);
}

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
            reply.exitCode = 255;
            const std::string seconds = std::to_string(*answerSeconds);
            reply.errors = vornText("The server did not answer for " + seconds + " seconds.",
                                    "Sunucu " + seconds + " saniye boyunca yanıt vermedi.");
            return reply;
        }
        Reply reply{answer.output, answer.errors, answer.ended, answer.exitCode};
        if (answer.timedOut) {
            const std::string seconds = std::to_string(timeLimit->count() / 1000);
            reply.errors = vornText("The server did not answer within " + seconds + " seconds.",
                                    "Sunucu " + seconds + " saniye içinde yanıt vermedi.");
        }
        if (kind == SessionKind::shell && !reply.ended && !reply.output.empty() && reply.output.back() == '\n') {
            reply.output.pop_back();  // the printf's own line feed
        }
        return reply;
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

Reply replyOf(VornProcessResult&& result) {
    return Reply{std::move(result.stdout), std::move(result.stderr), true, result.exitCode};
}

VornProcessResult resultOf(const Reply& reply) {
    return VornProcessResult{reply.exitCode, reply.output, reply.errors};
}

// Asks `giveUp` to stop once `after` has passed, unless the returned thread is done with first (it
// is when it goes out of scope); `fired` then says whether it gave up.
std::jthread giveUpAfter(std::stop_source& giveUp, std::chrono::seconds after, std::atomic<bool>* fired = nullptr) {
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

// How long a connection's login may go on after its opener was asked to stop.
constexpr int loginGraceSeconds = 15;

// The stop of a process that opens a connection. Until it has reached the server (a connection
// ended then leaves nothing there), a stop reaches it at once. After that it goes on with its
// login, for loginGraceSeconds at most, and its caller honours the stop once the login is over:
// servers log a connection cut off before its login as a scanner's, and some count such
// connections against the address they came from.
class ConnectionOpeningStop {
public:
    ConnectionOpeningStop(std::stop_token stop, std::function<bool()> reachedServer)
        : reachedServer_(std::move(reachedServer)), forward_(std::move(stop), [this] {
              if (!reachedServer_()) {
                  opening_.request_stop();
              } else {
                  grace_ = giveUpAfter(opening_, std::chrono::seconds(loginGraceSeconds));
              }
          }) {}
    ConnectionOpeningStop(const ConnectionOpeningStop&) = delete;
    ConnectionOpeningStop& operator=(const ConnectionOpeningStop&) = delete;

    std::stop_token token() const { return opening_.get_token(); }

private:
    std::function<bool()> reachedServer_;
    std::stop_source opening_;
    std::jthread grace_;
    // Last: it may call back as soon as it is made, and goes first, before what it uses.
    std::stop_callback<std::function<void()>> forward_;
};

// A connection of a login whose server answered this run: taken to be reachable still.
bool serverAnsweredBefore() { return true; }

// ---- shared connections ------------------------------------------------------------------------

// One SSH connection of a login: its control socket, who is opening it, how many sessions it carries.
struct Lane {
    fs::path socket;
    bool opening = false;
    // Operations' own processes and pooled sessions, idle or lent.
    int sessions = 0;
};

// The connections of one target and login and the idle sessions on them, under one lock.
// Connections are opened as sessions need room, the first one first, and the first before any
// session takes a place: the server's identification, which it gives, says how many sessions each
// connection carries and so how many connections the login may use (see
// SFTPLogin::sessionsPerConnection). Until then the login is taken to be an ordinary one.
struct Login {
    std::mutex lock;
    std::condition_variable_any changed;
    // Every connection the login could ever use; only the first `connections` are.
    std::vector<Lane> lanes;
    std::vector<std::unique_ptr<PooledSession>> idle;  // oldest first
    // Without connections to share (see loggingInAlone): an operation's login went through, and
    // none failed since.
    bool accepted = false;
    // Failed attempts to open a connection, and what ssh said of the last one: operations that
    // waited meanwhile get the same answer instead of each trying (and timing out) in turn.
    std::uint64_t failedOpens = 0;
    std::optional<VornProcessResult> lastFailure;
    int perConnection = SFTPLogin::maximumSharedSessions;
    std::size_t connections = SFTPLogin::maximumSharedConnections;
    // Whether the server is known, who is opening the first connection to learn it, and what ssh
    // said when the last such attempt failed (the callers that waited for it get the same answer
    // instead of a login attempt each).
    bool serverKnown = false;
    bool learning = false;
    std::uint64_t learnAttempts = 0;
    std::optional<VornProcessResult> learnFailure;
    // The server ended the first connection right after its login, before any session on it
    // answered: connections cannot be shared with it, and each operation logs in alone (see
    // loggingInAlone) for the rest of the run.
    bool alone = false;

    explicit Login(const fs::path& firstSocket) {
        for (int lane = 0; lane < SFTPLogin::connectionsFor(1); ++lane) {
            lanes.push_back(Lane{lane == 0 ? firstSocket : fs::path(firstSocket.native() + "-" + std::to_string(lane))});
        }
    }
};

struct LoginRegistry {
    std::mutex lock;
    std::map<fs::path, std::unique_ptr<Login>> byFirstSocket;
};

// Never destroyed: a worker thread may still finish an operation while the process exits.
LoginRegistry& loginRegistry() {
    static LoginRegistry* registry = new LoginRegistry;
    return *registry;
}

Login& loginFor(const fs::path& firstSocket) {
    LoginRegistry& registry = loginRegistry();
    std::lock_guard guard(registry.lock);
    std::unique_ptr<Login>& entry = registry.byFirstSocket[firstSocket];
    if (!entry) {
        entry = std::make_unique<Login>(firstSocket);
    }
    return *entry;
}

enum class SocketState { answers, stale, absent };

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

// The login's invocation, on the login's connection `lane` instead of its first one.
SFTPLogin::Invocation invocationOn(const SFTPLogin& sftpLogin, const Login& login, std::size_t lane,
                                             bool isSFTP, const std::vector<std::string>& extraArgs,
                                             const std::optional<fs::path>& askPassScript) {
    SFTPLogin::Invocation invocation = sftpLogin.sshInvocation(isSFTP, extraArgs, askPassScript);
    if (lane != 0) {
        const std::string first = "ControlPath=" + SFTPLogin::sshOptionPath(login.lanes[0].socket);
        std::replace(invocation.arguments.begin(), invocation.arguments.end(), first,
                     "ControlPath=" + SFTPLogin::sshOptionPath(login.lanes[lane].socket));
    }
    return invocation;
}

// A session's place on one of the login's connections, held for as long as the object lives
// unless handed over to a pooled session. The connection `preferred` gets it when it has room,
// else the first connection with room; when all are full and some session is idle, the longest
// idle one is closed for it; otherwise it waits.
class SessionSlot {
public:
    SessionSlot(Login& login, std::stop_token stop, std::optional<std::size_t> preferred = std::nullopt)
        : login_(login), preferred_(preferred) {
        std::unique_ptr<PooledSession> evicted;
        {
            std::unique_lock guard(login_.lock);
            if (!login_.changed.wait(guard, stop, [this] { return laneWithRoom() || !login_.idle.empty(); })) {
                throw VornTaskCancelled();
            }
            if (const std::optional<std::size_t> lane = laneWithRoom()) {
                lane_ = *lane;
                ++login_.lanes[lane_].sessions;
            } else {
                evicted = std::move(login_.idle.front());
                login_.idle.erase(login_.idle.begin());
                lane_ = evicted->lane;
            }
        }
        held_ = true;
        // Its place is ours now; the session ends outside the lock.
        evicted.reset();
    }
    ~SessionSlot() {
        if (held_) {
            {
                std::lock_guard guard(login_.lock);
                --login_.lanes[lane_].sessions;
            }
            login_.changed.notify_all();
        }
    }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    std::size_t lane() const { return lane_; }
    // The place now belongs to a pooled session and ends with it.
    void handOver() { held_ = false; }

private:
    std::optional<std::size_t> laneWithRoom() const {
        if (preferred_ && *preferred_ < login_.connections &&
            login_.lanes[*preferred_].sessions < login_.perConnection) {
            return preferred_;
        }
        for (std::size_t lane = 0; lane < login_.connections; ++lane) {
            if (login_.lanes[lane].sessions < login_.perConnection) {
                return lane;
            }
        }
        return std::nullopt;
    }

    Login& login_;
    const std::optional<std::size_t> preferred_;
    std::size_t lane_ = 0;
    bool held_ = false;
};

// Makes a login's connection by starting the first session on it; returns ssh's answer when the
// connection could not be made.
using ConnectionOpener = std::function<std::optional<VornProcessResult>()>;

bool someLaneOpening(const Login& login) {
    return std::any_of(login.lanes.begin(), login.lanes.end(), [](const Lane& lane) { return lane.opening; });
}

// Whether one of the login's connections is open now: its login went through, and another one
// may be opened while one is. Otherwise they are opened one at a time, so that a refused login
// (a password changed on the server since) is refused once and not once for each.
bool someLaneAnswers(const Login& login) {
    return std::any_of(login.lanes.begin(), login.lanes.end(),
                       [](const Lane& lane) { return !lane.opening && controlSocketState(lane.socket) == SocketState::answers; });
}

// The answer a caller gets without trying: the failure of an attempt it waited for (`failuresBefore`
// is the count of failed attempts when it began to wait), which then stands for its whole action,
// or a failure earlier in its action. Called with the login's lock held.
std::optional<VornProcessResult> earlierFailure(const SFTPLogin& sftpLogin, const Login& login,
                                                const std::string& loginKey, std::uint64_t failuresBefore) {
    if (login.failedOpens != failuresBefore && login.lastFailure) {
        if (sftpLogin.action) {
            sftpLogin.action->noteFailure(loginKey, *login.lastFailure);
        }
        return login.lastFailure;
    }
    return sftpLogin.action ? sftpLogin.action->failure(loginKey) : std::nullopt;
}

// Keeps the failure of an attempt to log in as the answer of those that waited for it and of the
// rest of its action. Called with the login's lock held, before anyone waiting wakes: a later
// operation of the action must find it.
void noteFailedOpen(const SFTPLogin& sftpLogin, Login& login, const std::string& loginKey,
                    const VornProcessResult& failure) {
    ++login.failedOpens;
    login.lastFailure = failure;
    if (sftpLogin.action) {
        sftpLogin.action->noteFailure(loginKey, failure);
    }
}

// Whether ssh's lines of a connection that could not be kept say only that its login went through
// (besides notices of what went well): the server ended it right after the login, before any
// session on it answered. A connection lost, or a session the server refused, has ssh say so.
bool endedRightAfterLogin(std::string_view sshLines) {
    bool onlyNotices = true;
    for (std::size_t start = 0; start < sshLines.size();) {
        std::size_t end = sshLines.find('\n', start);
        end = end == std::string_view::npos ? sshLines.size() : end;
        const std::string_view line = sshLines.substr(start, end - start);
        onlyNotices = onlyNotices && (line.empty() || line == "\r" || SFTPLogin::isSSHSuccessNotice(line));
        start = end + 1;
    }
    return onlyNotices && SFTPLogin::sshLoggedIn(sshLines);
}

// Makes sure the connection `lane` is open before a session starts on it: one caller at a time
// opens it (the others wait), so several workers starting together make one connection, not one
// each; until the login is known to go through, one connection of the login at a time. A stale
// socket (its connection died) is replaced. The caller that opens it does so with `open` when
// given, else with ssh alone. Returns ssh's result when the connection cannot be made, to every
// caller that waited for that attempt and to every later one of the same action (see
// SFTPActionLogins): the operation would fail the same way.
//
// With `logFile`, ssh logs to it (the login's first connection, which learns the server from it;
// see learnServer): a password login learns its method there, and a connection the server ended
// right after its login is no failure but sets `endedAfterLogin`.
std::optional<VornProcessResult> openSharedConnection(const SFTPLogin& sftpLogin, Login& login,
                                                      std::size_t laneIndex,
                                                      const std::optional<fs::path>& askPassScript,
                                                      std::stop_token stop, const ConnectionOpener& open = {},
                                                      const std::optional<fs::path>& logFile = std::nullopt,
                                                      bool* endedAfterLogin = nullptr) {
    const std::string loginKey = sftpLogin.loginDigest();
    std::unique_lock guard(login.lock);
    Lane& lane = login.lanes[laneIndex];
    const std::uint64_t failuresBefore = login.failedOpens;
    if (!login.changed.wait(guard, stop,
                            [&] { return !lane.opening && (!someLaneOpening(login) || someLaneAnswers(login)); })) {
        throw VornTaskCancelled();
    }
    if (std::optional<VornProcessResult> failed = earlierFailure(sftpLogin, login, loginKey, failuresBefore)) {
        return failed;
    }
    const SocketState state = controlSocketState(lane.socket);
    if (state == SocketState::answers) {
        return std::nullopt;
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
    guard.unlock();

    std::optional<VornProcessResult> failure;
    const auto finish = [&](bool attempted) {
        guard.lock();
        lane.opening = false;
        if (attempted && failure) {
            noteFailedOpen(sftpLogin, login, loginKey, *failure);
        }
        guard.unlock();
        login.changed.notify_all();
    };
    try {
        if (state == SocketState::stale) {
            ::unlink(lane.socket.c_str());
        }
        if (open) {
            failure = open();
            finish(true);
            return failure;
        }
        // ssh authenticates, puts the connection in the background and, as its first client,
        // opens and ends an sftp session: the subsystem every server here offers, whereas a
        // shell or command may be refused.
        std::vector<std::string> extraArgs = {"-s", sftpLogin.targetHostString(), "sftp"};
        if (logFile) {
            // The identification is in ssh's debug log only; the log goes to the file, since the
            // connection's keeper would hold standard error open for its whole life.
            extraArgs.insert(extraArgs.begin(), {"-E", logFile->string(), "-o", "LogLevel=DEBUG1"});
        }
        SFTPLogin::Invocation invocation =
            invocationOn(sftpLogin, login, laneIndex, false, extraArgs, askPassScript);
        const auto readLog = [&logFile] {
            std::error_code error;
            return vornReadFileCapped(*logFile, 1 << 20, error).value_or("");
        };
        // The first connection's log says when the server has been reached; a later connection's
        // server answered before.
        const ConnectionOpeningStop opening(stop, [&] {
            return !logFile || readLog().find("debug1: Connection established.") != std::string::npos;
        });
        VornProcessResult result =
            VornProcessRunner::run(*ssh, invocation.arguments, std::nullopt, environmentOf(std::move(invocation)), false,
                                   nullptr, {}, opening.token());
        if (logFile) {
            // What ssh would have told on standard error: the log's lines but its debug ones.
            const std::string log = readLog();
            if (sftpLogin.learnsPasswordMethod()) {
                sftpLogin.learnPasswordMethod(log);
            }
            std::size_t start = 0;
            while (start < log.size()) {
                std::size_t end = log.find('\n', start);
                end = end == std::string::npos ? log.size() : end + 1;
                const std::string_view line(log.data() + start, end - start);
                if (!line.starts_with("debug")) {
                    result.stderr += line;
                }
                start = end;
            }
        }
        // The connection is what was asked for, and its socket answering says it was made: some
        // servers end the sftp channel without an exit status, for which ssh exits with 255 though
        // the login went through.
        if (result.exitCode != 0 && controlSocketState(lane.socket) != SocketState::answers) {
            if (logFile && endedAfterLogin != nullptr && endedRightAfterLogin(result.stderr)) {
                *endedAfterLogin = true;
            } else {
                failure = std::move(result);
            }
        }
    } catch (...) {
        finish(false);
        throw;
    }
    finish(true);
    return failure;
}

// The ask-pass script a password login needs while a connection or session is being made.
VornTemporaryFile askPassFor(const SFTPLogin& sftpLogin) {
    if (sftpLogin.profile.sftpAuthMethod == SFTPAuthMethod::password && sftpLogin.password && !sftpLogin.password->empty()) {
        // Executable by its owner only, from the first moment.
        return VornTemporaryFile::create("vornsled-askpass-", ".sh", askPassScriptText, 0700);
    }
    return {};
}

std::optional<fs::path> pathOf(const VornTemporaryFile& file) {
    return file.path().empty() ? std::nullopt : std::optional<fs::path>(file.path());
}

// The software the server names in its identification, as ssh's debug log `log` reports it; empty
// when the log does not say.
std::string serverSoftwareIn(std::string_view log) {
    constexpr std::string_view mark = "remote software version ";
    const std::size_t at = log.find(mark);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t start = at + mark.size();
    const std::size_t end = log.find_first_of("\r\n", start);
    return std::string(log.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Opens the login's first connection before any session takes a place, once, and learns from the
// server's identification how many sessions each of its connections carries. The callers that come
// meanwhile wait; when the connection cannot be made, they get the answer of that one attempt, so
// a refused login costs one attempt, not one per waiting worker. Returns that answer. A server that
// ends the connection right after its login is known too: its operations log in alone.
std::optional<VornProcessResult> learnServer(const SFTPLogin& sftpLogin, Login& login, std::stop_token stop) {
    std::unique_lock guard(login.lock);
    const std::uint64_t attemptsBefore = login.learnAttempts;
    const bool someoneWasLearning = login.learning;
    if (!login.changed.wait(guard, stop, [&login] { return !login.learning; })) {
        throw VornTaskCancelled();
    }
    if (login.serverKnown) {
        return std::nullopt;
    }
    if (someoneWasLearning && login.learnAttempts != attemptsBefore && login.learnFailure) {
        return login.learnFailure;
    }
    login.learning = true;
    guard.unlock();

    std::optional<VornProcessResult> failure;
    std::string software;
    bool endedAfterLogin = false;
    const auto finish = [&](bool known) {
        guard.lock();
        login.learning = false;
        ++login.learnAttempts;
        login.learnFailure = failure;
        if (known) {
            login.serverKnown = true;
            login.alone = endedAfterLogin;
            login.perConnection = endedAfterLogin ? 1 : SFTPLogin::sessionsPerConnection(software);
            login.connections = static_cast<std::size_t>(SFTPLogin::connectionsFor(login.perConnection));
        }
        guard.unlock();
        login.changed.notify_all();
    };
    try {
        const VornTemporaryFile askPass = askPassFor(sftpLogin);
        const VornTemporaryFile log = VornTemporaryFile::create("vornsled-ssh-", ".log", "", 0600);
        failure = openSharedConnection(sftpLogin, login, 0, pathOf(askPass), stop, {}, log.path(), &endedAfterLogin);
        if (!failure) {
            std::error_code error;
            software = serverSoftwareIn(vornReadFileCapped(log.path(), 1 << 20, error).value_or(""));
        }
    } catch (...) {
        finish(false);
        throw;
    }
    finish(!failure);
    return failure;
}

// Starts a session and waits for its first answer, which tells that the login went through.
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
std::unique_ptr<PooledSession> takeIdle(Login& login, SessionKind kind) {
    std::vector<std::unique_ptr<PooledSession>> dead;
    std::unique_ptr<PooledSession> found;
    {
        std::lock_guard guard(login.lock);
        for (auto at = login.idle.end(); at != login.idle.begin() && !found;) {
            --at;
            if ((*at)->kind != kind) {
                continue;
            }
            std::unique_ptr<PooledSession> candidate = std::move(*at);
            at = login.idle.erase(at);
            if (candidate->process->hasEnded() ||
                (candidate->kind == SessionKind::sftp &&
                 (candidate->transport ? hasEnded(candidate->transport)
                                       : controlSocketState(login.lanes[candidate->lane].socket) != SocketState::answers))) {
                --login.lanes[candidate->lane].sessions;
                dead.push_back(std::move(candidate));
            } else {
                found = std::move(candidate);
            }
        }
    }
    if (!dead.empty()) {
        login.changed.notify_all();
    }
    return found;
}

// Takes every idle session that `expired` picks; the earliest time another one is due goes to `next`.
template <typename Expired>
std::vector<std::unique_ptr<PooledSession>> takeIdleSessions(Expired expired,
                                                             std::optional<Clock::time_point>* next = nullptr) {
    std::vector<std::unique_ptr<PooledSession>> taken;
    LoginRegistry& registry = loginRegistry();
    std::lock_guard registryGuard(registry.lock);
    for (auto& [socket, login] : registry.byFirstSocket) {
        bool changed = false;
        {
            std::lock_guard guard(login->lock);
            for (auto at = login->idle.begin(); at != login->idle.end();) {
                if (expired(**at)) {
                    --login->lanes[(*at)->lane].sessions;
                    taken.push_back(std::move(*at));
                    at = login->idle.erase(at);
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
    }
    return taken;
}

// ---- whether a login runs commands ------------------------------------------------------------

// Whether each login (host, port, user) runs commands, once asked, for the rest of the run. Some
// servers run none at all; asking again per operation, folder or file would cost a refused request
// each (and to some a connection), and never change the answer.
struct LoginCommands {
    enum class State { unknown, asking, run, refused };
    State state = State::unknown;
    Reply refusal;
};

struct CommandMemory {
    std::mutex lock;
    std::condition_variable_any changed;
    std::map<std::string, LoginCommands> byLogin;
};

// Never destroyed, as the login registry.
CommandMemory& commandMemory() {
    static CommandMemory* memory = new CommandMemory;
    return *memory;
}

void rememberCommands(const SFTPLogin& sftpLogin, LoginCommands::State state, const Reply& refusal = {}) {
    CommandMemory& memory = commandMemory();
    {
        std::lock_guard guard(memory.lock);
        LoginCommands& known = memory.byLogin[sftpLogin.accountKey()];
        known.state = state;
        known.refusal = refusal;
    }
    memory.changed.notify_all();
}

// Runs `attempt`, a login of an operation's own where no connection is shared, in turn with the
// login's other such logins (defined below).
std::optional<VornProcessResult> loggingInAlone(const SFTPLogin& sftpLogin, std::stop_token stop,
                                                const std::function<std::optional<VornProcessResult>()>& attempt);
// The login's shared connections, or none where its operations log in alone (defined below).
Login* sharedLogin(const SFTPLogin& sftpLogin, bool isSFTP, std::stop_token stop,
                   std::optional<VornProcessResult>& failure);
// A login's invocation of its own, asking ssh to tell its password method while `learning`
// (defined below).
SFTPLogin::Invocation ownConnectionInvocation(const SFTPLogin& sftpLogin, bool learning, bool isSFTP,
                                              const std::vector<std::string>& extraArgs,
                                              const std::optional<fs::path>& askPassScript);

// The refusal of a login that runs no command; nothing when it runs them. A login not asked yet is
// asked once (the others wait for its answer) with a command that reads no input: a server that
// refuses it then has nothing written to the refused channel and keeps the connection, and one
// that runs an SFTP server for every command ends it at once. Where connections are shared, the
// question waits for the login's first connection to be made and rides on it; a connection that
// cannot be made is its answer, not remembered.
std::optional<Reply> commandRefusal(const SFTPLogin& sftpLogin, const fs::path& ssh, std::stop_token stop) {
    CommandMemory& memory = commandMemory();
    const std::string key = sftpLogin.accountKey();
    {
        std::unique_lock guard(memory.lock);
        if (!memory.changed.wait(guard, stop,
                                 [&] { return memory.byLogin[key].state != LoginCommands::State::asking; })) {
            throw VornTaskCancelled();
        }
        LoginCommands& known = memory.byLogin[key];
        if (known.state == LoginCommands::State::run) {
            return std::nullopt;
        }
        if (known.state == LoginCommands::State::refused) {
            return known.refusal;
        }
        known.state = LoginCommands::State::asking;
    }
    try {
        const VornTemporaryFile askPass = askPassFor(sftpLogin);
        const std::vector<std::string> question = {sftpLogin.targetHostString(),
                                                   "printf '%s\\n' " + std::string(commandsRunLine)};
        std::optional<VornProcessResult> notShared;
        Login* const shared = sharedLogin(sftpLogin, false, stop, notShared);
        if (notShared) {
            rememberCommands(sftpLogin, LoginCommands::State::unknown);
            return replyOf(std::move(*notShared));
        }
        const bool learning = shared == nullptr && sftpLogin.learnsPasswordMethod();
        SFTPLogin::Invocation invocation;
        std::optional<SessionSlot> slot;
        if (shared != nullptr) {
            slot.emplace(*shared, stop);
            if (std::optional<VornProcessResult> failure =
                    openSharedConnection(sftpLogin, *shared, slot->lane(), pathOf(askPass), stop)) {
                rememberCommands(sftpLogin, LoginCommands::State::unknown);
                return replyOf(std::move(*failure));
            }
            invocation = invocationOn(sftpLogin, *shared, slot->lane(), false, question, pathOf(askPass));
        } else {
            invocation = ownConnectionInvocation(sftpLogin, learning, false, question, pathOf(askPass));
        }
        // A command the server takes but never ends (a forced one that ignores its closed input)
        // must not hold the login's operations for ever: it is given up as a shell start would be.
        std::optional<VornProcessResult> answered;
        const auto ask = [&](std::stop_token askStop) {
            std::stop_source giveUp;
            const std::stop_callback forward(askStop, [&giveUp] { giveUp.request_stop(); });
            std::atomic<bool> unanswered = false;
            const std::jthread timer = giveUpAfter(giveUp, std::chrono::seconds(sessionStartSeconds), &unanswered);
            try {
                answered = VornProcessRunner::run(ssh, invocation.arguments, std::nullopt,
                                                  environmentOf(std::move(invocation)), false, nullptr, {},
                                                  giveUp.get_token());
            } catch (const VornTaskCancelled&) {
                if (!unanswered || stop.stop_requested()) {
                    throw;
                }
            }
        };
        if (shared != nullptr) {
            ask(stop);
        } else {
            // A login of its own: taken in turn with the operations' own logins, so that a refused
            // password is refused once for the action, the question included; seen through as a
            // connection's login is (ConnectionOpeningStop).
            const std::optional<VornProcessResult> notConnected =
                loggingInAlone(sftpLogin, stop, [&]() -> std::optional<VornProcessResult> {
                    const ConnectionOpeningStop opening(stop, serverAnsweredBefore);
                    ask(opening.token());
                    if (answered && sftpLogin.learnsPasswordMethod()) {
                        sftpLogin.learnPasswordMethod(answered->stderr);
                    }
                    if (answered && answered->exitCode == 255 &&
                        answered->stderr.find("request failed") == std::string::npos) {
                        return *answered;
                    }
                    return std::nullopt;
                });
            // ssh failing to make the login (255 without a word of a refused request) says nothing
            // of the commands.
            if (notConnected) {
                rememberCommands(sftpLogin, LoginCommands::State::unknown);
                return replyOf(VornProcessResult(*notConnected));
            }
        }
        if (!answered) {
            const std::string seconds = std::to_string(sessionStartSeconds);
            Reply refusal{"",
                          vornText("The server did not answer within " + seconds + " seconds.",
                                   "Sunucu " + seconds + " saniye içinde yanıt vermedi."),
                          true, 255};
            rememberCommands(sftpLogin, LoginCommands::State::refused, refusal);
            return refusal;
        }
        VornProcessResult answer = std::move(*answered);
        const std::string line = std::string(commandsRunLine) + "\n";
        if (answer.exitCode == 0 && (answer.stdout == line || answer.stdout.ends_with("\n" + line))) {
            rememberCommands(sftpLogin, LoginCommands::State::run);
            return std::nullopt;
        }
        Reply refusal = replyOf(std::move(answer));
        rememberCommands(sftpLogin, LoginCommands::State::refused, refusal);
        return refusal;
    } catch (...) {
        rememberCommands(sftpLogin, LoginCommands::State::unknown);
        throw;
    }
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
    LentSession(Login& login, std::unique_ptr<PooledSession> session) : login_(login), session_(std::move(session)) {}
    ~LentSession() {
        const bool ended = session_->process->hasEnded();
        session_->idleSince = Clock::now();
        {
            std::lock_guard guard(login_.lock);
            if (ended) {
                --login_.lanes[session_->lane].sessions;
            } else {
                login_.idle.push_back(std::move(session_));
            }
        }
        login_.changed.notify_all();
        if (!ended) {
            wakeIdleReaper();
        }
    }
    LentSession(const LentSession&) = delete;
    LentSession& operator=(const LentSession&) = delete;

    PooledSession& operator*() { return *session_; }

private:
    Login& login_;
    std::unique_ptr<PooledSession> session_;
};

Reply exchangeNoting(PooledSession& session, std::string_view request, std::stop_token stop,
                     std::string* outputSoFar, const WhileWaiting& whileWaiting, int answerSeconds) {
    try {
        return session.exchange(request, stop, std::nullopt, whileWaiting, answerSeconds);
    } catch (const VornTaskCancelled&) {
        if (outputSoFar != nullptr) {
            *outputSoFar = session.process->unreadOutput();
        }
        throw;
    }
}

// The reply of a session that had answered, `lost` when it ended mid-request other than by a
// failing line: sftp ends with 1 after one, a shell only when it or its connection does.
Reply notingLoss(SessionKind kind, Reply reply) {
    reply.lost = reply.ended && !reply.timedOut && (kind == SessionKind::shell || reply.exitCode != 1);
    return reply;
}

// Asks the shared connection of `socket` to close, waiting a few seconds at most for its answer.
void closeConnection(const fs::path& socket) {
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (!ssh || controlSocketState(socket) != SocketState::answers) {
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
}

}  // namespace

namespace {

// Without a connection to share, each operation logs in by itself: `attempt` does, and returns
// ssh's answer when it could not connect. Until a login of these credentials has gone through,
// the operations do so one at a time (the first connection of a login sharing its connections is
// opened the same way), and one that fails is the answer of those that waited for it and of the
// rest of its action: a refused login is refused once, not once for each operation that started
// together.
std::optional<VornProcessResult> loggingInAlone(const SFTPLogin& sftpLogin, std::stop_token stop,
                                                const std::function<std::optional<VornProcessResult>()>& attempt) {
    const std::string loginKey = sftpLogin.loginDigest();
    // Its sessions are the operations' own; the entry only keeps the turns and the last failure.
    Login& login = loginFor(fs::path("unshared-" + loginKey));
    Lane& turn = login.lanes[0];
    // Nothing is dialled for a caller that no longer waits for it.
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    std::unique_lock guard(login.lock);
    const std::uint64_t failuresBefore = login.failedOpens;
    if (!login.changed.wait(guard, stop, [&] { return login.accepted || !turn.opening; })) {
        throw VornTaskCancelled();
    }
    if (std::optional<VornProcessResult> failed = earlierFailure(sftpLogin, login, loginKey, failuresBefore)) {
        return failed;
    }
    const bool alone = !login.accepted;
    turn.opening = turn.opening || alone;
    guard.unlock();
    std::optional<VornProcessResult> failure;
    try {
        failure = attempt();
    } catch (...) {
        if (alone) {
            guard.lock();
            turn.opening = false;
            guard.unlock();
            login.changed.notify_all();
        }
        throw;
    }
    guard.lock();
    if (alone) {
        turn.opening = false;
    }
    if (failure) {
        noteFailedOpen(sftpLogin, login, loginKey, *failure);
        login.accepted = false;
    } else {
        login.accepted = true;
    }
    guard.unlock();
    login.changed.notify_all();
    return failure;
}

// The login's shared connections, once their server is known (learnServer); none where the
// login's operations log in alone: no control socket can be made, or the server ends a connection
// right after its login (Login::alone). Where the first connection could not be made, none, and
// ssh's answer goes to `failure`.
Login* sharedLogin(const SFTPLogin& sftpLogin, bool isSFTP, std::stop_token stop,
                   std::optional<VornProcessResult>& failure) {
    const std::optional<fs::path> socket = sftpLogin.sharedConnectionPath();
    if (!socket) {
        return nullptr;
    }
    Login& login = loginFor(*socket);
    // Refuse a bad profile before anything is written.
    (void)sftpLogin.sshInvocation(isSFTP, {}, std::nullopt);
    failure = learnServer(sftpLogin, login, stop);
    if (failure) {
        return nullptr;
    }
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    std::lock_guard guard(login.lock);
    return login.alone ? nullptr : &login;
}

// A login's invocation of its own (no connection shared). While the login is `learning` its
// password method, ssh is asked to say which method the login went through by.
SFTPLogin::Invocation ownConnectionInvocation(const SFTPLogin& sftpLogin, bool learning, bool isSFTP,
                                              const std::vector<std::string>& extraArgs,
                                              const std::optional<fs::path>& askPassScript) {
    SFTPLogin::Invocation invocation = sftpLogin.sshInvocation(isSFTP, extraArgs, askPassScript, false);
    if (learning) {
        invocation.arguments.insert(invocation.arguments.begin(), {"-o", "LogLevel=VERBOSE"});
    }
    return invocation;
}

// Whether the login's connection `lane` has room for another session.
bool laneHasRoom(Login& login, std::size_t lane) {
    std::lock_guard guard(login.lock);
    return lane < login.connections && login.lanes[lane].sessions < login.perConnection;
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
    if (std::optional<VornProcessResult> failed = sftpLogin.actionFailure()) {
        return replyOf(std::move(*failed));
    }
    if (kind == SessionKind::shell) {
        if (std::optional<Reply> refusal = commandRefusal(sftpLogin, executable, stop)) {
            return std::move(*refusal);
        }
    }
    std::optional<VornProcessResult> notShared;
    Login* const shared = sharedLogin(sftpLogin, isSFTP, stop, notShared);
    if (notShared) {
        return replyOf(std::move(*notShared));
    }
    if (shared == nullptr) {
        // No connection to share: a session of the request's own. Where no request is made, no
        // session is kept to make it later either.
        if (request.empty()) {
            return Reply{};
        }
        const VornTemporaryFile askPass = askPassFor(sftpLogin);
        std::optional<std::pair<std::unique_ptr<PooledSession>, Reply>> started;
        const std::optional<VornProcessResult> notConnected =
            loggingInAlone(sftpLogin, stop, [&]() -> std::optional<VornProcessResult> {
                const bool learning = sftpLogin.learnsPasswordMethod();
                const ConnectionOpeningStop opening(stop, serverAnsweredBefore);
                started = startSession(ownConnectionInvocation(sftpLogin, learning, isSFTP,
                                                               sessionArguments(sftpLogin, kind), pathOf(askPass)),
                                       kind, 0, executable, opening.token());
                if (learning) {
                    sftpLogin.learnPasswordMethod(started->second.errors);
                }
                // 255 is ssh's own failure (sftp's too when its ssh could not connect).
                if (started->first || started->second.exitCode != 255) {
                    return std::nullopt;
                }
                return resultOf(started->second);
            });
        if (!started) {
            return replyOf(VornProcessResult(*notConnected));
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
    Login& login = *shared;
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<PooledSession> session =
            newOnLane && laneHasRoom(login, *newOnLane) ? nullptr : takeIdle(login, kind);
        const bool reused = session != nullptr;
        if (!session) {
            SessionSlot slot(login, stop, newOnLane);
            const VornTemporaryFile askPass = askPassFor(sftpLogin);
            const auto start = [&](std::stop_token startStop) {
                return startSession(invocationOn(sftpLogin, login, slot.lane(), isSFTP,
                                                 sessionArguments(sftpLogin, kind), pathOf(askPass)),
                                    kind, slot.lane(), executable, startStop);
            };
            // Where this session is the first on its connection, it makes the connection itself (its
            // ssh, told to share it, becomes the connection's keeper and goes on in the background),
            // so that the login and the session cost one wait, not two one after the other. Its
            // login is seen through even when the caller stops meanwhile (see ConnectionOpeningStop):
            // the session then waits idle for the next request, or ends with the request it was for.
            std::optional<std::pair<std::unique_ptr<PooledSession>, Reply>> opening;
            const ConnectionOpener openWithSession = [&]() -> std::optional<VornProcessResult> {
                const ConnectionOpeningStop openingStop(stop, serverAnsweredBefore);
                opening = start(openingStop.token());
                if (opening->first || controlSocketState(login.lanes[slot.lane()].socket) == SocketState::answers) {
                    return std::nullopt;  // whatever became of the session, the connection is there
                }
                return resultOf(opening->second);
            };
            if (std::optional<VornProcessResult> failure =
                    openSharedConnection(sftpLogin, login, slot.lane(), pathOf(askPass), stop, openWithSession)) {
                return opening ? std::move(opening->second) : replyOf(std::move(*failure));
            }
            auto [started, startFailure] = opening ? std::move(*opening) : start(stop);
            if (!started) {
                // A login that runs commands but whose shell would not start (startup files that wait
                // for input, say) is not asked for one again; 255 is ssh's own failure (the
                // connection), which says nothing about the shell.
                if (kind == SessionKind::shell && startFailure.exitCode != 255) {
                    rememberCommands(sftpLogin, LoginCommands::State::refused, startFailure);
                }
                return startFailure;
            }
            slot.handOver();
            session = std::move(started);
        }
        const std::size_t lane = session->lane;
        if (hasSession) {
            hasSession();
        }
        Reply reply;
        {
            LentSession lent(login, std::move(session));
            // A session just started has answered already: an empty request has nothing more to ask.
            if (reused || !request.empty()) {
                reply = exchangeNoting(*lent, request, stop, outputSoFar, whileWaiting, sftpLogin.answerSeconds);
            }
        }
        if (reply.timedOut) {
            // The connection itself may be what hangs: it goes, and the next request opens another.
            closeConnection(login.lanes[lane].socket);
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
          const std::function<void()>& hasSession) {
    return runOn(sftpLogin, kind, executable, request, stop, outputSoFar, whileWaiting, std::nullopt, hasSession);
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
    if (std::optional<VornProcessResult> failed = sftpLogin.actionFailure()) {
        return std::move(*failed);
    }
    std::optional<VornProcessResult> notShared;
    Login* const shared = sharedLogin(sftpLogin, isSFTP, stop, notShared);
    if (notShared) {
        return std::move(*notShared);
    }
    const VornTemporaryFile askPass = askPassFor(sftpLogin);
    if (shared == nullptr) {
        std::optional<VornProcessResult> result;
        const std::optional<VornProcessResult> notConnected =
            loggingInAlone(sftpLogin, stop, [&]() -> std::optional<VornProcessResult> {
                SFTPLogin::Invocation invocation =
                    sftpLogin.sshInvocation(isSFTP, extraArgs, pathOf(askPass), false);
                result = VornProcessRunner::run(executable, invocation.arguments, std::nullopt,
                                                environmentOf(std::move(invocation)), true, nullptr, {}, stop);
                if (sftpLogin.learnsPasswordMethod()) {
                    sftpLogin.learnPasswordMethod(result->stderr);
                }
                return result->exitCode == 255 ? result : std::nullopt;
            });
        return result ? std::move(*result) : *notConnected;
    }
    Login& login = *shared;
    const SessionSlot slot(login, stop);
    if (std::optional<VornProcessResult> failure =
            openSharedConnection(sftpLogin, login, slot.lane(), pathOf(askPass), stop)) {
        return std::move(*failure);
    }
    SFTPLogin::Invocation invocation =
        invocationOn(sftpLogin, login, slot.lane(), isSFTP, extraArgs, pathOf(askPass));
    return VornProcessRunner::run(executable, invocation.arguments, std::nullopt, environmentOf(std::move(invocation)),
                                  true, nullptr, {}, stop);
}

bool shellRefused(const SFTPLogin& sftpLogin) {
    CommandMemory& memory = commandMemory();
    std::lock_guard guard(memory.lock);
    const auto known = memory.byLogin.find(sftpLogin.accountKey());
    return known != memory.byLogin.end() && known->second.state == LoginCommands::State::refused;
}

int sessionsPerConnection(const SFTPLogin& sftpLogin) {
    const std::optional<fs::path> socket = sftpLogin.sharedConnectionPath();
    if (!socket) {
        return 1;
    }
    Login& login = loginFor(*socket);
    std::lock_guard guard(login.lock);
    return login.alone ? 1 : login.perConnection;
}

void closeIdleSessions() {
    takeIdleSessions([](const PooledSession&) { return true; }).clear();
}

void closeAll() {
    closeIdleSessions();
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (!ssh) {
        return;
    }
    std::vector<fs::path> sockets;
    {
        LoginRegistry& registry = loginRegistry();
        std::lock_guard guard(registry.lock);
        for (const auto& [first, login] : registry.byFirstSocket) {
            std::lock_guard loginGuard(login->lock);
            for (const Lane& lane : login->lanes) {
                sockets.push_back(lane.socket);
            }
        }
    }
    for (const fs::path& socket : sockets) {
        closeConnection(socket);
    }
}

}  // namespace SFTPSharedSessions
