// An append-only log file: every record goes out with one write, so lines written by
// different threads interleave only whole.
#pragma once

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
    void write(std::string_view record) const;

private:
    int fd_ = -1;
};

}  // namespace platform
