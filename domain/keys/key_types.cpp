/*
 * Holds the table of key types and answers lookups into it. The lookups hand out references,
 * pointers or a view into one constant array, so an entry reached by id and the same entry reached
 * by group have the same address. Lookup by id goes through a hash index built on first use, while
 * the whole list and the group lists read the array directly and so keep its order. Nothing
 * changes after the index is built, and callers need no set-up call.
 */
#include "domain/keys/key_types.h"

#include <array>
#include <unordered_map>

namespace ostrel::domain {
namespace {

// Names both the catch-all entry in the table and the fallback in byId, so the two cannot drift
// apart.
constexpr std::string_view kOtherId = "other";
// The card_type entry keeps only a span over this array, so it must have static storage and stay
// declared ahead of the table.
constexpr std::array<std::string_view, 2> kCardTypes{"Debit", "Credit"};

using G = KeyGroup;
using I = KeyInput;

// Entries are built in place because SecretKeyType cannot be copied or moved. The designated
// initialisers must follow the member order of the struct. Adding an entry means raising
// KeyTypes::kCount with it: one initialiser too many does not compile, but one too few compiles
// and leaves a default entry with an empty id at the end.
constexpr std::array<SecretKeyType, KeyTypes::kCount> kCatalogue{{
    {.id = "url", .label = "URL", .group = G::website, .input = I::text, .validator = &Validators::url,
     .hint = "https://example.com/login"},
    {.id = "domain", .label = "Domain", .group = G::website, .input = I::text, .hint = "accounts.example.com"},
    {.id = "main_domain", .label = "Main domain", .group = G::website, .input = I::text, .hint = "example.com"},
    {.id = "email", .label = "Email address", .group = G::general, .input = I::text,
     .validator = &Validators::email, .hint = "name@example.com"},
    {.id = "password", .label = "Password", .group = G::general, .input = I::secret, .sensitive = true},
    {.id = "pin", .label = "PIN", .group = G::general, .input = I::secret, .sensitive = true},
    {.id = "phone", .label = "Phone number", .group = G::general, .input = I::number, .hint = "+91 98765 43210"},
    {.id = "address", .label = "Address", .group = G::general, .input = I::multiline},
    {.id = "address_line_1", .label = "Address line 1", .group = G::general, .input = I::text},
    {.id = "address_line_2", .label = "Address line 2", .group = G::general, .input = I::text},
    {.id = "landmark", .label = "Landmark", .group = G::general, .input = I::text},
    {.id = "city", .label = "City", .group = G::general, .input = I::text},
    {.id = "state", .label = "State", .group = G::general, .input = I::text},
    {.id = "pincode", .label = "Pincode", .group = G::general, .input = I::number,
     .validator = &Validators::pincode},
    {.id = "dob", .label = "Date of birth", .group = G::general, .input = I::date},
    {.id = "aadhaar", .label = "Aadhaar", .group = G::general, .input = I::number,
     .validator = &Validators::aadhaar, .formatter = &Validators::groupInFours, .sensitive = true,
     .hint = "1234 5678 9012"},
    {.id = "driving_licence", .label = "Driving licence number", .group = G::general, .input = I::text,
     .sensitive = true, .hint = "MH12 20110012345"},
    {.id = "passport", .label = "Passport number", .group = G::general, .input = I::text, .sensitive = true,
     .hint = "A1234567"},
    {.id = "voter_id", .label = "Voter ID", .group = G::general, .input = I::text, .sensitive = true,
     .hint = "ABC1234567"},
    {.id = "pan", .label = "PAN number", .group = G::general, .input = I::text, .validator = &Validators::pan,
     .sensitive = true, .hint = "ABCDE1234F"},
    {.id = "username", .label = "Username", .group = G::general, .input = I::text},
    {.id = "number", .label = "Number", .group = G::general, .input = I::number},
    {.id = "bank_account_number", .label = "Bank account number", .group = G::bank, .input = I::number,
     .sensitive = true},
    {.id = "ifsc", .label = "IFSC code", .group = G::bank, .input = I::text, .validator = &Validators::ifsc,
     .hint = "HDFC0001234"},
    {.id = "branch_name", .label = "Branch name", .group = G::bank, .input = I::text},
    {.id = "card_number", .label = "Card number", .group = G::card, .input = I::number,
     .validator = &Validators::cardNumber, .formatter = &Validators::groupInFours, .sensitive = true,
     .hint = "4111 1111 1111 1111"},
    {.id = "cardholder_name", .label = "Name on card", .group = G::card, .input = I::text},
    {.id = "card_type", .label = "Card type", .group = G::card, .input = I::choice, .choices = kCardTypes},
    {.id = "expiry", .label = "Expiry", .group = G::card, .input = I::monthYear,
     .validator = &Validators::expiry, .hint = "MM/YY"},
    {.id = "cvv", .label = "CVV", .group = G::card, .input = I::secret, .validator = &Validators::cvv,
     .sensitive = true},
    {.id = "image", .label = "Image", .group = G::media, .input = I::media, .mediaKind = MediaKind::image,
     .sensitive = true},
    {.id = "video", .label = "Video", .group = G::media, .input = I::media, .mediaKind = MediaKind::video,
     .sensitive = true},
    {.id = "audio", .label = "Audio", .group = G::media, .input = I::media, .mediaKind = MediaKind::audio,
     .sensitive = true},
    {.id = "file", .label = "File", .group = G::media, .input = I::media, .mediaKind = MediaKind::file,
     .sensitive = true},
    {.id = kOtherId, .label = "Other", .group = G::other, .input = I::multiline},
}};

const std::unordered_map<std::string_view, const SecretKeyType*>& index() {
    // Built once, on the first call; C++ makes this initialisation thread-safe. The keys view the
    // id literals and the values point into kCatalogue, and both live as long as the program.
    // emplace keeps the first of two equal ids, so a duplicate would still show in all() and
    // inGroup() but byId() could not reach it.
    static const std::unordered_map<std::string_view, const SecretKeyType*> map = [] {
        std::unordered_map<std::string_view, const SecretKeyType*> m;
        for (const SecretKeyType& entry : kCatalogue) m.emplace(entry.id, &entry);
        return m;
    }();
    return map;
}

}  // namespace

std::span<const SecretKeyType, KeyTypes::kCount> KeyTypes::all() { return kCatalogue; }

// The match is exact and case-sensitive: "url" finds the URL entry, while "URL" falls back to
// Other. After a fallback the returned entry's id is "other", so a caller that must keep the
// unknown id has to hold on to it itself.
const SecretKeyType& KeyTypes::byId(std::string_view id) {
    const auto& map = index();
    const auto it = map.find(id);
    // at() throws std::out_of_range if the table has no entry with kOtherId, so that entry must
    // stay.
    return it != map.end() ? *it->second : *map.at(kOtherId);
}

std::vector<const SecretKeyType*> KeyTypes::inGroup(KeyGroup group) {
    std::vector<const SecretKeyType*> entries;
    // Scans the table rather than the index, because the hash map has no useful order. For
    // KeyGroup::bank this yields bank_account_number, ifsc and branch_name, in that order.
    for (const SecretKeyType& entry : kCatalogue) {
        if (entry.group == group) entries.push_back(&entry);
    }
    return entries;
}

}  // namespace ostrel::domain
