// The extension of a path: empty, or a dot and what follows it to the end of the final name.

#include "common/file_kind.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string extension = common::path_extension(path);
    if (extension.empty()) return 0;
    if (extension.front() != '.') std::abort();
    if (!path.ends_with(extension)) std::abort();
    if (extension.find_first_of("/\\") != std::string::npos) std::abort();
    if (extension.find('.', 1) != std::string::npos) std::abort(); // from the last dot
    const std::string_view before = path.substr(0, path.size() - extension.size());
    const auto slash = before.find_last_of("/\\");
    const std::string_view stem =
        slash == std::string_view::npos ? before : before.substr(slash + 1);
    if (stem.find_first_not_of('.') == std::string_view::npos)
        std::abort(); // a dot alone is no extension
    return 0;
}
