#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ostrel {

// A fill request waiting for the user: which site asks for which field of which secret.
// Immutable; copies stand for the same request.
class PendingApproval {
public:
    PendingApproval(std::string origin, std::string entryName, std::string fieldLabel, std::string requester,
                    std::function<void(bool approved)> answer)
        : m_origin(std::move(origin)),
          m_entryName(std::move(entryName)),
          m_fieldLabel(std::move(fieldLabel)),
          m_requester(std::move(requester)),
          m_answer(std::make_shared<const std::function<void(bool)>>(std::move(answer))) {}

    const std::string& origin() const { return m_origin; }
    const std::string& entryName() const { return m_entryName; }
    const std::string& fieldLabel() const { return m_fieldLabel; }
    const std::string& requester() const { return m_requester; }

    // Hands the user's answer to the waiting request; only the first answer counts.
    void answer(bool approved) const {
        if (*m_answer) (*m_answer)(approved);
    }

    friend bool operator==(const PendingApproval& a, const PendingApproval& b) { return a.m_answer == b.m_answer; }

private:
    std::string m_origin;
    std::string m_entryName;
    std::string m_fieldLabel;
    std::string m_requester;
    std::shared_ptr<const std::function<void(bool)>> m_answer;
};

}  // namespace ostrel
