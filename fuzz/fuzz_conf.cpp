// conf.txt content: valid UTF-8 sets the settings without failing, and a value never keeps
// white space at its ends; anything else fails with the settings error.

#include "common/utf8.h"
#include "settings/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    settings::Settings settings;
    try {
        settings::apply_conf_text(content, settings);
    } catch (const settings::SettingsError&) {
        if (common::is_valid_utf8(content)) std::abort(); // valid text must never fail
        return 0;
    }
    for (const std::string& value : {settings.mytarget, settings.mymodel}) {
        if (!common::is_valid_utf8(value)) std::abort();
        if (common::trim_unicode_space(value).size() != value.size()) std::abort();
        if (value.find('=') != std::string::npos) std::abort();
    }
    return 0;
}
