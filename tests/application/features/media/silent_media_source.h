#pragma once

#include "application/services/media_source.h"

namespace ostrel::test {

// A media source that offers nothing: no pick, no capture, no file to delete.
class SilentMediaSource final : public MediaSource {
public:
    QCoro::Task<std::optional<CapturedMedia>> pick(domain::MediaKind) override { co_return std::nullopt; }
    QCoro::Task<std::optional<CapturedMedia>> capture(domain::MediaKind) override { co_return std::nullopt; }
    QCoro::Task<bool> canCapture(domain::MediaKind) override { co_return false; }
    QCoro::Task<bool> deleteOriginal(std::string) override { co_return false; }
};

}  // namespace ostrel::test
