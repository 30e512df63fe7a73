#pragma once

#include "ConnectionProfile.h"
#include "VornProcessRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// What became of an attempt that failed for its login or its connection rather than for what it
// asked, told where the failure was seen and carried with it to every decision about trying again.
enum class SFTPFailureKind {
    // The server answered the login and would not let it in: a password or key it would not take,
    // a host key that changed, a name that does not resolve. Trying again meets the same answer.
    refused,
    // The connection ended after the login had given the server what it judges (the program's
    // password helper gave the password, or ssh offered the key) and before the login was known to
    // be in, while these credentials had not got in to the server in the action: a server that ends
    // a connection over a wrong password or a key it will not take. That is an answer too, and
    // trying again would give the same password or key once more.
    droppedAfterCredentials,
    // Nothing of the operation reached the server: the connection was refused, reset, timed out or
    // closed before the login had given anything; or it ended once the login was in, or while these
    // credentials, which had got in earlier in the action, were being checked. Trying again harms
    // nothing.
    notReached,
    // The server left a session or a question unanswered: trying again would wait as long.
    unanswered,
    // A session that had answered ended mid-request: what it was asked may have been carried out.
    lost,
};

// How far the login of one connection got, as ssh and the program's password helper told it while
// it ran (SFTPLogin::loginProgress).
struct SFTPLoginProgress {
    // The server was given what it judges the login by: the password helper gave the password, or
    // ssh said it offered the key.
    bool credentialsGiven = false;
    // ssh said the login went through.
    bool loggedIn = false;
};

// A failed attempt: what happened, and ssh's (or the program's) result that tells it to the user.
struct SFTPFailure {
    SFTPFailureKind kind = SFTPFailureKind::refused;
    VornProcessResult result;
    // The attempt's login had gone through before its connection ended: the server let these
    // credentials in.
    bool loggedIn = false;
    // The server had taken the connection and been given the password or key before it ended:
    // whatever ended it, no limit on new connections refused it.
    bool credentialsGiven = false;

    // Whether the network, not the server, ended the attempt: another one may get through.
    bool byNetwork() const { return kind == SFTPFailureKind::notReached || kind == SFTPFailureKind::lost; }
};

// What the logins of one user action met. A login the server refused (a password or key it would
// not take, a host key that changed, a connection it ended once the password or key was given
// before these credentials had ever got in during the action) is that login's answer for the rest
// of the action: every connection, session, listing and file of it gets that answer at once
// instead of trying again, so that one action costs the server at most one failed login (servers
// that ban an address after a few count each) and the user one wait. A connection the network lost
// fails only the attempt that made it: closed, reset, refused or timed out before the login gave
// anything, ended once the login was in, or ended while credentials that got in earlier in the
// action were being checked (a server that let them in does not end a connection over them). It
// and the next ones try again, each after a back-off that grows with the failures in a row, until
// too many have failed in a row for too long; the last failure then stands for the rest of the
// action. The next action starts with a fresh one and may try again.
class SFTPActionLogins {
public:
    // Failures of the network in a row after which, once the first of them is this long past, the
    // login's last failure stands for the rest of the action.
    static constexpr int standingNetworkFailures = 3;
    static constexpr std::chrono::seconds standingNetworkFailureSpan{20};

    // The failure that stands for the login `loginKey` (SFTPLogin::loginDigest) in this action, if
    // one does.
    std::optional<SFTPFailure> failure(const std::string& loginKey) const;
    // A connection of the login could not be made: an answer of the server stands at once (the
    // first one kept), a failure of the network counts as one more in a row (SFTPFailure::byNetwork),
    // after the login it tells went through, if it did.
    void noteFailure(const std::string& loginKey, const SFTPFailure& failure);
    // A connection of the login reached the server and logged in: the failures in a row are over,
    // and the server has let these credentials in.
    void noteLoggedIn(const std::string& loginKey);
    // Whether the server let the login in during this action.
    bool letIn(const std::string& loginKey) const;
    // Waits until the login may dial again after failures of the network in a row; the failure that
    // stands, if one does (at once, or once it stands while waiting). Throws VornTaskCancelled when
    // `stop` asks first.
    std::optional<SFTPFailure> awaitTurn(const std::string& loginKey, std::stop_token stop) const;

private:
    struct NetworkFailures {
        int inRow = 0;
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point nextTry;
    };
    mutable std::mutex lock_;
    mutable std::condition_variable_any changed_;
    std::map<std::string, SFTPFailure> failures_;
    std::map<std::string, NetworkFailures> networkFailures_;
    std::set<std::string> letIn_;
};

// One SFTP login as the system's OpenSSH tools are given it: the target, the login options and
// the shared connection they ride on, and the quoting their command lines, batch lines and
// remote shell commands need. The provider's operations and the long-lived sessions they run on
// both build their invocations here.
class SFTPLogin {
public:
    // Which tools and how they are started: the argument vector after the executable, and the
    // variables added to the inherited environment.
    struct Invocation {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };

    // How long a shared connection stays open after its last operation ends.
    static constexpr int sharedConnectionIdleSeconds = 60;
    // Sessions on one shared connection (OpenSSH servers refuse more than 10 by default). Past
    // that a login opens another connection, up to maximumSharedConnections, so that the most
    // workers the engine runs, each with an sftp and a shell session, never wait for a turn or
    // close each other's sessions; beyond that operations wait. A new connection costs a login,
    // which one connection's sessions share, so the next is opened only when it is full.
    static constexpr int maximumSharedSessions = 8;
    static constexpr int maximumSharedConnections = 2;
    // The most sessions a login holds at once, idle or lent, over all its connections.
    static constexpr int maximumSessions = maximumSharedSessions * maximumSharedConnections;
    // The most connections a login keeps where each session costs a connection of its own, which
    // the server counts as a login (SFTPServerKnowledge::sessionsCostConnections): as many as the
    // engine's usual workers. Servers and firewalls that limit new connections from one address
    // (a handful in half a minute to a minute) would refuse more, and the user's own tools with
    // them; the login's sessions take turns on these instead.
    static constexpr int maximumSingleSessionConnections = 4;

    // How many sessions one connection to a server carries, by the software the server names in its
    // identification: some accept a second session on a connection and then drop or stall every
    // session on it once two of them move data at the same moment, which no refusal tells. On such
    // a server the login spreads its sessions over more connections (up to maximumSessions in all)
    // instead of letting them share.
    static int sessionsPerConnection(std::string_view serverSoftware);
    static int connectionsFor(int perConnection);

    // How long the server may stay silent. Every exchange on a session that makes no headway
    // (no output, no bytes moved) for this long is given up and its connection closed and
    // replaced; ssh itself asks a quiet server for a sign of life a few times in that span and
    // drops a connection that gives none, which ends every session on it.
    static constexpr int defaultAnswerSeconds = 60;

    ConnectionProfile profile;
    // The profile's secret from the credential store; used only for password login.
    std::optional<std::string> password;
    // The known-hosts file ssh checks the server's key against (and records a new one in). Absent:
    // ssh's own default, the user's ~/.ssh/known_hosts.
    std::optional<std::filesystem::path> knownHostsFile;
    int answerSeconds = defaultAnswerSeconds;
    // The user action this login's operations are done for, shared by every copy of it. None: each
    // operation is an action of its own, and a tree listing (listTree) one for all its listings.
    std::shared_ptr<SFTPActionLogins> action;

    SFTPLogin(ConnectionProfile profile, std::optional<std::string> password,
              std::optional<std::filesystem::path> knownHostsFile = std::nullopt);

    // A name of everything that decides which server is reached and how the login goes, which
    // reveals none of it (a keyed digest, its key random for each process).
    std::string loginDigest() const;

    // The failure the login met earlier in its action (see SFTPActionLogins), if it met one.
    std::optional<SFTPFailure> actionFailure() const;

    // "user@host", or the host alone when the user name is empty.
    std::string targetHostString() const;

    // The control socket of the first connection this login's operations share (the others'
    // append "-1", "-2", ...), in a private folder of the process's temporary folder. Its name is a
    // keyed digest of the target and the login, so it reveals neither. The folder is made (0700)
    // on first use. Absent when the path would not fit a socket address or the folder cannot be
    // made; operations then make their own connections.
    std::optional<std::filesystem::path> sharedConnectionPath() const;

    // How an invocation reaches the server: on a connection of its own, as the keeper of a shared
    // connection (it logs in, keeps the connection in the background and opens no session on it),
    // or riding on a shared connection that is there. A rider never dials the server itself: where
    // the connection has gone, it fails at once (sharedConnectionGone).
    enum class Connection { own, keeping, riding };

    // The arguments and environment for `sftp` (isSFTP) or `ssh`: port, time-outs, host-key policy,
    // connection sharing as `connection` says, on the shared connection of `socket` (the login's
    // first when none is given; none at all, a connection of its own, where no control socket can
    // be made), the login options of the profile, then `extraArgs`. `askPassScript` is the script
    // that prints the password (password login with a stored password only); the password goes by
    // one method (SFTPServerKnowledge::passwordMethod). A key login offers its key file only, never
    // the agent's or the default keys. Throws SledError::invalidProfile for an empty host, a host
    // or user name that ssh would read as an option or split (leading "-", white space, control
    // characters), or a key file that does not exist. A connection of its own has ssh tell how far
    // its login got (loginProgress): whether it went through, and, for a key, whether the key was
    // offered, which ssh tells in its debug lines alone; those lines are the program's to read and
    // to take out (withoutDebugLines) before anything else does.
    Invocation sshInvocation(bool isSFTP, const std::vector<std::string>& extraArgs,
                             const std::optional<std::filesystem::path>& askPassScript,
                             Connection connection = Connection::riding,
                             const std::optional<std::filesystem::path>& socket = std::nullopt) const;

    // The account the login reaches, whatever key or password it gives: its host, port and user,
    // as one text. What a server is found to do for an account holds for every login of it.
    std::string accountKey() const;

    // Whether ssh's line only tells that something went well: the host key it has just recorded,
    // the login that went through, the figures of a connection that ended. It never tells why an
    // operation failed.
    static bool isSSHSuccessNotice(std::string_view line);
    // Whether ssh's lines say the login went through.
    static bool sshLoggedIn(std::string_view sshLines);
    // The lines of ssh's output, without their line breaks (a carriage return before one included).
    static std::vector<std::string_view> linesOf(std::string_view text);
    // Whether ssh's line is about its own connection sharing ("mux_client_request_session: ...",
    // "Control socket connect(...)", "ControlSocket ... already exists"): what became of the shared
    // connection, never why the server refused an operation.
    static bool isSSHSharingNotice(std::string_view line);
    // Whether ssh's lines of a rider say that there was no shared connection to ride on (its keeper
    // had ended, or the server had ended the connection): the rider then reached nothing, and its
    // ssh's words on the connection it could not make ("Connection closed by UNKNOWN port 65535",
    // since it dials through a proxy that reaches nothing) tell nothing either.
    static bool sharedConnectionGone(std::string_view sshLines);
    // How far a connection's login got, by ssh's lines (at LogLevel DEBUG1 or VERBOSE, as a
    // connection of its own or a keeper's log writes them) and by whether the program's password
    // helper gave the password (`passwordGiven`). The lines alone tell that a key was offered: at
    // DEBUG1.
    static SFTPLoginProgress loginProgress(std::string_view sshLines, bool passwordGiven);
    // ssh's lines as it tells them at its usual level: without its debug lines.
    static std::string withoutDebugLines(std::string_view sshLines);
    // What a connection's failed attempt to log in (ssh's result, without its debug lines) met,
    // told where it failed by how far its login got (`progress`). A login that went through was not
    // refused: whatever ended its connection then reached nothing of the operation. One that gave
    // the password or offered the key and did not get in was answered however the connection
    // ended, unless the server let these credentials in earlier in the login's action (see
    // SFTPActionLogins): then the connection may have been the network's. Otherwise a connection
    // that never got as far as an answer of the server (ended by a signal; refused, reset, closed
    // or timed out, as ssh tells its own failure) reached nothing; anything else ssh reports (a key
    // refused, a changed host key, a name that does not resolve) is the server's or the set-up's
    // answer.
    SFTPFailure loginFailure(VornProcessResult result, SFTPLoginProgress progress) const;
    // Whether ssh's lines of a rider say that the server refused another session on the
    // connection.
    static bool sessionRefusedByServer(std::string_view sshLines);

    // An argument of a batch line: double-quoted, with '\' and '"' escaped by a backslash.
    static std::string escapeSFTPArg(std::string_view argument);
    // A word for the POSIX shell: single-quoted, each ' written as '\''.
    static std::string escapePOSIXSingleQuoted(std::string_view argument);
    // A path as one value of an ssh option: quoted, with ssh's escapes.
    static std::string sshOptionPath(const std::filesystem::path& path);
    // The longest control socket path ssh can work with.
    static std::size_t maximumControlPathBytes();
};
