#pragma once

#include "application/core/provider.h"

namespace ostrel {

class MediaAttacher;

// The one media attacher, kept for the life of the process. It takes node keys from
// whichever vault tree is current, and follows the session for its read cache.
extern const FutureProvider<MediaAttacher> mediaAttacherProvider;

}  // namespace ostrel
