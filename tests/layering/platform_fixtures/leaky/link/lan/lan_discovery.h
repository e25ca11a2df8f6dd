#pragma once

#include <avahi-common/watch.h>
