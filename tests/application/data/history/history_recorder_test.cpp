/*
 * Checks that history events are sealed before they reach the database, that the table is cut back
 * to 500 rows, and that recording does not throw when it cannot seal or store. The recorder has
 * its own VaultDao on the fixture's database, so the rows it writes are read back through dao and
 * opened with the same backend and hardware secret. The fake clock supplies the event times.
 */
#include "application/data/history/history_recorder.h"

#include <gtest/gtest.h>

#include "crypto/primitives/default_crypto_backend.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

class HistoryRecorderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
    VaultDao dao{*db};
    crypto::DefaultCryptoBackend backend;
    crypto::test::FakeHardwareSecret hardwareSecret;
    test::FakeClock clock{1700000000123};
    // Declared last because it is built from the database, backend, secret and clock above, and
    // members are constructed in declaration order.
    HistoryRecorder recorder{VaultDao(*db), HistoryCrypto(backend), hardwareSecret, backend, clock.asFunction()};

    std::vector<HistoryEvent> openAll() {
        HistoryCrypto historyCrypto(backend);
        crypto::SecureBytes secret = hardwareSecret.obtain();
        std::vector<HistoryEvent> events;
        for (const HistoryRecord& record : dao.readAllHistory()) {
            auto event = historyCrypto.open(record, secret);
            // A record that does not open fails the test and is skipped, which moves later events
            // down by one, so callers check the size before they index.
            EXPECT_TRUE(event.has_value());
            if (event) events.push_back(*event);
        }
        return events;
    }
};

TEST_F(HistoryRecorderTest, RecordsSealedEventsThatOpenAgain) {
    recorder.record(HistoryKind::linked, {.peerName = "Phone", .transport = "Wi-Fi"});
    clock.set(1700000001000);
    recorder.record(HistoryKind::synced);

    const std::vector<HistoryEvent> events = openAll();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, HistoryKind::linked);
    EXPECT_EQ(events[0].at, 1700000000123);
    EXPECT_TRUE(events[0].ok);
    EXPECT_EQ(events[0].peerName, "Phone");
    EXPECT_EQ(events[0].transport, "Wi-Fi");
    EXPECT_EQ(events[0].id.size(), 24U);
    EXPECT_EQ(events[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(events[0].id, events[1].id);
    // An event without details is only its kind, time and outcome.
    EXPECT_EQ(events[1].toJson().dump(), R"({"k":"synced","at":1700000001000,"ok":true})");
    // Nothing of the event is readable in the stored row.
    const std::vector<HistoryRecord> rows = dao.readAllHistory();
    EXPECT_EQ(toText(rows[0].sealed).find("Phone"), std::string::npos);
}

TEST_F(HistoryRecorderTest, KeepsTheNewest500Rows) {
    // One byte is no sealed event, so this test compares row ids and does not call openAll(). The
    // record below is row 501: it pushes out old0 and leaves old1 in front.
    for (int i = 0; i < 500; ++i) dao.writeHistory(HistoryRecord{"old" + std::to_string(i), Bytes{1}});
    recorder.record(HistoryKind::shared, {.detail = "2 items", .peerName = "Tablet"});
    const std::vector<HistoryRecord> rows = dao.readAllHistory();
    ASSERT_EQ(rows.size(), 500U);
    EXPECT_EQ(rows.front().id, "old1");
    EXPECT_EQ(rows.back().id.size(), 24U);
}

TEST_F(HistoryRecorderTest, NeverThrowsAndWritesNothingWithoutTheDeviceSecret) {
    hardwareSecret.destroy();
    EXPECT_NO_THROW(recorder.record(HistoryKind::received, {.detail = "1 item"}));
    EXPECT_TRUE(dao.readAllHistory().empty());
    // A database that went away is swallowed too.
    db->close();
    EXPECT_NO_THROW(recorder.record(HistoryKind::synced));
}

}  // namespace
}  // namespace ostrel
