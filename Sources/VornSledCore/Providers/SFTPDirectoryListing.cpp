#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "SledListingError.h"
#include "VornBinaryLocator.h"
#include "VornLocalizationStore.h"
#include "VornTaskCancelled.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

using detail::ListingRow;
using detail::listingDoesNotAddUp;
using detail::listingFrom;
using detail::parseEntryLine;
using detail::printedLength;
using detail::sftpRows;
using detail::splitLines;

namespace {

// How often a folder that sftp or the shell could not read is read, before its listing fails: a
// moment's failure (another program changing its mode, a server that fails to read a busy folder
// now and then) passes.
constexpr int readingsOfAnUnreadableFolder = 4;
constexpr std::chrono::milliseconds pauseAfterAnUnreadableReading(50);

// The server's status on the line of sftp's words `said` that tells of a request for the folder,
// its real path or its attributes asked for ("realpath PATH: No such file", "stat remote: No such
// file or directory", or the older wordings of both), or its reading ("remote readdir("PATH"):
// Permission denied", "Couldn't read directory: …"); empty where no such line is there. The
// status comes last on the line, after the path, so no name can pass for it.
std::string serverStatusOn(std::string_view said, bool reading) {
    for (std::string_view line : splitLines(said)) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const bool asked = line.starts_with("realpath ") || line.starts_with("Couldn't canonicalize") ||
                           line.starts_with("stat remote") || line.starts_with("Couldn't stat remote file") ||
                           (reading && (line.starts_with("remote readdir(") || line.starts_with("Couldn't read directory") ||
                                        line.starts_with("remote opendir(") || line.starts_with("Couldn't open directory")));
        const std::size_t at = line.rfind(": ");
        if (asked && at != std::string_view::npos && at + 2 < line.size()) {
            return std::string(line.substr(at + 2));
        }
    }
    return {};
}

// How often a login without a shell reads a folder whose readings left items unsettled (see
// settledLines), before each of them that stands is named as left out while it changes, or the
// listing fails for one that could not be looked at.
constexpr int readingsOfUnsettledItems = 3;

void pauseBeforeReadingAgain(int reading, const std::stop_token& stop) {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock guard(lock);
    never.wait_for(guard, stop, pauseAfterAnUnreadableReading * reading, [] { return false; });
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
}

// The rows of a listing by path as a listing from inside the folder prints them: the path before
// each entry's name taken off. Nothing when a line may have been cut short or an entry's name does
// not start with the path, so that the folder is listed from inside instead.
std::optional<std::string> bareRows(std::string_view rows, std::string_view listedPath) {
    std::string bare;
    bare.reserve(rows.size());
    const VornDate now = vornDateNow();
    for (const std::string_view line : splitLines(rows)) {
        if (line.size() >= SFTPStorageProvider::listingLineBytes) {
            return std::nullopt;
        }
        if (const std::optional<ListingRow> row = parseEntryLine(line, now)) {
            const std::string_view printed = line.substr(line.size() - row->printedName.size());
            const std::optional<std::size_t> prefix = printedLength(printed, listedPath);
            if (!prefix || *prefix >= printed.size()) {
                return std::nullopt;
            }
            bare += line.substr(0, line.size() - printed.size());
            bare += printed.substr(*prefix);
        } else {
            bare += line;  // the rest of a name that holds a line break
        }
        bare += '\n';
    }
    return bare;
}

// Where the line `line` of sftp's answer is its echo of the batch line `sent`.
bool isEchoLine(std::string_view line, std::string_view sent) {
    const std::string withBreak = std::string(line) + "\n";
    const std::optional<std::string_view> rest = detail::rowsBetweenEchoes(withBreak, {sent}, false);
    return rest && rest->empty();
}

// The three readings of a folder that a login without a shell makes in one batch (see sftpRows):
// its names alone (`ls -1a`) read just before its long lines (`before`) and just after (`after`),
// and the long lines (`ls -lna`), each with the name it prints (empty for a line that is no entry).
// Throws where a line of the names' readings could be the rest of a name holding a line break, one
// that reads as an entry line. A name holding a line break prints the rest of it as lines of their
// own in every reading: as a line that is no entry in the long one (which the caller refuses), or
// as one that is in the names' readings. So no line that name forged is taken for an item.
struct FolderReadings {
    std::set<std::string_view> before;
    std::set<std::string_view> after;
    std::vector<std::pair<std::string_view, std::string_view>> lines;
};

FolderReadings folderReadings(std::string_view before, std::string_view lines, std::string_view after) {
    const VornDate now = vornDateNow();
    FolderReadings read;
    for (int reading = 0; reading < 2; ++reading) {
        for (const std::string_view line : splitLines(reading == 0 ? before : after)) {
            if (parseEntryLine(line, now)) {
                throw listingDoesNotAddUp("a name holds a line break or reads as a line of a listing",
                                          "bir ad satır sonu içeriyor ya da bir liste satırı gibi okunuyor");
            }
            (reading == 0 ? read.before : read.after).insert(line);
        }
    }
    for (const std::string_view line : splitLines(lines)) {
        const std::optional<ListingRow> row = parseEntryLine(line, now);
        read.lines.emplace_back(row ? line.substr(line.size() - row->printedName.size()) : std::string_view(), line);
    }
    return read;
}

// What a look at one item a reading of its folder showed found: that nothing is there, that it
// stands (and whether as a folder), or neither, with the server's reason where it gave one.
struct ItemLook {
    enum class Seen { gone, stands, unknown };
    Seen seen = Seen::unknown;
    bool isDirectory = false;
    std::string reason;
};

// A look at the item `item` with sftp's "cd", which asks the server for its real path and its
// attributes and reads no folder: answered for a folder without a word, for anything else that
// it is not a folder, and "No such file" where nothing is there. `escaped` says that the name
// was read from a line holding escapes, which a name may also hold as they are: nothing found
// under the one spelling then proves nothing.
ItemLook lookInto(const SFTPStorageProvider& provider, const std::filesystem::path& sftp, const std::string& item,
                  bool escaped, std::stop_token stop) {
    std::string script;
    try {
        // Its failure ignored ("-"), so that the session stays, while sftp's words on it come all
        // the same; back to the start folder after it, which later requests' relative paths mean.
        script = "-" + detail::batchLine("cd", {item}) + "cd\n";
    } catch (const SledError&) {
        return {};  // a path sftp cannot be given
    }
    const SFTPSharedSessions::Reply reply =
        SFTPSharedSessions::run(provider, SFTPSharedSessions::SessionKind::sftp, sftp, script, stop);
    if (stop.stop_requested()) {
        throw VornTaskCancelled();
    }
    if (reply.ended) {
        return {};
    }
    if (reply.errors.empty()) {
        return {ItemLook::Seen::stands, true, {}};
    }
    for (std::string_view line : splitLines(reply.errors)) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("Can't change directory: ") && line.ends_with("is not a directory")) {
            return {ItemLook::Seen::stands, false, {}};
        }
    }
    std::string status = serverStatusOn(reply.errors, false);
    if ((status == "No such file" || status == "No such file or directory") && !escaped) {
        return {ItemLook::Seen::gone, false, {}};
    }
    return {ItemLook::Seen::unknown, false, std::move(status)};
}

// Looks at the items `names` (as the lines of the folder `listed`, a path ending in "/", print
// them, without the path) that the folder's readings did not agree on: each is listed by its own
// path in one batch, which asks the server for its attributes alone (as sftp's reading of the
// folder does for each item, and a link that leads nowhere shows too). A file prints its own
// line, a folder what it holds: where that is nothing, or the look failed, "cd" tells (see
// lookInto). Where a line of the answer could be an echo (a name printed it), only "cd" tells.
std::map<std::string, ItemLook> lookAtItems(const SFTPStorageProvider& provider, const std::string& listed,
                                            const std::set<std::string>& names, std::stop_token stop) {
    std::map<std::string, ItemLook> looks;
    const std::optional<std::filesystem::path> sftp = VornBinaryLocator::locate("sftp");
    if (!sftp) {
        for (const std::string& name : names) {
            looks[name] = {};
        }
        return looks;
    }
    struct Sent {
        std::string name;
        std::string item;
        std::string line;
    };
    std::vector<Sent> sent;
    std::string script;
    for (const std::string& name : names) {
        std::string item = listed + detail::nameFromPrinted(name);
        try {
            std::string line = "-" + detail::batchLine("ls -ln", {item});
            script += line;
            sent.push_back({name, std::move(item), std::move(line)});
        } catch (const SledError&) {
            looks[name] = {};  // a path sftp cannot be given
        }
    }
    std::vector<std::vector<std::string_view>> answers(sent.size());
    std::vector<int> echoes(sent.size(), 0);
    SFTPSharedSessions::Reply reply;
    if (!sent.empty()) {
        reply = SFTPSharedSessions::run(provider, SFTPSharedSessions::SessionKind::sftp, *sftp, script, stop);
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        std::optional<std::size_t> current;
        for (const std::string_view line : splitLines(reply.output)) {
            const auto echo = std::find_if(sent.begin(), sent.end(), [&line](const Sent& look) { return isEchoLine(line, look.line); });
            if (echo != sent.end()) {
                current = static_cast<std::size_t>(echo - sent.begin());
                ++echoes[*current];
            } else if (current) {
                answers[*current].push_back(line);
            }
        }
    }
    const bool answered = !reply.ended && std::all_of(echoes.begin(), echoes.end(), [](int count) { return count == 1; });
    const VornDate now = vornDateNow();
    for (std::size_t index = 0; index < sent.size(); ++index) {
        const Sent& look = sent[index];
        const std::vector<std::string_view>& answer = answers[index];
        if (answered && answer.size() == 1) {
            if (const std::optional<ListingRow> row = parseEntryLine(answer.front(), now)) {
                const std::string_view printed = answer.front().substr(answer.front().size() - row->printedName.size());
                if (detail::printedLength(printed, detail::notAnOption(look.item)) == printed.size() &&
                    !row->entry.isDirectory) {
                    looks[look.name] = {ItemLook::Seen::stands, false, {}};
                    continue;
                }
            }
        }
        if (answered && !answer.empty()) {
            looks[look.name] = {ItemLook::Seen::stands, true, {}};  // a folder, and what it holds
            continue;
        }
        looks[look.name] = lookInto(provider, *sftp, look.item, look.name.find('\\') != std::string::npos, stop);
    }
    return looks;
}

// The long lines of the readings `read` of the folder `listed` (a path ending in "/"; each line's
// name printed after `printedPrefix`) that can be taken for items: each that either reading of the
// names shows whole (so no line a name forged is taken). Every other item a reading showed is
// disputed: one reading of sftp's missed it (the OpenSSH server leaves out of a folder's reading,
// without a word, each item it cannot look at, as while another program changes the folder's
// mode), or it came or went between them. Each is looked at, as is each item still in `unsettled`
// from an earlier reading: one that is not there went, and the readings without it stand. Each
// other one is left in `unsettled`, with what its look found: it is never left out for a reading
// that missed it. Returns whether reading the folder again may settle them: not where each stands
// and only the reading after the long lines showed it, as every item does that came meanwhile (in a
// folder another program keeps writing to, every time).
bool settledLines(const SFTPStorageProvider& provider, const std::string& listed, std::string_view printedPrefix,
                  const FolderReadings& read, std::map<std::string, ItemLook>& unsettled, std::string& shown,
                  std::stop_token stop) {
    const auto bareName = [&printedPrefix](std::string_view printed) -> std::optional<std::string> {
        const std::optional<std::size_t> prefix = detail::printedLength(printed, printedPrefix);
        if (!prefix || *prefix >= printed.size()) {
            return std::nullopt;  // the rest of a name holding a line break
        }
        std::string bare(printed.substr(*prefix));
        if (bare == "." || bare == "..") {
            return std::nullopt;  // the folder itself, which the caller checks
        }
        return bare;
    };
    shown.clear();
    std::set<std::string> whole;
    std::set<std::string> disputed;
    std::set<std::string> seenEarly;  // by a reading before the names' last one
    for (const auto& [name, line] : read.lines) {
        const bool shownWhole = name.empty() || read.before.contains(name) || read.after.contains(name);
        if (shownWhole) {
            shown += line;
            shown += '\n';
        }
        if (const std::optional<std::string> bare = name.empty() ? std::nullopt : bareName(name)) {
            (shownWhole ? whole : disputed).insert(*bare);
            seenEarly.insert(*bare);
        }
    }
    for (const std::set<std::string_view>* names : {&read.before, &read.after}) {
        for (const std::string_view name : *names) {
            if (const std::optional<std::string> bare = bareName(name)) {
                disputed.insert(*bare);
                if (names == &read.before) {
                    seenEarly.insert(*bare);
                }
            }
        }
    }
    for (const auto& [name, look] : unsettled) {
        disputed.insert(name);
        seenEarly.insert(name);
    }
    unsettled.clear();
    for (const std::string& name : whole) {
        disputed.erase(name);
    }
    bool readAgain = false;
    if (!disputed.empty()) {
        for (auto& [name, look] : lookAtItems(provider, listed, disputed, stop)) {
            if (look.seen != ItemLook::Seen::gone) {
                readAgain = readAgain || look.seen != ItemLook::Seen::stands || seenEarly.contains(name);
                unsettled.emplace(name, std::move(look));
            }
        }
    }
    return readAgain;
}

// Whether the bare rows `bare` of a listing of every name hold the folder's own "." and "..".
bool holdsDots(std::string_view bare) {
    const VornDate now = vornDateNow();
    bool dot = false;
    bool dotDot = false;
    for (const std::string_view line : splitLines(bare)) {
        if (const std::optional<ListingRow> row = parseEntryLine(line, now)) {
            dot = dot || row->printedName == ".";
            dotDot = dotDot || row->printedName == "..";
        }
    }
    return dot && dotDot;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    return path;
}

// The failure of a listing of the folder `path`, one of whose items `item` a reading showed and
// no look could show standing or gone: the server's reason where it gave one. The item may well
// stand, so the listing is not whole without it.
SledError cannotLookAt(const std::string& path, const std::string& item, const std::string& reason) {
    const std::string folder = withoutTrailingSlashes(path);
    return SledError::remoteCommandFailed(
        reason.empty()
            ? vornText("The folder '" + folder + "' cannot be read: the server showed '" + item +
                           "' in it but could not look at it.",
                       "'" + folder + "' klasörü okunamıyor: sunucu içinde '" + item +
                           "' öğesini gösterdi ama ona bakamadı.")
            : vornText("The folder '" + folder + "' cannot be read: the server showed '" + item +
                           "' in it but could not look at it: " + reason + ".",
                       "'" + folder + "' klasörü okunamıyor: sunucu içinde '" + item +
                           "' öğesini gösterdi ama ona bakamadı: " + reason + "."));
}

// Whether sftp's names of the folder `parent` (a path ending in "/", or "" for the start folder)
// hold the item `name`: a line that prints as the folder's path joined to the name, which no line
// of another name prints. Throws where sftp cannot list the folder.
bool namesHold(const SFTPStorageProvider& provider, const std::string& parent, const std::string& name,
               std::stop_token stop) {
    const std::string listed = parent.empty() ? "./" : parent;
    const std::string line = detail::batchLine("ls -1a", {listed});
    const std::string output = detail::runBatch(provider, line, stop, nullptr, {}, nullptr, true);
    const std::optional<std::string_view> rows = detail::rowsBetweenEchoes(output, {line}, false);
    if (!rows) {
        throw listingDoesNotAddUp("sftp's answer has an unexpected form", "sftp'nin yanıtı beklenmedik biçimde");
    }
    const std::string printed = detail::notAnOption(listed) + name;
    const std::vector<std::string_view> lines = splitLines(*rows);
    return std::any_of(lines.begin(), lines.end(),
                       [&printed](std::string_view row) { return detail::printedLength(row, printed) == row.size(); });
}

// The logins whose servers are known to list a folder's "." and "..": a listing has shown them.
detail::KnownPerLogin& knownDots() {
    static auto* known = new detail::KnownPerLogin;
    return *known;
}

// Whether the login's server lists a folder's "." and "..": known once a folder's names showed
// them. Where not known yet, asked of "/" (which a login searches to reach anything, so its
// reading leaves nothing out) or, where that cannot be read, of the folder above `path`, since a
// reading of `path` that lacks them may have failed. A reading that lacks them teaches nothing
// for later: the OpenSSH server leaves "." out of the reading of a folder it cannot search at
// that moment, and a server known not to list it would take every such reading for whole. The
// question is asked again instead.
bool listsDots(const SFTPStorageProvider& provider, const std::string& path, std::stop_token stop) {
    const std::string login = detail::loginKey(provider);
    if (knownDots().find(login).value_or(false)) {
        return true;
    }
    bool lists = false;
    try {
        lists = namesHold(provider, "/", ".", stop);
    } catch (const SledError&) {
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        const std::string folder = withoutTrailingSlashes(path);
        if (folder == "/") {
            throw;
        }
        lists = namesHold(provider, detail::remoteParentPrefix(folder), ".", stop);
    }
    if (lists) {
        knownDots().note(login, true);
    }
    return lists;
}

}  // namespace

namespace detail {

// The sftp listing of the folder `path` (as normalizePath gives it), each row holding the bare
// name; with `everyName` the hidden names too, "." and ".." among them. Listed by path, which sftp
// answers with one look-up and the reading of the folder; moving into the folder and back would
// cost four requests more. Each line then holds the path before the name, as sftp was given it
// with a "/" after it (which also lists the folder a link leads to). Where a line may have been
// cut (a long path) or holds something else, nothing: the folder is then listed from inside
// (`inside`), with the empty path, so that each line holds the bare name; the bare "cd" returns to
// the start folder that relative paths of later requests mean. Every `ls` is given a path: one
// without any is the one listing whose failure sftp's batch passes over (it says why on its
// standard error and goes on), which would read as an empty folder. A listing sftp could not make
// throws UnreadableFolder.
//
// With `confirmed` (and `everyName`), for a login whose shell cannot give the names exactly, the
// folder's names alone are read in the same batch just before its lines and just after, and only
// lines they show whole are kept; every item the readings did not agree on is looked at, and the
// folder read again a few times while that may give a line to one standing without (see
// settledLines). Those
// still without one are then added to `unlisted` as left out while they change (the listing fails
// where no `unlisted` is given), and the listing fails for any that could not be looked at: none
// is left out because a reading missed it. Where a line of the names' readings could be part of
// a name, SledError::remoteCommandFailed.
std::optional<std::string> sftpRows(const SFTPStorageProvider& provider, const std::string& path, bool inside,
                                    std::stop_token stop, bool everyName, bool confirmed,
                                    std::vector<SledSkippedEntry>* unlisted) {
    const std::string list = everyName ? "ls -lna" : "ls -ln";
    const std::string listed = path.ends_with('/') ? path : path + "/";
    const std::string_view at = inside ? std::string_view() : std::string_view(listed);
    const std::string lines = batchLine(list, {at});
    const std::string names = confirmed ? batchLine("ls -1a", {at}) : std::string();
    const std::string enter = inside ? batchLine("cd", {path}) : std::string();
    std::map<std::string, ItemLook> unsettled;
    for (int reading = 1;; ++reading) {
        std::string output;
        bool connectionFailed = false;
        try {
            output = runBatch(provider, enter + names + lines + names + (inside ? "cd\n" : ""), stop, nullptr, {},
                              &connectionFailed, true);
        } catch (const SledError& error) {
            if (stop.stop_requested()) {
                throw VornTaskCancelled();
            }
            if (connectionFailed) {
                // The login's or the connection's failure, which another reading or a look at the
                // parent would only meet again (a refused login once more) or hide.
                throw;
            }
            throw UnreadableFolder(error);
        }
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        std::optional<std::string_view> rows = rowsBetweenEchoes(output, {enter, confirmed ? names : lines}, inside);
        std::string kept;
        if (rows && confirmed) {
            // The names, the echo of the long listing, its lines, the echo of the names, the names.
            // A name may print a line like an echo: taken for one, it leaves lines of names among
            // the long ones (which are refused there) or long ones among the names (refused there
            // too).
            const std::vector<std::string_view> all = splitLines(*rows);
            const auto second =
                std::find_if(all.begin(), all.end(), [&](std::string_view line) { return isEchoLine(line, lines); });
            const auto third =
                std::find_if(all.rbegin(), all.rend(), [&](std::string_view line) { return isEchoLine(line, names); });
            if (second == all.end() || third == all.rend() || third.base() - 1 <= second) {
                rows = std::nullopt;
            } else {
                const auto offset = [&](std::string_view line) { return static_cast<std::size_t>(line.data() - rows->data()); };
                const std::size_t secondAt = offset(*second);
                const std::size_t thirdAt = offset(*third);
                const std::size_t longAt = secondAt + second->size() + 1;
                const std::string_view longLines = rows->substr(longAt, thirdAt - longAt);
                for (const std::string_view line : splitLines(longLines)) {
                    if (line.size() < SFTPStorageProvider::listingLineBytes) {
                        continue;
                    }
                    if (inside) {
                        throw listingDoesNotAddUp("a line is longer than sftp prints whole",
                                                  "bir satır sftp'nin bütün yazdığından uzun");
                    }
                    return std::nullopt;  // cut short by the path before each name
                }
                const std::size_t afterAt = std::min(rows->size(), thirdAt + third->size() + 1);
                const FolderReadings read = folderReadings(rows->substr(0, secondAt), longLines, rows->substr(afterAt));
                const bool readAgain =
                    settledLines(provider, listed, inside ? std::string() : notAnOption(listed), read, unsettled, kept, stop);
                if (readAgain && reading < readingsOfUnsettledItems) {
                    pauseBeforeReadingAgain(reading, stop);
                    continue;
                }
                rows = kept;
            }
        }
        if (!rows) {
            throw listingDoesNotAddUp("sftp's answer has an unexpected form", "sftp'nin yanıtı beklenmedik biçimde");
        }
        std::optional<std::string> bare = inside ? std::optional<std::string>(*rows) : bareRows(*rows, notAnOption(listed));
        if (bare && everyName && holdsDots(*bare)) {
            knownDots().note(detail::loginKey(provider), true);
        } else if (bare && everyName && listsDots(provider, path, stop)) {
            // The OpenSSH server leaves out of a folder's reading each item it cannot look at, all
            // of them while the folder cannot be entered, "." first: a reading without it is not
            // whole.
            throw UnreadableFolder(listingDoesNotAddUp("the folder could not be read whole",
                                                       "klasörün tamamı okunamadı"));
        }
        for (const auto& [name, look] : unsettled) {
            if (look.seen != ItemLook::Seen::stands || !unlisted) {
                throw cannotLookAt(path, nameFromPrinted(name), look.reason);
            }
        }
        for (const auto& [name, look] : unsettled) {
            const std::string item = nameFromPrinted(name);
            unlisted->push_back(
                {item, childPath(path, item), look.isDirectory, sledChangingItemReason(), SledSkippedEntry::Why::changing});
        }
        return bare;
    }
}

}  // namespace detail

namespace {

// Whether the shell's time `fine` lies in the minute (or day) sftp printed for the same item: the
// two were read at different moments, and an item changed in between shows it there.
bool sameMinute(const SledFileEntry& entry, const SFTPStorageProvider::ShellTime& fine) {
    if (!entry.modifiedAt) {
        return false;
    }
    if (entry.modifiedAtPrecision == SledTimePrecision::minute) {
        return std::chrono::floor<std::chrono::minutes>(fine.at) == *entry.modifiedAt;
    }
    // A date half a year ago or more, printed as the day in this computer's zone.
    const auto day = [](VornDate at) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(at)));
        std::tm fields{};
        return ::localtime_r(&seconds, &fields) == nullptr
                   ? std::optional<std::tuple<int, int, int>>()
                   : std::tuple{fields.tm_year, fields.tm_mon, fields.tm_mday};
    };
    const auto printed = day(*entry.modifiedAt);
    return printed && printed == day(fine.at);
}

// Whether the shell's reading of an item, `kind`, says what sftp's line `entry` says: the same
// type, and for an item that is no folder the same size.
bool sameKind(const SledFileEntry& entry, const SFTPStorageProvider::ShellKind& kind) {
    const std::string permissions = entry.permissions.value_or("-");
    const char type = permissions.empty() || permissions.front() == '-' ? 'f' : permissions.front();
    return type == kind.type && (type == 'd' || entry.sizeBytes == kind.size);
}

}  // namespace

namespace detail {

// The folder's listing from its sftp rows `bare` (bare names, see sftpRows) and, from the login's
// shell, `shell` (absent without one): each row matched with the one exact name that prints as it
// does, the shell's times, to the fraction of a second the file system keeps, in place of sftp's
// minutes, and the hidden names as left out. An item is taken only where the two readings agree
// on its name and, where the shell gave them, its type and size. Where the two were read at once
// and do not add up, the folder changed while they were read: it lists the items both agree on
// (see readAgreedListing) and names as left out each name of the shell's it could not take, and
// an item that came or went meanwhile shows at the next listing. Throws
// SledError::remoteCommandFailed when the two cannot be matched. With `readApart` (the shell read
// the folder a while before sftp did, and `bare` holds every name) they must add up: each hidden
// name must be in the rows as what the shell said it is, each shell time in the minute sftp
// printed, and each type and size what sftp printed.
SledListing listingFrom(std::string_view bare, const std::string& path,
                        const std::optional<SFTPStorageProvider::ShellNames>& shell, bool readApart) {
    std::optional<std::vector<std::string>> exactNames;
    if (shell) {
        exactNames = shell->names;
        if (readApart) {
            for (const auto& [name, isDirectory] : shell->hidden) {
                exactNames->push_back(name);
            }
            exactNames->push_back(".");
            exactNames->push_back("..");
        }
    }
    if (!shell) {
        return SledListing{SFTPStorageProvider::readBareListing(bare, path, std::nullopt), {}};
    }
    std::vector<SledFileEntry> entries;
    std::vector<SledSkippedEntry> skipped;
    try {
        entries = SFTPStorageProvider::readBareListing(bare, path, exactNames);
    } catch (const SledError&) {
        if (readApart) {
            throw;
        }
        SledListing agreed = SFTPStorageProvider::readAgreedListing(bare, path, *exactNames);
        entries = std::move(agreed.entries);
        skipped = std::move(agreed.skipped);
    }
    if (readApart) {
        const std::map<std::string, bool> hidden(shell->hidden.begin(), shell->hidden.end());
        std::erase_if(entries, [&hidden](const SledFileEntry& entry) {
            if (entry.name == "." || entry.name == "..") {
                return true;
            }
            const auto found = hidden.find(entry.name);
            if (found == hidden.end()) {
                return false;
            }
            if (found->second != entry.isDirectory) {
                throw listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
            }
            return true;
        });
    }
    std::erase_if(entries, [&](const SledFileEntry& entry) {
        const auto kind = shell->kinds.find(entry.name);
        if (kind == shell->kinds.end() || sameKind(entry, kind->second)) {
            return false;
        }
        if (readApart) {
            throw listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
        }
        // A line another name forged, or an item replaced between the readings: the shell's type
        // stands for neither, and the next listing settles it.
        skipped.push_back({entry.name, entry.path, kind->second.type == 'd', sledChangingItemReason(),
                           SledSkippedEntry::Why::changing});
        return true;
    });
    for (SledFileEntry& entry : entries) {
        if (const auto found = shell->times.find(entry.name); found != shell->times.end()) {
            if (readApart && !sameMinute(entry, found->second)) {
                throw listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
            }
            entry.modifiedAt = found->second.at;
            entry.modifiedAtPrecision = found->second.precision;
        }
    }
    for (const auto& [name, isDirectory] : shell->hidden) {
        if (name != "." && name != ".." && name.find('/') == std::string::npos) {
            skipped.push_back(
                {name, childPath(path, name), isDirectory, sledHiddenItemReason(), SledSkippedEntry::Why::hidden});
        }
    }
    return SledListing{std::move(entries), std::move(skipped)};
}

}  // namespace detail

namespace {

// The listing of a login without a shell from its sftp rows of every name (see sftpRows): each
// hidden one left out and named as the shell's names would have it.
SledListing listingWithHiddenFrom(std::string_view bare, const std::string& path) {
    SledListing listing;
    for (SledFileEntry& entry : SFTPStorageProvider::readBareListing(bare, path, std::nullopt, vornDateNow(), true)) {
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        if (entry.name.starts_with('.')) {
            listing.skipped.push_back({entry.name, entry.path, entry.isDirectory, sledHiddenItemReason(),
                                       SledSkippedEntry::Why::hidden});
        } else {
            listing.entries.push_back(std::move(entry));
        }
    }
    return listing;
}

// How often a folder is read for one item that two of its lines name as different things, before
// that fails.
constexpr int readingsForOneItem = 5;
// How often a folder is read whose two readings disagree, before the items they disagree on are
// named as left out.
constexpr int readingsOfADisagreement = 3;

}  // namespace

namespace detail {

// The entry of the item `name` in the folder `folder` of a login without a shell, from sftp's
// listing of every name; none when nothing there has that name. A server may name an item twice
// for a moment while it is renamed over an older one (the old and the new), which concerns an
// item of another name not at all, and this one only while its lines differ (or while it stands
// without a line, see sftpRows): the folder is then read again, a few times before it fails.
std::optional<SledFileEntry> listedEntryNamed(const SFTPStorageProvider& provider, const std::string& folder,
                                              const std::string& name, std::stop_token stop) {
    const std::string path = SFTPStorageProvider::normalizePath(folder);
    for (int reading = 1;; ++reading) {
        std::optional<std::string> bare;
        std::vector<SledSkippedEntry> unlisted;
        try {
            bare = sftpRows(provider, path, false, stop, true, true, &unlisted);
            if (!bare) {
                unlisted.clear();
                bare = sftpRows(provider, path, true, stop, true, true, &unlisted);  // from inside: never nothing
            }
        } catch (const UnreadableFolder&) {
            // The same moment of a rename over an older item can leave it out of the long lines
            // while both readings of the names show it: read again, as for two lines of one item.
            if (reading == readingsForOneItem) {
                throw;
            }
            continue;
        }
        std::optional<SledFileEntry> found;
        // An item of that name that stands without a line of its own: the folder is read again.
        bool differ = std::any_of(unlisted.begin(), unlisted.end(), [&name](const SledSkippedEntry& item) { return item.name == name; });
        for (SledFileEntry& entry :
             SFTPStorageProvider::readBareListing(*bare, path, std::nullopt, vornDateNow(), true, true)) {
            if (entry.name != name) {
                continue;
            }
            differ = differ || (found && !(*found == entry));
            found = std::move(entry);
        }
        if (!differ) {
            return found;
        }
        if (reading == readingsForOneItem) {
            throw found ? listingDoesNotAddUp("two lines name the same item", "iki satır aynı öğeyi adlandırıyor")
                        : listingDoesNotAddUp("an item changed between two readings", "bir öğe iki okuma arasında değişti");
        }
    }
}

}  // namespace detail

std::vector<SledFileEntry> SFTPStorageProvider::listDirectory(const std::string& at, std::stop_token stop) const {
    try {
        return listDirectoryWithSkipped(at, std::move(stop)).entries;
    } catch (const SledListingError& error) {
        // Only a walk goes on past a folder that went: to every other caller it is a failed
        // operation like any other on the server.
        throw SledError::remoteCommandFailed(error.description());
    }
}

namespace {

// What a look at the folder `path`, which could not be read, shows: whether it has gone (sftp's
// "cd", which asks the server for its real path and then for its attributes, and reads no folder,
// is answered that nothing is there), and otherwise the server's reason for refusing the look,
// where it gave one. A refusal or any other failure tells nothing of whether it stands, and
// neither does a reading of the parent that lacks the name: the OpenSSH server leaves out of a
// folder's reading each item it cannot look at, every one of them while the folder cannot be
// searched, and some of them while its mode changes as it is read. Nothing of a folder that stands
// is given up on then: its listing fails as for any folder that cannot be read.
struct FolderLook {
    bool gone = false;
    std::string refusal;
};

FolderLook lookAtFolder(const SFTPStorageProvider& provider, const std::string& path, std::stop_token stop) {
    const std::string folder = withoutTrailingSlashes(path);
    const std::string name = detail::lastPathComponent(folder);
    const std::optional<std::filesystem::path> sftp = VornBinaryLocator::locate("sftp");
    if (name.empty() || name == "." || name == ".." || name == "/" || !sftp) {
        return {};
    }
    try {
        // Its failure ignored ("-"), so that the session stays for the next reading, while sftp's
        // words on it come all the same; back to the start folder after it, which later requests'
        // relative paths mean.
        const SFTPSharedSessions::Reply reply =
            SFTPSharedSessions::run(provider, SFTPSharedSessions::SessionKind::sftp, *sftp,
                                    "-" + detail::batchLine("cd", {folder}) + "cd\n", stop);
        if (reply.ended) {
            return {};
        }
        std::string status = serverStatusOn(reply.errors, false);
        const bool gone = status == "No such file" || status == "No such file or directory";
        return {gone, gone ? std::string() : std::move(status)};
    } catch (const SledError&) {
        return {};  // a path sftp cannot be given
    }
}

// The failure of the listing of the folder `path`, which stands but could not be read: the
// server's reason, from the look at the folder or from the reading's own words, where it gave one.
// sftp's "Can't ls: … not found" says only that its reading found nothing, which is no reason: a
// folder that stands is never called not found.
SledError cannotBeRead(const std::string& path, const FolderLook& look, const SledError& failure) {
    std::string reason = look.refusal.empty() ? serverStatusOn(failure.message(), true) : look.refusal;
    if (reason.empty() && failure.message().find("Can't ls: ") == std::string::npos) {
        return failure;
    }
    const std::string folder = withoutTrailingSlashes(path);
    return SledError::remoteCommandFailed(
        reason.empty()
            ? vornText("The folder '" + folder + "' cannot be read.", "'" + folder + "' klasörü okunamıyor.")
            : vornText("The folder '" + folder + "' cannot be read: " + reason + ".",
                       "'" + folder + "' klasörü okunamıyor: " + reason + "."));
}

}  // namespace

SledListing SFTPStorageProvider::listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const {
    const std::string path = normalizePath(at);
    for (int reading = 1;; ++reading) {
        try {
            return readListing(path, stop);
        } catch (const detail::UnreadableFolder& error) {
            const FolderLook look = lookAtFolder(*this, path, stop);
            if (look.gone) {
                throw SledListingError::vanished(path);
            }
            if (reading == readingsOfAnUnreadableFolder) {
                throw cannotBeRead(path, look, error);
            }
            pauseBeforeReadingAgain(reading, stop);
        }
    }
}

SledListing SFTPStorageProvider::readListing(const std::string& path, std::stop_token stop) const {
    bool inside = false;
    int readings = 0;
    int disagreements = 0;
    // A login without a shell: sftp lists every name, hidden ones too, for them to be named.
    bool withoutShell = SFTPSharedSessions::shellRefused(*this);

    for (;;) {
        // The names come from the login's shell meanwhile, each whole: no name can pass for a line.
        std::stop_source naming;
        const std::stop_callback forwardStop(stop, [&naming] { naming.request_stop(); });
        std::optional<ShellNames> shell;
        std::exception_ptr namingFailure;
        std::jthread namer;
        if (!withoutShell) {
            namer = std::jthread([this, &path, &shell, &namingFailure, token = naming.get_token()] {
                try {
                    ShellNames read;
                    if (std::optional<std::vector<std::string>> names =
                            remoteNames(path, token, &read.times, &read.hidden, &read.kinds)) {
                        read.names = std::move(*names);
                        shell = std::move(read);
                    }
                } catch (...) {
                    namingFailure = std::current_exception();
                }
            });
        }
        std::optional<std::string> bare;
        std::vector<SledSkippedEntry> unlisted;
        try {
            bare = sftpRows(*this, path, inside, stop, withoutShell, withoutShell, &unlisted);
        } catch (const detail::UnreadableFolder&) {
            // The server answered that it cannot list the folder, and its shell answers as soon:
            // where each session is a login of its own, a reading stopped midway would end its
            // session, and the next folder's would log in again.
            if (SFTPSharedSessions::sessionsPerConnection(*this) > 1) {
                naming.request_stop();
            }
            throw;
        } catch (...) {
            naming.request_stop();
            throw;
        }
        if (namer.joinable()) {
            namer.join();
        }
        if (stop.stop_requested()) {
            throw VornTaskCancelled();
        }
        if (namingFailure) {
            std::rethrow_exception(namingFailure);
        }
        if (!bare) {
            inside = true;
            continue;
        }
        if (!withoutShell && !shell) {
            withoutShell = true;  // found out just now: listed again with the hidden names
            continue;
        }
        if (!withoutShell) {
            SledListing listing = listingFrom(*bare, path, shell, false);
            // Names the shell read whole that sftp's reading lacks or that the two cannot tell
            // apart: a folder that changed between them, or a reading of sftp's that left items
            // out for a moment. Read again a few times before they are named as left out.
            const bool leftOut = std::any_of(listing.skipped.begin(), listing.skipped.end(), [](const SledSkippedEntry& item) {
                return item.why == SledSkippedEntry::Why::changing;
            });
            if (leftOut && ++disagreements < readingsOfADisagreement) {
                continue;
            }
            return listing;
        }
        try {
            SledListing listing = listingWithHiddenFrom(*bare, path);
            for (SledSkippedEntry& item : unlisted) {
                if (item.name.starts_with('.')) {
                    item.reason = sledHiddenItemReason();
                    item.why = SledSkippedEntry::Why::hidden;
                }
                listing.skipped.push_back(std::move(item));
            }
            return listing;
        } catch (const SledError&) {
            // A server may name an item twice for a moment while it is renamed over an older one:
            // read again, a few times before the answer stands.
            if (++readings == readingsForOneItem) {
                throw;
            }
        }
    }
}
