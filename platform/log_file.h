// An append-only log file: every record goes out with one write, so lines written by
// different threads interleave only whole.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens for appending, creating the file when needed. False when it cannot be opened;
    // the log then stays closed and writes go nowhere.
    bool open(const char* path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }  // for a last line written from a signal handler
    // Opens the file's path anew (after logrotate moved it away) and puts the new file in
    // place of the old under the same descriptor, so a record written meanwhile by another
    // thread lands whole in one of the two files, never in a closed descriptor.
    bool reopen() const;  // the descriptor keeps its number: nothing of the object changes
    void write(std::string_view record) const;

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace platform
