#pragma once

// What the SFTP provider finds out about the server behind an account (its host, port and user)
// while the program runs: the method it takes a password by, whether it runs commands, how many
// sessions one connection to it carries, and whether a connection to it can be shared at all.
// Each is found out once and then spares later operations the question, but holds only while the
// server still matches it: a refusal that no longer offers the remembered password method drops
// it, and a connection that meets another server than the one the account's facts were learned
// from (another identification or host key, as when a port is handed to another program) starts
// them afresh. Nothing here starts a process; the connections and sessions report what they met.

#include "SFTPLogin.h"
#include "VornProcessRunner.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace SFTPServerKnowledge {

// The server as ssh's debug log of a connection to it names it.
struct ServerIdentity {
    // What the server calls itself in its identification, without the comments that follow
    // ("OpenSSH_9.2p1" of "OpenSSH_9.2p1 Debian-2+deb12u3").
    std::string software;
    // The host key it proved itself with ("ssh-ed25519 SHA256:...").
    std::string hostKey;

    bool operator==(const ServerIdentity&) const = default;
};

// The identity in ssh's log (LogLevel DEBUG1) of one connection; none where the log does not
// name both parts (the connection never got that far).
std::optional<ServerIdentity> identityIn(std::string_view sshLog);

// A connection of the login reached `identity`: where the account's facts were learned from
// another server, they are forgotten.
void noteServer(const SFTPLogin& login, const ServerIdentity& identity);

// The account and which of its servers' facts are in force: it changes whenever another server
// has been met, so that what is remembered under it elsewhere (which tools the shell has, whether
// the server links files) is found out again.
std::string serverKey(const SFTPLogin& login);

// ---- the password method -----------------------------------------------------------------------

inline constexpr std::string_view passwordMethodName = "password";
inline constexpr std::string_view keyboardMethodName = "keyboard-interactive";

// The one method a password login names (ssh would try every method the server offers, and a
// refused password would be refused once by each): the one the server was last found to take it
// by, else password, which most servers offer.
std::string passwordMethod(const SFTPLogin& login);

// ssh's lines of a login that named the method `named` and did not get in: whether the refusal
// came before any password was given, because the server does not offer `named` but does offer
// the other method. The account then takes that one, and the next connection names it.
bool passwordMethodNotOffered(const SFTPLogin& login, std::string_view named, std::string_view sshLines);

// ---- sessions on one connection ----------------------------------------------------------------

// How many sessions one connection to the server carries: as many as an ordinary server's
// (SFTPLogin::maximumSharedSessions), or one where the server refused a second session on a
// connection, ends a connection with its first session, or names itself as software that drops
// sessions on a busy connection.
int sessionsPerConnection(const SFTPLogin& login);
void noteSecondSessionRefused(const SFTPLogin& login);
// Whether a connection to the server outlives a session on it that ended: not known yet, or as
// found out. A server that ends a connection with its first session (as some that take one
// command per login do) would take every other session on it along: it gets one per connection.
std::optional<bool> connectionOutlivesSession(const SFTPLogin& login);
void noteConnectionOutlivesSession(const SFTPLogin& login, bool outlives);
// Whether the question above is to be asked: it has not been of this server. A question that got
// no answer is not asked again of the server.
bool connectionOutlivesSessionToAsk(const SFTPLogin& login);
void noteConnectionOutlivesSessionUnanswered(const SFTPLogin& login);

// ---- what a refusal taught -----------------------------------------------------------------------

// A connection to the account's server has been made while none was open: what the server
// refused on the old ones (commands, a second session on a connection) is asked again, as its
// settings may have changed since they all went; what it did stays known. A server found to end a
// connection with its session stays known as one: there every connection goes with its session, so
// that none being open tells nothing new of it, and asking again would cost its sessions a login
// each time and have them end on a failing line meanwhile.
void noteNewFirstConnection(const SFTPLogin& login);

// ---- connections per operation -----------------------------------------------------------------

// Whether the login's operations log in on connections of their own during the login's action:
// its server ended a shared connection, made without a session, before a first session on it
// could start. The next action tries a shared connection again.
bool connectionsEndBeforeUse(const SFTPLogin& login);
// A shared connection of the login, made fresh (`connection` names that making: its socket and its
// count), logged in and was gone before its first session: whether that proves, in this action,
// that the server ends shared connections before use. One such end alone could be a server that
// restarted right after the login, or a link that dropped: it proves it once a second connection,
// made since, has ended the same way, or when ssh's lines `sshLines` say the server refused the
// session outright ("administratively prohibited").
bool noteConnectionEndedBeforeUse(const SFTPLogin& login, const std::string& connection,
                                  std::string_view sshLines = {});
// A shared connection carried a session: the login shares its connections again.
void noteConnectionCarriedSession(const SFTPLogin& login);

// ---- connections that carry one session each --------------------------------------------------

// Whether every session on the server costs a connection of its own, which the server counts as a
// login: it refused a second session on a connection, or ends a connection with its session.
// Servers and firewalls that limit new connections from one address count these, so the login
// keeps a few such connections (SFTPLogin::maximumSingleSessionConnections) and runs its work
// through them in turn, rather than one for every session its operations could use at once.
bool sessionsCostConnections(const SFTPLogin& login);

// ---- commands ----------------------------------------------------------------------------------

// Whether the account runs commands: not known yet, run, or refused with `refusal` (what the
// refused command answered).
struct Commands {
    enum class State { unknown, run, refused };
    State state = State::unknown;
    VornProcessResult refusal;
    // Which server's facts it was found among (an answer to a question asked of another server
    // is not kept).
    std::uint64_t generation = 0;
};

// What is known of the account's commands. While another caller is finding it out, waits for
// its answer (throws VornTaskCancelled when `stop` asks first). Where it is not known, the caller
// finds it out now: the state then says `unknown`, the others wait, and the caller must end with
// answerCommands, given the generation it was told (with `unknown` when its question got no
// answer, a silence included: the next caller asks again). Where another server has been met
// meanwhile, the answer is not kept.
Commands commandsOrAsk(const SFTPLogin& login, std::stop_token stop);
void answerCommands(const SFTPLogin& login, std::uint64_t generation, Commands::State state,
                    const VornProcessResult& refusal = {});
// A login that runs commands but whose shell would not start (startup files that wait for input,
// say): it is not asked for one again.
void noteShellRefused(const SFTPLogin& login, const VornProcessResult& refusal);
// Whether the account is known to run no command (without waiting for a question under way).
bool commandsRefused(const SFTPLogin& login);

}  // namespace SFTPServerKnowledge
