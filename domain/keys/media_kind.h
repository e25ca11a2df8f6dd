#pragma once

namespace ostrel::domain {

// The kind of attachment a media key type takes.
enum class MediaKind { image, video, audio, file };

}  // namespace ostrel::domain
