#pragma once

#include "SFTPLogin.h"
#include "SledStorageProvider.h"
#include "VornDate.h"
#include "VornProcessRunner.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// An SFTP server reached through the system's OpenSSH tools: operations are batch lines for
// `sftp -b`; the SHA-256 of a remote file comes from `sha256sum` (else `shasum -a 256`) run by a
// shell on the server.
//
// Operations share SSH connections per target and login: the first one opens one (OpenSSH's
// connection sharing, its control socket in a private folder, kept by an ssh that opens no session
// of its own), later ones ride on it without a handshake of their own; many operations at once get
// another (maximumSharedConnections in all, more where the server carries one session per
// connection). Each closes itself once idle for sharedConnectionIdleSeconds, or at
// closeSharedConnections(). Providers with the same host, port, user and login share them; any
// difference (another key, password, agent or known-hosts file) gets connections of its own. On
// them, `sftp` and the shell stay running between operations, reading the next batch lines from
// their standard input, until a few seconds pass unused; so a file costs its transfer, not the
// start of two programs and two sessions. A server that ends a shared connection before its first
// session shares nothing in that action: each operation there logs in on a connection of its own.
//
// A password is given by one method (SFTPServerKnowledge::passwordMethod), so that a refused one
// is refused once; what is found out about the server is found out again when it stops matching.
//
// Any number of calls may run at once. Temporary files (the ask-pass script, the partial file of
// a download) are deleted on every path out of the operation, cancellation included. Cancelling
// through the stop token terminates the operation's own sftp or shell (never the shared
// connection) and throws VornTaskCancelled; a connection whose login is under way is let finish
// it first, for a few seconds at most, since servers take a connection cut off before its login
// for a scanner's.
class SFTPStorageProvider final : public SledStorageProvider, public SFTPLogin {
public:
    // The longest batch line (without its line feed) that `sftp -b` reads whole with its line feed;
    // of a longer one the rest is read as a line of its own.
    static constexpr std::size_t maximumBatchLineBytes = 2046;
    // sftp cuts a listing line at this many bytes: a line that long may have lost the end of its name.
    static constexpr std::size_t listingLineBytes = 1023;

    SFTPStorageProvider(ConnectionProfile profile, std::optional<std::string> password,
                        std::optional<std::filesystem::path> knownHostsFile = std::nullopt);

    std::string displayName() const override;
    std::vector<SledFileEntry> listDirectory(const std::string& at, std::stop_token stop) const override;
    // Hidden items are left out and named: from the login's shell, or without one from sftp's
    // listing of every name. A listing that does not complete is an error, never fewer items: a
    // folder sftp or the shell cannot read is read again a few times, and then fails, with
    // SledListingError::vanished where its parent no longer names it (listDirectory says the same
    // as a SledError).
    SledListing listDirectoryWithSkipped(const std::string& at, std::stop_token stop) const override;
    // Where the login's shell has GNU find, the names and times of the whole tree below `at` from
    // one run of it (remoteTreeCommand), so that each folder then costs only its sftp listing,
    // matched against them as listDirectoryWithSkipped matches the shell's names. A folder the run
    // did not read, or whose listing no longer agrees with it, is listed afresh. Without such a
    // shell, or when the tree's names come to more than largestTreeReadAheadBytes, nothing is read
    // ahead and each folder is listed through sftp as it comes, as many at once as the login holds
    // sessions once the link turns out slow. The sftp sessions the walk's listings take start (and
    // the login's connections open) meanwhile.
    std::unique_ptr<SledTreeListing> listTree(const std::string& at, const SledWalkEnters& enters,
                                              std::stop_token stop) const override;
    SledDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& to,
                                    const SledProgressCallback& onProgress, std::stop_token stop) const override;
    SledUploadResult uploadFile(const std::filesystem::path& localURL, const std::string& to,
                    const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                    std::stop_token stop) const override;
    // Checks, before the partial file is written and again just before it is renamed into place,
    // that every folder from `insideFolder` down to `to` is still a folder and not a symbolic link
    // (through the login's shell, or for a login without one through the parent folders' listings).
    SledUploadResult uploadFileInside(const std::filesystem::path& localURL, const std::string& to,
                                      const std::string& insideFolder, const std::optional<std::string>& sha256Hex,
                                      const SledProgressCallback& onProgress, std::stop_token stop) const override;
    // Asks for the digest only once the file is up, just before the server hashes its copy.
    // Just before the rename into place, after the folder check: `conditions.beforeReplacing`, then
    // the destination read again (checkStillAsListed) against `conditions.listed`. Where that
    // listed nothing, the file lands as renameItem moves a file, never over what came there since
    // (SledChangedSinceListed).
    SledUploadResult uploadFileInsideHashing(const std::filesystem::path& localURL, const std::string& to,
                                             const std::string& insideFolder,
                                             const std::function<std::optional<std::string>()>& sha256Hex,
                                             const SledProgressCallback& onProgress,
                                             const SledReplaceConditions& conditions,
                                             std::stop_token stop) const override;
    // A path whose batch line (an upload's rename from its fragment, a download's get) sftp cannot
    // take whole, or that holds a line break or a NUL.
    std::optional<std::string> pathOutOfReach(const std::string& path, bool writing) const override;
    // Through the login's shell (`md5sum`; `sha256sum`, else `shasum -a 256`), many files to one
    // run. A path that would not come back unchanged in the tool's line (a control character or a
    // backslash in it) is not asked for.
    std::map<std::string, std::string> contentDigests(const std::vector<SledFileEntry>& files, SledContentDigest kind,
                                                      std::stop_token stop) const override;
    // A name already taken is refused ("An item named 'X' already exists."), as the program's own
    // look finds it before the request, or after a refusal: servers answer it with "Failure", or
    // with a yes.
    void createDirectory(const std::string& at, std::stop_token stop) const override;
    void deleteItem(const std::string& at, bool isDirectory, std::stop_token stop) const override;
    // A file is read again (checkStillAsListed) just before it is removed.
    void deleteItemAsListed(const std::string& at, bool isDirectory, const SledListedDestination& listed,
                            std::stop_token stop) const override;
    // A target that exists is refused as createDirectory refuses it, whether or not the server
    // would have replaced it. A file moves, where the server links (hardlink@openssh.com, once
    // seen to make the link), as a link under the new name and then the old name removed, which
    // cannot replace anything; elsewhere, and for a folder, by the protocol's plain rename.
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop) const override;

    // Throws SledChangedSinceListed unless the item at `path` is still as `listed`: absent where it
    // was, or a regular file of the listed size and time. It is read as its listing read it, so the
    // two compare exactly: where the listing's time came from the server's shell, from the shell
    // (GNU find's type, size and "%T@"); otherwise from its folder's listing.
    void checkStillAsListed(const std::string& path, const SledListedDestination& listed, std::stop_token stop) const;
    // The shell command printing "absent" and a NUL when nothing is at `path`, else "item", a NUL
    // and find's "%y", "%s" and "%T@" of it (the item itself, a link not followed), each followed
    // by a NUL; "unknown" and a NUL where find cannot print them.
    static std::string remoteItemCommand(std::string_view path);
    void testConnection(std::stop_token stop) const override;

    // Asks every shared connection this process opened to close, and returns when each has
    // answered. Operations still running on one fail. For the end of the process; a later
    // operation opens a new connection.
    static void closeSharedConnections();
    // Closes the long-lived sessions no operation is using now (they close by themselves after a
    // few idle seconds) and returns when their processes have ended. The connections stay.
    static void closeIdleSessions();

    // Runs `sftp` or `ssh` with sshInvocation() and returns what it left, whatever its exit code.
    VornProcessResult runSSHExecutable(const std::filesystem::path& executable, const std::vector<std::string>& extraArgs,
                                       bool isSFTP, std::stop_token stop) const;
    // Runs one batch script through `sftp`; its standard output (each line echoed as "sftp> " and
    // the line before what it printed), or SledError::remoteCommandFailed with sftp's words on the
    // first line that failed, after saying so in words when the connection was lost.
    std::string runSFTPBatch(const std::string& script, std::stop_token stop) const;
    // The remote file's SHA-256 as 64 lower-case hex digits; absent when ssh is missing or the
    // server cannot tell. Cancellation passes on.
    std::optional<std::string> computeRemoteSHA256(const std::string& path, std::stop_token stop) const;
    // The same for a small file (at most largestSharedDigestBytes), whose digest may be taken
    // together with others asked for on this login meanwhile: while one remote hashing runs, the
    // files asked for wait and then go together in the next, one sha256sum for up to
    // mostSharedDigests of them. On a busy server starting a tool costs more than hashing a small
    // file. A file the shared run gives no digest for is asked for alone; a path it cannot carry
    // unambiguously (a control character or a backslash in it) never joins one.
    std::optional<std::string> computeRemoteSHA256Shared(const std::string& path, std::stop_token stop) const;
    static constexpr std::int64_t largestSharedDigestBytes = 1024 * 1024;
    static constexpr std::size_t mostSharedDigests = 16;

    // The shell command that prints "checked" after a "link" line for each of `folders` that is a
    // symbolic link or no folder at all.
    static std::string folderChainCheckCommand(const std::vector<std::string>& folders);
    // Runs it (a login without a shell: each folder as its parent's listing shows it); throws
    // SledError::remoteCommandFailed when one of `folders` is a link or no folder.
    void checkFolderChain(const std::vector<std::string>& folders, std::stop_token stop) const;

    // The path as it is; "/" for one that is empty or only white space.
    static std::string normalizePath(std::string_view path);
    // The remote shell command printing the SHA-256 of `path`.
    static std::string remoteSHA256Command(std::string_view path);
    // The digest in the output of that command: its first word without the '\' that sha256sum
    // puts before the digest of an awkward name, lower-cased; absent unless 64 hex digits.
    static std::optional<std::string> parseRemoteSHA256(std::string_view output);
    // The remote shell command printing a "<digest>  <path>" line for each of `paths` (as
    // remoteSHA256Command, without the cut to the first word), and the digests it printed by
    // path: only those of a line that names one of `paths` exactly, and none for a path two lines
    // give different digests.
    static std::string remoteSHA256BatchCommand(const std::vector<std::string>& paths);
    static std::map<std::string, std::string> parseRemoteSHA256Batch(std::string_view output,
                                                                      const std::vector<std::string>& paths);
    // The same for either kind of digest (`md5sum` for MD5).
    static std::string remoteDigestBatchCommand(const std::vector<std::string>& paths, SledContentDigest kind);
    static std::map<std::string, std::string> parseRemoteDigestBatch(std::string_view output,
                                                                      const std::vector<std::string>& paths,
                                                                      SledContentDigest kind);

    // The shell command printing "names", a NUL, then each name in the folder `path` but the
    // hidden ones, each followed by a NUL; where GNU find runs, "stamped" and a NUL instead, and
    // after each name's NUL its modification time ("%T@", seconds with their fraction), a NUL, its
    // type and size ("%y%s": "f12", "d4096") and a NUL. Then an empty field (a lone NUL) and each hidden name with "d" before it for a folder, "-"
    // for anything else, and a NUL; where find's reading of either part is read again, a "/" and
    // a NUL before the reading that takes its place. Nothing when the folder cannot be entered or
    // read, and no closing empty field where it lists an item that cannot be looked at. `gnuFind`
    // says whether the server has GNU find, when that is known; otherwise the command finds out
    // itself, at the cost of one more program per call.
    static std::string remoteNamesCommand(std::string_view path, std::optional<bool> gnuFind = std::nullopt);
    // A modification time as the server's shell prints it (find's "%T@", "1712345678.1234567890"),
    // to the microsecond towards the past: precise when it carries a fraction (the file system's
    // own time), else to the second. Nothing for any other text.
    struct ShellTime {
        VornDate at;
        SledTimePrecision precision = SledTimePrecision::second;
    };
    static std::optional<ShellTime> readShellTime(std::string_view text);

    // What find said an item is: its type as "%y" prints it ("f" a plain file, "d" a folder, "l" a
    // link, "p", "s", "c", "b") and its size.
    struct ShellKind {
        char type = 'f';
        std::int64_t size = 0;
    };
    // What the server's shell said of one folder's names: the visible ones, their times and kinds
    // where it gave them, and each hidden one with whether it is a folder.
    struct ShellNames {
        std::vector<std::string> names;
        std::map<std::string, ShellTime> times;
        std::vector<std::pair<std::string, bool>> hidden;
        std::map<std::string, ShellKind> kinds;
    };
    // The folder's NUL-ended fields as remoteNamesCommand prints them after its tag: each visible
    // name (with its time and its kind, "%y" joined to "%s", after it when `stamped`), an empty
    // field, each hidden name after its kind; a field "/" among either drops what came before it
    // there, a reading read again in its place. Throws SledError::remoteCommandFailed for fields
    // of any other form.
    static ShellNames readShellNames(std::string_view fields, bool stamped);

    // The shell command printing "tree" and a NUL, then for every item below the folder `path`
    // (found by GNU find, from inside it) a record of NUL-ended fields: a kind letter joined to the
    // item's path relative to `path`, then for a visible item its "%T@" time (and for an "f" its
    // type and size, "%y%s"). The kinds: "f" a visible item that is no folder (a link included), "d" a
    // visible folder the login can enter and read (its items follow), "u" one it cannot (nothing
    // below it is read), "h" a hidden folder and "g" any other hidden item (neither with a time;
    // nothing below a hidden folder is read). Then an empty field and find's exit status, each
    // ended by a NUL. Where find is not GNU find, "nofind" and a NUL instead of it all; nothing
    // when the folder cannot be entered or read. The output stops after `mostBytes` bytes, which
    // leaves the end of a larger tree out.
    static std::string remoteTreeCommand(std::string_view path, std::size_t mostBytes,
                                         std::optional<bool> gnuFind = std::nullopt);
    static constexpr std::size_t largestTreeReadAheadBytes = 64 * 1024 * 1024;

    // The folder's names through the login's shell, exactly as they are; absent when the login has
    // no shell. Throws SledError::remoteCommandFailed when the shell cannot read the folder, or when
    // the login, its connection or the shell failed to answer (which says nothing of a shell). Where
    // the shell gave times, `modifiedTimes` (when given) gets each name's; `hidden` (when given)
    // gets each hidden name and whether it is a folder.
    std::optional<std::vector<std::string>> remoteNames(const std::string& path, std::stop_token stop,
                                                        std::map<std::string, ShellTime>* modifiedTimes = nullptr,
                                                        std::vector<std::pair<std::string, bool>>* hidden = nullptr,
                                                        std::map<std::string, ShellKind>* kinds = nullptr) const;

    // The entries of the `ls -ln` lines `rows`, printed inside the folder `parentPath` (bare names).
    // Each item is listed as what ls says it is: a link marked as one (isSymbolicLink), a pipe,
    // socket or device with its permission text (SledFileEntry::isSpecialFile), never a plain file.
    // With `exactNames` (the folder's names from remoteNames) each line is matched with the one
    // name that prints as it does, over as many lines as its line breaks make, and takes it
    // exactly; without, escapes are undone only into bytes sftp escapes. A listing that does not
    // add up — a line no name or several names could print, a name without a line, a line cut
    // short, without exact names a name with a line break or two lines naming one item — throws
    // SledError::remoteCommandFailed, so nothing is done on the strength of a line a name forged.
    // (Without exact names a line a name forged can still name an item that is not there, never
    // one that is: that would make two lines for one name.) With `dotsListed` (rows of `ls -a`)
    // the lines of "." and ".." are entries of those names. With `repeatsKept` (without exact
    // names) two lines naming one item are two entries, for a caller that looks at one name and
    // compares what each line says of it.
    static std::vector<SledFileEntry> readBareListing(std::string_view rows, std::string_view parentPath,
                                                      const std::optional<std::vector<std::string>>& exactNames,
                                                      VornDate now = vornDateNow(), bool dotsListed = false,
                                                      bool repeatsKept = false);

    // The entries of the `ls -ln` lines `rows` (as readBareListing takes them) of the items that
    // they and the folder's names `exactNames`, read by the shell meanwhile, agree on, for a folder
    // that changed between the two readings. A name is taken with the lines that print it (as many
    // as its line breaks make, the line after them starting an entry) only where no other lines
    // print it and no other name's reading takes any of them: a name's own lines are always among
    // those that print it, so a line another name forged is never taken for a name that is there;
    // it leaves that name out of this listing. A line no name prints and a name no line prints
    // came or went between the readings and are left out. Throws SledError::remoteCommandFailed
    // only where no change explains the two: a line cut short, a first line that is no entry, a
    // line two names print alike. Each exact name it leaves out is among the skipped entries, as
    // Why::changing, so that a walk neither copies nor deletes it on the strength of one reading;
    // a name that only a line spells gets no entry, since the line may be part of another name.
    static SledListing readAgreedListing(std::string_view rows, std::string_view parentPath,
                                         const std::vector<std::string>& exactNames, VornDate now = vornDateNow());

    // The entries of `ls -ln` output for the folder `parentPath` (as it stood in the command). Names
    // are recovered from the full paths sftp prints (octal escapes undone only into bytes sftp
    // escapes, a name's line break rejoined, a name holding "/" left out); dates are read as local
    // time, the year of an "Mon dd HH:MM" date being the one that puts it within the half-year
    // before `now`.
    static std::vector<SledFileEntry> parseSFTPLongListing(std::string_view output, std::string_view parentPath,
                                                           VornDate now = vornDateNow());

private:
    // One listing of the folder `path` (see listDirectoryWithSkipped), not read again where it
    // could not be read.
    SledListing readListing(const std::string& path, std::stop_token stop) const;
};
