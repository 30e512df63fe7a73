#pragma once

// What the SFTP provider's operations share: long-lived sessions — `sftp` reading batch lines
// from its standard input, and a remote shell for digests — each serving operation after
// operation on the login's shared SSH connections (SFTPSharedConnections), so that a file costs
// its transfer and not a process start, a login, a session and a shell. The pool lends them,
// starts new ones where a connection has room, and closes those left unused. Only the provider
// uses this; it knows nothing of the provider, only the login it is given.

#include "SFTPLogin.h"
#include "VornProcessRunner.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace SFTPSharedSessions {

enum class SessionKind { sftp, shell };

// Sessions left unused this long are closed (the shared connection itself lingers a while longer).
inline constexpr int idleSessionSeconds = 10;
// How long a new session may take to answer for the first time before it is given up.
inline constexpr int sessionStartSeconds = 30;

struct Reply {
    // For sftp: its echo of each line ("sftp> ..."), then what the line printed.
    std::string output;
    std::string errors;
    // The session ended before the request was done: for sftp, a line failed (or the session or
    // its connection could not be made); `exitCode` says how it ended.
    bool ended = false;
    std::int32_t exitCode = 0;
    // It ended because the server left it unanswered: a request that made no headway for the
    // login's answerSeconds (its session was ended and the connection it rode on closed, so that
    // the next request gets a new one), or a session or connection that did not answer within
    // sessionStartSeconds. Either way the request failed for the connection, not for what it asked.
    bool timedOut = false;
    // A session that had answered ended mid-request other than by a failing line: its connection
    // or the server went away (sftp then says "Connection closed", or nothing when the broken
    // pipe to ssh ended it first).
    bool lost = false;
    // What became of a request that failed for its login or its connection rather than for what
    // it asked: told where it was seen (unanswered with `timedOut`, lost with `lost`). None where
    // a line failed, or the session ran and ended on its own.
    std::optional<SFTPFailureKind> failure;
};

// Called on the requesting thread every few hundred milliseconds while a request runs, with the
// process id of the session's sftp or ssh; returns how far the work has come (bytes moved, say),
// a value that grows while it makes headway.
using WhileWaiting = std::function<std::int64_t(pid_t)>;

// Runs `request` (whole lines) on a session of `kind` for `login`: `executable` is
// sftp or ssh. An idle session is taken when there is one, else a new one is started on a
// connection with room (opened first where it is not). A session that served before and turns out
// to have died meanwhile, before taking any of the request, is replaced and the request sent
// again; so is a new one the server refused a place on a connection, or whose connection had gone
// (another connection is opened). A request that neither gets output nor makes headway (by
// `whileWaiting`) for the login's answerSeconds ends with `timedOut`. `hasSession`, when given, is
// called each time the request has a session, right before it is sent. A connection the login
// could not make earlier in its action (SFTPLogin::action) is not tried again: ssh's answer then
// is the reply, at once.
//
// Where the server ends a connection with its session (SFTPServerKnowledge), a session is a login,
// and an sftp request is sent a line at a time: a failing line ends the request as it would have
// ended sftp (the reply says `ended` with 1, and what the lines before it answered), while the
// session serves the next request. One whose failing line came after a move to another folder is
// closed instead.
//
// A shell session is started only on a login that runs commands, which is asked once of the
// account's server (SFTPServerKnowledge): elsewhere the answer is the login's refusal, `ended`.
// A shell is written to only once its command has answered.
//
// Where no control socket can be made, or in this action the server ended a shared connection
// before its first session, the login's operations log in alone: each request gets a session on
// a connection of its own, and an empty one (nothing to ask) none.
//
// A request that never reached the server (SFTPFailureKind::notReached: its connection was
// refused, or cut during or right after a login that the server did not answer with a refusal) is
// sent again after the login's back-off (SFTPActionLogins; an operation without an action is one
// of its own), until the network's failure stands. With `reading` (the request only
// reads: a listing, a look, a digest), one lost midway is sent again too, a few times at most.
//
// Throws VornTaskCancelled when `stop` asks to stop (the session is terminated); what the session
// had answered until then is left in `outputSoFar` when given.
Reply run(const SFTPLogin& login, SessionKind kind, const std::filesystem::path& executable,
          std::string_view request, std::stop_token stop, std::string* outputSoFar = nullptr,
          const WhileWaiting& whileWaiting = {}, const std::function<void()>& hasSession = {}, bool reading = false);

// Starts a new session of `kind` on the login's connection `lane` (0: the first; opened first if
// it is not) where that connection has room, else where run would, and leaves it idle for the
// requests to come. Answers as run does for an empty request (where the login's operations log in
// alone, it starts nothing).
Reply startIdle(const SFTPLogin& login, SessionKind kind, const std::filesystem::path& executable, std::size_t lane,
                std::stop_token stop);

// Runs `executable` (sftp or ssh) once with the login's invocation and `extraArgs`, on the
// shared connection when there is one; ssh's own answer when the connection cannot be made.
VornProcessResult runOnce(const SFTPLogin& login, const std::filesystem::path& executable,
                          const std::vector<std::string>& extraArgs, bool isSFTP, std::stop_token stop);

// Whether the login runs no command, or its shell would not start, as found of its server (see
// run): a login without one, such as an SFTP-only account.
bool shellRefused(const SFTPLogin& login);

// How many sessions each of the login's connections carries (SFTPServerKnowledge): an ordinary
// server's number until the server is known, and 1 where operations cannot share connections,
// each of them then logging in alone.
int sessionsPerConnection(const SFTPLogin& login);

// Closes every session not in use and returns when their processes have ended.
void closeIdleSessions();
// Closes the idle sessions, then asks each shared connection to close.
void closeAll();

}  // namespace SFTPSharedSessions
