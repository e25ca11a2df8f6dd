#pragma once

#include <cstddef>
#include <string>

namespace ostrel {

// The texts the sharing flow puts into the state.
struct SharingTexts {
    static constexpr const char* kCouldNotConnect = "Could not connect: ";
    static constexpr const char* kCodesDiffer =
        "The codes did not match. Someone may be intercepting this connection \u2014 do not try again on this network.";
    static constexpr const char* kNothingToSend = "Those items could not be read to send.";
    static constexpr const char* kTransferFailed = "Transfer failed: ";
    static constexpr const char* kCouldNotSave = "Could not save what arrived.";
    static constexpr const char* kCouldNotRead = "Could not read what arrived.";
    static constexpr const char* kNothingSelected = "Nothing was chosen to add.";
    static constexpr const char* kSenderGone = "The other device stopped waiting.";
    static constexpr const char* kPeerLeft = "The other device ended the share.";
    static constexpr const char* kDestinationGone = "The chosen folder is no longer there.";
    // "2 items could not be read and were not sent."
    static std::string notSent(std::size_t count);
    // An import that found some of what arrived already in the vault: "1 secret already
    // in your vault was skipped.", or, when it added nothing at all, "Nothing was added:
    // 2 secrets are already in your vault."
    static std::string skipped(std::size_t count, bool nothingAdded);
};

}  // namespace ostrel
