/*
 * Keeps a bounded list of unlock methods as one JSON text in a settings row, from when a method is
 * replaced until it is released. Keeping and releasing both read the whole list, change it in
 * memory and write it back only if it changed. A row that cannot be read counts as an empty list,
 * so the next keep writes over it.
 */
#include "application/data/repositories/kept_methods.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "crypto/common/base64.h"
#include "crypto/common/json_reader.h"

namespace ostrel {

namespace {

// A stored list nests two levels; a row larger than this is not ours.
constexpr std::size_t kMaxStoredBytes = 256 * 1024;
constexpr int kMaxDepth = 3;

}  // namespace

std::vector<crypto::UnlockMethod> KeptMethods::read() {
    const std::optional<std::string> text = m_dao.readSetting(kSetting);
    if (!text || text->empty() || text->size() > kMaxStoredBytes) return {};
    std::vector<crypto::UnlockMethod> methods;
    try {
        const auto list = crypto::parseJson<nlohmann::json>(std::string_view(*text), kMaxDepth);
        if (!list.is_array()) return {};
        for (const auto& entry : list) {
            if (methods.size() == kMaxKept) break;
            crypto::UnlockMethod method;
            method.id = entry.at("id").get<std::string>();
            method.identityId = entry.at("iid").get<std::string>();
            method.wrappedPayload = crypto::fromBase64(entry.at("wp").get<std::string>());
            method.updatedAt = entry.at("u").get<std::int64_t>();
            methods.push_back(std::move(method));
        }
    } catch (const std::exception&) {
        // One bad entry discards the whole list, the entries already read included.
        return {};
    }
    return methods;
}

void KeptMethods::write(const std::vector<crypto::UnlockMethod>& methods) {
    nlohmann::json list = nlohmann::json::array();
    for (const crypto::UnlockMethod& m : methods) {
        list.push_back({{"id", m.id}, {"iid", m.identityId}, {"wp", crypto::toBase64(m.wrappedPayload)}, {"u", m.updatedAt}});
    }
    m_dao.writeSetting(kSetting, methods.empty() ? std::string() : list.dump());
}

void KeptMethods::keep(const crypto::UnlockMethod& replaced) {
    std::vector<crypto::UnlockMethod> methods = read();
    const bool held = std::any_of(methods.begin(), methods.end(),
                                  [&](const crypto::UnlockMethod& m) { return m.id == replaced.id; });
    // The first copy kept under an id stays, even if that method is replaced again; a full list
    // turns new ones away rather than dropping old ones.
    if (held || methods.size() >= kMaxKept) return;
    methods.push_back(replaced);
    write(methods);
}

void KeptMethods::release(const std::string& methodId, const std::string& identityId) {
    std::vector<crypto::UnlockMethod> methods = read();
    if (methods.empty()) return;
    std::set<std::string> current;
    for (const crypto::UnlockMethod& m : m_dao.readMethodsFor(identityId)) current.insert(m.id);
    const auto before = methods.size();
    std::erase_if(methods, [&](const crypto::UnlockMethod& m) {
        // Entries of this identity also go when their id is no longer among its stored methods.
        // With a, b and c kept and only b and c stored, releasing b leaves c.
        return m.id == methodId || (m.identityId == identityId && !current.contains(m.id));
    });
    if (methods.size() != before) write(methods);
}

}  // namespace ostrel
