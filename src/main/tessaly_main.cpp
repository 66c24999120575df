// Tessaly: backs up a PlayStation 3 console's folders over FTP.
#include "app/start_up.h"

int main(int argc, char** argv) { return app::StartRoutine(argc, argv); }
