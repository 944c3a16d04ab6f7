/*
 * Finds the extension using views into the path and copies only the result.
 */
#include "common/file_kind.h"

namespace common {

std::string path_extension(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // Both ".env" and "..pdf" give an empty extension, "a.tar.gz" gives ".gz".
    if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
    return std::string(name.substr(dot));
}

} // namespace common
