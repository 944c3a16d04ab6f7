#pragma once
// The extension of a path, which decides what kind of file the user chose.

#include <string>
#include <string_view>

namespace common {

// The final name is what follows the last '/' or '\'. Its extension runs from its last '.' to
// its end, where that dot counts only when a character other than '.' stands before it in the
// final name; otherwise the extension is empty. Compare the result exactly, case included.
std::string path_extension(std::string_view path);

} // namespace common
