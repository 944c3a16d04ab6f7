// Every shape of Gemini reply: a reply the client cannot use fails with ServiceError and
// nothing else; the first byte picks the parser.

#include "gemini/replies.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 5) {
        case 0:
            gemini::parse_file_reply(body, true);
            break;
        case 1:
            gemini::parse_file_reply(body, false);
            break;
        case 2:
            gemini::parse_generate_reply(body);
            break;
        case 3:
            gemini::parse_embed_reply(body);
            break;
        default: {
            const gemini::ErrorReply error = gemini::parse_error_reply(400 + data[0], body);
            if (error.description.empty()) __builtin_trap();
            if (error.retry_delay && error.retry_delay->count() < 0) __builtin_trap();
        }
        }
    } catch (const gemini::ServiceError&) {
    }
    return 0;
}
