// The desktop host: hands the command line to the application and returns its exit code.
#include "application/app/main.h"

int main(int argc, char** argv) { return ostrel::appMain(argc, argv); }
