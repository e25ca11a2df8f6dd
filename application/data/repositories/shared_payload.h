#pragma once

#include <memory>

#include "crypto/vault/node_payload.h"

namespace ostrel {

// A node's decrypted payload, held read-only by everyone who has the node: the read model,
// the view assembled from it, the tree's cache and the nodes handed out from them all point
// at one copy. A vault of ten thousand secrets held each payload twice (the read model's
// and the view's), a third of what its view cost.
//
// Reading goes through get(), -> or * (or the conversion to a const reference); an edit
// goes through mutate(), which first takes a private copy when anyone else holds the same
// payload, so no holder ever sees another's edit. The payload is freed when its last
// holder lets go, and its field values are zero-filled then by their allocator.
class SharedPayload {
public:
    using Pointer = std::shared_ptr<const crypto::NodePayload>;

    // An empty payload (shared by every default-made node until one is edited).
    SharedPayload() : m_payload(empty()) {}
    // Takes the payload in; implicit, so that an OpenNode is still made from a payload.
    SharedPayload(crypto::NodePayload payload) : m_payload(make(std::move(payload))) {}
    // Shares a payload made by make(); null reads as the empty payload.
    SharedPayload(Pointer payload) : m_payload(payload ? std::move(payload) : empty()) {}

    // A payload to share. Every shared payload is made here, as a payload that may be
    // written: mutate() edits in place the one that no one else holds.
    static Pointer make(crypto::NodePayload payload) {
        return std::make_shared<crypto::NodePayload>(std::move(payload));
    }

    const crypto::NodePayload& get() const { return *m_payload; }
    const crypto::NodePayload& operator*() const { return *m_payload; }
    const crypto::NodePayload* operator->() const { return m_payload.get(); }
    operator const crypto::NodePayload&() const { return *m_payload; }

    // The payload to edit, this holder's own: copied first while anyone else holds it.
    crypto::NodePayload& mutate() {
        if (m_payload.use_count() != 1) m_payload = make(*m_payload);
        // Made by make() as a payload that may be written, and held by no one else.
        return const_cast<crypto::NodePayload&>(*m_payload);
    }

    // The payload as held, for another holder to share.
    const Pointer& shared() const { return m_payload; }
    // Whether both hold the very same payload (not merely an equal one).
    bool sharesWith(const SharedPayload& other) const { return m_payload == other.m_payload; }

    bool operator==(const SharedPayload& other) const {
        return m_payload == other.m_payload || *m_payload == *other.m_payload;
    }
    bool operator==(const crypto::NodePayload& other) const { return *m_payload == other; }

private:
    static const Pointer& empty() {
        static const Pointer none = make({});
        return none;
    }

    Pointer m_payload;
};

}  // namespace ostrel
