// sendData: bytes on a data connection, with CR LF line ends in type A.
#include <algorithm>
#include <memory>

#include "daemon/transfer/ascii_convert.h"
#include "daemon/transfer/file_transfer.h"
#include "platform/data_stream.h"

namespace velmora {

std::int64_t sendData(platform::DataStream& stream, char transferType, const char* buffer, std::size_t length) {
    if (transferType != 'A') return platform::streamSend(stream, buffer, length);
    // The converted bytes go out in pieces of up to two data blocks: few sends, small memory.
    auto out = std::make_unique_for_overwrite<char[]>(asciiBound(kDataBuffer));
    AsciiConverter converter;
    std::int64_t produced = 0;
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(kDataBuffer, length - done);
        const std::size_t converted = convertToAscii(converter, buffer + done, piece, out.get());
        if (platform::streamSend(stream, out.get(), converted) < 0) return -1;
        produced += static_cast<std::int64_t>(converted);
        done += piece;
    }
    return produced;
}

}  // namespace velmora
