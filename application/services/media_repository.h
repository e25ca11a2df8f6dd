#pragma once

namespace ostrel {

// The media table and its encrypted files.
class MediaRepository {
public:
    virtual ~MediaRepository() = default;
};

}  // namespace ostrel
