#pragma once

// Moved to link/rendezvous/, as no carrier owns it; kept here for the sync code's includes
// until they name the new place.
#include "link/rendezvous/rendezvous.h"
