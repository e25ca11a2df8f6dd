// What a browser companion sends the autofill server: one line of any bytes. Decoding
// never throws and answers none or a request that encodes back to itself; an origin in
// it parses to a text that parses to itself, and matching any text against it is total.
// fuzz-links: ostrel_protocol
#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/autofill/autofill_request.h"
#include "protocol/autofill/origin.h"

using namespace ostrel;
using namespace ostrel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::textOf(data, size);
    const std::optional<AutofillRequest> request = AutofillRequest::decode(line);
    if (request) fuzz::require(AutofillRequest::decode(request->toJson().dump()) == request);

    const std::optional<Origin> origin = Origin::parse(line);
    if (origin) {
        const std::optional<Origin> again = Origin::parse(origin->text());
        fuzz::require(again == origin);
        fuzz::require(!origin->host().empty());
        fuzz::require(Origin::matches(*origin, origin->text()) == OriginMatch::exact);
        (void)origin->registrableDomain();
    }
    const std::optional<Origin> site = Origin::parse("https://example.co.uk");
    (void)Origin::matches(*site, line);
    return 0;
}
