// A fresh directory per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velmora::test {

class TempDir {
public:
    // The random number in the name keeps test processes that run at the same time out of each
    // other's files.
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("velmora-unit-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error_code a removal that fails is not reported by an exception, which would end
        // the process if it left a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are written before the
    // caller reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace velmora::test
