#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/media_source.h"

namespace ostrel::test {

// Picks what the test put in it; counts what was asked of it.
class ScriptedSource final : public MediaSource {
public:
    // Copies first: co_return of a member would move it away.
    QCoro::Task<std::optional<CapturedMedia>> pick(domain::MediaKind) override {
        if (pickFails) throw std::runtime_error(pickFails);
        std::optional<CapturedMedia> copy = next;
        co_return copy;
    }
    QCoro::Task<std::optional<CapturedMedia>> capture(domain::MediaKind) override {
        ++captures;
        std::optional<CapturedMedia> copy = next;
        co_return copy;
    }
    QCoro::Task<bool> canCapture(domain::MediaKind kind) override {
        co_return kind == domain::MediaKind::audio && recordable;
    }
    QCoro::Task<bool> deleteOriginal(std::string path) override {
        deleted.push_back(path);
        co_return deleteWorks;
    }

    std::optional<CapturedMedia> next;
    bool recordable = false;
    // When set, picking throws this message, as a failing dialog or file read would.
    const char* pickFails = nullptr;
    bool deleteWorks = true;
    int captures = 0;
    std::vector<std::string> deleted;
};

}  // namespace ostrel::test
