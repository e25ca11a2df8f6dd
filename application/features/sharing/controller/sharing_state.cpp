/*
 * Derives a new state by copying the current one and overlaying the fields a change carries,
 * leaving the original untouched.
 */
#include "application/features/sharing/controller/sharing_state.h"

namespace ostrel {

SharingState SharingState::copyWith(Changes changes) const {
    SharingState next = *this;
    if (changes.stage) next.stage = *changes.stage;
    if (changes.peers) next.peers = std::move(*changes.peers);
    if (changes.authenticationString) next.authenticationString = std::move(changes.authenticationString);
    if (changes.peerName) next.peerName = std::move(changes.peerName);
    if (changes.peerFingerprint) next.peerFingerprint = std::move(changes.peerFingerprint);
    if (changes.progress) next.progress = *changes.progress;
    // Null means "keep", so passing null cannot clear the payload; a caller that wants it gone
    // resets the field on the returned copy.
    if (changes.incoming) next.incoming = std::move(changes.incoming);
    if (changes.incomingAttachments) next.incomingAttachments = std::move(changes.incomingAttachments);
    if (changes.error) next.error = std::move(changes.error);
    return next;
}

}  // namespace ostrel
