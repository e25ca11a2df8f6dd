#pragma once

#include <functional>

namespace ostrel {

// How a screen that embeds the pairing view steps its start choices back one stage from
// its own back control: the start stage keeps its step-back here while it is past its
// first stage, and clears it at the first stage or when it goes away.
class PairingStageBack {
public:
    // Runs the step-back when one is held; otherwise does nothing.
    void pop() {
        if (m_stepBack) {
            std::function<void()> step = m_stepBack;
            step();
        }
    }
    bool canPop() const { return static_cast<bool>(m_stepBack); }

    void install(std::function<void()> stepBack) { m_stepBack = std::move(stepBack); }
    void clear() { m_stepBack = nullptr; }

private:
    std::function<void()> m_stepBack;
};

}  // namespace ostrel
