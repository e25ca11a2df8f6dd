#pragma once

namespace ostrel {

// Every diagnostic line of the application goes through Qt's message hook. The program
// replaces it with one that discards each line, so nothing is printed or kept, and no
// secret that slipped into a line can leave the process that way.
void installDiscardingDebugPrint();

}  // namespace ostrel
