/*
 * Fills a decoy vault in two stages: the generator builds the whole content in memory, then
 * seedDecoyVault writes it through the repository. Random choices come from the crypto backend,
 * either through below() and digits() or through the secret generator and the field ids. Ages stay
 * in days until seeding, which turns them into creation times counted back from the given moment.
 */
#include "application/data/providers/stand_ins/decoy_generator.h"

#include "application/data/repositories/vault_repository.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/crypto_backend.h"
#include "domain/keys/key_types.h"
#include "domain/keys/secret_generator.h"

#include <array>
#include <stdexcept>

namespace ostrel {

namespace {

// The LL suffix keeps age arithmetic in 64 bits: 30 days are already 2,592,000,000 ms, more than a
// signed 32-bit number holds.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

struct Service {
    const char* folder;
    const char* name;
    const char* url;
};

constexpr std::array<Service, 6> kServices{{
    {"Streaming", "Netflix", "https://www.netflix.com"},
    {"Shopping", "Amazon", "https://www.amazon.in"},
    {"Email", "Gmail", "https://mail.google.com"},
    {"Social", "Instagram", "https://www.instagram.com"},
    {"Travel", "IRCTC", "https://www.irctc.co.in"},
    {"Music", "Spotify", "https://open.spotify.com"},
}};
constexpr std::array<const char*, 6> kFirstNames{"aarav", "diya",  "kabir",
                                                 "meera", "rohan", "isha"};
constexpr std::array<const char*, 4> kNetworks{"Home", "Airtel_5G", "JioFiber", "Office"};

}  // namespace

// Reads four random bytes as a big-endian number and takes the remainder, so bytes 0, 0, 1, 2 give
// 258 and below(10) returns 8. The bound must not be 0, as the remainder would be undefined.
std::uint32_t DecoyGenerator::below(std::uint32_t bound) {
    const Bytes bytes = m_backend.randomBytes(4);
    const std::uint32_t value = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                                (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    return value % bound;
}

// Draws each digit separately and keeps the result as text, so leading zeros survive; a count of 0
// gives an empty string.
std::string DecoyGenerator::digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + below(10)));
    return text;
}

DecoyContent DecoyGenerator::generate() {
    ++m_serial;
    domain::SecretGenerator passwords(m_backend);
    // Gives each field an id of its own, so two fields of the same type in different secrets stay
    // distinct.
    const auto field = [this](const char* type, std::string value) {
        return domain::SecretField(crypto::Ids::generate(m_backend), domain::KeyTypes::byId(type),
                                   std::move(value));
    };
    const std::string person = kFirstNames[below(kFirstNames.size())];

    DecoyContent content;
    // 3 or 4 distinct services, starting at a random one.
    const std::size_t count = 3 + below(2);
    // The walk wraps round the table: starting at 5 with a count of 3 it takes entries 5, 0 and 1.
    // The services stay distinct because the count, at most 4, is below the table's size of 6.
    const std::size_t first = below(kServices.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Service& service = kServices[(first + i) % kServices.size()];
        // The age lies between 30 and 729 days.
        DecoySecret login{static_cast<std::int64_t>(30 + below(700)),
                          {field("url", service.url), field("username", person + digits(2)),
                           field("password", passwords.generate({}).value)},
                          service.name};
        content.push_back({service.folder, {std::move(login)}});
    }

    // A card number that passes the Luhn check, as real ones do.
    std::string number = "4" + digits(14);
    // Here i counts from the right of the 15 digits. The check digit will be appended after them,
    // so the digits at even i are the ones to double, and a doubled 7 counts as 14 - 9 = 5.
    int sum = 0;
    for (std::size_t i = 0; i < number.size(); ++i) {
        int d = number[number.size() - 1 - i] - '0';
        if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    // Brings the total up to a multiple of 10. For a 4 followed by fourteen zeros the sum is 8 and
    // the check digit 2; the outer remainder turns a 10 into 0 when the sum already ends in 0.
    number.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    const std::string expiry = (below(12) < 9 ? "0" : "") + std::to_string(1 + below(12)) + "/" +
                               std::to_string(27 + below(4));
    content.push_back({"Cards",
                       {{static_cast<std::int64_t>(60 + below(600)),
                         {field("card_number", number), field("cardholder_name", person),
                          field("expiry", expiry), field("cvv", digits(3))},
                         "Debit card"}}});
    content.push_back({"Wi-Fi",
                       {{static_cast<std::int64_t>(90 + below(900)),
                         {field("username", kNetworks[below(kNetworks.size())]),
                          field("password", passwords.generate({}).value)},
                         "Home Wi-Fi"}}});
    return content;
}

void seedDecoyVault(VaultRepository& repository, const crypto::VaultSession& session,
                    const DecoyContent& content, std::int64_t nowMs) {
    std::vector<OpenNode> roots = repository.roots(session);
    if (roots.empty()) throw std::runtime_error("the new vault has no folder to fill");
    const OpenNode& root = roots.front();
    for (const DecoyFolder& folder : content) {
        // The opened folder is kept because it is the parent under which its secrets are created.
        const OpenNode made =
            repository.createChild(folder.folder, root, session, crypto::NodeType::folder);
        for (const DecoySecret& secret : folder.secrets) {
            VaultRepository::CreateOptions options;
            options.createdAt = nowMs - secret.ageDays * kDayMs;
            options.fields = secret.fields;
            repository.createChild(secret.name, made, session, crypto::NodeType::secret, options);
        }
    }
}

}  // namespace ostrel
