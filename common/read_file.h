#pragma once
// Reading a whole file, with a failure fit for a person thrown as the caller's own error type.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace common {

template <typename Error> std::string read_whole_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw Error("cannot open " + name + ": no such file");
    if (std::filesystem::is_directory(path, ec)) {
        throw Error("cannot read " + name + ": it is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + name + ": " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw Error("cannot read " + name + ": " + std::strerror(errno));
    return std::move(content).str();
}

} // namespace common
