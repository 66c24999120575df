// Linked with the whole of util and nothing else (see CMakeLists.txt); it only has to link.
int main() { return 0; }
