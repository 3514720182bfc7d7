// PLACEHOLDER: the transfer commands are not built yet. These definitions only let the
// listing code link against the public interface; they are replaced by the real handlers.
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/file_transfer.h"

namespace velmora {

int connectSocket(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t, std::uint32_t,
                  ConnectFailure* failure, int*) {
    if (failure) *failure = ConnectFailure::socket;
    return -1;
}
int openDataConnection(Connection&) { return -1; }
void portCommand(Connection&, std::string&) {}
void passiveCommand(Connection&, std::string&) {}
void retrieveFile(Connection&, std::string&) {}
void storeFile(Connection&, std::string&) {}
void storeNewFile(Connection&, std::string&) {}
void appendFile(Connection&, std::string&) {}
void receiveFile(Connection&, UploadFile&, const std::string&) {}

}  // namespace velmora
