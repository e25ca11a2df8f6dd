#include <csignal>
#include <unistd.h>
