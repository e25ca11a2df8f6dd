/*
 * Stands in for the platform's audio service, with public fields that steer it and record what it
 * was asked. The overrides read those fields when they run, so a test can change them between
 * calls. start() remembers the path that stop() may later remove.
 */
#pragma once

#include <QCoro/QCoroTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "application/features/media/vault_audio_recorder.h"

namespace ostrel::test {

// A platform recorder that writes a few bytes where it is told, says how much sound they
// hold, and can be made to fail.
class FakePlatform final : public PlatformAudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override {
        // Thrown inside a coroutine, so the caller meets it when it awaits the task and not at the
        // call.
        if (permissionThrows) throw std::runtime_error("no audio service");
        co_return permitted;
    }
    QCoro::Task<bool> hasMicrophone() override { co_return microphone; }
    QCoro::Task<void> start(Settings settings, std::filesystem::path file) override {
        // Fails before anything is remembered or written, so a failed start leaves `started` as it
        // was and creates no file.
        if (startFails) throw std::runtime_error("busy");
        started = settings;
        path = file;
        std::ofstream(file, std::ios::binary) << "recorded audio";
        co_return;
    }
    QCoro::Task<void> pause() override {
        ++pauses;
        co_return;
    }
    QCoro::Task<void> resume() override { co_return; }
    QCoro::Task<void> stop() override {
        // Suspends the stop, which gives a test time to act while it is unfinished.
        if (slowStop) co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (leavesNoFile) std::filesystem::remove(path);
    }
    std::chrono::milliseconds recorded() const override { return soundWritten; }
    QCoro::Task<void> cancel() override { co_return; }
    // The interval is ignored and nothing calls the listener by itself; tests call it through the
    // field.
    void listenToLevels(std::chrono::milliseconds, std::function<void(double)> to) override {
        listener = std::move(to);
    }

    bool permitted = true;
    bool microphone = true;
    bool permissionThrows = false;
    bool startFails = false;
    bool leavesNoFile = false;
    bool slowStop = false;
    std::chrono::milliseconds soundWritten{1500};
    int pauses = 0;
    std::optional<Settings> started;
    std::filesystem::path path;
    std::function<void(double)> listener;
};

}  // namespace ostrel::test
