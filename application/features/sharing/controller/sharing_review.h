#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "link/share/share_file.h"
#include "link/share/share_payload.h"

namespace ostrel {

class SharingContext;
class SharingSession;

// What arrived, whatever brought it (a session, a QR code, a share file): offered for
// review in the state, then imported into the vault or discarded.
class SharingReview {
public:
    SharingReview(SharingContext& context, SharingSession& session) : m_context(context), m_session(session) {}

    // A payload that arrived some other way (QR code, share file) goes to review.
    void offerReceivedPayload(link::SharePayload payload, std::vector<link::ShareAttachment> attachments = {});
    // Imports the selected nodes of the offered payload under the destination folder
    // (or a new folder of that name inside it). The selection holds nodes of
    // state().incoming by identity.
    QCoro::Task<> acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected,
                                 std::string icon, std::optional<std::string> newFolderName = std::nullopt);
    QCoro::Task<> declineIncoming();

private:
    SharingContext& m_context;
    SharingSession& m_session;
};

}  // namespace ostrel
