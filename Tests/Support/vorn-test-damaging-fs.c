// A FUSE view of a folder that damages what is written through it, standing in for a failing disk
// or a mount that loses data: every read, rename and time passes through unchanged, but what a
// write stores is not what it was given. It reports every write as done, as such a disk or mount
// does until someone reads the file back. Its last forms store what they are given and fail
// otherwise: a folder that lists an item it cannot show, one that changes as it is read, one whose
// item cannot be looked at while the folder is read, and a mount late to show a file's size (whose
// reads give every byte, or end where the size it shows does). The last holds a read at a chosen
// point of its file for as long as a test wants.
//
//   vorn-test-damaging-fs SOURCE MOUNTPOINT flip OFFSET   the byte at OFFSET of every file written
//                                                         is stored inverted
//   vorn-test-damaging-fs SOURCE MOUNTPOINT keep BYTES    whatever is written past BYTES is dropped
//   vorn-test-damaging-fs SOURCE MOUNTPOINT went NAME     every folder's reading also names NAME,
//                                                         which is not there when it is looked at,
//                                                         every time: a broken item a failing file
//                                                         system lists; writes pass through, and
//                                                         every user may reach the view
//   vorn-test-damaging-fs SOURCE MOUNTPOINT wentonce NAME each folder's readings also name NAME
//                                                         until it is looked at there, and it is
//                                                         not there then: an item removed right
//                                                         after the folder was read; writes pass
//                                                         through
//   vorn-test-damaging-fs SOURCE MOUNTPOINT hidden2 NAME  writes pass through, but a look at NAME
//                                                         (an item of the source) in a folder is
//                                                         refused ("Permission denied") until the
//                                                         folder's third reading begins: an item
//                                                         whose folder another program made
//                                                         unsearchable while it was read; every
//                                                         user may reach the view
//   vorn-test-damaging-fs SOURCE MOUNTPOINT shown3 NAME   the same, but a look at NAME is refused
//                                                         at every moment but while the folder's
//                                                         third reading is open: an item one
//                                                         reading showed, which cannot be looked
//                                                         at after
//   vorn-test-damaging-fs SOURCE MOUNTPOINT late MS       writes pass through, but for MS
//                                                         milliseconds after a file written through
//                                                         the view is closed, or until it is
//                                                         renamed, its status shows half its size
//   vorn-test-damaging-fs SOURCE MOUNTPOINT lateshort MS  the same, and reads of such a file end at
//                                                         the size it shows; MS "never": the size
//                                                         shows whole only once the file is renamed
//   vorn-test-damaging-fs SOURCE MOUNTPOINT pause BYTES   everything passes through, but a read that
//                                                         reaches past BYTES of a file first makes
//                                                         ".vorn-paused" in SOURCE and then waits
//                                                         until ".vorn-go" is there: a reader held
//                                                         at a chosen point of its file, for as long
//                                                         as a test wants
//
// Runs in the foreground until it is unmounted. Inode numbers are the source's, so a renamed file
// keeps its identity, as on a local disk.

#define _GNU_SOURCE
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <pthread.h>
#include <time.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int sourceFolder = -1;
static enum { flipOne, keepFirst, listGone, listGoneOnce, hiddenTwice, shownThird, showLate, showLateShort, pauseReading } damage;
// For `late` and `lateshort`: whether a closed file shows its size only once it is renamed.
static int lateForEver;
static off_t damageAt;
static const char* goneName;

// For `late`: whether anything was written through each open descriptor, and the files lately
// closed, by inode, with the size they show until when.
enum { descriptorLimit = 4096, lateLimit = 256 };
static char wroteThrough[descriptorLimit];
static struct {
    ino_t inode;
    off_t shownSize;
    struct timespec until;
} lateFiles[lateLimit];
static int lateNext;
static pthread_mutex_t lateLock = PTHREAD_MUTEX_INITIALIZER;

// For `wentonce`: the paths of NAME in each folder where it was looked at, which no reading of
// that folder names after.
enum { lookedLimit = 256 };
static char* lookedAt[lookedLimit];
static int lookedCount;
static pthread_mutex_t lookedLock = PTHREAD_MUTEX_INITIALIZER;

static void noteLookedAt(const char* path) {
    const char* name = strrchr(path, '/');
    if (!name || strcmp(name + 1, goneName) != 0) {
        return;
    }
    pthread_mutex_lock(&lookedLock);
    int known = 0;
    for (int index = 0; index < lookedCount && !known; ++index) {
        known = strcmp(lookedAt[index], path) == 0;
    }
    if (!known && lookedCount < lookedLimit) {
        lookedAt[lookedCount] = strdup(path);
        lookedCount += lookedAt[lookedCount] != NULL;
    }
    pthread_mutex_unlock(&lookedLock);
}

// Whether NAME in the folder `folder` ("/" or "/a/b") was looked at.
static int goneFrom(const char* folder) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, goneName);
    pthread_mutex_lock(&lookedLock);
    int found = 0;
    for (int index = 0; index < lookedCount && !found; ++index) {
        found = strcmp(lookedAt[index], path) == 0;
    }
    pthread_mutex_unlock(&lookedLock);
    return found;
}

static int isLate(void) { return damage == showLate || damage == showLateShort; }

// For `hidden2` and `shown3`: each folder read, with how many readings of it began and how many
// are open.
enum { readFolderLimit = 256 };
static struct {
    char* path;
    int begun;
    int open;
} readFolders[readFolderLimit];
static int readFolderCount;
static pthread_mutex_t readFoldersLock = PTHREAD_MUTEX_INITIALIZER;

// The index of the folder `folder` ("/" or "/a/b"), made when `make`; -1 when there is none.
// Called with readFoldersLock held.
static int folderEntry(const char* folder, int make) {
    for (int index = 0; index < readFolderCount; ++index) {
        if (strcmp(readFolders[index].path, folder) == 0) {
            return index;
        }
    }
    if (!make || readFolderCount == readFolderLimit) {
        return -1;
    }
    readFolders[readFolderCount].path = strdup(folder);
    if (!readFolders[readFolderCount].path) {
        return -1;
    }
    readFolders[readFolderCount].begun = 0;
    readFolders[readFolderCount].open = 0;
    return readFolderCount++;
}

static void noteReading(const char* folder, int opened) {
    pthread_mutex_lock(&readFoldersLock);
    const int index = folderEntry(folder, opened);
    if (index >= 0) {
        readFolders[index].begun += opened;
        readFolders[index].open += opened ? 1 : -1;
    }
    pthread_mutex_unlock(&readFoldersLock);
}

// Whether a look at `path` is refused: NAME's, in a folder whose third reading has not begun
// (`hidden2`) or is not open (`shown3`).
static int lookRefused(const char* path) {
    const char* name = strrchr(path, '/');
    if ((damage != hiddenTwice && damage != shownThird) || !name || strcmp(name + 1, goneName) != 0) {
        return 0;
    }
    char folder[4096];
    snprintf(folder, sizeof folder, "%.*s", name == path ? 1 : (int)(name - path), path);
    pthread_mutex_lock(&readFoldersLock);
    const int index = folderEntry(folder, 0);
    const int begun = index >= 0 ? readFolders[index].begun : 0;
    const int open = index >= 0 ? readFolders[index].open : 0;
    pthread_mutex_unlock(&readFoldersLock);
    return damage == hiddenTwice ? begun < 3 : !(begun == 3 && open > 0);
}

static int before(const struct timespec* a, const struct timespec* b) {
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

// Shows a file closed moments ago at half its size.
static void showLateSize(struct stat* status) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    pthread_mutex_lock(&lateLock);
    for (int index = 0; index < lateLimit; ++index) {
        if (lateFiles[index].inode == status->st_ino && (lateForEver || before(&now, &lateFiles[index].until))) {
            status->st_size = lateFiles[index].shownSize;
        }
    }
    pthread_mutex_unlock(&lateLock);
}

// A renamed file shows its size at once, as rclone's mount takes the status of a renamed file afresh.
static void forgetLateSize(ino_t inode) {
    pthread_mutex_lock(&lateLock);
    for (int index = 0; index < lateLimit; ++index) {
        if (lateFiles[index].inode == inode) {
            lateFiles[index].inode = 0;
        }
    }
    pthread_mutex_unlock(&lateLock);
}

// The path below the source folder, which every call opens relative to.
static const char* below(const char* path) {
    while (*path == '/') {
        ++path;
    }
    return *path ? path : ".";
}

static void* start(struct fuse_conn_info* connection, struct fuse_config* config) {
    (void)connection;
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // The kernel keeps no pages of its own: each read comes here and sees what was stored.
    config->direct_io = 1;
    // A removed file goes at once, open or not, as on a disk.
    config->hard_remove = 1;
    return NULL;
}

static int getAttributes(const char* path, struct stat* status, struct fuse_file_info* file) {
    if (!file && lookRefused(path)) {
        return -EACCES;
    }
    const int result = file ? (fstat((int)file->fh, status) == 0 ? 0 : -errno)
                            : (fstatat(sourceFolder, below(path), status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno);
    if (result == 0 && isLate() && S_ISREG(status->st_mode)) {
        showLateSize(status);
    }
    if (damage == listGoneOnce && !file) {
        noteLookedAt(path);
    }
    return result;
}

static int readLink(const char* path, char* buffer, size_t size) {
    const ssize_t length = readlinkat(sourceFolder, below(path), buffer, size - 1);
    if (length < 0) {
        return -errno;
    }
    buffer[length] = '\0';
    return 0;
}

static int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                      enum fuse_readdir_flags flags) {
    (void)offset;
    (void)file;
    (void)flags;
    const int folder = openat(sourceFolder, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -errno;
    }
    DIR* entries = fdopendir(folder);
    if (!entries) {
        const int error = errno;
        close(folder);
        return -error;
    }
    for (struct dirent* entry = readdir(entries); entry; entry = readdir(entries)) {
        struct stat status;
        memset(&status, 0, sizeof status);
        status.st_ino = entry->d_ino;
        status.st_mode = (mode_t)(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &status, 0, 0) != 0) {
            break;
        }
    }
    closedir(entries);
    if (damage == listGone || (damage == listGoneOnce && !goneFrom(path))) {
        struct stat status;
        memset(&status, 0, sizeof status);
        status.st_ino = (ino_t)1 << 40;  // no file of the source has it
        status.st_mode = S_IFREG;
        fill(buffer, goneName, &status, 0, 0);
    }
    return 0;
}

static int openFolder(const char* path, struct fuse_file_info* file) {
    (void)file;
    noteReading(path, 1);
    return 0;
}

static int releaseFolder(const char* path, struct fuse_file_info* file) {
    (void)file;
    noteReading(path, 0);
    return 0;
}

static int makeFolder(const char* path, mode_t mode) {
    return mkdirat(sourceFolder, below(path), mode) == 0 ? 0 : -errno;
}

static int removeFile(const char* path) {
    struct stat status;
    const int known = isLate() && fstatat(sourceFolder, below(path), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (unlinkat(sourceFolder, below(path), 0) != 0) {
        return -errno;
    }
    if (known && status.st_nlink <= 1) {
        forgetLateSize(status.st_ino);  // its inode may be given to the next file made
    }
    return 0;
}

static int removeFolder(const char* path) {
    return unlinkat(sourceFolder, below(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int makeLink(const char* target, const char* path) {
    return symlinkat(target, sourceFolder, below(path)) == 0 ? 0 : -errno;
}

static int renameItem(const char* from, const char* to, unsigned int flags) {
    struct stat status;
    const int known = isLate() && fstatat(sourceFolder, below(from), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (renameat2(sourceFolder, below(from), sourceFolder, below(to), flags) != 0) {
        return -errno;
    }
    if (known) {
        forgetLateSize(status.st_ino);
    }
    return 0;
}

static int linkItem(const char* from, const char* to) {
    return linkat(sourceFolder, below(from), sourceFolder, below(to), 0) == 0 ? 0 : -errno;
}

static int changeMode(const char* path, mode_t mode, struct fuse_file_info* file) {
    if (file) {
        return fchmod((int)file->fh, mode) == 0 ? 0 : -errno;
    }
    return fchmodat(sourceFolder, below(path), mode, 0) == 0 ? 0 : -errno;
}

static int changeOwner(const char* path, uid_t user, gid_t group, struct fuse_file_info* file) {
    if (file) {
        return fchown((int)file->fh, user, group) == 0 ? 0 : -errno;
    }
    return fchownat(sourceFolder, below(path), user, group, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int truncateFile(const char* path, off_t size, struct fuse_file_info* file) {
    if (file) {
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    }
    const int opened = openat(sourceFolder, below(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        return -errno;
    }
    const int result = ftruncate(opened, size) == 0 ? 0 : -errno;
    close(opened);
    return result;
}

static int setTimes(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
    if (file) {
        return futimens((int)file->fh, times) == 0 ? 0 : -errno;
    }
    return utimensat(sourceFolder, below(path), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int createFile(const char* path, mode_t mode, struct fuse_file_info* file) {
    const int opened = openat(sourceFolder, below(path), (file->flags & ~O_NOFOLLOW) | O_NOFOLLOW | O_CLOEXEC, mode);
    if (opened < 0) {
        return -errno;
    }
    file->fh = (uint64_t)opened;
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* file) {
    // Written in place at the offsets given, so an append is carried out by the offsets the kernel sends.
    const int opened = openat(sourceFolder, below(path), (file->flags & ~(O_APPEND | O_CREAT | O_EXCL)) | O_CLOEXEC);
    if (opened < 0) {
        return -errno;
    }
    file->fh = (uint64_t)opened;
    return 0;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    (void)path;
    if (damage == showLateShort) {
        // A file still shown short reads as short as it shows.
        struct stat status;
        if (fstat((int)file->fh, &status) != 0) {
            return -errno;
        }
        showLateSize(&status);
        if (offset >= status.st_size) {
            return 0;
        }
        if ((off_t)size > status.st_size - offset) {
            size = (size_t)(status.st_size - offset);
        }
    }
    if (damage == pauseReading && offset + (off_t)size > damageAt) {
        const int paused = openat(sourceFolder, ".vorn-paused", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (paused >= 0) {
            close(paused);
        }
        while (faccessat(sourceFolder, ".vorn-go", F_OK, 0) != 0) {
            const struct timespec step = {0, 5 * 1000 * 1000};
            nanosleep(&step, NULL);
        }
    }
    const ssize_t got = pread((int)file->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int writeFile(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    (void)path;
    const off_t end = offset + (off_t)size;
    if (damage == listGone || damage == listGoneOnce || isLate() || damage == pauseReading) {
        const ssize_t put = pwrite((int)file->fh, buffer, size, offset);
        if (put > 0 && isLate() && file->fh < descriptorLimit) {
            pthread_mutex_lock(&lateLock);
            wroteThrough[file->fh] = 1;
            pthread_mutex_unlock(&lateLock);
        }
        return put < 0 ? -errno : (int)put;
    }
    if (damage == keepFirst) {
        if (offset >= damageAt) {
            return (int)size;  // dropped, and said to be written
        }
        const size_t kept = end > damageAt ? (size_t)(damageAt - offset) : size;
        const ssize_t put = pwrite((int)file->fh, buffer, kept, offset);
        return put < 0 ? -errno : (put == (ssize_t)kept ? (int)size : (int)put);
    }
    if (offset <= damageAt && damageAt < end) {
        char* changed = malloc(size);
        if (!changed) {
            return -ENOMEM;
        }
        memcpy(changed, buffer, size);
        changed[damageAt - offset] = (char)~changed[damageAt - offset];
        const ssize_t put = pwrite((int)file->fh, changed, size, offset);
        const int error = errno;
        free(changed);
        return put < 0 ? -error : (int)put;
    }
    const ssize_t put = pwrite((int)file->fh, buffer, size, offset);
    return put < 0 ? -errno : (int)put;
}

static int fileSystemStatus(const char* path, struct statvfs* status) {
    (void)path;
    return fstatvfs(sourceFolder, status) == 0 ? 0 : -errno;
}

// For `late`: a file written through the view shows half its size from the moment its writer
// closes it (the flush comes within the close; the release may come later).
static int flushFile(const char* path, struct fuse_file_info* file) {
    (void)path;
    if (isLate() && file->fh < descriptorLimit) {
        struct stat status;
        pthread_mutex_lock(&lateLock);
        if (wroteThrough[file->fh] && fstat((int)file->fh, &status) == 0 && status.st_size > 1) {
            lateFiles[lateNext].inode = status.st_ino;
            lateFiles[lateNext].shownSize = status.st_size / 2;
            clock_gettime(CLOCK_MONOTONIC, &lateFiles[lateNext].until);
            lateFiles[lateNext].until.tv_sec += damageAt / 1000;
            lateFiles[lateNext].until.tv_nsec += (damageAt % 1000) * 1000000;
            if (lateFiles[lateNext].until.tv_nsec >= 1000000000) {
                lateFiles[lateNext].until.tv_sec += 1;
                lateFiles[lateNext].until.tv_nsec -= 1000000000;
            }
            lateNext = (lateNext + 1) % lateLimit;
        }
        wroteThrough[file->fh] = 0;
        pthread_mutex_unlock(&lateLock);
    }
    return 0;
}

static int releaseFile(const char* path, struct fuse_file_info* file) {
    (void)path;
    if (isLate() && file->fh < descriptorLimit) {
        pthread_mutex_lock(&lateLock);
        wroteThrough[file->fh] = 0;
        pthread_mutex_unlock(&lateLock);
    }
    close((int)file->fh);
    return 0;
}

static int syncFile(const char* path, int dataOnly, struct fuse_file_info* file) {
    (void)path;
    return (dataOnly ? fdatasync((int)file->fh) : fsync((int)file->fh)) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .readlink = readLink,
    .mkdir = makeFolder,
    .unlink = removeFile,
    .rmdir = removeFolder,
    .symlink = makeLink,
    .rename = renameItem,
    .link = linkItem,
    .chmod = changeMode,
    .chown = changeOwner,
    .truncate = truncateFile,
    .open = openFile,
    .read = readFile,
    .write = writeFile,
    .statfs = fileSystemStatus,
    .flush = flushFile,
    .release = releaseFile,
    .fsync = syncFile,
    .readdir = readFolder,
    .opendir = openFolder,
    .releasedir = releaseFolder,
    .init = start,
    .create = createFile,
    .utimens = setTimes,
};

int main(int argc, char** argv) {
    if (argc != 5 ||
        (strcmp(argv[3], "flip") != 0 && strcmp(argv[3], "keep") != 0 && strcmp(argv[3], "went") != 0 &&
         strcmp(argv[3], "wentonce") != 0 && strcmp(argv[3], "hidden2") != 0 && strcmp(argv[3], "shown3") != 0 &&
         strcmp(argv[3], "late") != 0 && strcmp(argv[3], "lateshort") != 0 && strcmp(argv[3], "pause") != 0) ||
        !*argv[4] || strchr(argv[4], '/')) {
        fprintf(stderr,
                "usage: %s SOURCE MOUNTPOINT flip OFFSET | keep BYTES | went NAME | wentonce NAME | hidden2 NAME |"
                " shown3 NAME | late MS | lateshort MS | pause BYTES\n",
                argv[0]);
        return 2;
    }
    sourceFolder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFolder < 0) {
        perror(argv[1]);
        return 1;
    }
    damage = strcmp(argv[3], "flip") == 0   ? flipOne
             : strcmp(argv[3], "keep") == 0 ? keepFirst
             : strcmp(argv[3], "went") == 0 ? listGone
             : strcmp(argv[3], "wentonce") == 0 ? listGoneOnce
             : strcmp(argv[3], "hidden2") == 0 ? hiddenTwice
             : strcmp(argv[3], "shown3") == 0 ? shownThird
             : strcmp(argv[3], "late") == 0     ? showLate
             : strcmp(argv[3], "lateshort") == 0 ? showLateShort
                                                : pauseReading;
    lateForEver = strcmp(argv[4], "never") == 0;
    damageAt = (off_t)strtoll(argv[4], NULL, 10);
    goneName = argv[4];
    // Foreground, one thread at a time is enough for the tests, and the source's permissions apply;
    // the views of a broken item or one that cannot be looked at are read by the test servers'
    // logins too.
    const int everyUser = damage == listGone || damage == hiddenTwice || damage == shownThird;
    char* fuseArgs[] = {argv[0], argv[2], "-f", "-o", everyUser ? "default_permissions,allow_other" : "default_permissions",
                        NULL};
    return fuse_main(5, fuseArgs, &operations, NULL);
}
