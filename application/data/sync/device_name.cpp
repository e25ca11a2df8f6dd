/*
 * Makes a readable default device name by drawing one adjective and one noun at random. There are
 * 24 × 24 = 576 pairs, so two devices can get the same name.
 */
#include "application/data/sync/device_name.h"

#include <array>
#include <stdexcept>

#include <sodium.h>

namespace ostrel {

namespace {

// The size is fixed in the type: with fewer words the remaining places would be null pointers,
// which random() could not turn into a string.
constexpr std::array<const char*, 24> kAdjectives = {
    "Brave", "Calm",  "Swift",  "Bright", "Bold",   "Quiet",  "Amber", "Clever",
    "Gentle", "Lucky", "Noble", "Merry",  "Cosmic", "Golden", "Silver", "Warm",
    "Cool",  "Mighty", "Nimble", "Sunny", "Wild",   "Jolly",  "Keen",  "Bonny"};
constexpr std::array<const char*, 24> kNouns = {
    "Otter", "Falcon", "Willow", "Cedar",  "Fox",    "Heron", "Maple", "Robin",
    "Bison", "Lynx",   "Comet",  "Ember",  "Pine",   "Wren",  "Badger", "Finch",
    "Marten", "Osprey", "Birch", "Hawk",   "Aspen",  "Raven", "Coral", "Reef"};

}  // namespace

std::string DeviceName::random() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    // randombytes_uniform draws without modulo bias.
    const std::string adjective = kAdjectives[randombytes_uniform(kAdjectives.size())];
    const std::string noun = kNouns[randombytes_uniform(kNouns.size())];
    return adjective + " " + noun;
}

}  // namespace ostrel
