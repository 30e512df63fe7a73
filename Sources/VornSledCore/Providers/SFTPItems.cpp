#include "SFTPStorageProvider.h"

#include "LocalFileProvider.h"
#include "SFTPProviderDetail.h"
#include "SFTPSharedSessions.h"
#include "SledError.h"
#include "VornASCII.h"
#include "VornBinaryLocator.h"
#include "VornLocalizationStore.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

using detail::Moved;
using detail::batchLine;
using detail::lastPathComponent;
using detail::listedEntryNamed;
using detail::moveFileWithoutReplacing;
using detail::parseDecimal;
using detail::remoteParentPrefix;
using detail::renameRefusingExisting;
using detail::runBatch;

namespace {

// Whether the failure is sftp telling that the server answered with the status `status` and no
// more: its words end in `<what sftp did> "<path>": <status>`.
bool sftpStatusIs(const SledError& error, std::string_view status) {
    return error.kind() == SledError::Kind::remoteCommandFailed && error.message().ends_with("\": " + std::string(status));
}

}  // namespace

namespace detail {

// Passes on the failure being handled of a write to `to` that went up as `partial`: sftp's words
// name the file as the user chose it, never the hidden name, after what the server's answer means.
[[noreturn]] void rethrowNamingDestination(const std::string& partial, const std::string& to) {
    try {
        throw;
    } catch (const SledError& error) {
        if (error.kind() != SledError::Kind::remoteCommandFailed) {
            throw;
        }
        const std::string words = VornASCII::replacingAll(error.message(), partial, to);
        const std::string name = lastPathComponent(to);
        if (sftpStatusIs(error, "Permission denied")) {
            throw SledError::remoteCommandFailed(vornText("The server refused to write '" + name + "'.",
                                                          "Sunucu '" + name + "' dosyasını yazmayı reddetti.") +
                                                 " " + words);
        }
        // What a full disk or quota comes back as: the server tells no more than that.
        if (sftpStatusIs(error, "Failure")) {
            throw SledError::remoteCommandFailed(
                vornText("The server could not write '" + name + "'; its disk or the account's quota may be full.",
                         "Sunucu '" + name + "' dosyasını yazamadı; diski ya da hesabın kotası dolmuş olabilir.") +
                " " + words);
        }
        throw SledError::remoteCommandFailed(words);
    }
}

}  // namespace detail

namespace {

// Whether anything (a link itself included) is at `path`, as sftp's listing of the path finds it:
// the look taken before a name is made or moved there. Servers differ in what they refuse, and
// some refuse nothing; the look is the program's own. Its line is shorter than a mkdir's, so any
// path a write can take can be looked at. sftp says "Can't ls:" only when nothing matches the
// path (its words are cut after a long path); a failure of any other kind (a lost connection)
// passes on, and a name found whose folder cannot be read is there.
bool remoteItemExists(const SFTPStorageProvider& provider, const std::string& path, std::stop_token stop) {
    try {
        runBatch(provider, batchLine("ls", {path}), stop, nullptr, {}, nullptr, true);
        return true;
    } catch (const SledError& error) {
        if (error.kind() != SledError::Kind::remoteCommandFailed) {
            throw;
        }
        if (error.message().find("Can't ls: ") != std::string::npos) {
            return false;
        }
        if (error.message().find("Couldn't read directory") != std::string::npos) {
            return true;
        }
        throw;
    }
}

// Whether `a` and `b` name one file of the server (one item under two names, as a link makes it),
// as the login's shell shows by comparing the items themselves: true or false where it answered,
// none where nothing can tell. sftp gives no identity of a file (no inode, no handle that outlives
// its request), and long lines that agree in everything but the name prove nothing: another file
// of the same mode, owner, size and time, with a second link of its own, prints them too.
std::optional<bool> oneFileUnderBothNames(const SFTPStorageProvider& provider, const std::string& a,
                                          const std::string& b, std::stop_token stop) {
    const auto item = [](const std::string& path) {
        return SFTPStorageProvider::escapePOSIXSingleQuoted(path.starts_with('/') ? path : "./" + path);
    };
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (!ssh || SFTPSharedSessions::shellRefused(provider)) {
        return std::nullopt;
    }
    const SFTPSharedSessions::Reply reply = SFTPSharedSessions::run(
        provider, SFTPSharedSessions::SessionKind::shell, *ssh,
        "if [ " + item(a) + " -ef " + item(b) + " ]; then echo one; else echo two; fi </dev/null\n", stop, nullptr, {},
        {}, true);
    if (reply.ended || (reply.output != "one\n" && reply.output != "two\n")) {
        return std::nullopt;
    }
    return reply.output == "one\n";
}

// Whether each login's server links a file under a second name (hardlink@openssh.com), once a
// move has found out: true when a name it linked showed up, false when it lacks the extension or
// answered yes and made nothing.
detail::KnownPerLogin& knownLinks() {
    static auto* known = new detail::KnownPerLogin;
    return *known;
}

}  // namespace

namespace detail {

// Moves the file `from` to `to`, where the caller's look found nothing a moment ago, without
// replacing whatever may have come there since. Where the server links, the file is linked under
// the new name and the old name then removed: a link is never made over an existing name, so
// nothing is replaced even between the look and the move. Elsewhere the plain rename, which a
// server keeping to the protocol refuses for an existing name; one that replaces with it leaves
// only the moment since the look.
Moved moveFileWithoutReplacing(const SFTPStorageProvider& provider, const std::string& from, const std::string& to,
                               std::stop_token stop) {
    const std::string link = batchLine("ln", {from, to});
    const std::string removeOld = batchLine("rm", {from});
    const std::string login = loginKey(provider);
    const std::optional<bool> links = knownLinks().find(login);
    const bool knownToLink = links.value_or(false);
    // The old name could not be removed after the link: the new one goes again, and both stay as
    // they were.
    const auto unlinkNewName = [&] {
        try {
            runBatch(provider, "-" + batchLine("rm", {to}), std::stop_token());
        } catch (...) {
        }
    };
    // The answer to the link or the removal never came (the connection went, or the server fell
    // silent): the server may have carried out either or both. What it shows now decides: the file
    // under the new name alone is moved; under both names, proven one file, the link landed and
    // the old name goes now; proven two files, another item took the new name first. Where nothing
    // proves which (a login without a shell), neither name is touched, and nothing is called a
    // clash that may be the program's own link. Under the old name alone nothing was done, and the
    // failure stands.
    const auto settleCut = [&]() -> Moved {
        const bool newThere = remoteItemExists(provider, to, stop);
        const bool oldThere = remoteItemExists(provider, from, stop);
        if (newThere && !oldThere) {
            return Moved::moved;
        }
        if (!newThere) {
            throw;
        }
        const std::optional<bool> one = oneFileUnderBothNames(provider, from, to, stop);
        if (!one) {
            return Moved::bothNamesStand;
        }
        if (!*one) {
            return Moved::targetExists;
        }
        try {
            runBatch(provider, removeOld, stop);
        } catch (...) {
            unlinkNewName();
            throw;
        }
        return Moved::moved;
    };
    if (links.value_or(true)) {
        std::string answered;
        bool linked = false;
        bool cut = false;
        try {
            // A server known to link gets both lines at once: sftp stops at a link refused.
            runBatch(provider, knownToLink ? link + removeOld : link, stop, &answered, {}, &cut);
            linked = true;
        } catch (const SledError& error) {
            if (error.kind() != SledError::Kind::remoteCommandFailed) {
                throw;
            }
            if (cut) {
                return settleCut();
            }
            if (answered.find("sftp> rm") != std::string::npos) {
                unlinkNewName();
                throw;
            }
            if (remoteItemExists(provider, to, stop)) {
                return Moved::targetExists;
            }
            if (error.message().find("does not support hardlink") != std::string::npos) {
                knownLinks().note(login, false);
            }
            // Otherwise the file system there may hold no links: the rename below.
        }
        if (linked && knownToLink) {
            return Moved::moved;
        }
        if (linked) {
            // A server that answers yes to a link it never makes would lose the file at the removal.
            const bool madeLink = remoteItemExists(provider, to, stop);
            knownLinks().note(login, madeLink);
            if (madeLink) {
                bool cut = false;
                try {
                    runBatch(provider, removeOld, stop, nullptr, {}, &cut);
                } catch (const SledError&) {
                    if (cut) {
                        return settleCut();
                    }
                    unlinkNewName();
                    throw;
                }
                return Moved::moved;
            }
        }
    }
    return renameRefusingExisting(provider, from, to, stop);
}

Moved renameRefusingExisting(const SFTPStorageProvider& provider, const std::string& from, const std::string& to,
                             std::stop_token stop) {
    bool cut = false;
    try {
        runBatch(provider, batchLine("rename -l", {from, to}), stop, nullptr, {}, &cut);
    } catch (const SledError& error) {
        // Its answer never came: a rename is done whole or not at all, and the server shows which.
        if (cut) {
            if (remoteItemExists(provider, to, stop) && !remoteItemExists(provider, from, stop)) {
                return Moved::moved;
            }
            throw;
        }
        // The server may only say "Failure": the target existing is told apart by a look.
        if (error.kind() == SledError::Kind::remoteCommandFailed && remoteItemExists(provider, to, stop)) {
            return Moved::targetExists;
        }
        throw;
    }
    return Moved::moved;
}

}  // namespace detail

void SFTPStorageProvider::createDirectory(const std::string& at, std::stop_token stop) const {
    const std::string line = batchLine("mkdir", {at});
    const std::string exists = LocalFileProvider::alreadyExistsMessage(lastPathComponent(at));
    // Some servers answer yes to a folder whose name exists, and others only "Failure": what the
    // user reads comes from the program's own look, before the request and after a refusal.
    if (remoteItemExists(*this, at, stop)) {
        throw SledError::remoteCommandFailed(exists);
    }
    bool cut = false;
    try {
        runBatch(*this, line, stop, nullptr, {}, &cut);
    } catch (const SledError& error) {
        if (error.kind() != SledError::Kind::remoteCommandFailed || !remoteItemExists(*this, at, stop)) {
            throw;
        }
        if (cut) {
            // The request may have reached the server before the connection went: the folder there
            // may be the one it made, and nothing tells it from one made by someone else meanwhile.
            const std::string name = lastPathComponent(at);
            throw SledError::remoteCommandFailed(
                vornText("The folder '" + name + "' may have been made: the server's answer was lost with the connection.",
                         "'" + name + "' klasörü oluşturulmuş olabilir: sunucunun yanıtı bağlantıyla birlikte kayboldu.") +
                " " + error.message());
        }
        throw SledError::remoteCommandFailed(exists + " " + error.message());
    }
}

namespace {

// Runs the batch line `line` that removes the item at `at`. The server answers the removal of a
// folder that still holds something only with "Failure": the user reads what it means first.
void removeItem(const SFTPStorageProvider& provider, const std::string& line, const std::string& at, bool isDirectory,
                std::stop_token stop) {
    try {
        provider.runSFTPBatch(line, stop);
    } catch (const SledError& error) {
        if (!isDirectory || !sftpStatusIs(error, "Failure")) {
            throw;
        }
        throw SledError::remoteCommandFailed(sledFolderNotEmptyText(lastPathComponent(at)) + " " + error.message());
    }
}

}  // namespace

void SFTPStorageProvider::deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const {
    removeItem(*this, batchLine(isDirectory ? "rmdir" : "rm", {at}), at, isDirectory, stop);
}

void SFTPStorageProvider::deleteItemAsListed(const std::string& at, bool isDirectory, const SledListedDestination& listed,
                                             std::stop_token stop) const {
    const std::string line = batchLine(isDirectory ? "rmdir" : "rm", {at});
    if (!isDirectory) {
        checkStillAsListed(at, listed, stop);
    }
    removeItem(*this, line, at, isDirectory, stop);
}

std::string SFTPStorageProvider::remoteItemCommand(std::string_view path) {
    // A relative path that starts like an expression of find's ("!", "(") is given as "./" + path.
    const std::string item = path.starts_with('/') ? std::string(path) : "./" + std::string(path);
    const std::string quoted = escapePOSIXSingleQuoted(item);
    return "(if [ -h " + quoted + " ] || [ -e " + quoted + " ]; then LC_ALL=C find " + quoted +
           " -maxdepth 0 -printf 'item\\0%y\\0%s\\0%T@\\0' 2>/dev/null || printf 'unknown\\0'; "
           "else printf 'absent\\0'; fi) </dev/null";
}

void SFTPStorageProvider::checkStillAsListed(const std::string& path, const SledListedDestination& listed,
                                             std::stop_token stop) const {
    const auto sameFile = [&listed](bool regular, std::int64_t size, const std::optional<VornDate>& time) {
        return regular && size == listed.sizeBytes && (!listed.modifiedAt || time == listed.modifiedAt);
    };
    // Times from the shell are what a listing gives where the shell gave it times.
    const bool listedFromShell = listed.modifiedAtPrecision == SledTimePrecision::precise ||
                                 listed.modifiedAtPrecision == SledTimePrecision::second;
    const std::optional<fs::path> ssh = VornBinaryLocator::locate("ssh");
    if (ssh && (listedFromShell || !listed.exists)) {
        const SFTPSharedSessions::Reply reply = SFTPSharedSessions::run(
            *this, SFTPSharedSessions::SessionKind::shell, *ssh, remoteItemCommand(path) + "\n", stop);
        std::vector<std::string_view> fields;
        for (std::string_view rest = reply.output; !reply.ended;) {
            const std::size_t end = rest.find('\0');
            if (end == std::string_view::npos) {
                break;
            }
            fields.push_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        if (!fields.empty() && fields[0] == "absent") {
            if (listed.exists) {
                throw SledChangedSinceListed();
            }
            return;
        }
        if (fields.size() == 4 && fields[0] == "item") {
            const std::optional<ShellTime> time = readShellTime(fields[3]);
            if (!listed.exists ||
                !sameFile(fields[1] == "f", parseDecimal<std::int64_t>(fields[2]).value_or(-1),
                          time ? std::optional<VornDate>(time->at) : std::nullopt)) {
                throw SledChangedSinceListed();
            }
            return;
        }
        // No shell, or no GNU find: the folder's listing tells.
    }
    const std::string name = lastPathComponent(path);
    const std::string parent = remoteParentPrefix(path);
    std::optional<SledFileEntry> found;
    try {
        if (SFTPSharedSessions::shellRefused(*this)) {
            found = listedEntryNamed(*this, parent.empty() ? "." : parent, name, stop);
        } else {
            const std::vector<SledFileEntry> entries = listDirectory(parent.empty() ? "." : parent, stop);
            const auto named = std::find_if(entries.begin(), entries.end(),
                                            [&](const SledFileEntry& entry) { return entry.name == name; });
            if (named != entries.end()) {
                found = *named;
            }
        }
    } catch (const SledError&) {
        if (listed.exists) {
            throw;
        }
        return;  // a folder not made yet holds nothing
    }
    if (!found ? listed.exists
               : !listed.exists ||
                     !sameFile(!found->isDirectory && !found->isSymbolicLink, found->sizeBytes, found->modifiedAt)) {
        throw SledChangedSinceListed();
    }
}

void SFTPStorageProvider::renameItem(const std::string& from, const std::string& to, bool isDirectory,
                                     std::stop_token stop) const {
    if (from == to) {
        return;
    }
    const std::string exists = LocalFileProvider::alreadyExistsMessage(lastPathComponent(to));
    (void)batchLine("rename -l", {from, to});  // a path sftp cannot carry is refused before the look
    // Not every server refuses a rename onto an existing name, as the protocol's plain rename
    // should: the program looks first, and moves a file so that nothing can be replaced. A folder
    // cannot be linked: for it the look stands alone.
    if (remoteItemExists(*this, to, stop)) {
        throw SledError::remoteCommandFailed(exists);
    }
    const Moved moved = isDirectory ? renameRefusingExisting(*this, from, to, stop)
                                    : moveFileWithoutReplacing(*this, from, to, stop);
    if (moved == Moved::targetExists) {
        throw SledError::remoteCommandFailed(exists);
    }
    if (moved == Moved::bothNamesStand) {
        const std::string oldName = lastPathComponent(from);
        const std::string newName = lastPathComponent(to);
        throw SledError::remoteCommandFailed(
            vornText("The connection was lost before the server answered the rename, and both '" + oldName + "' and '" +
                         newName + "' are there now: this server cannot show whether they are one file, so both "
                         "are kept and the rename is not done.",
                     "Sunucu yeniden adlandırmayı yanıtlamadan bağlantı koptu ve şimdi hem '" + oldName + "' hem '" +
                         newName + "' orada: bu sunucu ikisinin tek bir dosya olup olmadığını gösteremiyor; bu "
                         "yüzden ikisi de tutuluyor ve yeniden adlandırma yapılmadı."));
    }
}
