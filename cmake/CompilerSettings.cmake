# Compiler settings as interface targets, linked by each of the project's own targets rather
# than set for the whole directory tree.

# The warnings every target is built with; the whole tree is clean under -Wconversion too.
add_library(brackenfold_warnings INTERFACE)
target_compile_options(brackenfold_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion)

# AddressSanitizer and UndefinedBehaviorSanitizer (BRACKENFOLD_SANITIZE).
add_library(brackenfold_sanitizers INTERFACE)
if(BRACKENFOLD_SANITIZE)
    set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
    target_compile_options(brackenfold_sanitizers INTERFACE ${sanitize_flags})
    target_link_options(brackenfold_sanitizers INTERFACE ${sanitize_flags})
endif()

# The fuzzer's instrumentation for the libraries (BRACKENFOLD_FUZZ); the fuzz targets
# themselves link libFuzzer (fuzz/CMakeLists.txt).
add_library(brackenfold_fuzzing INTERFACE)
if(BRACKENFOLD_FUZZ)
    target_compile_options(brackenfold_fuzzing INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(brackenfold_fuzzing INTERFACE -fsanitize=address,undefined)
endif()

# What every target of the project links.
add_library(brackenfold_build INTERFACE)
target_link_libraries(brackenfold_build INTERFACE
    brackenfold_warnings brackenfold_sanitizers brackenfold_fuzzing)
