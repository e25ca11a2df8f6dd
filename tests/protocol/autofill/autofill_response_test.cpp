/*
 * Fixes the exact bytes of the replies: vault status, candidate list, filled value and refusal.
 * Comparing whole strings rather than parsed JSON means that a change in key order, spacing or
 * escaping fails here. The last test also holds encode() to the same output as toJson().dump(), so
 * the two must change together.
 */
#include "protocol/autofill/autofill_response.h"

#include <gtest/gtest.h>

namespace ostrel::protocol {
namespace {

TEST(AutofillResponse, EncodesEachResponseByteForByte) {
    EXPECT_EQ((AutofillResponse{VaultStatus{true, false}}.encode()), R"({"t":"status","u":true,"p":false})");
    EXPECT_EQ((AutofillResponse{VaultStatus{false, true}}.encode()), R"({"t":"status","u":false,"p":true})");
    EXPECT_EQ(AutofillResponse{Candidates{}}.encode(), R"({"t":"candidates","c":[]})");
    EXPECT_EQ(AutofillResponse{FilledValue{"hunter2"}}.encode(), R"({"t":"value","v":"hunter2"})");

    const std::pair<AutofillRefusal, const char*> refusals[] = {
        {AutofillRefusal::notPaired, R"({"t":"refused","r":"notPaired"})"},
        {AutofillRefusal::locked, R"({"t":"refused","r":"locked"})"},
        {AutofillRefusal::malformed, R"({"t":"refused","r":"malformed"})"},
        {AutofillRefusal::declined, R"({"t":"refused","r":"declined"})"},
        {AutofillRefusal::notPermitted, R"({"t":"refused","r":"notPermitted"})"},
    };
    for (const auto& [reason, bytes] : refusals) EXPECT_EQ(AutofillResponse{Refused{reason}}.encode(), bytes);
}

TEST(AutofillResponse, CandidatesKeepTheirOrderAndTheOrderOfTheirFields) {
    // The ids go in as f2, f1, f2, so sorting them, or moving a relabelled field to the end, would
    // both give f1 first and fail.
    AutofillCandidate mail{"n1", "Mail", {}, OriginMatch::exact};
    mail.addField("f2", "Password");
    mail.addField("f1", "Username");
    mail.addField("f2", "Passphrase");  // keeps its place, takes the later label
    AutofillCandidate bank{"n2", "Bank", {}, OriginMatch::relatedDomain};
    EXPECT_EQ((AutofillResponse{Candidates{{mail, bank}}}.encode()),
              R"({"t":"candidates","c":[{"s":"n1","n":"Mail","f":{"f2":"Passphrase","f1":"Username"},"m":"exact"},)"
              R"({"s":"n2","n":"Bank","f":{},"m":"relatedDomain"}]})");
}

TEST(AutofillResponse, EscapesOnlyWhatJsonRequires) {
    const std::string value = "q\"b\\s/\x01\n\t\r\b\f\x1f\x7f é→";
    const std::string encoded = AutofillResponse{FilledValue{value}}.encode();
    EXPECT_EQ(encoded, "{\"t\":\"value\",\"v\":\"q\\\"b\\\\s/\\u0001\\n\\t\\r\\b\\f\\u001f\x7f é→\"}");
    // Parsing has to give back the original string, so the escaping loses nothing.
    EXPECT_EQ(nlohmann::json::parse(encoded)["v"], value);
    // The JSON library writes the same bytes.
    EXPECT_EQ(encoded, AutofillResponse{FilledValue{value}}.toJson().dump());
}

}  // namespace
}  // namespace ostrel::protocol
