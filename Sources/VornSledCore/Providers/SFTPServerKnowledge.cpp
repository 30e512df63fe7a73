#include "SFTPServerKnowledge.h"

#include "VornTaskCancelled.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace SFTPServerKnowledge {

namespace {

// Everything known of one account's server.
struct Facts {
    std::optional<ServerIdentity> identity;
    // Names this set of facts in serverKey; a new one for every server met.
    std::uint64_t generation = 0;
    std::optional<std::string> passwordMethod;
    bool secondSessionRefused = false;
    std::optional<bool> outlivesSession;
    // The question whether a connection outlives its session was asked of this server and is
    // answered, or went unanswered (it is not asked again then).
    bool outlivesAsked = false;
    // The action in which a shared connection ended before its first session (see
    // connectionsEndBeforeUse); none when no connection has.
    std::weak_ptr<SFTPActionLogins> endedBeforeUseIn;
    // The action whose fresh connections were seen to end before their first session, and which of
    // its connections (each named by its socket and making) did: one alone proves nothing.
    std::weak_ptr<SFTPActionLogins> endingsSeenIn;
    std::set<std::string> endingsSeen;
    Commands commands;
    bool askingCommands = false;
};

struct Store {
    std::mutex lock;
    std::condition_variable_any changed;
    std::map<std::string, Facts> byAccount;
    std::uint64_t generations = 0;
};

// Never destroyed: a worker thread may still finish an operation while the process exits.
Store& store() {
    static Store* known = new Store;
    return *known;
}

// The account's facts; called with the store's lock held.
Facts& factsOf(Store& known, const SFTPLogin& login) {
    auto [facts, added] = known.byAccount.try_emplace(login.accountKey());
    if (added) {
        facts->second.generation = ++known.generations;
    }
    return facts->second;
}

bool listsMethod(std::string_view methods, std::string_view method) {
    const std::string list = "," + std::string(methods) + ",";
    return list.find("," + std::string(method) + ",") != std::string::npos;
}

}  // namespace

std::optional<ServerIdentity> identityIn(std::string_view sshLog) {
    constexpr std::string_view softwareMark = "remote software version ", keyMark = "debug1: Server host key: ";
    ServerIdentity identity;
    for (const std::string_view line : SFTPLogin::linesOf(sshLog)) {
        if (const std::size_t at = line.find(softwareMark); at != std::string_view::npos && identity.software.empty()) {
            // The software's name and version, without the comments after them, which some servers
            // make anew for each connection (tinysshd: "tinyssh_20230101-1 zzno0ffZ").
            const std::string_view software = line.substr(at + softwareMark.size());
            identity.software = std::string(software.substr(0, software.find(' ')));
        } else if (line.starts_with(keyMark) && identity.hostKey.empty()) {
            identity.hostKey = std::string(line.substr(keyMark.size()));
        }
    }
    if (identity.software.empty() || identity.hostKey.empty()) {
        return std::nullopt;
    }
    return identity;
}

void noteServer(const SFTPLogin& login, const ServerIdentity& identity) {
    Store& known = store();
    {
        std::lock_guard guard(known.lock);
        Facts& facts = factsOf(known, login);
        if (facts.identity == identity) {
            return;
        }
        if (facts.identity) {
            // Another server answers for the account now: nothing learned of the old one holds. A
            // question about its commands under way still ends (and wakes those that wait for it),
            // but its answer, which is the old server's, is not kept (see answerCommands).
            const bool asking = facts.askingCommands;
            facts = Facts{};
            facts.askingCommands = asking;
            facts.generation = ++known.generations;
        }
        facts.identity = identity;
    }
    known.changed.notify_all();
}

std::string serverKey(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    return login.accountKey() + "\n#" + std::to_string(factsOf(known, login).generation);
}

std::string passwordMethod(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    return factsOf(known, login).passwordMethod.value_or(std::string(passwordMethodName));
}

bool passwordMethodNotOffered(const SFTPLogin& login, std::string_view named, std::string_view sshLines) {
    // ssh's last word on a refused login lists the methods the server still offered: "user@host:
    // Permission denied (publickey,password)." Where it offered the named one, ssh gave the
    // password by it and the server refused it.
    constexpr std::string_view refusedMark = "Permission denied (";
    std::optional<std::string> offered;
    for (const std::string_view line : SFTPLogin::linesOf(sshLines)) {
        if (const std::size_t at = line.find(refusedMark); at != std::string_view::npos) {
            const std::size_t end = line.find(')', at);
            if (end != std::string_view::npos) {
                offered = std::string(line.substr(at + refusedMark.size(), end - at - refusedMark.size()));
            }
        }
    }
    if (!offered || listsMethod(*offered, named)) {
        return false;
    }
    std::optional<std::string_view> other;
    for (const std::string_view method : {passwordMethodName, keyboardMethodName}) {
        if (method != named && listsMethod(*offered, method)) {
            other = method;
            break;
        }
    }
    if (!other) {
        return false;
    }
    Store& known = store();
    std::lock_guard guard(known.lock);
    factsOf(known, login).passwordMethod = std::string(*other);
    return true;
}

int sessionsPerConnection(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    const Facts& facts = factsOf(known, login);
    if (facts.secondSessionRefused || facts.outlivesSession == false) {
        return 1;
    }
    return facts.identity ? SFTPLogin::sessionsPerConnection(facts.identity->software)
                          : SFTPLogin::maximumSharedSessions;
}

void noteSecondSessionRefused(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    factsOf(known, login).secondSessionRefused = true;
}

std::optional<bool> connectionOutlivesSession(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    return factsOf(known, login).outlivesSession;
}

void noteConnectionOutlivesSession(const SFTPLogin& login, bool outlives) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    Facts& facts = factsOf(known, login);
    facts.outlivesSession = outlives;
    facts.outlivesAsked = true;
}

bool connectionOutlivesSessionToAsk(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    return !factsOf(known, login).outlivesAsked;
}

void noteConnectionOutlivesSessionUnanswered(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    factsOf(known, login).outlivesAsked = true;
}

void noteNewFirstConnection(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    Facts& facts = factsOf(known, login);
    facts.secondSessionRefused = false;
    if (!facts.askingCommands && facts.commands.state == Commands::State::refused) {
        facts.commands = Commands{};
    }
}

bool connectionsEndBeforeUse(const SFTPLogin& login) {
    if (!login.action) {
        return false;
    }
    Store& known = store();
    std::lock_guard guard(known.lock);
    return factsOf(known, login).endedBeforeUseIn.lock() == login.action;
}

bool noteConnectionEndedBeforeUse(const SFTPLogin& login, const std::string& connection, std::string_view sshLines) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    Facts& facts = factsOf(known, login);
    if (facts.endingsSeenIn.lock() != login.action || !login.action) {
        facts.endingsSeenIn = login.action;
        facts.endingsSeen.clear();
    }
    facts.endingsSeen.insert(connection);
    const bool refusedOutright = sshLines.find("administratively prohibited") != std::string_view::npos;
    if (facts.endingsSeen.size() < 2 && !refusedOutright) {
        return false;
    }
    facts.endedBeforeUseIn = login.action;
    return true;
}

bool sessionsCostConnections(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    const Facts& facts = factsOf(known, login);
    return facts.secondSessionRefused || facts.outlivesSession == false;
}

void noteConnectionCarriedSession(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    Facts& facts = factsOf(known, login);
    facts.endedBeforeUseIn.reset();
    facts.endingsSeen.clear();
}

Commands commandsOrAsk(const SFTPLogin& login, std::stop_token stop) {
    Store& known = store();
    std::unique_lock guard(known.lock);
    if (!known.changed.wait(guard, stop, [&] { return !factsOf(known, login).askingCommands; })) {
        throw VornTaskCancelled();
    }
    Facts& facts = factsOf(known, login);
    if (facts.commands.state == Commands::State::unknown) {
        facts.askingCommands = true;
    }
    Commands commands = facts.commands;
    commands.generation = facts.generation;
    return commands;
}

void answerCommands(const SFTPLogin& login, std::uint64_t generation, Commands::State state,
                    const VornProcessResult& refusal) {
    Store& known = store();
    {
        std::lock_guard guard(known.lock);
        Facts& facts = factsOf(known, login);
        if (facts.generation == generation) {
            facts.commands = Commands{state, refusal, generation};
        }
        facts.askingCommands = false;
    }
    known.changed.notify_all();
}

void noteShellRefused(const SFTPLogin& login, const VornProcessResult& refusal) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    Facts& facts = factsOf(known, login);
    facts.commands = Commands{Commands::State::refused, refusal, facts.generation};
}

bool commandsRefused(const SFTPLogin& login) {
    Store& known = store();
    std::lock_guard guard(known.lock);
    return factsOf(known, login).commands.state == Commands::State::refused;
}

}  // namespace SFTPServerKnowledge
