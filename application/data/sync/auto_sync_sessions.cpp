#include "application/data/sync/auto_sync_sessions.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QPointer>
#include <QTimer>

#include "application/core/async/detach.h"
#include "link/device_identity.h"

namespace ostrel {

AutoSyncEntryPtr AutoSyncSessions::open(std::unique_ptr<link::MessageChannel> channel, SyncTransportKind transport) {
    auto entry = std::make_shared<AutoSyncEntry>();
    entry->transport = transport;
    std::weak_ptr<AutoSyncEntry> weak = entry;
    // The hooks reach this part only while the engine that owns it lives.
    QPointer<QObject> self(&m_ctx.owner);
    EngineSessionHooks hooks;
    hooks.onAuthenticated = [this, self, weak](const std::string& fingerprint) {
        if (AutoSyncEntryPtr e = weak.lock(); self && e) onAuthenticated(e, fingerprint);
    };
    hooks.onReport = [this, self] {
        if (self) m_hooks.onChanged();
    };
    hooks.onMediaProgress = [this, self, weak](const MediaSyncProgress& progress) {
        AutoSyncEntryPtr e = weak.lock();
        if (!self || !e) return;
        // Each peer's exchange is its own: one peer's transfer never shows on another's card.
        e->mediaActive = progress.active();
        if (m_ctx.in.onMediaProgress) m_ctx.in.onMediaProgress(progress, e->fingerprint);
        m_hooks.onChanged();
    };
    hooks.onClosed = [this, self, weak] {
        if (AutoSyncEntryPtr e = weak.lock(); self && e) endOf(e);
    };
    // A merge may have changed who belongs to the account: a removal that arrived ends the
    // sessions with the removed device here too.
    hooks.onApplied = [this, self] {
        if (self) recheckLater();
    };
    // A peer that proved to be no device of the account gets nothing more: its session
    // ends on the next turn (after what it was sent, its removal notice perhaps), so that
    // it holds no place here.
    hooks.onRefused = [this, self, weak] {
        if (!self) return;
        QTimer::singleShot(0, self.data(), [this, self, weak] {
            AutoSyncEntryPtr e = weak.lock();
            if (self && e && !e->ended) detach(self.data(), close(e));
        });
    };
    entry->session = m_ctx.in.makeSession(std::move(channel), m_secret, std::move(hooks));
    return entry;
}

AutoSyncEntryPtr AutoSyncSessions::adoptOutbound(const std::string& fingerprint,
                                                 std::unique_ptr<link::MessageChannel> channel) {
    AutoSyncEntryPtr entry = open(std::move(channel), SyncTransportKind::wifi);
    entry->onEnd = [this, fingerprint, weak = std::weak_ptr<AutoSyncEntry>(entry)] {
        const auto it = m_outbound.find(fingerprint);
        if (it != m_outbound.end() && it->second == weak.lock()) m_outbound.erase(it);
        m_hooks.onOutboundEnded(fingerprint);
    };
    m_outbound[fingerprint] = entry;
    m_hooks.onChanged();
    return entry;
}

void AutoSyncSessions::adoptInbound(link::MessageChannel* raw) {
    std::unique_ptr<link::MessageChannel> channel(raw);
    if (!m_ctx.running) {
        link::dropChannel(std::move(channel));
        return;
    }
    AutoSyncEntryPtr entry = open(std::move(channel), SyncTransportKind::wifi);
    std::weak_ptr<AutoSyncEntry> weak = entry;
    entry->onEnd = [this, weak] {
        if (AutoSyncEntryPtr e = weak.lock()) std::erase(m_inbound, e);
    };
    m_inbound.push_back(entry);
    entry->deadline = m_ctx.in.timers->once(kInboundDeadline, [this, weak] {
        AutoSyncEntryPtr e = weak.lock();
        if (e && !e->ended && !e->session->syncAllowed()) detach(&m_ctx.owner, close(e));
    });
    m_hooks.onChanged();
}

void AutoSyncSessions::adoptBluetooth(std::unique_ptr<link::MessageChannel> channel) {
    if (!m_ctx.running) {
        link::dropChannel(std::move(channel));
        return;
    }
    AutoSyncEntryPtr entry = open(std::move(channel), SyncTransportKind::bluetooth);
    m_ble.push_back(entry);
    m_hooks.onChanged();
    QCoro::Task<bool> first = entry->session->syncNow();
    detach(&m_ctx.owner, std::move(first), [](bool) {});
    std::weak_ptr<AutoSyncEntry> weak = entry;
    entry->deadline = m_ctx.in.timers->once(kInboundDeadline, [this, weak] {
        AutoSyncEntryPtr e = weak.lock();
        if (e && std::find(m_ble.begin(), m_ble.end(), e) != m_ble.end() && !e->session->syncAllowed()) {
            detach(&m_ctx.owner, close(e));
        }
    });
}

void AutoSyncSessions::onAuthenticated(const AutoSyncEntryPtr& entry, const std::string& fingerprint) {
    if (entry->ended) return;
    entry->fingerprint = fingerprint;
    if (entry->transport == SyncTransportKind::bluetooth) {
        const auto held = m_authBle.find(fingerprint);
        if (held != m_authBle.end() && held->second != entry) {
            detach(&m_ctx.owner, close(entry));
            return;
        }
        m_authBle[fingerprint] = entry;
    } else {
        m_authWifi[fingerprint] = entry;
    }
    m_hooks.onChanged();
}

void AutoSyncSessions::endOf(const AutoSyncEntryPtr& entry) {
    if (entry->ended) return;
    entry->ended = true;
    entry->deadline.reset();
    std::erase_if(m_authWifi, [&](const auto& item) { return item.second == entry; });
    std::erase_if(m_authBle, [&](const auto& item) { return item.second == entry; });
    std::erase(m_ble, entry);
    entry->mediaActive = false;
    if (entry->onEnd) entry->onEnd();
    releaseLater(entry);
    m_hooks.onChanged();
}

void AutoSyncSessions::releaseLater(AutoSyncEntryPtr entry) {
    // A session often ends from inside its own channel's signal (the peer went away): it is
    // released on the next turn of the event loop, never while that call is still running.
    m_released.push_back(std::move(entry));
    if (m_released.size() > 1) return;
    QTimer::singleShot(0, &m_ctx.owner, [this] {
        // Whatever a dying session does on its way out may end another: that one waits
        // for the next turn.
        const AutoSyncEntryList dying = std::exchange(m_released, {});
    });
}

void AutoSyncSessions::recheckLater() {
    if (m_recheckPending) return;
    m_recheckPending = true;
    QTimer::singleShot(0, &m_ctx.owner, [this] {
        m_recheckPending = false;
        recheckPeers();
    });
}

void AutoSyncSessions::recheckPeers() {
    AutoSyncEntryList refused;
    for (const auto* table : {&m_authWifi, &m_authBle}) {
        for (const auto& [fingerprint, entry] : *table) {
            if (!entry->ended && !entry->session->recheck() &&
                std::find(refused.begin(), refused.end(), entry) == refused.end()) {
                refused.push_back(entry);
            }
        }
    }
    // What the session queued for the peer (its removal notice) goes out before it closes.
    for (const AutoSyncEntryPtr& entry : refused) detach(&m_ctx.owner, close(entry));
}

QCoro::Task<void> AutoSyncSessions::notifyRevoked(Bytes deviceKey) {
    const RevocationLog log = m_ctx.in.revocations();
    const DeviceRevocation* revocation = log.find(deviceKey);
    if (revocation == nullptr || revocation->deviceKey != deviceKey) co_return;
    const std::string text = revocation->toJson().dump();
    const Bytes notice(text.begin(), text.end());
    const std::string fingerprint = link::DeviceIdentity::fingerprintOf(deviceKey);
    for (const auto* table : {&m_authWifi, &m_authBle}) {
        const auto it = table->find(fingerprint);
        if (it != table->end()) it->second->session->sendRevocation(notice);
    }
    // The removed device's sessions end here and now, after the notice.
    recheckPeers();
    co_return;
}

QCoro::Task<void> AutoSyncSessions::close(AutoSyncEntryPtr entry) {
    QPointer<QObject> self(&m_ctx.owner);
    try {
        QCoro::Task<void> closing = entry->session->close();
        co_await std::move(closing);
    } catch (...) {
        // The session is dropped either way; a close that fails has nothing left to close.
    }
    // Closing by hand does not report the end: the engine runs it itself.
    if (self) endOf(entry);
}

QCoro::Task<void> AutoSyncSessions::closeAll(AutoSyncEntryList entries) {
    std::vector<QCoro::Task<void>> closing;
    for (const AutoSyncEntryPtr& entry : entries) closing.push_back(close(entry));
    for (QCoro::Task<void>& task : closing) co_await std::move(task);
}

QCoro::Task<void> AutoSyncSessions::closeEverything() {
    QPointer<QObject> self(&m_ctx.owner);
    AutoSyncEntryList all;
    for (auto& [fingerprint, entry] : m_outbound) all.push_back(entry);
    all.insert(all.end(), m_inbound.begin(), m_inbound.end());
    all.insert(all.end(), m_ble.begin(), m_ble.end());
    for (const AutoSyncEntryPtr& entry : all) {
        QCoro::Task<void> closing = close(entry);
        co_await std::move(closing);
        if (!self) co_return;
    }
    m_outbound.clear();
    m_inbound.clear();
    m_ble.clear();
    m_authWifi.clear();
    m_authBle.clear();
}

QCoro::Task<void> AutoSyncSessions::dropWifi() {
    AutoSyncEntryList entries;
    for (const auto& [fingerprint, entry] : m_outbound) entries.push_back(entry);
    for (const auto& [fingerprint, entry] : m_authWifi) {
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    }
    QCoro::Task<void> closing = closeAll(std::move(entries));
    co_await std::move(closing);
}

QCoro::Task<void> AutoSyncSessions::dropStale() {
    AutoSyncEntryList entries;
    for (const AutoSyncEntryPtr& entry : m_inbound) {
        if (!entry->session->syncAllowed()) entries.push_back(entry);
    }
    for (const auto& [fingerprint, entry] : m_outbound) {
        if (!entry->session->syncAllowed()) entries.push_back(entry);
    }
    QCoro::Task<void> closing = closeAll(std::move(entries));
    co_await std::move(closing);
}

AutoSyncEntryList AutoSyncSessions::answering() const {
    // One whose peer has not authenticated (any host may connect and then say nothing)
    // would hold every pass for the whole time limit.
    AutoSyncEntryList out;
    for (const auto* list : {&m_inbound, &m_ble}) {
        std::copy_if(list->begin(), list->end(), std::back_inserter(out),
                     [](const AutoSyncEntryPtr& entry) { return entry->session->syncAllowed(); });
    }
    return out;
}

}  // namespace ostrel
