/*
 * Checks that merging two versions of a node gives the same payload whichever device merges and
 * however often. Payloads are parsed from short JSON, merged in both directions by a helper that
 * compares the serialized text, and then inspected value by value. The fixed cases each take a
 * rule: which version supplies the node's own values, how ties are broken, how children, fields,
 * tombstones and history combine. The last test draws random edits of a shared base from a seeded
 * generator and asserts general properties only, since it has no written-down results to compare
 * with.
 */
#include "application/data/merge/node_merge.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using crypto::ChildRef;
using crypto::NodePayload;
using Json = crypto::SecureJson;
using ::testing::ElementsAre;
using ::testing::Pair;

NodePayload node(const char* json) {
    return NodePayload::fromJson(Json::parse(json));
}

// The dumped JSON is the measure of equality, so a different order of fields, children or history
// counts as a difference, not only different values.
std::string text(const NodePayload& payload) {
    return payload.toJson().dump();
}

// Merges on both devices and checks they store the same payload.
NodePayload mergeBothWays(const NodePayload& a, const NodePayload& b) {
    NodePayload merged = mergeNodePayload(a, b);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; on a
    // mismatch the test goes on with the result of a merged with b.
    EXPECT_EQ(text(merged), text(mergeNodePayload(b, a)));
    return merged;
}

std::vector<std::string> childIds(const NodePayload& payload) {
    std::vector<std::string> ids;
    for (const ChildRef& child : payload.children) ids.push_back(child.id);
    return ids;
}

std::vector<std::string> fieldIds(const NodePayload& payload) {
    std::vector<std::string> ids;
    for (const Json& field : payload.fields) ids.push_back(field.value("i", "").c_str());
    return ids;
}

TEST(NodeMergeTest, IdenticalVersionsMergeIntoThemselves) {
    const NodePayload payload =
        node(R"({"n":"Bank","t":"folder","d":"main","f":[{"i":"f1","v":"x","u":5}],
        "c":[{"id":"c1","n":"Cards","t":"folder","u":7}],"u":9,"ca":3,
        "h":[{"t":1,"a":"created"},{"t":2,"a":"edited"}],"ct":{"c0":4},"r":"reg","a":8})");
    // Every stamp ties here, so the merge must neither double a list entry nor drop or reorder
    // one.
    EXPECT_EQ(text(mergeNodePayload(payload, payload)), text(payload));
}

TEST(NodeMergeTest, TheLargerStampSuppliesTheWholeNodesValues) {
    const NodePayload later =
        node(R"({"n":"New","t":"secret","d":"desc","u":200,"r":"reg","a":77})");
    const NodePayload earlier = node(R"({"n":"Old","t":"secret","d":"old","u":100})");
    const NodePayload merged = mergeBothWays(later, earlier);
    EXPECT_EQ(merged.name, "New");
    EXPECT_EQ(merged.description, "desc");
    EXPECT_EQ(merged.registry, "reg");
    EXPECT_EQ(merged.archivedAt, 77);
    EXPECT_EQ(merged.updatedAt, 200);

    // What the newer version lacks is absent from the result.
    const NodePayload cleared = mergeBothWays(node(R"({"n":"New","t":"secret","u":300})"), later);
    EXPECT_EQ(cleared.description, std::nullopt);
    EXPECT_EQ(cleared.registry, std::nullopt);
    EXPECT_EQ(cleared.archivedAt, std::nullopt);
}

TEST(NodeMergeTest, TheTypeComesFromTheWinningSide) {
    // Two copies that differ in type settle on one, whichever device merges.
    EXPECT_EQ(mergeBothWays(node(R"({"n":"A","t":"secret","u":100})"), node(R"({"n":"A","t":"folder","u":200})")).type,
              crypto::NodeType::folder);
    EXPECT_EQ(mergeBothWays(node(R"({"n":"A","t":"folder","u":300})"), node(R"({"n":"A","t":"secret","u":200})")).type,
              crypto::NodeType::folder);
    // Equal on everything else: still one result.
    mergeBothWays(node(R"({"n":"A","t":"secret","u":100})"), node(R"({"n":"A","t":"folder","u":100})"));
}

TEST(NodeMergeTest, EqualStampsPickTheLargerCanonicalText) {
    const NodePayload merged = mergeBothWays(node(R"({"n":"Bank","t":"secret","u":100})"),
                                             node(R"({"n":"Bank2","t":"secret","u":100})"));
    // The first difference in the texts is the closing quote after Bank (0x22) against the 2
    // (0x32), so the longer name is the larger.
    EXPECT_EQ(merged.name, "Bank2");

    // Compared by UTF-16 code units: U+FFFD sorts after U+1F600 (a surrogate pair), unlike
    // in UTF-8 byte order.
    const NodePayload symbol = mergeBothWays(node(R"({"n":"\ufffd","t":"secret","u":100})"),
                                             node(R"({"n":"\ud83d\ude00","t":"secret","u":100})"));
    // U+1F600 starts with the unit 0xD83D, which is below 0xFFFD. In UTF-8 its first byte 0xF0 is
    // above 0xEF, so a plain byte comparison would pick the other name.
    EXPECT_EQ(symbol.name, "\xEF\xBF\xBD");
}

TEST(NodeMergeTest, EqualStampsAndCanonicalTextStillGiveOneResult) {
    // Same stamp and names, but the versions differ in the archive time and in the order of
    // their fields and children: both devices settle on the same one.
    const NodePayload a = node(R"({"n":"Bank","t":"folder",
        "f":[{"i":"f1","u":1},{"i":"f2","u":1}],"c":[{"id":"c1","n":"A","t":"secret","u":1},
        {"id":"c2","n":"B","t":"secret","u":1}],"u":100,"a":5})");
    const NodePayload b = node(R"({"n":"Bank","t":"folder",
        "f":[{"i":"f2","u":1},{"i":"f1","u":1}],"c":[{"id":"c2","n":"B","t":"secret","u":1},
        {"id":"c1","n":"A","t":"secret","u":1}],"u":100})");
    const NodePayload merged = mergeBothWays(a, b);
    // The values compare as the text ["Bank",null,null,5] against ["Bank",null,null,null].
    EXPECT_EQ(merged.archivedAt, std::nullopt);
    // The n of null (0x6E) sorts above the digit 5 (0x35), so b is the winning version and its
    // field order leads the result.
    EXPECT_THAT(fieldIds(merged), ElementsAre("f2", "f1"));

    // Same values, orders differ: the field order decides, then the child order.
    NodePayload c = b.copyWith({.children = a.children});
    // c and d now agree on their values and on the child order; only f2, f1 against f1, f2 is left
    // to decide, and the larger order wins.
    NodePayload d = a.copyWith({.clearArchivedAt = true});
    EXPECT_THAT(fieldIds(mergeBothWays(c, d)), ElementsAre("f2", "f1"));
    EXPECT_THAT(childIds(mergeBothWays(c, d)), ElementsAre("c1", "c2"));
    // Now the fields stand in the same order on both sides, which leaves the children: c2, c1 is
    // larger than c1, c2.
    c = a.copyWith({.children = b.children, .clearArchivedAt = true});
    EXPECT_THAT(childIds(mergeBothWays(c, d)), ElementsAre("c2", "c1"));

    // Nothing but the archive time differs.
    EXPECT_EQ(mergeBothWays(a, b.copyWith({.children = a.children, .fields = a.fields})).archivedAt,
              std::nullopt);

    // A description "null" and no description read alike in the canonical text, not in the
    // full values.
    const NodePayload named = mergeBothWays(node(R"({"n":"x","t":"secret","d":"null","u":1})"),
                                            node(R"({"n":"x","t":"secret","u":1})"));
    // The quote that opens the text "null" (0x22) sorts below the n of a bare null (0x6E), so the
    // version without a description is the larger.
    EXPECT_EQ(named.description, std::nullopt);
}

TEST(NodeMergeTest, OnATieOnlySurvivingChildrenOrderTheVersions) {
    // Equal in all but the child order; x leads a's list but b removed it. Comparing the full
    // lists would make a the newer version, yet the result's order [c, b] sorts before b's
    // [d, c]: merging b in again would then reorder the children. Only survivors count.
    const NodePayload a = node(R"({"n":"F","t":"folder","c":[{"id":"x","n":"X","t":"secret","u":1},
        {"id":"c","n":"C","t":"secret","u":1},{"id":"d","n":"D","t":"secret","u":1}],"u":9})");
    const NodePayload b = node(R"({"n":"F","t":"folder","c":[{"id":"d","n":"D","t":"secret","u":1},
        {"id":"c","n":"C","t":"secret","u":1}],"u":9,"ct":{"x":5}})");
    const NodePayload merged = mergeBothWays(a, b);
    // The tombstone of 5 beats x's link stamp of 1. With x left out, a's order is c, d and b's is
    // d, c; d is the larger first id, so b leads.
    EXPECT_THAT(childIds(merged), ElementsAre("d", "c"));
    // Merging either input into the result again must change nothing, or devices would reorder the
    // children at every sync.
    EXPECT_EQ(text(mergeNodePayload(merged, b)), text(merged));
    EXPECT_EQ(text(mergeNodePayload(merged, a)), text(merged));
}

TEST(NodeMergeTest, CreatedAtIsTheEarliestKnownTime) {
    // 0 stands for a time not known, so it loses to a real time instead of counting as the
    // earliest, and stays only when both sides have it.
    const std::int64_t cases[][3] = {{0, 1'000, 1'000}, {500, 1'000, 500}, {0, 0, 0}};
    for (const auto& [a, b, expected] : cases) {
        NodePayload left = node(R"({"n":"x","t":"secret","u":1})");
        NodePayload right = left;
        left.createdAt = a;
        right.createdAt = b;
        EXPECT_EQ(mergeBothWays(left, right).createdAt, expected) << a << " " << b;
    }
}

TEST(NodeMergeTest, ATombstoneRemovesOnlyEarlierLinks) {
    const NodePayload removed = node(R"({"n":"F","t":"folder","u":100,"ct":{"c1":100}})");
    // The tombstone for c1 has stamp 100: a link of 90 goes, one of 120 stays, and a tie at 100
    // keeps the link. In the tie case the version holding the link is the older one (u is 90
    // against 100), so the link's own stamp decides, not the node's.
    const std::pair<const char*, bool> cases[] = {
        {R"({"n":"F","t":"folder","c":[{"id":"c1","n":"Renamed","t":"secret","u":90}],"u":90})",
         false},
        {R"({"n":"F","t":"folder","c":[{"id":"c1","n":"Renamed","t":"secret","u":100}],"u":90})",
         true},
        {R"({"n":"F","t":"folder","c":[{"id":"c1","n":"Renamed","t":"secret","u":120}],"u":120})",
         true},
    };
    for (const auto& [renamed, stays] : cases) {
        SCOPED_TRACE(renamed);
        const NodePayload merged = mergeBothWays(removed, node(renamed));
        EXPECT_EQ(merged.children.size(), stays ? 1U : 0U);
        // The tombstone is kept whether or not the link survives, so in a later merge it still
        // removes a copy of the link stamped before 100.
        EXPECT_THAT(merged.childTombstones, ElementsAre(Pair("c1", 100)));
    }
}

TEST(NodeMergeTest, TombstonesKeepTheLaterStampInKeyOrder) {
    const NodePayload merged =
        mergeBothWays(node(R"({"n":"F","t":"folder","u":1,"ct":{"z":5,"m":9}})"),
                      node(R"({"n":"F","t":"folder","u":1,"ct":{"a":3,"m":12}})"));
    EXPECT_THAT(merged.childTombstones, ElementsAre(Pair("a", 3), Pair("m", 12), Pair("z", 5)));
    // The order is checked in the dumped text too, because that text is what has to be equal on
    // both devices.
    EXPECT_EQ(merged.toJson()["ct"].dump(), R"({"a":3,"m":12,"z":5})");
}

TEST(NodeMergeTest, FieldsAndLinksWinByStampThenByText) {
    const NodePayload deleted =
        node(R"({"n":"S","t":"secret","f":[{"i":"f1","x":true,"u":50}],"u":50})");
    const NodePayload older =
        node(R"({"n":"S","t":"secret","f":[{"i":"f1","v":"edited","u":40}],"u":40})");
    const NodePayload newer =
        node(R"({"n":"S","t":"secret","f":[{"i":"f1","v":"edited","u":60}],"u":60})");
    // A deleted field is still an entry, marked x and stamped like the others. Its 50 beats the
    // edit of 40, and the result keeps the marked entry; the edit of 60 brings the field back.
    EXPECT_EQ(mergeBothWays(deleted, older).fields, deleted.fields);
    EXPECT_EQ(mergeBothWays(deleted, newer).fields, newer.fields);

    // Equal stamps: the larger compact text wins, for fields and for links alike.
    const NodePayload x = node(R"({"n":"S","t":"folder","f":[{"i":"f1","v":"a","u":7}],
        "c":[{"id":"c1","n":"B","t":"secret","u":7}],"u":1})");
    const NodePayload y = node(R"({"n":"S","t":"folder","f":[{"i":"f1","v":"b","u":7}],
        "c":[{"id":"c1","n":"A","t":"secret","u":7}],"u":1})");
    const NodePayload merged = mergeBothWays(x, y);
    // Each slot is settled on its own: the field goes to y, whose v is b over a, and the link to
    // x, whose name is B over A. The result equals neither input.
    EXPECT_EQ(merged.fields, y.fields);
    EXPECT_EQ(merged.children, x.children);

    // Maps without an id (or with a non-text one) are one field.
    const NodePayload noId =
        mergeBothWays(node(R"({"n":"S","t":"secret","f":[{"v":"a","u":3}],"u":1})"),
                      node(R"({"n":"S","t":"secret","f":[{"i":5,"v":"b","u":4}],"u":1})"));
    // The missing id and the number 5 share one slot, where stamp 4 beats 3; the winner keeps its
    // non-text id unchanged.
    EXPECT_EQ(noId.fields, std::vector<Json>{Json::parse(R"({"i":5,"v":"b","u":4})")});
}

TEST(NodeMergeTest, TheNewerVersionsOrderComesFirst) {
    const NodePayload newer = node(R"({"n":"F","t":"folder","f":[{"i":"b","u":1},{"i":"a","u":1}],
        "c":[{"id":"y","n":"Y","t":"secret"},{"id":"x","n":"X","t":"secret"}],"u":20})");
    const NodePayload older =
        node(R"({"n":"F","t":"folder","f":[{"i":"a","u":1},{"i":"c","u":1},{"i":"b","u":1}],
        "c":[{"id":"z","n":"Z","t":"secret"},{"id":"x","n":"X","t":"secret"}],"u":10})");
    const NodePayload merged = mergeBothWays(newer, older);
    // c is only in the older version, so it follows the newer version's b, a, although the older
    // list has it between the two.
    EXPECT_THAT(fieldIds(merged), ElementsAre("b", "a", "c"));
    EXPECT_THAT(childIds(merged), ElementsAre("y", "x", "z"));
}

// Time, action and label vary, the rest is fixed. Two entries with the same time and action are
// therefore copies of one event, whatever their label.
Json entry(std::int64_t t, const char* action, const char* label = "Master") {
    return Json{{"t", t}, {"a", action}, {"d", "Laptop"}, {"p", label}, {"c", "cred"}};
}

TEST(NodeMergeTest, HistoryIsTheNewest300OfTheUnion) {
    NodePayload a = node(R"({"n":"S","t":"secret","u":1})");
    NodePayload b = a;
    // a gets the even times 0 to 398 and b the odd ones 1 to 399, a union of 400 distinct entries.
    // Without the oldest 100 it runs from 100 to 399 in rising order, so entry i has time 100 + i.
    for (int i = 0; i < 200; ++i) {
        a.history.push_back(entry(2 * i, "edited"));
        b.history.push_back(entry(2 * i + 1, "edited"));
    }
    const NodePayload merged = mergeBothWays(a, b);
    ASSERT_EQ(merged.history.size(), 300U);
    for (std::size_t i = 0; i < merged.history.size(); ++i)
        EXPECT_EQ(merged.history[i]["t"], 100 + i);
}

TEST(NodeMergeTest, HistoryEntriesOfOneEventBecomeOneAndEqualTimesSortByKey) {
    NodePayload a = node(R"({"n":"S","t":"secret","u":1})");
    NodePayload b = a;
    // The two edits at 10 differ only in label and become one; Phone PIN is the larger text, as P
    // sorts above M. The three entries at 5 differ in action, so they stay apart and are ordered
    // by it, though a lists viewed before copied.
    a.history = {entry(5, "viewed"), entry(10, "edited", "Master"), entry(5, "copied")};
    b.history = {entry(10, "edited", "Phone PIN"), entry(5, "archived")};
    const NodePayload merged = mergeBothWays(a, b);
    // The larger text of the two copies of one event, whichever device holds it.
    EXPECT_THAT(merged.history, ElementsAre(entry(5, "archived"), entry(5, "copied"),
                                            entry(5, "viewed"), entry(10, "edited", "Phone PIN")));
}

// Random concurrent edits of one base version, the way two devices make them between syncs.
class EditGenerator {
public:
    // Filling the pools draws no random number, so the seeded sequence starts with the first call
    // of base(). Shuffles may still come out differently under another standard library.
    explicit EditGenerator(std::uint64_t seed) : m_random(seed) {
        // Shared pools both devices draw from: one id and stamp with several contents, so
        // fields, links and history entries often tie on everything but their text.
        for (const char* id : {"f0", "f1"}) {
            for (int u : {2000, 2001}) {
                for (const char* value : {"a", "b", "c"}) {
                    m_fieldPool.push_back(Json{{"i", id}, {"k", "text"}, {"v", value}, {"u", u}});
                }
                // A deletion under the same ids and stamps, so that it can tie with each of the
                // three values.
                m_fieldPool.push_back(Json{{"i", id}, {"k", "text"}, {"u", u}, {"x", true}});
            }
        }
        // c0 and c1 are in the base and c7 is not, so a draw either replaces a link or adds one.
        for (const char* id : {"c0", "c1", "c7"}) {
            for (std::int64_t u : {2000, 2001}) {
                for (const char* name : {"Child", "Renamed"}) {
                    m_childPool.push_back(ChildRef{id, name, crypto::NodeType::secret, "", {}, u});
                    m_childPool.push_back(ChildRef{id, name, crypto::NodeType::folder, "key", {}, u});
                }
            }
        }
        for (int t : {5000, 5001}) {
            for (const char* label : {"Master", "PIN", "Phone"}) {
                m_historyPool.push_back(Json{{"t", t}, {"a", "edited"}, {"d", "A"}, {"p", label}, {"c", "cred"}});
                // The same entry with one key more, so copies of an event can differ in their keys
                // and not just in the label.
                m_historyPool.push_back(
                    Json{{"t", t}, {"a", "edited"}, {"d", "A"}, {"p", label}, {"c", "cred"}, {"fl", label}});
            }
        }
    }

    // The stamps in the base are 1000 at most, below the 2000 and up that edits use, so an edited
    // field or link beats the base's copy of it.
    NodePayload base() {
        NodePayload payload = node(R"({"n":"Base","t":"folder","d":"desc","u":1000,"ca":50})");
        for (int i = 0; i < 5; ++i) {
            payload.fields.push_back(
                Json{{"i", "f" + std::to_string(i)}, {"k", "text"}, {"v", "v"}, {"u", 100 + i}});
            payload.children.push_back(
                ChildRef{"c" + std::to_string(i), "Child", crypto::NodeType::secret, "", {}, 100});
        }
        // Removed at 100: an edit that adds c9 again has a stamp of at least 2000 and outlives
        // this tombstone.
        payload.childTombstones["c9"] = 100;
        // From 296, up to six edits on each side can take the union past the cap of 300; from 4 it
        // stays far below.
        const int history = pick(2) == 0 ? 4 : 296;
        for (int i = 0; i < history; ++i) payload.history.push_back(entry(i, "edited"));
        return payload;
    }

    // The random test casts round % 4 to this type, so the four values must stay 0 to 3, and a
    // fifth would not be drawn until that 4 changes.
    enum class Focus { everything, children, node, pooled };

    // Every kind of edit, or only edits of the children or of the node's own values, so that
    // the versions often tie on everything but those; or only edits drawn from the shared
    // pools, so that the same slot often holds different contents under one stamp.
    NodePayload edit(NodePayload payload, Focus focus) {
        const int edits = 1 + pick(6);
        for (int i = 0; i < edits; ++i) {
            if (focus == Focus::pooled) {
                pooledEdit(payload);
                continue;
            }
            // pick(11) gives 0 to 10, and 10 lands in editOnce's default. The two lists hold case
            // numbers of that switch and have 4 and 3 entries, so renumbering a case or resizing a
            // list must be carried through here.
            const int kind = focus == Focus::everything ? pick(11)
                             : focus == Focus::children ? kChildEdits[pick(4)]
                                                        : kNodeEdits[pick(3)];
            editOnce(payload, kind);
        }
        return payload;
    }

private:
    // Gives 0 to n - 1, so n must be above zero.
    int pick(int n) { return static_cast<int>(m_random() % static_cast<std::uint64_t>(n)); }
    // A small range, so the two devices often use the same stamp.
    std::int64_t stamp() { return 2000 + pick(4); }
    std::string oneOf(std::initializer_list<const char*> options) {
        return *(options.begin() + pick(static_cast<int>(options.size())));
    }

    static constexpr int kChildEdits[] = {3, 4, 8, 9};
    static constexpr int kNodeEdits[] = {6, 9, 10};

    // Cases 0, 1, 2, 5 and the default leave updatedAt alone, so two versions can tie at the
    // base's 1000 while their contents differ.
    void editOnce(NodePayload& p, int kind) {
        switch (kind) {
            case 0:  // edit or add a field
                // Ids run from f0 to f6 and the base has f0 to f4, so f5 and f6 add a field where
                // the others usually replace one.
                upsertField(p, Json{{"i", "f" + std::to_string(pick(7))},
                                    {"k", "text"},
                                    {"v", oneOf({"a", "b", "c"})},
                                    {"u", stamp()}});
                break;
            case 1:  // delete a field
                upsertField(p, Json{{"i", "f" + std::to_string(pick(7))},
                                    {"k", "text"},
                                    {"u", stamp()},
                                    {"x", true}});
                break;
            case 2:  // a field without an id
                // Appended without a search, so one version may hold several fields without an id,
                // which a merge treats as one.
                p.fields.push_back(Json{{"k", "note"}, {"v", oneOf({"n1", "n2"})}, {"u", stamp()}});
                break;
            case 3: {  // add, re-add or rename a child
                ChildRef child{"c" + std::to_string(pick(10)),
                               oneOf({"Child", "Renamed", "Other"}),
                               crypto::NodeType::secret,
                               oneOf({"", "key"}),
                               {},
                               stamp()};
                // An existing link is replaced in place and keeps its position; a tombstone for it
                // stays as it is. A child removed at 2003 and added again at 2001 thus sits in the
                // list with a link older than its tombstone, which the merge has to drop.
                const auto it = std::find_if(p.children.begin(), p.children.end(),
                                             [&](const ChildRef& c) { return c.id == child.id; });
                if (it == p.children.end()) {
                    p.children.push_back(child);
                } else {
                    *it = child;
                }
                p.updatedAt = stamp();
                break;
            }
            case 4:  // remove a child
                // With no children left, pick would take a remainder by zero.
                if (!p.children.empty()) {
                    const auto at = p.children.begin() + pick(static_cast<int>(p.children.size()));
                    // A missing entry starts at 0, so a first removal takes the new stamp and a
                    // repeated one keeps the larger. This has to come before the erase, after
                    // which the iterator no longer leads to the child's id.
                    p.childTombstones[at->id] = std::max(p.childTombstones[at->id], stamp());
                    p.children.erase(at);
                    p.updatedAt = stamp();
                }
                break;
            case 5:  // an event in the history
                // Times 5000 to 5002 lie after the base's 0 to 295, so on a long history these
                // entries push out the oldest ones.
                p.history.push_back(Json{{"t", 5000 + pick(3)},
                                         {"a", oneOf({"edited", "viewed"})},
                                         {"d", oneOf({"A", "B"})},
                                         {"p", oneOf({"Master", "PIN"})},
                                         {"c", "cred"}});
                break;
            case 6:  // rename, describe, archive or restore the node
                p.name = oneOf({"Base", "Bank", "Bank2"});
                if (pick(2) == 0) p.description = oneOf({"desc", "other"});
                if (pick(2) == 0)
                    p.archivedAt = pick(2) == 0 ? std::optional<std::int64_t>(4000) : std::nullopt;
                p.updatedAt = stamp();
                break;
            case 7:  // reorder fields
                std::shuffle(p.fields.begin(), p.fields.end(), m_random);
                p.updatedAt = stamp();
                break;
            case 8:  // reorder children
                std::shuffle(p.children.begin(), p.children.end(), m_random);
                p.updatedAt = stamp();
                break;
            case 9:
                // Changes nothing but the stamp, so a version can win the node's values without
                // having edited them.
                p.updatedAt = stamp();
                break;
            default:
                // 0 on one side against a real time on the other tests that an unknown creation
                // time does not win.
                p.createdAt = pick(2) == 0 ? 0 : 40;
                break;
        }
    }

    template <typename T>
    const T& from(const std::vector<T>& pool) {
        // The pools do not change after construction, so the reference stays valid for the whole
        // edit.
        return pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
    }

    // Fields, links and history entries are copied from the pools with the stamps they have there,
    // and those cases do not touch updatedAt. Two versions can so hold different contents in one
    // slot while every stamp ties.
    void pooledEdit(NodePayload& p) {
        switch (pick(5)) {
            case 0:
                upsertField(p, from(m_fieldPool));
                break;
            case 1: {
                const ChildRef& child = from(m_childPool);
                const auto it = std::find_if(p.children.begin(), p.children.end(),
                                             [&](const ChildRef& c) { return c.id == child.id; });
                if (it == p.children.end()) {
                    p.children.push_back(child);
                } else {
                    *it = child;
                }
                break;
            }
            case 2:
                p.history.push_back(from(m_historyPool));
                break;
            case 3:  // the same node seen as another type
                // Two versions may flip the type and take the same stamp, or only one may flip it;
                // either way both merge directions must settle on one type.
                p.type = p.type == crypto::NodeType::folder ? crypto::NodeType::secret : crypto::NodeType::folder;
                p.updatedAt = stamp();
                break;
            default:
                p.updatedAt = stamp();
                break;
        }
    }

    // Takes the field by value, so moving from it leaves the pool's entry whole. The field must
    // have an id under i, which the search reads before the move. Stored fields without an id read
    // as empty text and do not match the ids used here.
    void upsertField(NodePayload& p, Json field) {
        const auto it = std::find_if(p.fields.begin(), p.fields.end(),
                                     [&](const Json& f) { return f.value("i", "") == field["i"]; });
        if (it == p.fields.end()) {
            p.fields.push_back(std::move(field));
        } else {
            *it = std::move(field);
        }
    }

    std::mt19937_64 m_random;
    std::vector<Json> m_fieldPool;
    std::vector<ChildRef> m_childPool;
    std::vector<Json> m_historyPool;
};

TEST(NodeMergeTest, RandomEditPairsConvergeWhateverTheOrder) {
    EditGenerator generator(20240601);
    // The generator runs on from round to round, so a failing round is reached again only by
    // running the rounds before it. Each kind of edit gets 300 of the 1200 rounds.
    for (int round = 0; round < 1200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto focus = static_cast<EditGenerator::Focus>(round % 4);
        const NodePayload base = generator.base();
        const NodePayload a = generator.edit(base, focus);
        const NodePayload b = generator.edit(base, focus);

        const NodePayload ab = mergeNodePayload(a, b);
        const std::string merged = text(ab);
        ASSERT_EQ(merged, text(mergeNodePayload(b, a)));
        // Merging the result with itself, or with a version that already went into it, must not
        // change it; otherwise devices that sync again would keep producing new payloads.
        ASSERT_EQ(merged, text(mergeNodePayload(ab, ab)));
        ASSERT_EQ(merged, text(mergeNodePayload(ab, b)));
        ASSERT_EQ(merged, text(mergeNodePayload(a, ab)));
        ASSERT_LE(ab.history.size(), 300U);
    }
}

}  // namespace
}  // namespace ostrel
