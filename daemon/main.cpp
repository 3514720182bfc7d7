// velmorad: the FTP daemon. Its start-up is not built yet.
int main() { return 0; }
