// The JSON reader every stored record and peer message goes through, against the JSON
// library itself: whatever one accepts the other accepts with the same value, except that
// the reader refuses nesting beyond its limit, a byte order mark, and a number a double
// cannot hold even where the library reads it as zero (and the library stops at a NUL
// byte).
#include <algorithm>

#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using namespace ostrel::crypto;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input = fuzz::bytesOf(data, size);
    std::optional<Json> ours;
    bool tooDeep = false;
    bool outOfRange = false;
    try {
        ours = parseJson<Json>(input);
    } catch (const MalformedRecordError&) {
        tooDeep = true;
    } catch (const nlohmann::json::out_of_range&) {
        outOfRange = true;
    } catch (const nlohmann::json::exception&) {
        // Refused: compared with the library's own answer below.
    }
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        fuzz::require(!ours);
        return 0;
    }
    if (outOfRange) return 0;
    if (std::find(input.begin(), input.end(), 0) != input.end()) return 0;
    std::optional<Json> library;
    try {
        library = Json::parse(input.begin(), input.end());
    } catch (const nlohmann::json::exception&) {
        // The library refuses it too: compared below.
    }
    if (tooDeep) {
        fuzz::require(!library || nestsDeeperThan(*library, kMaxJsonDepth));
        return 0;
    }
    fuzz::require(ours.has_value() == library.has_value());
    if (ours) {
        fuzz::require(*ours == *library);
        const std::string text = ours->dump();
        fuzz::require(text == library->dump());
        // The zeroing variant reads the same and writes the same bytes.
        fuzz::require(parseJson<SecureJson>(input).dump() == std::string_view(text));
    }
    return 0;
}
