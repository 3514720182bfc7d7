// velmorad: the FTP daemon. Connection threads are not waited for: the process ends under
// them once the main thread has shut down in order.
#include "daemon/startup/main_thread.h"
#include "platform/process_end.h"

int main(int argc, char** argv) { platform::endProcess(velmora::runDaemon(argc, argv)); }
