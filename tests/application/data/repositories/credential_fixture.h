#pragma once

#include <string>
#include <variant>

#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {

// The repository fixture with profiles and codes: everything here that derives a key
// costs one Argon2id run.
class CredentialTest : public RepositoryTest {
protected:
    // A profile as profile creation makes it: an identity with one password, its payload
    // in the master keyring, its own credential registry and its entry in the profiles list.
    Profile makeProfile(const crypto::VaultSession& session, const std::string& name, const std::string& password) {
        crypto::BuiltIdentity built = runTask(
            repo->credentials().addCredential({}, name, crypto::MethodKind::password, crypto::IdentityRole::unlock,
                                              crypto::PasswordSecret{password}, "person"));
        repo->credentials().sealToMasterKeyring(session, built);
        VaultRepositoryTestAccess::createCredRegistry(*repo, built, session, name);
        const Profile profile{built.identity.id, name, "person", false, ""};
        VaultRepositoryTestAccess::listProfile(*repo, session, profile);
        built.session.destroy();
        return profile;
    }

    crypto::UnlockOutcome unlockWith(const std::string& code) {
        return runTask(repo->unlock(crypto::PasswordSecret{code}));
    }

    // The session a code opens as an ordinary credential; fails the test otherwise.
    crypto::VaultSession sessionOf(const std::string& code) {
        crypto::UnlockOutcome outcome = unlockWith(code);
        if (auto* success = std::get_if<crypto::UnlockSuccess>(&outcome)) return std::move(success->session);
        ADD_FAILURE() << "the code does not open an ordinary credential";
        return master();
    }

    std::vector<CredEntry> entriesOf(const crypto::VaultSession& session, const std::string& profileId) {
        for (ProfileCredentials& listed : repo->credentials().credentialMethods(session)) {
            if (listed.profile.id == profileId) return listed.entries;
        }
        return {};
    }
};

}  // namespace ostrel::test
