#pragma once

namespace ostrel {

class MediaKeyRewrapper;
class OstrelDatabase;
class RepositoryClock;
class VaultDao;

namespace crypto {
class VaultCrypto;
}  // namespace crypto

// What every unit behind the vault repository works over: the vault's crypto, its rows,
// the database they live in, the change clock and the attachments' key wrapping. The
// repository owns or borrows each of them, outlives every unit, and hands each unit this
// one context instead of the same references one by one; the units a unit builds on are
// handed in beside it.
struct RepositoryContext {
    crypto::VaultCrypto& crypto;
    VaultDao& dao;
    OstrelDatabase& db;
    RepositoryClock& clock;
    MediaKeyRewrapper& mediaKeys;
};

}  // namespace ostrel
