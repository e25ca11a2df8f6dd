// A run of "frame" bodies (each preceded by a 2-byte length) into one receiver, then the
// joined bytes opened as an envelope.
// fuzz-links: ostrel_link
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crypto/primitives/crypto_errors.h"
#include "fuzz/link_fixed_session.h"
#include "link/link_error.h"
#include "link/share/transfer_frame.h"
#include "link/share/transfer_receiver.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    crypto::CryptoBackend& backend = fuzzing::backend();
    const PairedSession& session = fuzzing::session();
    TransferReceiver receiver;
    try {
        while (size >= 2) {
            const std::size_t n = std::min<std::size_t>((data[0] << 8) | data[1], size - 2);
            const TransferFrame::View frame = TransferFrame::parseView(ByteView(data + 2, n));
            if (receiver.accept(frame.index, frame.total, frame.chunk)) receiver.open(backend, session);
            data += 2 + n;
            size -= 2 + n;
        }
    } catch (const LinkError&) {
    } catch (const crypto::DecryptionFailure&) {
    }
    return 0;
}
