#pragma once

namespace ostrel {

// What a field names instead of a media id when its file did not come with the item (a
// share from a nearby device or by QR code carries no media): nothing is on its way, so the
// field reads as not included rather than as waiting for sync. No row has this id (real
// ids are 32 hex digits), and saving the field from the editor drops it.
inline constexpr const char* kMediaNotIncluded = "not-included";

}  // namespace ostrel
