#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPServerKnowledge.h"
#include "SFTPSharedSessions.h"
#include "VornBinaryLocator.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace fs = std::filesystem;

using detail::knownGNUFind;
using detail::listingDoesNotAddUp;
using detail::loginKey;
using detail::noteGNUFind;

std::string SFTPStorageProvider::remoteNamesCommand(std::string_view path, std::optional<bool> gnuFind) {
    // The glob leaves out hidden names, as sftp's listing does; an empty folder leaves the pattern
    // itself, which names nothing there, and so does a folder that cannot be read: it must still
    // be readable once the glob is done. Whether find is GNU find is asked of it outside the folder,
    // which it may fail to read.
    // A folder the shell can enter but not read would glob to nothing: it says so instead (no tag),
    // so it never passes for an empty one. Where GNU find runs, each name is followed by its
    // modification time in seconds ("stamped"), finer than the minutes of sftp's listing. In the C
    // locale every byte is a character, so "-name" leaves out exactly the names the glob would.
    // After the visible names, an empty field, then the hidden ones, each after its kind, and an
    // empty field again once all went well: a reading that failed on the way (find meets an error
    // and says so in its exit status) never passes for a folder of fewer names.
    // An item removed between find's reading of the folder and its look at the item makes find
    // say so ("find: './NAME': No such file or directory", the name quoted so that it spans one
    // line, the cause after it, so no name can pass for it), and -ignore_readdir_race does not keep
    // find 4.9 from failing on a folder that went. But such words do not show the item gone: one
    // the folder lists every time and that cannot be looked at (a broken mount or file system on
    // the server) says the same. So after a reading with such words alone the folder is read
    // again in its place, after a "/" (which no name can be), twice at most, and only a reading in
    // which find met no error stands: one that went is in none after it, one still listed fails
    // each. The folder itself gone ("find: '.': …") or any other error fails it at once. The names
    // go to the shell's output through descriptor 3 while find's words are kept aside.
    const std::string readWhole =
        "vorn_read() { r=0; while :; do e=$(LC_ALL=C find . -mindepth 1 -maxdepth 1 \"$@\" 2>&1 >&3) && return 0; "
        "r=$((r+1)); [ \"$r\" -lt 3 ] && [ -n \"$e\" ] && printf '%s\\n' \"$e\" | while IFS= read -r l; do case $l in "
        "\"find: './\"*\"': No such file or directory\") ;; *) exit 1;; esac; done && printf '/\\0' || return 1; done; }; ";
    const std::string stamped =
        readWhole +
        "printf 'stamped\\0' && vorn_read ! -name '.*' -printf '%f\\0%T@\\0%y%s\\0' && printf '\\0' && vorn_read "
        "-name '.*' \\( -type d -printf 'd%f\\0' -o -printf '-%f\\0' \\) && printf '\\0'";
    // Without GNU find, a name the glob gave that cannot be looked at is left out only where the
    // folder, globbed again, no longer holds it; one still there fails the reading. An empty
    // glob leaves its pattern, which names an item only where the bracketed pattern finds it.
    const std::string gone =
        "vorn_gone() { case $1 in '*') set -- \"$1\" [*];; '.*') set -- \"$1\" .[*];; .*) set -- \"$1\" .*;; *) set -- "
        "\"$1\" *;; esac; v=$1; shift; for g; do [ \"$g\" != \"$v\" ] || return 1; done; }; ";
    const std::string names = gone +
                              "printf 'names\\0' && for f in *; "
                              "do if [ -e \"$f\" ] || [ -h \"$f\" ]; then printf '%s\\0' \"$f\"; else vorn_gone \"$f\" || "
                              "exit 1; fi; done && printf '\\0' && for f in .*; do case \"$f\" in .|..) ;; *) if [ -d \"$f\" ] "
                              "&& [ ! -h \"$f\" ]; then printf 'd%s\\0' \"$f\"; elif [ -e \"$f\" ] || [ -h \"$f\" ]; "
                              "then printf '%s%s\\0' - \"$f\"; else vorn_gone \"$f\" || exit 1; fi;; esac; done && [ -r . ] "
                              "&& [ -x . ] && printf '\\0'";
    const std::string listing = !gnuFind ? "if (cd / && find . -maxdepth 0 -printf '') 2>/dev/null; then " + stamped + "; else " +
                                               names + "; fi"
                                         : (*gnuFind ? stamped : names);
    return "(CDPATH= cd -- " + escapePOSIXSingleQuoted(path) + " 2>/dev/null && [ -r . ] && " + listing +
           ") 3>&1 </dev/null";
}

namespace {

// Whether each login's server has GNU find, once a listing through its shell has told: asked once
// per login instead of once per folder.
detail::KnownPerLogin& knownFinds() {
    static auto* known = new detail::KnownPerLogin;
    return *known;
}

}  // namespace

namespace detail {

std::string loginKey(const SFTPLogin& login) { return SFTPServerKnowledge::serverKey(login); }

}  // namespace detail

SFTPStorageProvider::ShellNames SFTPStorageProvider::readShellNames(std::string_view fields, bool stamped) {
    ShellNames read;
    std::string_view rest = fields;
    const auto next = [&rest]() {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            throw listingDoesNotAddUp("the server's shell gave an unfinished name", "sunucunun kabuğu yarım bir ad verdi");
        }
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return field;
    };
    bool whole = false;
    // No name is "/": it tells that find's reading so far is read again, and the one after it
    // takes its place.
    constexpr std::string_view readAgain = "/";
    while (!rest.empty() && !whole) {
        const std::string_view name = next();
        if (name == readAgain) {
            read.names.clear();
            read.times.clear();
            read.kinds.clear();
            continue;
        }
        if (name.empty()) {
            // No name is empty: what follows are the hidden ones, each after its kind, up to the
            // empty field that ends a whole reading.
            while (!rest.empty()) {
                const std::string_view item = next();
                if (item.empty()) {
                    whole = true;
                    break;
                }
                if (item == readAgain) {
                    read.hidden.clear();
                    continue;
                }
                if (item.size() < 2 || (item.front() != 'd' && item.front() != '-')) {
                    throw listingDoesNotAddUp("the server's shell gave a malformed hidden name",
                                              "sunucunun kabuğu bozuk bir gizli ad verdi");
                }
                read.hidden.emplace_back(std::string(item.substr(1)), item.front() == 'd');
            }
            break;
        }
        read.names.emplace_back(name);
        if (stamped) {
            if (const std::optional<ShellTime> time = readShellTime(next())) {
                read.times[read.names.back()] = *time;
            }
            const std::string_view kind = next();
            const std::optional<std::int64_t> size =
                kind.empty() ? std::nullopt : detail::parseDecimal<std::int64_t>(kind.substr(1));
            if (!size || std::string_view("fdlpscb").find(kind.front()) == std::string_view::npos) {
                throw listingDoesNotAddUp("the server's shell gave a malformed kind of item",
                                          "sunucunun kabuğu bozuk bir öğe türü verdi");
            }
            read.kinds[read.names.back()] = ShellKind{kind.front(), *size};
        }
    }
    if (!whole || !rest.empty()) {
        throw detail::UnreadableFolder(listingDoesNotAddUp("the server's shell could not read the whole folder",
                                                           "sunucunun kabuğu klasörün tamamını okuyamadı"));
    }
    return read;
}

namespace detail {

// Whether the login's server has GNU find, when a command through its shell has told.
std::optional<bool> knownGNUFind(const std::string& login) {
    return knownFinds().find(login);
}

void noteGNUFind(const std::string& login, bool gnuFind) {
    knownFinds().note(login, gnuFind);
}

}  // namespace detail

std::optional<std::vector<std::string>> SFTPStorageProvider::remoteNames(
    const std::string& path, std::stop_token stop, std::map<std::string, ShellTime>* modifiedTimes,
    std::vector<std::pair<std::string, bool>>* hidden, std::map<std::string, ShellKind>* kinds) const {
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (!ssh) {
        return std::nullopt;
    }
    const std::string login = loginKey(*this);
    const std::optional<bool> gnuFind = knownGNUFind(login);
    const SFTPSharedSessions::Reply reply = SFTPSharedSessions::run(
        *this, SFTPSharedSessions::SessionKind::shell, *ssh, remoteNamesCommand(path, gnuFind) + "\n", stop, nullptr,
        {}, {}, true);
    if (reply.ended && reply.failure) {
        // The login or its connection failed, or the shell did not answer: that tells nothing of
        // whether the login has a shell, and the listing fails as it would where sftp met it.
        throw detail::endedSessionError(reply, "ssh");
    }
    if (reply.ended) {
        return std::nullopt;  // no shell for this login
    }
    constexpr std::string_view tag("names\0", 6);
    constexpr std::string_view stampedTag("stamped\0", 8);
    const bool stamped = reply.output.starts_with(stampedTag);
    if (!stamped && !reply.output.starts_with(tag)) {
        throw detail::UnreadableFolder(
            listingDoesNotAddUp("the server's shell cannot read the folder", "sunucunun kabuğu klasörü okuyamıyor"));
    }
    if (!gnuFind) {
        noteGNUFind(login, stamped);
    }
    ShellNames read =
        readShellNames(std::string_view(reply.output).substr(stamped ? stampedTag.size() : tag.size()), stamped);
    if (modifiedTimes != nullptr) {
        modifiedTimes->merge(read.times);
    }
    if (kinds != nullptr) {
        kinds->merge(read.kinds);
    }
    if (hidden != nullptr) {
        hidden->insert(hidden->end(), std::make_move_iterator(read.hidden.begin()),
                       std::make_move_iterator(read.hidden.end()));
    }
    return std::move(read.names);
}
