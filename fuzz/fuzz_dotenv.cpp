// .env content: every assignment found has a portable variable name and a value that the
// environment can hold.

#include "settings/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : settings::parse_dotenv(content)) {
        if (key.empty() || (key[0] >= '0' && key[0] <= '9')) std::abort();
        for (const char c : key) {
            const bool name_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                   (c >= '0' && c <= '9') || c == '_';
            if (!name_char) std::abort();
        }
        if (value.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
