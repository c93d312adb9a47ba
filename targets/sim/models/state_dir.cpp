/*
 * Keeps a set of registered files in memory and on disk as one unit. open() and load() pass each
 * entry through read_file into contents_, models work on those bytes, and the save methods write
 * them back through temporary files. read_file consults the commit record itself, so it already
 * returns the new contents of a half-finished save; recover() later makes the folder match.
 * Entries must be added before open() or load(), since both walk entries_, and both discard the
 * bytes held before.
 */
#include "state_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace state_dir {

namespace {

// Shared by temp_name, which builds these names, and recover(), which finds leftovers by them; the
// two must agree.
constexpr const char* kTempMark = ".tmp";

// In process 42, "/st/otp.bin" gives "/st/otp.bin.tmp42". Staying in the same directory keeps the
// later rename within one filesystem, and the process number keeps two processes from writing the
// same temporary file.
std::string temp_name(const std::string& path) {
    return path + kTempMark + std::to_string(getpid());
}

// Writes a new file `temp` with `data`; removes it on failure.
bool write_temp(const std::string& temp, const Bytes& data, std::string& error) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop continues from `done`. Empty data skips
    // the loop and leaves an empty file.
    while(done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if(n <= 0) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some filesystems report a write error only at close, so the file counts as written only
    // after this succeeds.
    if(::close(fd) != 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool read_text(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if(!f) return false;
    char buffer[4096];
    size_t n;
    out.clear();
    while((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return true;
}

// The commit record: a line "TEMPORARY FILE" for each file of the save.
std::vector<std::pair<std::string, std::string>> parse_commit(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> renames;
    size_t at = 0;
    while(at < text.size()) {
        size_t end = text.find('\n', at);
        if(end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t space = line.find(' ');
        // Splits at the first space: "otp.bin.tmp42 otp.bin" becomes the pair of those two names.
        // Registered names must therefore contain no space or newline. A line without a space is
        // skipped.
        if(space != std::string::npos) renames.emplace_back(line.substr(0, space), line.substr(space + 1));
        at = end + 1;
    }
    return renames;
}

} // namespace

bool write_file_atomically(const std::string& path, const Bytes& data, std::string& error) {
    const std::string temp = temp_name(path);
    if(!write_temp(temp, data, error)) return false;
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

// A missing file is a success with `missing` set and `out` not filled; the caller decides whether
// that means factory contents or an error.
bool StateDir::read_file(const FileEntry& entry, Bytes& out, bool& missing, std::string& error) const {
    // A save that its commit record names but did not complete: its new contents count.
    const std::string pending = committed_temp(entry.name);
    std::string file = path_ + "/" + (pending.empty() ? entry.name : pending);
    missing = false;
    struct stat st{};
    if(::stat(file.c_str(), &st) != 0) {
        // Kept because the lstat() below may overwrite errno before the message is built.
        const int why = errno;
        // A link to nothing is not a missing file: a factory one would replace the link.
        if(why == ENOENT && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            error = "cannot read " + file + ": a symbolic link to a missing file";
            return false;
        }
        if(why == ENOENT) {
            missing = true;
            return true;
        }
        error = "cannot read " + file + ": " + std::strerror(why);
        return false;
    }
    if(!S_ISREG(st.st_mode)) {
        error = "cannot read " + file + ": not a regular file";
        return false;
    }
    // A sized entry must match exactly: 1023 bytes are refused for a size of 1024. A text entry
    // may have 0 to 65536 bytes. Both tests use the size from stat(), before any memory is taken
    // for the contents.
    size_t limit = entry.size ? entry.size : kMaxTextSize;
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
    size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    if(got != out.size()) {
        error = "cannot read " + file + ": short read";
        return false;
    }
    // Runs only on bytes read from a file of acceptable size; factory contents do not pass through
    // it.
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
        // mkdir() makes one level only, so the parent directory must exist.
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
    for(const FileEntry& entry : entries_) {
        Bytes data;
        bool missing = false;
        if(!read_file(entry, data, missing, error)) return false;
        if(missing) {
            // The pointer stays valid because entries_ does not change during open().
            missing_files.push_back(&entry);
        } else {
            contents_[entry.name] = std::move(data);
        }
    }
    // The order matters: recover() renames and deletes, so the folder is probed first, and a
    // pending record must be completed before save_files below can put a new one in its place.
    if(!check_writable(error) || !recover(error)) return false;
    std::vector<std::string> names;
    for(const FileEntry* entry : missing_files) {
        contents_[entry->name] = entry->factory();
        names.push_back(entry->name);
    }
    if(!save_files(names, error)) return false;
    // Set only once the files are on disk, so created() is empty after a failed open.
    created_ = names;
    return true;
}

bool StateDir::inspect(const std::string& path, const std::string& name, Bytes& out, std::string& error) {
    for(const FileEntry& entry : entries_) {
        if(entry.name != name) continue;
        if(path.empty()) {
            out = entry.factory();
            return true;
        }
        // read_file works on path_, so the other directory is put there for the call and the own
        // one restored whether or not it succeeds. contents_ is not touched.
        const std::string own = path_;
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

Bytes& StateDir::bytes(const std::string& name) {
    // An unknown name gets an empty entry, after which has() reports it as present. The reference
    // holds until the next open() or load() clears the map.
    return contents_[name];
}

bool StateDir::save(const std::string& name, std::string& error) {
    return write_file_atomically(path_ + "/" + name, contents_[name], error);
}

bool StateDir::save_all(std::string& error) {
    std::vector<std::string> names;
    for(const FileEntry& entry : entries_) names.push_back(entry.name);
    return save_files(names, error);
}

bool StateDir::save_files(const std::vector<std::string>& names, std::string& error) {
    if(names.empty()) return true;
    // A single rename is already all or nothing, so one file needs no commit record.
    if(names.size() == 1) return save(names[0], error);
    std::string record;
    std::vector<std::string> temps;
    // For failures before the record is in place only. After that the temporary files hold the
    // save's new contents and must stay for recover().
    auto drop_temps = [&temps] {
        for(const std::string& t : temps) ::unlink(t.c_str());
    };
    for(const std::string& name : names) {
        const std::string temp = temp_name(path_ + "/" + name);
        if(!write_temp(temp, contents_[name], error)) {
            drop_temps();
            return false;
        }
        temps.push_back(temp);
        // Names are stored relative to the folder: with path_ "/st", "/st/rtc.bin.tmp42" is
        // recorded as "rtc.bin.tmp42 rtc.bin", so the record still works when the folder is
        // reached by another path.
        record += temp.substr(path_.size() + 1) + " " + name + "\n";
    }
    const std::string commit = path_ + "/" + kCommitFile;
    if(!write_file_atomically(commit, Bytes(record.begin(), record.end()), error)) {
        drop_temps();
        return false;
    }
    // From here on the save happens: what a failed rename leaves, the next open completes.
    for(size_t i = 0; i < names.size(); i++) {
        const std::string file = path_ + "/" + names[i];
        if(::rename(temps[i].c_str(), file.c_str()) != 0) {
            error = "cannot replace " + file + ": " + std::strerror(errno);
            return false;
        }
    }
    // Must come after the last rename: without the record, recover() would delete a remaining
    // temporary file as stale instead of renaming it.
    if(::unlink(commit.c_str()) != 0) {
        error = "cannot remove " + commit + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string StateDir::committed_temp(const std::string& name) const {
    std::string text;
    if(!read_text(path_ + "/" + kCommitFile, text)) return "";
    // The access() test tells finished renames from pending ones. If a save of two files stopped
    // after the first rename, the first is read under its own name and the second from its
    // temporary file.
    for(const auto& [temp, file] : parse_commit(text))
        if(file == name && ::access((path_ + "/" + temp).c_str(), F_OK) == 0) return temp;
    return "";
}

bool StateDir::recover(std::string& error) {
    const std::string commit = path_ + "/" + kCommitFile;
    std::string text;
    if(read_text(commit, text)) {
        for(const auto& [temp, file] : parse_commit(text)) {
            const std::string from = path_ + "/" + temp, to = path_ + "/" + file;
            // ENOENT means this rename was done before the interruption, so recovery can be
            // repeated. On another error the record stays and a later open can try again.
            if(::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
                error = "cannot complete the last save: cannot replace " + to + ": " + std::strerror(errno);
                return false;
            }
        }
        if(::unlink(commit.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + commit + ": " + std::strerror(errno);
            return false;
        }
    }
    // Temporary files of a save that never reached its record.
    DIR* d = ::opendir(path_.c_str());
    // Stale files do not affect what is read, so a folder that cannot be listed is no failure.
    if(!d) return true;
    // Collected first and deleted after the scan, because POSIX leaves open what readdir() returns
    // for entries removed meanwhile.
    std::vector<std::string> stale;
    while(const dirent* e = ::readdir(d)) {
        const std::string f = e->d_name;
        for(const FileEntry& entry : entries_) {
            // "rtc.bin.tmp42" matches; "rtc.bin.tmp" and "rtc.bin.tmpx" do not and are kept. Any
            // process number matches, so no other process may be saving here during recovery.
            const std::string prefix = entry.name + kTempMark;
            if(f.size() > prefix.size() && f.compare(0, prefix.size(), prefix) == 0 &&
               f.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
                stale.push_back(f);
        }
    }
    ::closedir(d);
    for(const std::string& f : stale) ::unlink((path_ + "/" + f).c_str());
    return true;
}

// Creates and removes a real file, which also detects a read-only filesystem. Replacing files by
// rename depends on write access to the directory, so the files themselves are not probed.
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
    // A load that is not writable leaves the folder as it is, even with a save pending; contents_
    // then still holds that save's new bytes.
    return !writable || (check_writable(error) && recover(error));
}

} // namespace state_dir
