// A receiving device as the sharing flow runs it, attacked over loopback TCP by peers
// that send garbage, bad lengths, huge offers, floods, deep nesting after an honest
// handshake, bytes one at a time, and more connections than it serves. It must survive
// all of them: keep listening, keep its memory bounded, serve no more connections than
// it allows, and still take an honest share afterwards. How long the attacks hold its
// event loop is measured by the link benchmarks.
#include <gtest/gtest.h>

#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"
#include "tests/link/share/loopback_attacks.h"

namespace ostrel::link {
namespace {

class LoopbackAttackTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::FixedBackend> shared = std::make_shared<testing::FixedBackend>();
    testing::FixedBackend& backend = *shared;
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
    std::shared_ptr<const DeviceIdentity> attackerId = testing::makeIdentity(backend, "Attacker");
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop");
};

TEST_F(LoopbackAttackTest, TheReceiverSurvivesEveryAttack) {
    testing::AttackedReceiver receiver(shared, phone);
    testing::LoopbackAttacks attacks(backend, attackerId);
    testing::LoopWatch watch;
    EXPECT_EQ(attacks.runAll(receiver), std::vector<std::string>{});
    EXPECT_LE(receiver.mostConnections, static_cast<std::size_t>(receiver.listener->maxConnections()));
    ASSERT_FALSE(receiver.failures.empty());
    EXPECT_EQ(receiver.failures.back(), "FormatError: share nodes are nested too deeply");
    EXPECT_TRUE(receiver.listener->isListening());
    EXPECT_TRUE(receiver.received.empty());
    // Under the sanitizers the allocator is not the one measured: the bound holds for the
    // program as it ships.
    if (!testing::kSanitizedBuild) {
        EXPECT_LT(watch.peakHeapGrowth, 32u * 1024 * 1024) << watch.peakHeapGrowth;
    }

    // And an honest share still goes through.
    const SharePayload payload{ShareScope::secrets, {ShareNode{"Bank", "secret", "", std::nullopt, {}, {}}}, "Laptop", 1,
                               std::nullopt};
    ASSERT_TRUE(testing::shareHonestly(shared, receiver, laptop, payload));
    EXPECT_EQ(*receiver.received.back(), payload);
}

}  // namespace
}  // namespace ostrel::link
