// The application's own records: the sealed connection-history events and the profile and
// credential registries kept in registry nodes. Each reads or fails with the errors its
// callers catch; what reads writes out and reads back the same.
// fuzz-sources: application/data/history/history_event.cpp application/data/profiles/cred_entry.cpp
// fuzz-sources: application/data/profiles/cred_registry.cpp application/data/profiles/profile.cpp
// fuzz-sources: application/data/profiles/profile_registry.cpp
#include <stdexcept>

#include "application/data/history/history_event.h"
#include "application/data/profiles/cred_registry.h"
#include "application/data/profiles/profile_registry.h"
#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using Json = nlohmann::ordered_json;

namespace {
template <typename Read>
void read(Read&& body) {
    fuzz::expectOnly<crypto::MalformedRecordError, nlohmann::json::exception, std::invalid_argument>(body);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    read([&] {
        const HistoryEvent event = HistoryEvent::fromJson("id", crypto::parseJson<Json>(std::string_view(text)));
        fuzz::require(HistoryEvent::fromJson("id", event.toJson()).toJson() == event.toJson());
    });
    read([&] {
        if (const std::optional<CredRegistry> registry = CredRegistry::tryDecode(text)) {
            fuzz::require(CredRegistry::tryDecode(registry->encode())->encode() == registry->encode());
        }
    });
    read([&] {
        const std::vector<Profile> profiles = ProfileRegistry::decode(text);
        fuzz::require(ProfileRegistry::encode(ProfileRegistry::decode(ProfileRegistry::encode(profiles))) ==
                      ProfileRegistry::encode(profiles));
    });
    return 0;
}
