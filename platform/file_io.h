// Files of transfers: opened for a download or an upload, written in large blocks, with the
// free space of their file system. Functions that fail give the system's error number
// through `error` where a caller needs to tell failures apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Opens a regular file for reading; -1 when it is missing, unreadable or not a regular file
// (a FIFO or device is never waited on).
int openFileForReading(const std::string& hostPath);

// The same for a descriptor opened elsewhere with `openFlags`, O_NONBLOCK among them (so a
// FIFO never blocked the open): closed and -1 unless it is a regular file, else blocking again
// and, unless it is small, read ahead sequentially. Takes -1 through.
int readyForReading(int fileDescriptor, int openFlags);

// Reads up to `length` bytes: the count, 0 at the end, -1 on error.
std::int64_t readFileBlock(int fileDescriptor, char* buffer, std::size_t length);

enum class WriteResult { written, noSpace, failed };

// Writes all bytes; noSpace when the file system (or the user's quota) is full.
WriteResult writeFileBlock(int fileDescriptor, const char* data, std::size_t length);

enum class PathKind { missing, regular, other };

// What is at a path (symbolic links followed), and its permission bits when it exists.
PathKind pathKind(const std::string& hostPath, unsigned& mode);

// Creates a new regular file for writing; -1 when the name exists or cannot be created.
int createNewFile(const std::string& hostPath);

// Creates a new, uniquely named file in the directory of `hostPath` for writing, with the
// given permission bits; its path goes to `tempPath`. -1 when it cannot be created.
int createFileBeside(const std::string& hostPath, unsigned mode, std::string& tempPath);

// Opens a regular file for writing at its end, creating it when missing. Gives whether it
// was created and its length before. -1 when it cannot be opened or is no regular file.
int openFileForAppend(const std::string& hostPath, bool& created, std::int64_t& oldLength);

// Moves a file opened for reading to `offset`, so that the next read or zero-copy send starts
// there. False when the file is shorter than `offset` or cannot be positioned.
bool seekFileForReading(int fileDescriptor, std::uint64_t offset);

// Reserves space for `length` bytes without changing the file's visible size; a file system
// that cannot reserve is no error.
void reserveFileSpace(int fileDescriptor, std::uint64_t length);

// Cuts the file to `length` bytes (also releasing any reservation beyond it).
bool truncateFileTo(int fileDescriptor, std::int64_t length);

// The free space of the file system that holds the file: the size of one allocation unit
// and the units available to unprivileged users. False when it cannot be queried.
bool queryFreeSpace(int fileDescriptor, std::uint64_t& unitBytes, std::uint64_t& availableUnits);

// Moves `from` onto `to`, replacing what is there, in one step.
bool moveFileOnto(const std::string& from, const std::string& to);

void closeFileDescriptor(int fileDescriptor);

}  // namespace platform
