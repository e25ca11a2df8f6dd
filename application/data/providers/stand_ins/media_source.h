#pragma once

namespace ostrel {

// Stands in for the picker and recorder of media until media attachments exist; it
// offers nothing to pick and records nothing.
class PlatformMediaSource {};

}  // namespace ostrel
