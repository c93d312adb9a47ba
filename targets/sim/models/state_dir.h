// The device's persistent state directory: one plain file per part of the device that
// survives a reset (flash, option bytes, OTP, RTC backup domain, radio core). Each file is
// registered with its name, its size (0: a text file of free size), its factory contents and
// a check of its contents; models load from and save into the bytes held here. Files are
// written through a temporary file and a rename, so a failed write never damages them; the
// files of one save are committed together (see save_files), so a run that dies at any point
// leaves the folder as it was before the save or after it, never a mix of the two.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace state_dir {

using Bytes = std::vector<uint8_t>;

struct FileEntry {
    std::string name;
    size_t size = 0;               // exact size in bytes; 0: text of at most kMaxTextSize
    std::function<Bytes()> factory; // contents of a new device
    // Empty string when `contents` are acceptable, otherwise why not.
    std::function<std::string(const Bytes& contents)> check;
};

constexpr size_t kMaxTextSize = 64 * 1024;

class StateDir {
public:
    void add(FileEntry entry);
    // Creates the directory if needed, checks that it can be written, reads and checks every
    // existing file, and writes the factory contents of the missing ones. False with a
    // one-line `error` on failure; existing files are never changed then.
    bool open(const std::string& path, std::string& error);
    const std::string& path() const { return path_; }
    // The file `name` of the directory at `path` as a run would take it: its checked contents,
    // or the factory contents when it is missing (path "" gives those). Reads only; nothing is
    // created or written. False with a one-line `error` for a damaged file.
    bool inspect(const std::string& path, const std::string& name, Bytes& out, std::string& error);
    Bytes& bytes(const std::string& name);
    bool has(const std::string& name) const { return contents_.count(name) != 0; }
    // Names of the files this open() created.
    const std::vector<std::string>& created() const { return created_; }
    // Reads and checks the files of a directory that open() prepared, and creates nothing:
    // a missing directory or file is an error (a new boot, or the summary after one).
    // `writable` also checks that the files can be saved afterwards.
    bool load(const std::string& path, bool writable, std::string& error);
    bool save(const std::string& name, std::string& error);
    bool save_all(std::string& error);
    // Saves these files as one change: each is written to a temporary file, then a commit
    // record (kCommitFile) naming them all is put in place by a rename, then each temporary
    // file is renamed over its file and the record removed. A run that dies before the record
    // leaves the old files (and temporary files the next open removes); one that dies after
    // it leaves the record, and the next open or load completes the renames before reading.
    bool save_files(const std::vector<std::string>& names, std::string& error);
    static constexpr const char* kCommitFile = ".commit";

private:
    bool read_file(const FileEntry& entry, Bytes& out, bool& missing, std::string& error) const;
    bool check_writable(std::string& error) const;
    // Completes a save that a commit record names and removes what a save left unfinished.
    bool recover(std::string& error);
    // The temporary file a commit record names for `name` ("" if none).
    std::string committed_temp(const std::string& name) const;
    std::string path_;
    std::vector<FileEntry> entries_;
    std::map<std::string, Bytes> contents_;
    std::vector<std::string> created_;
};

// Writes `data` to `path` through a temporary file in the same directory and a rename. The
// data is not forced to the disk (no fsync): the file is whole, old or new, whenever the
// writing process ends, and on the disk when the system writes it back.
bool write_file_atomically(const std::string& path, const Bytes& data, std::string& error);

} // namespace state_dir
