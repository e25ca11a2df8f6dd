#pragma once

#include "application/core/provider.h"
#include "application/features/media/media_field.h"
#include "application/features/secret/view/field_row.h"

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

// The media control of an editor's field with `parts`, attached to the field's secret:
// a new secret is stored before its first attachment, so the field works before Save.
QWidget* newMediaField(MediaField::Parts parts, const MediaOwner& secret, const std::string& fieldId,
                       const domain::SecretKeyType& type, std::function<void(bool)> onConfirmed, QWidget* parent);

}  // namespace ostrel
