/*
 * Checks the table of key hashes that two devices compare to find which rows to exchange. Node
 * records or single edits build a manifest, whose entries are folded into cell hashes, bucket
 * hashes and one root. Comparing these narrows a difference down to a few cells, and outgoingTo
 * then names the keys the other side lacks or holds with another hash. The tests tie each
 * shortcut, such as an incremental edit or a query limited to some cells, to the plain way of
 * getting the same result. They also take the binary and JSON forms through a round trip and feed
 * the decoders malformed input.
 */
#include <gtest/gtest.h>

#include "application/data/sync/sync_manifest.h"
#include "crypto/common/json_reader.h"

namespace ostrel {
namespace {

using crypto::NodeRecord;

TEST(SyncManifestTest, FnvVectors) {
    // With no input the hash is the 64-bit offset basis itself, 14695981039346656037, which reads
    // as this negative number once stored in a signed 64-bit integer.
    EXPECT_EQ(fnv::ofBytes({}), -3750763034362895579LL);
    EXPECT_EQ(fnv::ofText(""), -3750763034362895579LL);
    // Published FNV-1a 64 vectors: "a" and "foobar".
    EXPECT_EQ(static_cast<std::uint64_t>(fnv::ofText("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(static_cast<std::uint64_t>(fnv::ofText("foobar")), 0x85944171f73967e8ULL);
    // For ASCII each UTF-16 unit has the value of its byte, so both functions agree; they part
    // only beyond ASCII.
    EXPECT_EQ(fnv::ofBytes(toBytes("foobar")), fnv::ofText("foobar"));
    // Over UTF-16 units a non-ASCII character is one unit, not its UTF-8 bytes.
    EXPECT_NE(fnv::ofText("\xC3\xA9"), fnv::ofBytes(toBytes("\xC3\xA9")));
    // One FNV-1a step by hand: U+00E9 is the single unit 0xE9, so there is one XOR and one
    // multiplication, where its UTF-8 form C3 A9 would take two of each.
    std::uint64_t expected = fnv::kOffsetBasis;
    expected = (expected ^ 0xE9) * fnv::kPrime;
    EXPECT_EQ(static_cast<std::uint64_t>(fnv::ofText("\xC3\xA9")), expected);
}

TEST(SyncManifestTest, RootIsOrderIndependentAndSensitive) {
    const NodeRecord a{"a", {1, 2, 3}};
    const NodeRecord b{"b", {4, 5}};
    // Zero is the root of an empty manifest because the root is an XOR over the entries, which
    // also makes the order of the rows irrelevant.
    EXPECT_EQ(SyncManifest::of({}).root(), 0);
    EXPECT_EQ(SyncManifest::of({a, b}).root(), SyncManifest::of({b, a}).root());
    EXPECT_NE(SyncManifest::of({a, b}).root(), SyncManifest::of({a}).root());
    EXPECT_NE(SyncManifest::of({a, b}).root(), SyncManifest::of({a, NodeRecord{"b", {4, 6}}}).root());
    // The same bytes under another id must change the root, so the key has to enter the hash along
    // with the value.
    EXPECT_NE(SyncManifest::of({a}).root(), SyncManifest::of({NodeRecord{"c", {1, 2, 3}}}).root());
    // A repeated id keeps its place and takes the later value.
    const SyncManifest repeated = SyncManifest::of({a, b, NodeRecord{"a", {9}}});
    ASSERT_EQ(repeated.size(), 2u);
    EXPECT_EQ(repeated.entries()[0].first, "a");
    EXPECT_EQ(repeated.entries()[0].second, fnv::ofBytes(Bytes{9}));
}

// Among some cells only, the keys that go and the text written are those of the manifest
// cut down to them, in the same order, whichever cells are asked for.
TEST(SyncManifestTest, AmongCellsOutgoingKeysAndTextMatchTheRestrictedManifests) {
    std::vector<NodeRecord> rows;
    // The cast wraps at 256, so many rows share their content and only their ids tell them apart.
    for (int i = 0; i < 3000; ++i) rows.push_back(NodeRecord{"n-" + std::to_string(i), {static_cast<std::uint8_t>(i)}});
    const SyncManifest mine = SyncManifest::of(rows);
    SyncManifest theirs;
    for (int i = 0; i < 3000; i += 3) theirs.set("n-" + std::to_string(i), fnv::ofBytes(Bytes{static_cast<std::uint8_t>(i)}));
    // The hash 1 stands for a differing version. It overwrites some of the equal entries set just
    // above, namely those whose number is also a multiple of 3.
    for (int i = 1; i < 3000; i += 7) theirs.set("n-" + std::to_string(i), 1);
    SyncManifest::CellSet half, one, some;
    for (std::size_t c = 0; c < SyncManifest::kCells; c += 2) half.set(c);
    one.set(SyncManifest::cellOf("n-5"));
    for (int i = 0; i < 3000; i += 11) some.set(SyncManifest::cellOf("n-" + std::to_string(i)));
    const struct {
        const char* what;
        SyncManifest::CellSet cells;
    } cases[] = {{"every cell", SyncManifest::CellSet().set()}, {"no cell", {}}, {"every other cell", half},
                 {"one cell", one}, {"scattered cells", some}};
    for (const auto& c : cases) {
        // The slow way serves as the reference: cut the manifest down first, then ask it without
        // any cell filter.
        const std::vector<std::string> expected = mine.restrictedTo(c.cells).outgoingTo(theirs);
        EXPECT_EQ(mine.outgoingTo(theirs, c.cells), expected) << c.what;
        EXPECT_EQ(mine.outgoingTo(SyncManifest{}, c.cells), mine.restrictedTo(c.cells).outgoingTo(SyncManifest{}))
            << c.what;
        EXPECT_EQ(mine.toJsonText(c.cells), mine.restrictedTo(c.cells).toJsonText()) << c.what;
        EXPECT_EQ(mine.sizeIn(c.cells), mine.restrictedTo(c.cells).size()) << c.what;
    }
    // An empty set of cells means nothing at all, not "no restriction".
    EXPECT_EQ(mine.toJsonText(SyncManifest::CellSet()), "{}");
    // 1000 multiples of 3 start out equal; 143 of them (15, 36, up to 2997) were overwritten with
    // 1, which leaves 857 equal keys, and 3000 - 857 = 2143.
    EXPECT_EQ(mine.outgoingTo(theirs, SyncManifest::CellSet().set()).size(), 2143u);
}

TEST(SyncManifestTest, OutgoingToAndBuckets) {
    const NodeRecord a{"a", {1}}, b{"b", {2}}, c{"c", {3}};
    const SyncManifest mine = SyncManifest::of({a, b, c});
    EXPECT_EQ(mine.outgoingTo(SyncManifest{}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(mine.outgoingTo(mine).empty());
    // "a" is equal, "b" differs, "c" is absent there and "z" exists only there. A key that only
    // the other side has is never outgoing.
    const SyncManifest theirs = SyncManifest::of({a, NodeRecord{"b", {7}}, NodeRecord{"z", {1}}});
    EXPECT_EQ(mine.outgoingTo(theirs), (std::vector<std::string>{"b", "c"}));

    // The bucket roots XOR to the root, and only the buckets of changed keys differ.
    std::uint64_t folded = 0;
    for (std::int64_t h : mine.bucketHashes()) folded ^= static_cast<std::uint64_t>(h);
    EXPECT_EQ(static_cast<std::int64_t>(folded), mine.root());
    const auto left = mine.bucketHashes();
    const auto right = SyncManifest::of({a, NodeRecord{"b", {7}}, c}).bucketHashes();
    for (std::size_t i = 0; i < SyncManifest::kBuckets; ++i) {
        // XOR keeps every other bucket untouched, so exactly one position may differ, even if "a"
        // or "c" happened to share it.
        EXPECT_EQ(left[i] != right[i], i == SyncManifest::bucketOf("b")) << i;
    }
    SyncManifest::BucketSet only;
    only.set(SyncManifest::bucketOf("c"));
    EXPECT_EQ(mine.restrictedTo(SyncManifest::cellsOf(only)).find("c") != nullptr, true);
    SyncManifest::BucketHashes decoded{};
    ASSERT_TRUE(SyncManifest::decodeBuckets(SyncManifest::encodeBuckets(left), decoded));
    EXPECT_EQ(decoded, left);
    SyncManifest::BucketSet set;
    ASSERT_TRUE(SyncManifest::decodeBucketSet(SyncManifest::encodeBucketSet(only), set));
    EXPECT_EQ(set, only);
    // Seven bytes cannot hold even one 64-bit hash.
    EXPECT_FALSE(SyncManifest::decodeBuckets(Bytes(7), decoded));
}

// Cell and bucket hashes are kept up to date through insertions, removals and overwrites; a stale
// contribution left by any of them would show against a manifest built from the final entries.
TEST(SyncManifestTest, EditsKeepCellsAsIfBuiltAfresh) {
    SyncManifest edited;
    for (int i = 0; i < 200; ++i) edited.set("k" + std::to_string(i), i);
    for (int i = 0; i < 200; i += 3) edited.erase("k" + std::to_string(i));
    for (int i = 1; i < 200; i += 7) {
        // Multiples of 3 were erased above, so skipping them makes this loop overwrite existing
        // keys only and keeps the count at 133.
        if (i % 3 != 0) edited.set("k" + std::to_string(i), -i);
    }
    edited.erase("absent");
    SyncManifest fresh;
    for (const auto& [key, hash] : edited.entries()) fresh.set(key, hash);
    // The erased keys are 0, 3, up to 198, which makes 67.
    ASSERT_EQ(edited.size(), 200u - 67u);
    EXPECT_EQ(edited.root(), fresh.root());
    EXPECT_EQ(edited.bucketHashes(), fresh.bucketHashes());
    for (std::size_t b = 0; b < SyncManifest::kBuckets; ++b) EXPECT_EQ(edited.cellHashes(b), fresh.cellHashes(b));
    EXPECT_EQ(edited.find("k0"), nullptr);
    ASSERT_NE(edited.find("k1"), nullptr);
    EXPECT_EQ(*edited.find("k1"), -1);

    // A changed key changes only its own cell, which lies in its own bucket.
    SyncManifest changed = fresh;
    changed.set("k1", 5);
    const std::size_t cell = SyncManifest::cellOf("k1");
    EXPECT_EQ(cell / SyncManifest::kCellsPerBucket, SyncManifest::bucketOf("k1"));
    const std::size_t bucket = SyncManifest::bucketOf("k1");
    for (std::size_t c = 0; c < SyncManifest::kCellsPerBucket; ++c) {
        // Cells are numbered across all buckets, so position c within a bucket is cell bucket *
        // kCellsPerBucket + c.
        EXPECT_EQ(changed.cellHashes(bucket)[c] != fresh.cellHashes(bucket)[c],
                  bucket * SyncManifest::kCellsPerBucket + c == cell);
    }
    SyncManifest::CellSet only;
    only.set(cell);
    const SyncManifest part = changed.restrictedTo(only);
    EXPECT_NE(part.find("k1"), nullptr);
    // Other keys may share the cell with "k1", so the cut is checked by cell and not by size.
    for (const auto& [key, hash] : part.entries()) EXPECT_EQ(SyncManifest::cellOf(key), cell);
}

TEST(SyncManifestTest, CellCodecs) {
    SyncManifest m;
    for (int i = 0; i < 50; ++i) m.set("x" + std::to_string(i), i * 7);
    SyncManifest::BucketSet buckets;
    buckets.set(3).set(200);
    // One group of hashes per set bucket, in ascending bucket order, which is how the decoder
    // pairs them up again.
    const std::vector<SyncManifest::CellHashes> hashes{m.cellHashes(3), m.cellHashes(200)};
    SyncManifest::BucketSet readBuckets;
    std::vector<SyncManifest::CellHashes> readHashes;
    ASSERT_TRUE(SyncManifest::decodeCells(SyncManifest::encodeCells(buckets, hashes), readBuckets, readHashes));
    EXPECT_EQ(readBuckets, buckets);
    EXPECT_EQ(readHashes, hashes);
    Bytes cut = SyncManifest::encodeCells(buckets, hashes);
    cut.pop_back();
    EXPECT_FALSE(SyncManifest::decodeCells(cut, readBuckets, readHashes));
    EXPECT_FALSE(SyncManifest::decodeCells(Bytes(5), readBuckets, readHashes));

    SyncManifest::CellSet cells;
    cells.set(0).set(17).set(SyncManifest::kCells - 1);
    SyncManifest::CellSet read;
    ASSERT_TRUE(SyncManifest::decodeCellSet(SyncManifest::encodeCellSet(cells), read));
    EXPECT_EQ(read, cells);
    // Odd length, a number past the last cell, a repeat, a descent.
    for (const Bytes& bad : {Bytes{0}, Bytes{0x10, 0x00}, Bytes{0, 5, 0, 5}, Bytes{0, 6, 0, 5}}) {
        // A cell number takes two bytes, high byte first: {0x10, 0x00} is 4096, and {0, 6, 0, 5}
        // is 6 followed by 5. Requiring strictly rising numbers leaves a single valid encoding for
        // each set.
        EXPECT_FALSE(SyncManifest::decodeCellSet(bad, read)) << toHex(bad);
    }
}

TEST(SyncManifestTest, JsonKeepsIntegersOnly) {
    SyncManifest m;
    m.set("x", -5);
    m.set("y", 9);
    EXPECT_EQ(m.toJson().dump(), R"({"x":-5,"y":9})");
    // The text written directly is the JSON value's, whatever the keys hold.
    SyncManifest odd = m;
    // Quotes, backslashes, control characters, non-ASCII text and the empty key are where a
    // hand-written escape could stray from the library's.
    for (const char* key : {"g/a\"b/c", "back\\slash", "tab\there", "h/\xC3\xA9t\xC3\xA9", ""}) odd.set(key, 1);
    EXPECT_EQ(odd.toJsonText(), odd.toJson().dump());
    EXPECT_EQ(SyncManifest().toJsonText(), "{}");
    const auto read = SyncManifest::fromJson(
        crypto::parseJson<nlohmann::ordered_json>(std::string_view(R"({"x":-5,"t":"7","r":1.5,"y":9,"big":18446744073709551615})")));
    // The string "7", the fraction 1.5 and 18446744073709551615, which exceeds a signed 64-bit
    // integer, are dropped one by one without failing the whole read.
    EXPECT_EQ(read.entries(), m.entries());
}

}  // namespace
}  // namespace ostrel
