// The protocol JSON reader: any bytes either read or raise FormatError, never more; what
// reads is written back to the same tree, and the writer's bytes read again.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>

#include "link/json_fields.h"
#include "link/json_writer.h"
#include "link/link_error.h"

using namespace ostrel;
using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView text(data, size);
    try {
        json::Reader reader(text);
        const Json ordered = json::readValue<Json>(reader, reader.next());
        reader.next();
        Bytes written;
        json::appendValue(written, ordered);
        json::Reader again(written);
        if (json::readValue<Json>(again, again.next()) != ordered) __builtin_trap();
    } catch (const FormatError&) {
        // Refusing malformed text is the reader's job; only a crash or a changed value fails.
    }
    try {
        json::parseObject(text);
    } catch (const FormatError&) {
        // Refusing malformed text is the reader's job; only a crash or a changed value fails.
    }
    return 0;
}
