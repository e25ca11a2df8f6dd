/*
 * Turns single JSON texts into one of four request kinds, picked by the "t" key, and writes
 * requests back out. Decoding is strict about the keys a kind needs and indifferent to the rest,
 * and it reports failure as an empty optional. The last test feeds an encoded request back through
 * decode, which ties the two directions together.
 */
#include "protocol/autofill/autofill_request.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::protocol {
namespace {

TEST(AutofillRequest, DecodesEachKind) {
    EXPECT_EQ(AutofillRequest::decode(R"({"t":"pair","c":"123456"})"), AutofillRequest{PairRequest{"123456"}});
    EXPECT_EQ(AutofillRequest::decode(R"({"t":"status","id":"x"})"), AutofillRequest{StatusRequest{"x"}});
    // Surrounding spaces and the order of keys in the text make no difference; the origin still
    // lands in the first member and the id in the second.
    EXPECT_EQ(AutofillRequest::decode(R"( {"id":"c1","o":"https://a.example","t":"lookup"} )"),
              (AutofillRequest{LookupRequest{"https://a.example", "c1"}}));
    EXPECT_EQ(AutofillRequest::decode(R"({"t":"fill","o":"https://a.example","id":"c1","s":"n1","f":"f1"})"),
              (AutofillRequest{FillRequest{"https://a.example", "c1", "n1", "f1"}}));
}

TEST(AutofillRequest, IgnoresKeysNotNamedForTheKind) {
    EXPECT_EQ(AutofillRequest::decode(R"({"t":"status","id":"x","extra":1})"), AutofillRequest{StatusRequest{"x"}});
    // A status request needs "id" to be a string, but pair does not use that key, so an object
    // there does no harm.
    EXPECT_EQ(AutofillRequest::decode(R"({"t":"pair","c":"a","id":{"deep":[1,2]}})"),
              AutofillRequest{PairRequest{"a"}});
}

TEST(AutofillRequest, EveryInvalidLineDecodesToNothing) {
    // Used in the last case, which is well-formed JSON whose extra key "n" a status request would
    // otherwise ignore. The 100 nested arrays alone make it fail.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string cases[] = {
        "",
        " ",
        "{",
        "not json",
        R"(["t","status"])",
        R"("status")",
        "null",
        R"({"t":"status"})",
        R"({"t":"status","id":null})",
        R"({"t":"status","id":7})",
        R"({"t":"fill","o":"x","id":"x","s":"y"})",
        R"({"t":"lookup","o":5,"id":"x"})",
        R"({"t":"lookup","id":"x"})",
        R"({"t":"pair"})",
        R"({"t":"ping"})",
        R"({"t":"STATUS","id":"x"})",
        R"({"t":1,"id":"x"})",
        R"({"id":"x"})",
        R"({"t":"status","id":"x"} {})",
        "{\"t\":\"status\",\"id\":\"\xff\"}",
        R"({"t":"status","id":"x","n":)" + deep + "}",
    };
    for (const std::string& line : cases) {
        EXPECT_FALSE(AutofillRequest::decode(line).has_value()) << line;
    }
}

TEST(AutofillRequest, EncodesTypeFirstThenTheKindsKeysInOrder) {
    // "t" comes before "c" although it sorts after it, so the JSON object must keep insertion
    // order rather than sort its keys.
    EXPECT_EQ(AutofillRequest{PairRequest{"c"}}.toJson().dump(), R"({"t":"pair","c":"c"})");
    EXPECT_EQ(AutofillRequest{StatusRequest{"x"}}.toJson().dump(), R"({"t":"status","id":"x"})");
    EXPECT_EQ((AutofillRequest{LookupRequest{"o", "x"}}.toJson().dump()), R"({"t":"lookup","o":"o","id":"x"})");
    const AutofillRequest fill{FillRequest{"o", "x", "s", "f"}};
    EXPECT_EQ(fill.toJson().dump(), R"({"t":"fill","o":"o","id":"x","s":"s","f":"f"})");
    EXPECT_EQ(AutofillRequest::decode(fill.toJson().dump()), fill);
}

}  // namespace
}  // namespace ostrel::protocol
