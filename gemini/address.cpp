/*
 * Turns configuration values and a service reply into the addresses, model paths and key text used
 * for requests, throwing ServiceError on input it refuses. Base and upload addresses both go
 * through split_url and then is_safe_url, which lets through https, or http when the host is this
 * machine. An upload address may first take its scheme and authority from an overridden base. The
 * functions share no state and can be called in any order.
 */
#include "gemini/address.h"

#include "common/utf8.h"
#include "gemini/service_error.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace gemini {
namespace {

constexpr const char* k_default_base = "https://generativelanguage.googleapis.com";

// The authority keeps its port and letter case for rebuilding an address; the host is the part
// that the loopback test reads.
struct UrlParts {
    std::string scheme;    // lower case
    std::string authority; // host[:port]
    std::string host;      // lower case; IPv6 in brackets
    std::string rest;      // path and query, from the first '/' on
};

std::optional<UrlParts> split_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = common::ascii_lower(std::string(url.substr(0, scheme_end)));
    const std::string_view after = url.substr(scheme_end + 3);
    const auto path_start = after.find_first_of("/?#");
    parts.authority = std::string(after.substr(0, path_start));
    parts.rest = path_start == std::string_view::npos ? std::string()
                                                      : std::string(after.substr(path_start));
    if (parts.authority.empty() || parts.authority.find('@') != std::string::npos)
        return std::nullopt;
    std::string host = parts.authority;
    // An IPv6 host holds colons itself, so it is cut after ']': "[::1]:8080" gives "[::1]", where
    // a cut at the first colon would leave "[".
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    parts.host = common::ascii_lower(host);
    return parts;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 as a dotted quad of decimal numbers
    int octets = 0;
    std::size_t pos = 0;
    int first = -1;
    // The bound is inclusive so that an empty last part is still seen: "127.0.0.1." is refused,
    // and so is an empty host.
    while (pos <= host.size()) {
        const auto dot = std::min(host.find('.', pos), host.size());
        const std::string part = host.substr(pos, dot - pos);
        // At most three digits, and digits alone, reach std::stoi, so it cannot throw.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const int value = std::stoi(part);
        if (value > 255) return false;
        if (octets == 0) first = value;
        ++octets;
        pos = dot + 1;
    }
    return octets == 4 && first == 127;
}

bool is_safe_url(const UrlParts& url) {
    return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

} // namespace

std::string resolve_base_url(const char* configured) {
    if (configured == nullptr || *configured == '\0') return k_default_base;
    std::string base = configured;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto url = split_url(base);
    if (!url || !is_safe_url(*url)) {
        throw ServiceError("GOOGLE_GEMINI_BASE_URL is refused: it must be an https address, or an "
                           "http address of this machine (127.0.0.1, localhost, [::1]): " +
                           base);
    }
    return base;
}

std::string model_path_segment(std::string_view model) {
    if (model.starts_with("models/")) model.remove_prefix(7);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string segment;
    for (const char ch : model) {
        // A negative char would be invalid for std::isalnum and would give a negative index into
        // hex.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            segment += ch;
        } else {
            // A slash is encoded too, so "a/b" becomes "a%2Fb" and stays one path segment.
            segment += '%';
            segment += hex[c >> 4];
            segment += hex[c & 0x0F];
        }
    }
    return segment;
}

std::string model_resource(std::string_view model) {
    constexpr std::string_view tuned = "tunedModels/";
    // The prefix is set aside before encoding, which would turn its slash into %2F.
    if (model.starts_with(tuned)) {
        return std::string(tuned) + model_path_segment(model.substr(tuned.size()));
    }
    return "models/" + model_path_segment(model);
}

// Blanks at the ends are trimmed first, so a trailing line break is accepted while one inside the
// key throws. A blank key gives an empty string, not an error.
std::string checked_api_key(std::string_view key) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = key.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    key = key.substr(first, key.find_last_not_of(blanks) - first + 1);
    if (std::any_of(key.begin(), key.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        })) {
        throw ServiceError("the API key holds a control character; check GEMINI_API_KEY "
                           "(or google_api_key) in the environment and in .env");
    }
    return std::string(key);
}

std::string upload_address(const std::string* header, const std::string& base_url,
                           bool base_overridden) {
    auto address = header == nullptr ? std::nullopt : split_url(*header);
    if (!address) throw ServiceError("the service gave no upload address");
    if (base_overridden) {
        const auto base = split_url(base_url);
        if (!base) throw ServiceError("the service's address is not a URL: " + base_url);
        address->scheme = base->scheme;
        address->authority = base->authority;
        address->host = base->host;
    }
    if (!is_safe_url(*address)) {
        throw ServiceError("the service's upload address is not https; nothing was sent");
    }
    return address->scheme + "://" + address->authority + address->rest;
}

} // namespace gemini
