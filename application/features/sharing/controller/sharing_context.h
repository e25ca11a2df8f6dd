#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "application/data/history/history_event.h"
#include "application/features/sharing/controller/sharing_state.h"

namespace ostrel {

class SharingController;
class SharingServices;

// What the sharing holder's parts share: the holder (the receiver of every connection
// they make and the owner of every task they start), its services, and the state the
// screens watch. The holder owns it and hands it to each part by reference.
class SharingContext {
public:
    SharingContext(SharingController& holder, SharingServices& services) : m_holder(holder), m_services(services) {}
    SharingContext(const SharingContext&) = delete;
    SharingContext& operator=(const SharingContext&) = delete;

    SharingController& holder() const { return m_holder; }
    SharingServices& services() const { return m_services; }

    const SharingState& state() const { return m_state; }
    // Replaces the state and tells the holder's watchers.
    void setState(SharingState next);
    void update(SharingState::Changes changes) { setState(m_state.copyWith(std::move(changes))); }
    void fail(std::string error) { update({.stage = SharingStage::failed, .error = std::move(error)}); }
    // Notes a share of `count` items with the peer in the state in the connection history.
    void recordHistory(HistoryKind kind, std::size_t count);

    // A QR sender holds this device's one session: whoever connects next is turned away
    // until the session, or the QR receive, ends.
    bool qrSession() const { return m_qrSession; }
    void setQrSession(bool held) { m_qrSession = held; }

private:
    SharingController& m_holder;
    SharingServices& m_services;
    SharingState m_state;
    bool m_qrSession = false;
};

}  // namespace ostrel
