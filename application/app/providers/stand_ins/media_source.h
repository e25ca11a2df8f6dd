#pragma once

#include "application/services/media_source.h"

namespace ostrel {

// Stands in for the picker and recorder of media until media attachments exist; it
// offers nothing to pick and records nothing.
class StandInMediaSource final : public MediaSource {};

}  // namespace ostrel
