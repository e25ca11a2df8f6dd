#include <gtest/gtest.h>

#include "application/data/sync/sync_manifest.h"
#include "crypto/common/json_reader.h"

namespace ostrel {
namespace {

using crypto::NodeRecord;

TEST(SyncManifestTest, FnvVectors) {
    EXPECT_EQ(fnv::ofBytes({}), -3750763034362895579LL);
    EXPECT_EQ(fnv::ofText(""), -3750763034362895579LL);
    // Published FNV-1a 64 vectors: "a" and "foobar".
    EXPECT_EQ(static_cast<std::uint64_t>(fnv::ofText("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(static_cast<std::uint64_t>(fnv::ofText("foobar")), 0x85944171f73967e8ULL);
    EXPECT_EQ(fnv::ofBytes(toBytes("foobar")), fnv::ofText("foobar"));
    // Over UTF-16 units a non-ASCII character is one unit, not its UTF-8 bytes.
    EXPECT_NE(fnv::ofText("\xC3\xA9"), fnv::ofBytes(toBytes("\xC3\xA9")));
    std::uint64_t expected = fnv::kOffsetBasis;
    expected = (expected ^ 0xE9) * fnv::kPrime;
    EXPECT_EQ(static_cast<std::uint64_t>(fnv::ofText("\xC3\xA9")), expected);
}

TEST(SyncManifestTest, RootIsOrderIndependentAndSensitive) {
    const NodeRecord a{"a", {1, 2, 3}};
    const NodeRecord b{"b", {4, 5}};
    EXPECT_EQ(SyncManifest::of({}).root(), 0);
    EXPECT_EQ(SyncManifest::of({a, b}).root(), SyncManifest::of({b, a}).root());
    EXPECT_NE(SyncManifest::of({a, b}).root(), SyncManifest::of({a}).root());
    EXPECT_NE(SyncManifest::of({a, b}).root(), SyncManifest::of({a, NodeRecord{"b", {4, 6}}}).root());
    EXPECT_NE(SyncManifest::of({a}).root(), SyncManifest::of({NodeRecord{"c", {1, 2, 3}}}).root());
    // A repeated id keeps its place and takes the later value.
    const SyncManifest repeated = SyncManifest::of({a, b, NodeRecord{"a", {9}}});
    ASSERT_EQ(repeated.size(), 2u);
    EXPECT_EQ(repeated.entries()[0].first, "a");
    EXPECT_EQ(repeated.entries()[0].second, fnv::ofBytes(Bytes{9}));
}

TEST(SyncManifestTest, OutgoingToAndBuckets) {
    const NodeRecord a{"a", {1}}, b{"b", {2}}, c{"c", {3}};
    const SyncManifest mine = SyncManifest::of({a, b, c});
    EXPECT_EQ(mine.outgoingTo(SyncManifest{}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(mine.outgoingTo(mine).empty());
    const SyncManifest theirs = SyncManifest::of({a, NodeRecord{"b", {7}}, NodeRecord{"z", {1}}});
    EXPECT_EQ(mine.outgoingTo(theirs), (std::vector<std::string>{"b", "c"}));

    // The bucket roots XOR to the root, and only the buckets of changed keys differ.
    std::uint64_t folded = 0;
    for (std::int64_t h : mine.bucketHashes()) folded ^= static_cast<std::uint64_t>(h);
    EXPECT_EQ(static_cast<std::int64_t>(folded), mine.root());
    const auto left = mine.bucketHashes();
    const auto right = SyncManifest::of({a, NodeRecord{"b", {7}}, c}).bucketHashes();
    for (std::size_t i = 0; i < SyncManifest::kBuckets; ++i) {
        EXPECT_EQ(left[i] != right[i], i == SyncManifest::bucketOf("b")) << i;
    }
    SyncManifest::BucketSet only;
    only.set(SyncManifest::bucketOf("c"));
    EXPECT_EQ(mine.restrictedTo(only).find("c") != nullptr, true);
    SyncManifest::BucketHashes decoded{};
    ASSERT_TRUE(SyncManifest::decodeBuckets(SyncManifest::encodeBuckets(left), decoded));
    EXPECT_EQ(decoded, left);
    SyncManifest::BucketSet set;
    ASSERT_TRUE(SyncManifest::decodeBucketSet(SyncManifest::encodeBucketSet(only), set));
    EXPECT_EQ(set, only);
    EXPECT_FALSE(SyncManifest::decodeBuckets(Bytes(7), decoded));
}

TEST(SyncManifestTest, JsonKeepsIntegersOnly) {
    SyncManifest m;
    m.set("x", -5);
    m.set("y", 9);
    EXPECT_EQ(m.toJson().dump(), R"({"x":-5,"y":9})");
    const auto read = SyncManifest::fromJson(
        crypto::parseJson<nlohmann::ordered_json>(std::string_view(R"({"x":-5,"t":"7","r":1.5,"y":9,"big":18446744073709551615})")));
    EXPECT_EQ(read.entries(), m.entries());
}

}  // namespace
}  // namespace ostrel
