#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

// A record, kept in the program's private state folder, of a temporary file this process makes
// where no lock of its own shows the file in use: in a folder of a FUSE or network mount (whose
// locks not every writer sees), or under a name another writer's finished file is renamed onto.
// It says where the file is, what the file is once made (device and inode, owner, size, time, and
// its birth time where the file system gives one)
// and which process made it (its id and start time, the boot and the machine), so that once that
// process has surely ended (killed, say), a later start of the program or a later write into the
// same folder removes the file, and only while it is still the file made.
//
// The record is written before the file is made, and cleared (by clear() or the destructor) once
// the file has its final name or is removed: the owner keeps it alive exactly that long. One file
// per record, each written whole under a temporary name and then renamed; not flushed, since a
// process that ends leaves what it wrote (a crash of the machine may lose a record, and its file
// then waits out the day without change that shows it left over).
class SledLandingRecord {
public:
    SledLandingRecord() = default;
    // Records the file `path` is about to be made at (its folder is taken as the kernel resolves
    // it, so a descriptor path such as /proc/self/fd/N/name is recorded by the folder's own path).
    // Where the record cannot be written (no state folder, say), nothing is recorded and a line is
    // logged: the file is then left to the day without change that shows it left over.
    explicit SledLandingRecord(const std::filesystem::path& path);
    ~SledLandingRecord() { clear(); }
    SledLandingRecord(SledLandingRecord&& other) noexcept;
    SledLandingRecord& operator=(SledLandingRecord&& other) noexcept;
    SledLandingRecord(const SledLandingRecord&) = delete;
    SledLandingRecord& operator=(const SledLandingRecord&) = delete;

    // The file is made: records what it is, as the descriptor `file` of it shows it. `whole`: the
    // file is written to its end, so a file of another size at that name is another file. Until
    // the file is identified, a record whose process ended removes nothing.
    void identify(int file, bool whole = false);

    // The file has its final name or is gone: the record goes.
    void clear() noexcept;

    // Whether a record is kept, and the file of it (empty when none).
    bool recorded() const { return !record_.empty(); }
    const std::filesystem::path& recordFile() const { return record_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void write(const std::optional<struct stat>& identity, const std::optional<std::string>& birth, bool whole);

    std::filesystem::path path_;    // the recorded file, by its folder's own path
    std::filesystem::path record_;  // the record in the records folder
    // The file the record names, where the file system gave its birth time: the device, inode and
    // birth time tell that file from any other, so its size adds nothing once it is whole.
    struct Identified {
        dev_t device = 0;
        ino_t inode = 0;
        std::string birth;
    };
    std::optional<Identified> identified_;
};

// The folder the records are kept in: "vornsled/landings" inside VornXDG::stateHome().
std::filesystem::path sledLandingRecordsFolder();

// Goes through the records of every folder (at the program's start) or of the folder `folder`
// only (before a write into it): a file whose process has surely ended (its start time no longer
// shows under its id, or the machine was started again since) and that is still the very file made
// (same device, inode and owner, birth time where the file system gives one, and size once whole)
// is removed, with its record. A record whose
// file is gone or is another file goes without anything else being touched; one whose process
// may still run (or that another machine or PID namespace wrote) stays. A record that cannot be
// read as one goes with a log line. Errors are ignored: a leftover that stays costs space only.
void sledRemoveRecordedLeftovers();
void sledRemoveRecordedLeftovers(const std::filesystem::path& folder);
