#pragma once

// The SSH connections that the SFTP provider's sessions ride on (SFTPSharedSessions): opening
// them, keeping them, falling back to a connection per operation where none can be kept, and
// what their logins teach about the server (SFTPServerKnowledge). Each connection of a login is
// kept by an ssh of its own that logs in, opens no session and goes on in the background
// (OpenSSH's connection sharing); sessions ride on it through its control socket and never dial
// the server themselves. Only the session pool uses this.

#include "SFTPLogin.h"
#include "VornProcessRunner.h"
#include "VornTemporaryFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace SFTPSharedConnections {

// One SSH connection of a login: its control socket, who is opening it, how many sessions it carries.
struct Lane {
    std::filesystem::path socket;
    bool opening = false;
    // Operations' own processes and pooled sessions, idle or lent.
    int sessions = 0;
    // A session has started on the connection since it was made.
    bool carried = false;
    // How many times the connection has been made: a rider that found its connection gone closes
    // what is left of that one, never one made since by another.
    std::uint64_t made = 0;
    // The log its keeper writes to, beside its socket ("<socket>.<made>.log"), removed once that
    // keeper has gone.
    std::filesystem::path keeperLog;
};

// The connections of one target and login, under one lock (which the session pool also holds
// while it counts the places on them). Connections are opened as sessions need room, the first
// one first, and the first before any session takes a place: it tells the server, and with it how
// many sessions each connection carries and so how many connections the login may use.
struct SharedLogin {
    std::mutex lock;
    std::condition_variable_any changed;
    // Every connection the login could ever use; only the first `connections` are.
    std::vector<Lane> lanes;
    int perConnection = SFTPLogin::maximumSharedSessions;
    std::size_t connections = SFTPLogin::maximumSharedConnections;
    // Failed attempts to open a connection, and what ssh said of the last one: operations that
    // waited meanwhile get the same answer instead of each trying (and timing out) in turn.
    std::uint64_t failedOpens = 0;
    std::optional<SFTPFailure> lastFailure;
    // Who is opening the first connection while none is open, and what ssh said when the last
    // such attempt failed (the callers that waited for it get the same answer).
    bool learning = false;
    std::uint64_t learnAttempts = 0;
    std::optional<SFTPFailure> learnFailure;
    // One of its connections has been made at some time.
    bool everConnected = false;
    // Its account (SFTPLogin::accountKey), which other logins may share.
    std::string account;
    // The server or a firewall refused a connection of the login before its login while another
    // of its connections was open: a limit on new connections from this address (a firewall's
    // rate limit, a server's MaxStartups or its penalties), which counts every attempt, refused
    // ones too, and may shut the user's own tools out with the program's. Until `limitedUntil`
    // the login goes on with the connections it has (laneUsable) and opens none beside them; a
    // connection it must make again (the server ended the one it had) waits until `nextDial`,
    // which each refusal in a row puts further off.
    std::optional<std::chrono::steady_clock::time_point> limitedUntil;
    std::chrono::steady_clock::time_point nextDial;
    int refusalsInRow = 0;
    // When a connection of the login last got through (opened, or carried a session).
    std::optional<std::chrono::steady_clock::time_point> lastGotThrough;
    // Each of its sessions costs a connection (SFTPServerKnowledge::sessionsCostConnections): a
    // connection is kept only while a session is on it, so that none stays open once the sessions
    // have gone (idle ones go after SFTPSharedSessions::idleSessionSeconds), where it could count
    // against a limit of the server's on the user's own connections.
    bool closesEmptyConnections = false;

    explicit SharedLogin(const std::filesystem::path& firstSocket);
};

// How long a login that met a limit on new connections keeps to the connections it has, and the
// pause before it dials again after the first refusal in a row (doubled for each next one, up to
// the span): the limits met in the field count attempts over half a minute to a minute.
inline constexpr std::chrono::seconds limitSpan{60};
inline constexpr std::chrono::seconds firstLimitPause{5};
// Refusals in a row after which a refusal is the network's failure (SFTPActionLogins) again: the
// pauses before them (5 + 10 + 20 + 40 s) outlast any such limit.
inline constexpr int limitRefusals = 5;

// Whether a session may take a place on the login's connection `lane`: it is one of those the login
// uses, and, while the login keeps to the connections it has (SharedLogin::limitedUntil) and one of
// them is open, open or being opened. Called with the login's lock held.
bool laneUsable(const SharedLogin& login, std::size_t lane);

// A session's place on the login's connection `lane` is given back; called with the login's lock
// held. Where that was the connection's last session and the login keeps no empty connection
// (SharedLogin::closesEmptyConnections), the lane is marked as being opened, so that nobody rides
// on it meanwhile, and returned: the caller closes it with closeEmptied once the lock is released.
std::optional<std::size_t> placeFreed(SharedLogin& login, std::size_t lane);
// Closes the connections of `lanes` (placeFreed's) and lets the login open them again.
void closeEmptied(SharedLogin& login, const std::vector<std::size_t>& lanes);

// The extra environment of an invocation as the process runner takes it: none when there is
// nothing to add.
std::optional<std::map<std::string, std::string>> environmentOf(SFTPLogin::Invocation&& invocation);

enum class SocketState { answers, stale, absent };
SocketState controlSocketState(const std::filesystem::path& socket);

// The login's shared connections, with one of them open; none where the login's operations log
// in alone: no control socket can be made, or in this action the server ended a shared
// connection before a first session could start on it. Where the first connection could not be
// made, none, and ssh's answer goes to `failure`. Held for as long as the caller uses it.
std::shared_ptr<SharedLogin> sharedLogin(const SFTPLogin& sftpLogin, bool isSFTP, std::stop_token stop,
                                         std::optional<SFTPFailure>& failure);

// Makes sure the connection `lane` is open before a session starts on it: one caller at a time
// opens it (the others wait), so several workers starting together make one connection, not one
// each; until a login is known to go through, one connection of the login at a time. A stale
// socket (its keeper died) is replaced. Returns ssh's result when the connection cannot be made,
// to every caller that waited for that attempt and to every later one of the same action (see
// SFTPActionLogins): the operation would fail the same way.
//
// A connection refused before its login while another of the login's connections is open, or one
// got through within limitSpan, is a sign of a limit on new connections, not a failure of the
// operation: the login keeps to the connections it has from then on (SharedLogin::limitedUntil),
// the action's back-off does not count it (until limitRefusals in a row), and `limited` (when
// given) is set: the caller waits for a place on those instead, or for its next dial.
std::optional<SFTPFailure> openConnection(const SFTPLogin& sftpLogin, SharedLogin& login, std::size_t lane,
                                                std::stop_token stop, bool* limited = nullptr);

// Which making of the connection `lane` is open now (Lane::made), for a rider about to start on it.
std::uint64_t connectionMade(SharedLogin& login, std::size_t lane);

// The invocation of a session or command riding on the login's connection `lane`.
SFTPLogin::Invocation riderInvocation(const SFTPLogin& sftpLogin, const SharedLogin& login, std::size_t lane,
                                      bool isSFTP, const std::vector<std::string>& extraArgs,
                                      const std::optional<std::filesystem::path>& askPassScript);

// What became of a rider on `lane` that did not get going, by its ssh lines; it started on the
// connection's making `made`.
enum class RideFailure {
    // Neither of the below: the rider's own answer stands.
    none,
    // The server refused a second session on the connection, or the connection had gone and
    // another will be opened: the rider may try again.
    tryAgain,
    // The connection had gone before its first session could start, and that is proven of the
    // server (SFTPServerKnowledge::noteConnectionEndedBeforeUse): it ends shared connections, and
    // the login's operations log in alone for the rest of the action. Where one end alone was seen,
    // the rider tries again on a connection made afresh.
    logInAlone,
};
RideFailure rideFailed(const SFTPLogin& sftpLogin, SharedLogin& login, std::size_t lane, std::uint64_t made,
                       std::string_view sshLines);

// A rider on `lane` started: the connection carries sessions.
void rideStarted(const SFTPLogin& sftpLogin, SharedLogin& login, std::size_t lane);

// The invocation of an operation's connection of its own (no connection shared).
SFTPLogin::Invocation ownInvocation(const SFTPLogin& sftpLogin, bool isSFTP, const std::vector<std::string>& extraArgs,
                                    const std::optional<std::filesystem::path>& askPassScript);

// Runs `attempt`, a login of an operation's own where no connection is shared, in turn with the
// login's other such logins: until a login of these credentials has gone through they go one at
// a time, and one that fails (`attempt` returns ssh's answer) is the answer of those that waited
// for it and of the rest of its action: a refused login is refused once, not once for each
// operation that started together. A password the server would not take by the method named is
// given again at once by the one it offers (loggingInByOneMethod).
std::optional<SFTPFailure> loggingInAlone(const SFTPLogin& sftpLogin, std::stop_token stop,
                                                const std::function<std::optional<SFTPFailure>()>& attempt);

// Runs `attempt`, a login, and once more where the server refused it before any password was
// given because it takes the password by the other method (SFTPServerKnowledge): one failed
// login for a wrong password, whatever methods the server offers.
std::optional<SFTPFailure> loggingInByOneMethod(const SFTPLogin& sftpLogin,
                                                      const std::function<std::optional<SFTPFailure>()>& attempt);

// The password helper of one attempt to log in by password: the script ssh runs for the password,
// and a file of the attempt's own that the script marks each time it is run, which tells whether
// the server was given the password. Empty for a login that gives none.
class AskPass {
public:
    AskPass() = default;
    explicit AskPass(const SFTPLogin& sftpLogin);

    std::optional<std::filesystem::path> script() const;
    // Whether ssh asked for the password since the helper was made or last forgotten.
    bool asked() const;
    // Forgets that it was asked, before the next attempt.
    void forget() const;

private:
    VornTemporaryFile marks_;
    VornTemporaryFile script_;
};

// The password helper a password login needs while a connection or session is being made.
AskPass askPassFor(const SFTPLogin& sftpLogin);
std::optional<std::filesystem::path> pathOf(const AskPass& askPass);

// How far the login of a connection of its own (ownInvocation) got, by ssh's lines `sshLines` and
// the attempt's password helper; the lines are left as ssh tells them at its usual level, for
// whatever reads them next.
SFTPLoginProgress ownLoginProgress(std::string& sshLines, const AskPass& askPass);

// Asks `giveUp` to stop once `after` has passed, unless the returned thread is done with first (it
// is when it goes out of scope); `fired` then says whether it gave up.
std::jthread giveUpAfter(std::stop_source& giveUp, std::chrono::seconds after, std::atomic<bool>* fired = nullptr);

// The failure of a session or a question that the server left unanswered for `seconds`: ssh's
// exit code for a failure of its own, with words that say how long it waited. A silence is a
// failed operation on the connection, not an answer about the folder or the login it was for.
SFTPFailure unansweredFor(int seconds);

// How long a connection's login may go on after its opener was asked to stop.
inline constexpr int loginGraceSeconds = 15;

// The stop of a process that logs in. Until it has reached the server (a connection ended then
// leaves nothing there), a stop reaches it at once. After that it goes on with its login, for
// loginGraceSeconds at most, and its caller honours the stop once the login is over: servers log
// a connection cut off before its login as a scanner's, and some count such connections against
// the address they came from.
class ConnectionOpeningStop {
public:
    ConnectionOpeningStop(std::stop_token stop, std::function<bool()> reachedServer);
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
inline bool serverAnsweredBefore() { return true; }

// Asks the shared connection of `socket` to close, waiting a few seconds at most for its answer.
void closeConnection(const std::filesystem::path& socket);
// Every control socket of every login, for closing them all.
std::vector<std::filesystem::path> everySocket();

}  // namespace SFTPSharedConnections
