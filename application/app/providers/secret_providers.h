#pragma once

#include "application/core/provider.h"

namespace ostrel {

class ClipboardGuard;
class ProviderContainer;
struct SecretScreenServices;

// The one guard of copied secrets: it clears the clipboard after a while and when the
// vault locks.
extern const Provider<ClipboardGuard> clipboardGuardProvider;

// What the secret screens (editor, details, history) need from the composition root: the
// crypto backend for the generator and the media field of the editor, over the program's
// media attacher. The vault screen adds the linked paths it watches.
SecretScreenServices secretScreenServices(ProviderContainer& container);

}  // namespace ostrel
