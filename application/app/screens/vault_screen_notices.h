#pragma once

#include <QString>

namespace ostrel {

class ProviderContainer;
class VaultScreen;

// What the vault screen tells once, as other parts of the program report it: a sign-in
// or removal password that another device replaced. Shown for six seconds after the
// report arrives (never for a flag already read when the screen starts listening, and
// not while the screen is hidden), then the flag is cleared.
inline const QString kCredentialSupersededNotice = QStringLiteral(
    "A sign-in or removal password was changed on another device — the most recent one is now in effect.");
inline constexpr int kCredentialSupersededMs = 6000;

void attachVaultScreenNotices(ProviderContainer& container, VaultScreen* screen);

}  // namespace ostrel
