// .env content: every assignment found has a usable variable name.

#include "app/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : app::parse_dotenv(content)) {
        if (key.empty() || key.find_first_of("= \t\n\r") != std::string::npos) std::abort();
        if (key.find('\0') != std::string::npos) std::abort();
        (void)value;
    }
    return 0;
}
