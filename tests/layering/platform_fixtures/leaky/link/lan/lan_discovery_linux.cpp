#include <avahi-client/client.h>
#include <unistd.h>
