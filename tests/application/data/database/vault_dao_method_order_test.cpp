#include "application/data/database/vault_dao.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;

crypto::UnlockMethod method(const std::string& id, const std::string& identityId, std::int64_t updatedAt = 0) {
    crypto::UnlockMethod m;
    m.id = id;
    m.identityId = identityId;
    m.wrappedPayload = toBytes("wrapped " + id);
    m.updatedAt = updatedAt;
    return m;
}

std::vector<std::string> idsOf(const std::vector<crypto::UnlockMethod>& methods) {
    std::vector<std::string> ids;
    for (const crypto::UnlockMethod& m : methods) ids.push_back(m.id);
    return ids;
}

// Unlock tries the methods in the order readMethods gives them, and the first that opens
// decides: that order is the order of writing, and a method written again moves last.
TEST(VaultDaoMethodOrder, MethodsComeInTheOrderTheyWereWritten) {
    test::TempDir dir;
    const std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
    VaultDao dao(*db);
    dao.writeIdentity({"i1", Bytes(32, 1), std::nullopt, std::nullopt});
    dao.writeIdentity({"i2", Bytes(32, 2), std::nullopt, std::nullopt});
    // Neither id nor identity order matches writing order.
    dao.writeMethod(method("m3", "i2"));
    dao.writeMethod(method("m1", "i1"));
    dao.writeMethod(method("m2", "i2"));
    EXPECT_THAT(idsOf(dao.readMethods()), ElementsAre("m3", "m1", "m2"));
    EXPECT_THAT(idsOf(dao.readMethodsFor("i2")), ElementsAre("m3", "m2"));

    dao.writeMethod(method("m3", "i2", 5));
    EXPECT_THAT(idsOf(dao.readMethods()), ElementsAre("m1", "m2", "m3"));
    EXPECT_THAT(idsOf(dao.readMethodsFor("i2")), ElementsAre("m2", "m3"));

    dao.deleteMethod("m1");
    dao.writeMethod(method("m0", "i1"));
    EXPECT_THAT(idsOf(dao.readMethods()), ElementsAre("m2", "m3", "m0"));
}

}  // namespace
}  // namespace ostrel
