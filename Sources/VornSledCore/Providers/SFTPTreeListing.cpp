#include "SFTPStorageProvider.h"

#include "SFTPListingGate.h"
#include "SFTPProviderDetail.h"
#include "SFTPServerKnowledge.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "VornBinaryLocator.h"
#include "VornLocalizationStore.h"
#include "VornTaskCancelled.h"
#include "VornUnicode.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

using detail::childPath;
using detail::knownGNUFind;
using detail::listingFrom;
using detail::loginKey;
using detail::noteGNUFind;
using detail::parseDecimal;
using detail::sftpRows;
using detail::sshFailureReason;

std::string SFTPStorageProvider::remoteTreeCommand(std::string_view path, std::size_t mostBytes,
                                                   std::optional<bool> gnuFind) {
    // As remoteNamesCommand, for every folder below at once: in the C locale "-name '.*'" picks
    // the hidden names as the glob would, and nothing below a hidden folder is read, since no
    // listing names it to be entered. A folder the login cannot enter or read is not descended
    // into ("u"), so that find meets no error there and it is never taken for an empty one; any
    // error find does meet shows in its exit status.
    const std::string tree =
        "printf 'tree\\0' && { LC_ALL=C find . -mindepth 1 \\( -name '.*' \\( -type d -printf 'h%P\\0' -o -printf "
        "'g%P\\0' \\) -prune \\) -o \\( -type d \\( -readable -executable -printf 'd%P\\0%T@\\0' -o -printf "
        "'u%P\\0%T@\\0' -prune \\) \\) -o -printf 'f%P\\0%T@\\0%y%s\\0' 2>/dev/null; printf '\\0%s\\0' \"$?\"; } | head -c " +
        std::to_string(mostBytes);
    const std::string listing = !gnuFind ? "if (cd / && find . -maxdepth 0 -printf '') 2>/dev/null; then " + tree +
                                               "; else printf 'nofind\\0'; fi"
                                         : (*gnuFind ? tree : "printf 'nofind\\0'");
    return "(CDPATH= cd -- " + escapePOSIXSingleQuoted(path) + " 2>/dev/null && [ -r . ] && " + listing + ") </dev/null";
}

namespace {

// The folders of a tree read ahead by remoteTreeCommand, by their path as the walk's listings give
// it: for each, whether the shell could read it, and its names as remoteNamesCommand's fields.
struct TreeFolder {
    bool readable = false;
    std::string visible;  // each name, then its time, then its type and size
    std::string hidden;   // each hidden name after its kind
};

// The folders of the output `output` of remoteTreeCommand for `root`, those `enters` leaves out
// without their names; nothing when it has any other form, was cut short, or find met an error.
std::optional<std::map<std::string, TreeFolder>> readRemoteTree(std::string_view output, const std::string& root,
                                                                const SledWalkEnters& enters) {
    constexpr std::string_view tag("tree\0", 5);
    if (!output.starts_with(tag)) {
        return std::nullopt;
    }
    std::string_view rest = output.substr(tag.size());
    const auto next = [&rest]() -> std::optional<std::string_view> {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return field;
    };
    struct Known {
        std::string path;  // as the walk's listings give it
        int depth = 0;
        bool entered = false;
        TreeFolder* folder = nullptr;  // only where entered
    };
    // Folders by their path relative to the root; the root is "".
    std::map<std::string, Known, std::less<>> known;
    std::map<std::string, TreeFolder> folders;
    folders[root].readable = true;
    known.emplace("", Known{root, 0, true, &folders[root]});
    for (;;) {
        const std::optional<std::string_view> record = next();
        if (!record) {
            return std::nullopt;  // cut short
        }
        if (record->empty()) {
            // find's exit status, and the end.
            const std::optional<std::string_view> status = next();
            if (!status || *status != "0" || !rest.empty()) {
                return std::nullopt;
            }
            return folders;
        }
        const char kind = record->front();
        const bool visible = kind == 'd' || kind == 'u' || kind == 'f';
        if (!visible && kind != 'h' && kind != 'g') {
            return std::nullopt;
        }
        const std::optional<std::string_view> time = visible ? next() : std::optional<std::string_view>("");
        const std::string_view relative = record->substr(1);
        const std::size_t slash = relative.rfind('/');
        const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
        const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
        const auto above = known.find(parent);
        // Nothing but what find met below a folder it went into.
        if (!time || name.empty() || name == "." || name == ".." || above == known.end() ||
            (above->second.entered && !above->second.folder)) {
            return std::nullopt;
        }
        const Known& in = above->second;
        const int depth = in.depth + 1;
        if (!in.entered) {
            // Below a folder the walk does not enter: only its folders are noted, to know their items.
            if (kind == 'f' && !next()) {
                return std::nullopt;
            }
            if (kind == 'd' && !known.emplace(std::string(relative), Known{std::string(), depth, false, nullptr}).second) {
                return std::nullopt;
            }
            continue;
        }
        if (!visible) {
            in.folder->hidden += kind == 'h' ? 'd' : '-';
            in.folder->hidden += name;
            in.folder->hidden += '\0';
            continue;
        }
        in.folder->visible += name;
        in.folder->visible += '\0';
        in.folder->visible += *time;
        in.folder->visible += '\0';
        if (kind == 'f') {
            // Its type and size, "%y%s", as the shell's reading of one folder gives them.
            const std::optional<std::string_view> typeAndSize = next();
            if (!typeAndSize || typeAndSize->empty() || typeAndSize->front() == 'd' ||
                !parseDecimal<std::int64_t>(typeAndSize->substr(1))) {
                return std::nullopt;
            }
            in.folder->visible += *typeAndSize;
            in.folder->visible += '\0';
            continue;
        }
        in.folder->visible += "d0";  // a folder's size is no part of what the readings compare
        in.folder->visible += '\0';
        const bool entered = enters(name, depth);
        Known folder{childPath(in.path, std::string(name)), depth, entered, nullptr};
        if (entered) {
            TreeFolder& made = folders[folder.path];
            made.readable = kind == 'd';
            folder.folder = made.readable ? &made : nullptr;
        }
        if (!known.emplace(std::string(relative), std::move(folder)).second) {
            return std::nullopt;
        }
    }
}

// Has an sftp session of the login ready for a request to come: an idle one, or a new one started
// (and its connection opened) now, which then waits idle; with `lane`, a new one on that
// connection. Asks the server nothing: sftp answers the comment it is sent by itself. A connection
// it could not make is the answer of the walk's listings too (the login's action keeps it); any
// other failure the listing that needs the session meets itself, and says so.
void warmSFTPSession(const SFTPStorageProvider& provider, std::stop_token stop,
                     std::optional<std::size_t> lane = std::nullopt) {
    if (const std::optional<fs::path> sftp = VornBinaryLocator::locate("sftp")) {
        try {
            if (lane) {
                (void)SFTPSharedSessions::startIdle(provider, SFTPSharedSessions::SessionKind::sftp, *sftp, *lane, stop);
            } else {
                (void)SFTPSharedSessions::run(provider, SFTPSharedSessions::SessionKind::sftp, *sftp, "", stop);
            }
        } catch (const std::exception&) {
            // The walk is done or was stopped, or the profile cannot be given to ssh, which every
            // listing meets the same way.
        }
    }
}

// Raised once, waited for by many, with whether they are to go ahead; a stop ends a wait.
class StartSignal {
public:
    void raise(bool goAhead) {
        {
            std::lock_guard guard(lock_);
            if (raised_) {
                return;
            }
            raised_ = true;
            goAhead_ = goAhead;
        }
        changed_.notify_all();
    }
    // Whether to go ahead; false when stopped first.
    bool wait(std::stop_token stop) {
        std::unique_lock guard(lock_);
        return changed_.wait(guard, stop, [this] { return raised_; }) && goAhead_;
    }

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    bool raised_ = false;
    bool goAhead_ = false;
};

// Sessions started for a walk's listings while the tree is read, one by each thread: as many as
// the walk's listings use at first (see SFTPListingGate), half on the connection the shell's session
// rides on and half on the login's second one, which opens meanwhile. The listings of a large tree
// keep two connections busier than one, and at either end of each (ssh here, sshd there) one
// process carries every session. They go on after the read and are stopped (any still starting
// ends) when the walk is done.
//
// They wait for `after`: the walk waits for the tree, and sessions starting beside the shell's
// would slow its start and its reading (each costs a process at both ends and a turn of the
// connection's ssh). The second connection's login waits too, for the first one's to go through:
// a refused login is refused once, not once on each connection. When the shell's connection could
// not be made, none of them starts.
struct WarmingSessions {
    // The sessions each connection gets.
    static constexpr int perConnection = SFTPListingGate::fewAtOnce;
    static constexpr int connections = std::min(2, SFTPLogin::maximumSharedConnections);
    // As many as a walk lists at once until the link turns out slow.
    static constexpr int sessions = perConnection * connections;

    std::vector<std::jthread> threads;

    WarmingSessions(const SFTPStorageProvider& provider, std::shared_ptr<StartSignal> after) {
        // Where each session is a connection of its own, one started ahead is a login the walk may
        // not need: its listings take turns on the connections the login keeps.
        if (SFTPServerKnowledge::sessionsCostConnections(provider)) {
            return;
        }
        for (int session = 0; session < perConnection; ++session) {
            // The first connection's may be idle ones already; the second's are started there.
            threads.emplace_back([provider, after](std::stop_token stop) {
                if (after->wait(stop)) {
                    warmSFTPSession(provider, stop);
                }
            });
            if (connections > 1) {
                threads.emplace_back([provider, after](std::stop_token stop) {
                    if (after->wait(stop)) {
                        warmSFTPSession(provider, stop, 1);
                    }
                });
            }
        }
    }
    WarmingSessions(WarmingSessions&&) = default;
    WarmingSessions& operator=(WarmingSessions&&) = default;
    // For a walk that lists folder by folder instead: its listings take these sessions rather than
    // each starting one beside them.
    void await() {
        for (std::jthread& thread : threads) {
            thread.join();
        }
    }
    ~WarmingSessions() {
        for (std::jthread& thread : threads) {
            if (thread.joinable()) {
                thread.request_stop();
            }
        }
    }
};

// A tree read ahead through the login's shell, listed folder by folder through sftp.
class SFTPTreeListing final : public SledTreeListing {
public:
    SFTPTreeListing(SFTPStorageProvider provider, std::map<std::string, TreeFolder> folders, WarmingSessions warming)
        : provider_(std::move(provider)), folders_(std::move(folders)), warming_(std::move(warming)) {}

    SledListing listing(const std::string& folderPath, std::stop_token stop) const override {
        const SFTPListingTurn turn(gate_, stop);
        const std::string path = SFTPStorageProvider::normalizePath(folderPath);
        if (const auto found = folders_.find(path); found != folders_.end() && found->second.readable) {
            try {
                std::optional<SFTPStorageProvider::ShellNames> shell = SFTPStorageProvider::readShellNames(
                    found->second.visible + '\0' + found->second.hidden + '\0', true);
                if (const std::optional<std::string> bare = sftpRows(provider_, path, false, stop, true)) {
                    return listingFrom(*bare, path, shell, true);
                }
            } catch (const SledError&) {
                // Changed since it was read ahead, or sftp cannot list it by path: read afresh.
            }
            if (stop.stop_requested()) {
                throw VornTaskCancelled();
            }
        }
        return provider_.listDirectoryWithSkipped(folderPath, stop);
    }

    // Each listing takes one sftp session, so every session the login may have can serve one. The
    // gate lets in fewer while the link is fast.
    std::optional<int> listingsAtOnce() const override { return SFTPLogin::maximumSessions; }

private:

    const SFTPStorageProvider provider_;
    const std::map<std::string, TreeFolder> folders_;
    const WarmingSessions warming_;
    mutable SFTPListingGate gate_{WarmingSessions::sessions, SFTPLogin::maximumSessions};
};

// A walk on a login whose tree cannot be read ahead (no shell, or no GNU find there): each folder
// listed through sftp as it comes, as many at once as the login holds sessions once the link turns
// out slow. A walk's own width is what fits one connection's sessions, which on such a link leaves
// the login's other sessions idle while each listing waits out its round trips. Where the sessions
// were not started ahead, the first listings start them and judge the link only after that; where
// each session is a login of its own, a listing must be slower still to be worth more of them.
class SFTPFolderByFolder final : public SledTreeListing {
public:
    SFTPFolderByFolder(SFTPStorageProvider provider, bool sessionsStarted)
        : provider_(std::move(provider)),
          gate_(WarmingSessions::sessions, SFTPLogin::maximumSessions, slowFor(provider_),
                sessionsStarted ? 0 : WarmingSessions::sessions) {}

    SledListing listing(const std::string& folderPath, std::stop_token stop) const override {
        const SFTPListingTurn turn(gate_, stop);
        return provider_.listDirectoryWithSkipped(folderPath, stop);
    }

    std::optional<int> listingsAtOnce() const override { return SFTPLogin::maximumSessions; }

private:
    static SFTPListingGate::Clock::duration slowFor(const SFTPStorageProvider& provider) {
        if (SFTPSharedSessions::sessionsPerConnection(provider) > 1) {
            return SFTPListingGate::slowListing;
        }
        return SFTPListingGate::slowListingBesideLogins;
    }

    const SFTPStorageProvider provider_;
    mutable SFTPListingGate gate_;
};

}  // namespace

std::unique_ptr<SledTreeListing> SFTPStorageProvider::listTree(const std::string& at, const SledWalkEnters& enters,
                                                               std::stop_token stop) const {
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    const std::string login = loginKey(*this);
    const std::optional<bool> gnuFind = knownGNUFind(login);
    if (!ssh) {
        return nullptr;
    }
    const std::string path = normalizePath(at);
    // The walk is one action at least: its listings, sessions and connections share one login's
    // answer, whoever asked for it.
    SFTPStorageProvider walking = *this;
    if (!walking.action) {
        walking.action = std::make_shared<SFTPActionLogins>();
    }
    if (gnuFind == false) {
        return std::make_unique<SFTPFolderByFolder>(walking, false);
    }
    // The walk's listings will each take an sftp session: they start while the shell reads the tree,
    // once it has its own.
    std::optional<SFTPSharedSessions::Reply> read;
    std::exception_ptr readFailure;
    const auto shellHasSession = std::make_shared<StartSignal>();
    std::jthread reading([&] {
        try {
            read = SFTPSharedSessions::run(walking, SFTPSharedSessions::SessionKind::shell, *ssh,
                                           remoteTreeCommand(path, largestTreeReadAheadBytes, gnuFind) + "\n", stop,
                                           nullptr, {}, [&shellHasSession] { shellHasSession->raise(true); }, true);
        } catch (...) {
            readFailure = std::current_exception();
        }
        // Found that it has none: a login without a shell still lists through sftp, a login that
        // could not be made does not.
        shellHasSession->raise(!readFailure && !walking.actionFailure());
    });
    WarmingSessions warming(walking, shellHasSession);
    reading.join();
    if (readFailure) {
        std::rethrow_exception(readFailure);
    }
    const SFTPSharedSessions::Reply& reply = *read;
    if (reply.ended && walking.actionFailure()) {
        // The login itself failed: listing folder by folder would only meet the same answer.
        throw SledError::remoteCommandFailed(sshFailureReason(reply.errors, "ssh", reply.exitCode));
    }
    if (reply.ended) {
        warming.await();
        return std::make_unique<SFTPFolderByFolder>(walking, true);  // no shell for this login
    }
    if (!gnuFind && (reply.output.starts_with(std::string_view("tree\0", 5)) ||
                     reply.output == std::string_view("nofind\0", 7))) {
        noteGNUFind(login, reply.output.starts_with('t'));
    }
    std::optional<std::map<std::string, TreeFolder>> folders = readRemoteTree(reply.output, path, enters);
    if (!folders) {
        warming.await();
        return std::make_unique<SFTPFolderByFolder>(walking, true);
    }
    return std::make_unique<SFTPTreeListing>(walking, std::move(*folders), std::move(warming));
}
