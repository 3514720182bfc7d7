// Rate limits of transfers: the user's own (profile keys "ulr" and "dlr", KiB/s) and the
// daemon's (--max-upload-rate, --max-download-rate), which the transfers of that direction
// running at the moment share equally. A transfer under a limit moves in slices of a tenth of
// a second at its rate (a zero-copy download stays zero-copy, in slices of that size) and
// waits between them as a token bucket would; a transfer under no limit moves in slices of
// 64 MiB (so its progress shows and an operator's kick is seen) and never waits.
#pragma once

#include <cstdint>

namespace velmora {

enum class TransferDirection { upload, download };

// A slice is never smaller than this, so slow limits do not turn into tiny sends.
inline constexpr std::uint64_t kSmallestSlice = 16 * 1024;
// What a slice covers at the rate in force.
inline constexpr std::uint64_t kSliceMs = 100;
// The slice of a transfer under no limit.
inline constexpr std::uint64_t kUnpacedSlice = 64 * 1024 * 1024;
// A transfer that fell behind (the client was slow) may catch up this much at once.
inline constexpr std::uint64_t kBurstMs = 100;

class TransferPacer {
public:
    TransferPacer(TransferDirection direction, std::uint64_t userKibPerSecond);
    ~TransferPacer();
    TransferPacer(const TransferPacer&) = delete;
    TransferPacer& operator=(const TransferPacer&) = delete;

    // Whether any limit applies.
    bool paced() const { return paced_; }
    // The bytes to move before the next moved(); kUnpacedSlice when not paced.
    std::uint64_t slice() const;
    // Counts `bytes` moved and waits until the rate in force allows the next slice.
    void moved(std::uint64_t bytes);

private:
    // Bytes per second now: the user's limit or the daemon's share, whichever is lower.
    std::uint64_t rate() const;

    TransferDirection direction_;
    std::uint64_t userRate_ = 0;    // bytes per second; 0 = none
    bool shared_ = false;           // counted among the transfers sharing the daemon's limit
    bool paced_ = false;
    std::uint64_t dueUs_ = 0;       // when the bytes moved so far are due at the rate
};

// The daemon's limit of a direction in bytes per second (0 = none): for tests and the status.
std::uint64_t daemonRate(TransferDirection direction);

}  // namespace velmora
