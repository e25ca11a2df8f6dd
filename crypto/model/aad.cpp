/*
 * Builds the text that ties a sealed box to its purpose and identifiers; the public builders
 * differ only in the parts they hand to one joining routine.
 */
#include "crypto/model/aad.h"

#include "crypto/model/domain_labels.h"

namespace ostrel::crypto {

Bytes Aad::of(std::initializer_list<std::string_view> parts) {
    std::string text(labels::kDomain);
    // A slash precedes each part, so node id "ab" gives "ostrel/node/ab"; part order matters as
    // much as content.
    for (std::string_view part : parts) {
        text += '/';
        text += part;
    }
    return toBytes(text);
}

Bytes Aad::node(std::string_view nodeId) { return of({labels::kNode, nodeId}); }

Bytes Aad::grant(std::string_view credentialId, std::string_view nodeId) {
    return of({labels::kGrant, credentialId, nodeId});
}

Bytes Aad::grantMeta(std::string_view credentialId, std::string_view nodeId) {
    return of({labels::kGrantMeta, credentialId, nodeId});
}

Bytes Aad::method(std::string_view methodId) { return of({labels::kMethod, methodId}); }

Bytes Aad::mediaKey(std::string_view mediaId, std::string_view mimeType) {
    return of({labels::kMediaKey, mediaId, mimeType});
}

}  // namespace ostrel::crypto
