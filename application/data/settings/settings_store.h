#pragma once

#include "application/data/database/vault_dao.h"
#include "application/data/settings/app_settings.h"

namespace ostrel {

// Keeps AppSettings as rows of the settings table, one row per field, and answers
// for the flag the sync engine raises when another device superseded this
// device's credentials. Screens reach it only through the Settings holder.
class SettingsStore {
public:
    explicit SettingsStore(VaultDao dao) : m_dao(std::move(dao)) {}

    // Never fails on a row's content: a missing or unusable row gives its field's
    // default.
    AppSettings read();
    // Rewrites all 19 rows in one transaction, so a failure leaves the previous
    // preferences whole. Must not be called inside another transaction.
    void write(const AppSettings& settings);

    // True when "sync.credential_superseded" holds anything but the empty text.
    bool credentialSuperseded();
    void clearCredentialSuperseded();

private:
    VaultDao m_dao;
};

}  // namespace ostrel
