// velmorad: the FTP daemon.
#include "daemon/startup/main_thread.h"

int main(int argc, char** argv) { return velmora::runDaemon(argc, argv); }
