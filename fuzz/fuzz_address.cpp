// The addresses the key may be sent to: whatever the configured base address or the upload
// address the service hands back, the result is refused (ServiceError) or is an https address,
// or an http one whose host is this machine. The check below reads the result on its own.

#include "gemini/address.h"
#include "gemini/service_error.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool is_loopback(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (const char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// The address must start with a scheme the key may travel over, to a host it may reach so.
void check(const std::string& address) {
    std::string lower;
    for (const char c : address) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (lower.starts_with("https://")) return;
    if (!lower.starts_with("http://")) std::abort();
    std::string_view authority = std::string_view(lower).substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) std::abort();
    std::string_view host = authority;
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (!is_loopback(host)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the case; the rest is the address (for an upload, the service's
    // header, with a loopback http base when the configuration overrides it).
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            check(gemini::resolve_base_url(text.c_str()));
            break;
        case 1:
            check(
                gemini::upload_address(&text, "https://generativelanguage.googleapis.com", false));
            break;
        default:
            check(gemini::upload_address(&text, "http://127.0.0.1:9", true));
            break;
        }
    } catch (const gemini::ServiceError&) {
    }
    return 0;
}
