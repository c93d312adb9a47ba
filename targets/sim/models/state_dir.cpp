/*
 * Keeps a registered set of files in memory and on disk. Files are registered with add() first;
 * open() or load() then reads them through read_file into contents_, and save() writes an entry
 * back from there. open() creates what is missing, while load() treats a missing file as an error.
 * Failures come back as false with a text in `error`.
 */
#include "state_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace state_dir {

// The temporary file lies beside the target so that rename stays within one file system and swaps
// the file in one step. The process id in its name keeps two simulators from sharing it. A reader
// sees either the old contents or the new.
bool write_file_atomically(const std::string& path, const Bytes& data, std::string& error) {
    std::string temp = path + ".tmp" + std::to_string(getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while(done < data.size()) {
        // write may take fewer bytes than asked, so the loop continues from `done` until all are
        // out.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if(n <= 0) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename. Otherwise a crash could leave the final name pointing
    // at contents that never reached the disk.
    if(::fsync(fd) != 0 || ::close(fd) != 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if(::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void StateDir::add(FileEntry entry) {
    entries_.push_back(std::move(entry));
}

// A file that does not exist is a success with `missing` set and `out` untouched, and the caller
// decides what that means. Other failures return false.
bool StateDir::read_file(const FileEntry& entry, Bytes& out, bool& missing, std::string& error) const {
    std::string file = path_ + "/" + entry.name;
    missing = false;
    struct stat st{};
    if(::stat(file.c_str(), &st) != 0) {
        if(errno == ENOENT) {
            missing = true;
            return true;
        }
        error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    if(!S_ISREG(st.st_mode)) {
        error = "cannot read " + file + ": not a regular file";
        return false;
    }
    size_t limit = entry.size ? entry.size : kMaxTextSize;
    // Binary files must match to the byte: a flash.bin of 1048575 bytes is refused, not padded.
    // Text files, with size 0, are held only to the kMaxTextSize limit.
    if(entry.size && static_cast<size_t>(st.st_size) != entry.size) {
        error = file + " has " + std::to_string(st.st_size) + " bytes, expected " + std::to_string(entry.size);
        return false;
    }
    if(static_cast<size_t>(st.st_size) > limit) {
        error = file + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if(!f) {
        error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    out.assign(static_cast<size_t>(st.st_size), 0);
    // An empty text file skips the read but still goes to its check. An empty rtc_clock.txt, for
    // example, is refused there for having no calendar line.
    size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    if(got != out.size()) {
        error = "cannot read " + file + ": short read";
        return false;
    }
    if(entry.check) {
        std::string why = entry.check(out);
        if(!why.empty()) {
            error = file + ": " + why;
            return false;
        }
    }
    return true;
}

bool StateDir::open(const std::string& path, std::string& error) {
    path_ = path;
    created_.clear();
    contents_.clear();
    struct stat st{};
    if(::stat(path.c_str(), &st) != 0) {
        // mkdir makes one level only, so the parent must exist. The short-circuit leaves errno
        // from whichever call failed, stat or mkdir, for the message.
        if(errno != ENOENT || ::mkdir(path.c_str(), 0755) != 0) {
            error = "cannot create state directory " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if(!S_ISDIR(st.st_mode)) {
        error = "state directory " + path + " is not a directory";
        return false;
    }
    // Everything is read and checked before anything is written.
    std::vector<const FileEntry*> missing_files;
    // The pointers collected here stay valid because entries_ does not change before the second
    // loop uses them.
    for(const FileEntry& entry : entries_) {
        Bytes data;
        bool missing = false;
        if(!read_file(entry, data, missing, error)) return false;
        if(missing) {
            missing_files.push_back(&entry);
        } else {
            contents_[entry.name] = std::move(data);
        }
    }
    if(!check_writable(error)) return false;
    for(const FileEntry* entry : missing_files) {
        // The contents go into the map first because save() writes from it. If a later file fails,
        // the ones already created stay on disk, and the next open() reads them as existing files.
        contents_[entry->name] = entry->factory();
        if(!save(entry->name, error)) return false;
        created_.push_back(entry->name);
    }
    return true;
}

// Serves a look at one file without disturbing an open directory: contents_ and created_ are not
// touched.
bool StateDir::inspect(const std::string& path, const std::string& name, Bytes& out, std::string& error) {
    for(const FileEntry& entry : entries_) {
        if(entry.name != name) continue;
        if(path.empty()) {
            out = entry.factory();
            return true;
        }
        const std::string own = path_;
        // read_file builds its file name from path_, so the path is swapped for the call and put
        // back whether or not the read succeeded.
        path_ = path;
        bool missing = false;
        const bool ok = read_file(entry, out, missing, error);
        path_ = own;
        if(ok && missing) out = entry.factory();
        return ok;
    }
    error = "no state file " + name;
    return false;
}

// An unknown name adds an empty entry, and has() is true for it from then on. Test has() first
// when the name may not be registered.
Bytes& StateDir::bytes(const std::string& name) {
    return contents_[name];
}

bool StateDir::save(const std::string& name, std::string& error) {
    return write_file_atomically(path_ + "/" + name, contents_[name], error);
}

// Stops at the first failure, with the files before it already written. It needs contents_ filled
// for each entry, since a missing one would be written as an empty file.
bool StateDir::save_all(std::string& error) {
    for(const FileEntry& entry : entries_)
        if(!save(entry.name, error)) return false;
    return true;
}

// Creates and removes a real file because saving needs exactly that right: a new temporary file in
// this directory.
bool StateDir::check_writable(std::string& error) const {
    std::string probe = path_ + "/.write-test" + std::to_string(getpid());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) {
        error = "state directory " + path_ + " cannot be written: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool StateDir::load(const std::string& path, bool writable, std::string& error) {
    path_ = path;
    created_.clear();
    contents_.clear();
    struct stat st{};
    if(::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "state directory " + path + " disappeared";
        return false;
    }
    for(const FileEntry& entry : entries_) {
        Bytes data;
        bool missing = false;
        if(!read_file(entry, data, missing, error)) return false;
        if(missing) {
            error = path_ + "/" + entry.name + " disappeared";
            return false;
        }
        contents_[entry.name] = std::move(data);
    }
    // Without `writable` the directory is not written to at all, so a read-only one can still be
    // loaded.
    return !writable || check_writable(error);
}

} // namespace state_dir
