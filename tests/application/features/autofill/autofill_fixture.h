#pragma once

#include <memory>

#include "application/data/autofill/autofill_server.h"
#include "application/features/autofill/controller/autofill.h"
#include "application/features/autofill/controller/autofill_session_access.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/env_override.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {

// The open session is whatever the test puts in; the repository is the fixture's.
class TestAutofillAccess final : public AutofillSessionAccess {
public:
    explicit TestAutofillAccess(VaultRepository& repository) : m_repository(repository) {}

    std::shared_ptr<const crypto::VaultSession> session() override { return current; }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        co_return std::shared_ptr<VaultRepository>(std::shared_ptr<void>(), &m_repository);
    }

    std::shared_ptr<crypto::VaultSession> current;

private:
    VaultRepository& m_repository;
};

// A real vault, the autofill holder over it with timers on a fake clock, and a home folder
// of its own for the port file.
class AutofillTest : public RepositoryTest {
protected:
    AutofillTest() { ensureQtApplication(); }

    std::filesystem::path portFile() const { return home / ".ostrel" / "autofill.port"; }

    void unlock() {
        access->current = std::make_shared<crypto::VaultSession>(master());
        autofill.sessionChanged();
        settle();
    }
    void lock() {
        access->current.reset();
        autofill.sessionChanged();
        settle();
    }
    void settle() {
        ASSERT_TRUE(runLoopUntil([&] { return !autofill.isBusy(); }));
    }

    TempDir home;
    EnvOverride homeVariable{"HOME", home.path().c_str()};
    FakeClock clock;
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>(clock);
    std::shared_ptr<TestAutofillAccess> access = std::make_shared<TestAutofillAccess>(*repo);
    Autofill autofill{access, timers};
};

}  // namespace ostrel::test
