/*
 * Translates between a line of JSON and a typed request. decode() picks the variant by "t" and
 * lets text() throw on a missing or non-text key, so one catch turns these failures into an empty
 * result; toJson() writes the same keys back.
 */
#include "protocol/autofill/autofill_request.h"

#include "crypto/common/json_reader.h"

namespace ostrel::protocol {

namespace {

using Json = nlohmann::json;

// Throws when the key is missing or holds anything but a text.
std::string text(const Json& object, const char* key) { return object.at(key).get<std::string>(); }

}  // namespace

// For example, {"t":"status","id":7} parses, but text() throws on the number and the result is
// empty.
std::optional<AutofillRequest> AutofillRequest::decode(std::string_view line) noexcept {
    try {
        const Json json = crypto::parseJson<Json>(line);
        if (!json.is_object()) return std::nullopt;
        const std::string type = text(json, "t");
        if (type == "pair") return AutofillRequest{PairRequest{text(json, "c")}};
        if (type == "status") return AutofillRequest{StatusRequest{text(json, "id")}};
        if (type == "lookup") {
            std::string origin = text(json, "o");
            return AutofillRequest{LookupRequest{std::move(origin), text(json, "id")}};
        }
        if (type == "fill") {
            std::string origin = text(json, "o");
            std::string clientId = text(json, "id");
            std::string secretId = text(json, "s");
            return AutofillRequest{FillRequest{std::move(origin), std::move(clientId), std::move(secretId), text(json, "f")}};
        }
        return std::nullopt;
    } catch (...) {
        // The method is noexcept, so an exception passing this point would end the program.
        return std::nullopt;
    }
}

nlohmann::ordered_json AutofillRequest::toJson() const {
    // The ordered type keeps insertion order, so the assignments below fix the output: a lookup
    // gives t, o, id, where plain nlohmann::json would sort them to id, o, t.
    nlohmann::ordered_json json;
    std::visit(
        [&](const auto& request) {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, PairRequest>) {
                json["t"] = "pair";
                json["c"] = request.code;
            } else if constexpr (std::is_same_v<T, StatusRequest>) {
                json["t"] = "status";
                json["id"] = request.clientId;
            } else if constexpr (std::is_same_v<T, LookupRequest>) {
                json["t"] = "lookup";
                json["o"] = request.origin;
                json["id"] = request.clientId;
            } else {
                // This branch takes whatever kind the tests above leave over, so a kind added to
                // the variant needs its own test before it.
                json["t"] = "fill";
                json["o"] = request.origin;
                json["id"] = request.clientId;
                json["s"] = request.secretId;
                json["f"] = request.fieldId;
            }
        },
        kind);
    return json;
}

}  // namespace ostrel::protocol
