/*
 * Makes up the folders and secrets of a plausible vault from random choices and writes such
 * content into a repository. generate() chooses folders and services with pickDistinct(), and
 * login(), card() and wifi() fill the secrets with fields numbered from the shared m_serial. The
 * choices and the generated passwords draw on one backend, so the order of the calls decides what
 * a given random sequence produces. The content is plain data until seedDecoyVault() stores it,
 * each folder before its secrets, because a secret needs its parent's node.
 */
#include "application/features/duress/decoy_generator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "application/data/repositories/vault_repository.h"
#include "crypto/primitives/crypto_backend.h"
#include "domain/keys/key_types.h"
#include "domain/keys/secret_generator.h"

namespace ostrel {

namespace {

const std::vector<const char*> kGivenNames{"Aarav", "Priya", "Rohan", "Ananya", "Vikram", "Meera", "Arjun", "Kavya"};
const std::vector<const char*> kSurnames{"Sharma", "Patel", "Iyer", "Reddy", "Nair", "Gupta", "Singh"};
// A domain reserved for examples: no real mailbox is ever named.
constexpr const char* kMailDomain = "example.com";
// Each number passes the Luhn check, so its last digit is consistent with the rest.
const std::vector<const char*> kCardNumbers{"4111111111111111", "5555555555554444", "4012888888881881",
                                            "6011111111111117"};
const std::vector<const char*> kBanks{"HDFC", "ICICI", "SBI", "Axis", "Kotak"};
const std::vector<const char*> kCardKinds{"Debit", "Credit"};
const std::vector<const char*> kWifiNames{"Home Wi-Fi", "Guest network", "Office Wi-Fi"};
constexpr std::int64_t kDayMs = 86'400'000;

std::string lower(std::string text) {
    // The character is taken as unsigned because std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// Built once, at the first call. Each list needs at least two services, since generate() asks for
// a minimum of two logins per folder.
const std::vector<DecoyGenerator::ServiceFolder>& DecoyGenerator::folderTable() {
    static const std::vector<ServiceFolder> table{
        {"Email", {"Gmail", "Outlook", "Proton Mail"}},
        {"Shopping", {"Amazon", "Flipkart", "Myntra", "IKEA"}},
        {"Streaming", {"Netflix", "Spotify", "YouTube Premium"}},
        {"Utilities", {"Electricity board", "Broadband", "Gas"}},
        {"Travel", {"IRCTC", "MakeMyTrip", "Indigo"}},
    };
    return table;
}

// Both ends are included. For between(30, 900) the span is 871, and the bytes 0x01 0x2C make 300,
// so the result is 30 + 300 % 871 = 330. Two bytes reach 65535 at most, so a span above 65536
// would leave its upper values out of reach.
int DecoyGenerator::between(int low, int high) {
    if (low >= high) return low;
    const Bytes drawn = m_backend.randomBytes(2);
    if (drawn.size() != 2) throw std::runtime_error("the random source gave too few bytes");
    const int v = (static_cast<int>(drawn[0]) << 8) | static_cast<int>(drawn[1]);
    return low + v % (high - low + 1);
}

// The list must not be empty: for length 0 this returns 0, which is no valid index there.
std::size_t DecoyGenerator::pick(std::size_t length) {
    return static_cast<std::size_t>(between(0, static_cast<int>(length) - 1));
}

std::vector<std::size_t> DecoyGenerator::pickDistinct(std::size_t n, std::size_t wanted) {
    std::vector<std::size_t> chosen;
    const std::size_t target = std::min(n, wanted);
    // Repeated indexes use up draws too, so a source that keeps repeating itself ends the loop
    // with fewer results instead of hanging. For n = 5 that is after 40 draws.
    for (std::size_t draws = 0; chosen.size() < target && draws < 8 * n; ++draws) {
        const auto index = static_cast<std::size_t>(between(0, static_cast<int>(n) - 1));
        if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
    }
    return chosen;
}

// generate() does not reset the counter, so a second call on the same generator goes on from the
// last id.
domain::SecretField DecoyGenerator::field(const char* keyType, std::string value) {
    return domain::SecretField("d" + std::to_string(m_serial++), domain::KeyTypes::byId(keyType), std::move(value));
}

DecoySecret DecoyGenerator::login(const std::string& service) {
    DecoySecret secret;
    const std::string given = lower(kGivenNames[pick(kGivenNames.size())]);
    const std::string surname = lower(kSurnames[pick(kSurnames.size())]);
    // "Priya" and "Iyer" give priya.iyer as the part before the @.
    secret.fields.push_back(field("email", given + "." + surname + "@" + kMailDomain));
    domain::GeneratorSettings password;
    password.mode = domain::GeneratorMode::random;
    password.length = 16;
    password.useUppercase = true;
    password.useDigits = true;
    password.useSymbols = true;
    password.excludeAmbiguous = true;
    secret.fields.push_back(field("password", domain::SecretGenerator(m_backend).generate(password).value));
    // Only a draw of 1 adds the address, so some logins have two fields and others three.
    if (between(0, 1) == 1) {
        std::string host = lower(service);
        // Spaces cannot stand in a host name: "Electricity board" becomes electricityboard.
        host.erase(std::remove(host.begin(), host.end(), ' '), host.end());
        secret.fields.push_back(field("url", "https://www." + host + ".com"));
    }
    secret.name = service;
    secret.ageDays = between(30, 900);
    return secret;
}

DecoySecret DecoyGenerator::card() {
    DecoySecret secret;
    const std::string number = kCardNumbers[pick(kCardNumbers.size())];
    const int yearOffset = between(0, 3);
    const std::string bank = kBanks[pick(kBanks.size())];
    secret.name = bank + " " + kCardKinds[pick(kCardKinds.size())] + " card";
    secret.fields.push_back(field("card_number", number));
    secret.fields.push_back(field("card_type", kCardKinds[pick(kCardKinds.size())]));
    const int month = between(1, 12);
    // The offset of 0 to 3 gives the years 27 to 30; month 3 with offset 1 reads "03/28".
    secret.fields.push_back(field("expiry", twoDigits(month) + "/" + std::to_string(27 + yearOffset)));
    // Starting at 100 keeps the code at three digits without padding.
    secret.fields.push_back(field("cvv", std::to_string(between(100, 999))));
    secret.ageDays = between(200, 1200);
    return secret;
}

DecoySecret DecoyGenerator::wifi() {
    DecoySecret secret;
    secret.name = kWifiNames[pick(kWifiNames.size())];
    domain::GeneratorSettings passphrase;
    passphrase.mode = domain::GeneratorMode::passphrase;
    passphrase.wordCount = 3;
    passphrase.separator = "";
    passphrase.useUppercase = true;
    passphrase.useDigits = true;
    secret.fields.push_back(field("password", domain::SecretGenerator(m_backend).generate(passphrase).value));
    secret.ageDays = between(400, 1400);
    return secret;
}

DecoyContent DecoyGenerator::generate() {
    DecoyContent vault;
    const std::vector<ServiceFolder>& table = folderTable();
    const auto folders = static_cast<std::size_t>(between(3, 4));
    for (std::size_t index : pickDistinct(table.size(), folders)) {
        const ServiceFolder& folder = table[index];
        const std::size_t services = folder.services.size();
        // At least two logins, at most one for each service: a folder with four services gets 2, 3
        // or 4.
        const auto logins = static_cast<std::size_t>(between(2, static_cast<int>(services)));
        DecoyFolder made{folder.name, {}};
        for (std::size_t service : pickDistinct(services, logins)) made.secrets.push_back(login(folder.services[service]));
        vault.push_back(std::move(made));
    }
    // These two folders are added whatever was drawn above, and come after the login folders.
    vault.push_back(DecoyFolder{"Cards", {card()}});
    vault.push_back(DecoyFolder{"Wi-Fi", {wifi()}});
    return vault;
}

DecoyContent decoyContentFor(crypto::CryptoBackend& backend) { return DecoyGenerator(backend).generate(); }

// Nothing is awaited in the body, so the writes run one after another without a suspension, and an
// exception is carried by the returned task.
QCoro::Task<> seedDecoyVault(VaultRepository& repository, const crypto::VaultSession& session, DecoyContent content,
                             std::int64_t now) {
    const std::vector<OpenNode> roots = repository.reads().roots(session);
    if (roots.empty()) throw std::runtime_error("the new vault has no root folder");
    const OpenNode& root = roots.front();
    for (const DecoyFolder& folder : content) {
        const OpenNode made =
            repository.treeWriter().createChild(folder.folder, root, session, crypto::NodeType::folder);
        for (const DecoySecret& secret : folder.secrets) {
            VaultRepository::CreateOptions options;
            options.fields = secret.fields;
            // kDayMs is 64 bits wide, which the product needs: 900 days are 77,760,000,000 ms, far
            // beyond a 32-bit int.
            options.createdAt = now - secret.ageDays * kDayMs;
            repository.treeWriter().createChild(secret.name, made, session, crypto::NodeType::secret, options);
        }
    }
    co_return;
}

}  // namespace ostrel
