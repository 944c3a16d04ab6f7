#pragma once
// A text document of numbered Japanese paragraphs of some 200 characters each: one chunk a
// paragraph, so that a set-up of it embeds as many texts as it has paragraphs.

#include "common/utf8.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace test_support {

// Written to the temporary folder under a name of this process; the caller removes it.
inline std::filesystem::path paragraph_document(int paragraphs) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("brackenfold-setup-" + std::to_string(::getpid()) + "-" +
                       std::to_string(paragraphs) + ".txt");
    std::ofstream out(path, std::ios::binary);
    for (int n = 0; n < paragraphs; ++n) {
        std::string paragraph = "第" + std::to_string(n) + "項 ";
        while (common::code_point_count(paragraph) < 200) paragraph += "部品の説明です。";
        out << paragraph << "\n\n";
    }
    return path;
}

} // namespace test_support
