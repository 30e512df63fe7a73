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
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// What the logins of one user action met. A login the server refused (a password or key it would
// not take, a host key that changed) is that login's answer for the rest of the action: every
// connection, session, listing and file of it gets ssh's words at once instead of trying again, so
// that one action costs the server at most one failed login (servers that ban an address after a
// few count each) and the user one wait. A connection the network lost before the server answered
// the login (closed, reset, refused, timed out) fails only the operation that made it: the next
// ones try again, each after a back-off that grows with the failures in a row, until too many have
// failed in a row for too long; the last failure then stands for the rest of the action. The next
// action starts with a fresh one and may try again.
class SFTPActionLogins {
public:
    // Failures of the network in a row after which, once the first of them is this long past, the
    // login's last failure stands for the rest of the action.
    static constexpr int standingNetworkFailures = 3;
    static constexpr std::chrono::seconds standingNetworkFailureSpan{20};

    // The failure that stands for the login `loginKey` (SFTPLogin::loginDigest) in this action, if
    // one does.
    std::optional<VornProcessResult> failure(const std::string& loginKey) const;
    // A connection of the login could not be made: a refusal stands at once (the first one kept),
    // a failure of the network counts as one more in a row (see failedForNetwork).
    void noteFailure(const std::string& loginKey, const VornProcessResult& failure);
    // A connection of the login reached the server and logged in: the failures in a row are over.
    void noteLoggedIn(const std::string& loginKey);
    // Waits until the login may dial again after failures of the network in a row; the failure that
    // stands, if one does (at once, or once it stands while waiting). Throws VornTaskCancelled when
    // `stop` asks first.
    std::optional<VornProcessResult> awaitTurn(const std::string& loginKey, std::stop_token stop) const;

private:
    struct NetworkFailures {
        int inRow = 0;
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point nextTry;
    };
    mutable std::mutex lock_;
    mutable std::condition_variable_any changed_;
    std::map<std::string, VornProcessResult> failures_;
    std::map<std::string, NetworkFailures> networkFailures_;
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
    std::optional<VornProcessResult> actionFailure() const;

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
    // characters), or a key file that does not exist.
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
    // Whether a connection's failed attempt to log in (ssh's result) was the network's doing: the
    // connection was closed, reset, refused or timed out, or its ssh ended by a signal, before the
    // server answered the login. A refused password or key, a changed host key, a name that does
    // not resolve are not: trying again would meet them again.
    static bool failedForNetwork(const VornProcessResult& result);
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
