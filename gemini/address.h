#pragma once
// Where the program may send the key, and how it names what it asks for: the service's base
// address (https, or plain http to this machine only), the upload address the service hands
// back, model ids as URL path segments, and the key as it may stand in a header.

#include <string>
#include <string_view>

namespace gemini {

// The base address from the value of GOOGLE_GEMINI_BASE_URL (nullptr or empty: not set),
// without a trailing slash. Throws ServiceError for anything but https, or http to a loopback
// host.
std::string resolve_base_url(const char* configured);

// A model id as one URL path segment: one leading "models/" dropped, the rest percent-encoded.
std::string model_path_segment(std::string_view model);

// The resource path of a model id: "tunedModels/<id>" for an id that names that collection,
// "models/<id>" for every other (a leading "models/" is not doubled); the id is one
// percent-encoded segment.
std::string model_resource(std::string_view model);

// The key as it is sent: without the ASCII white space around it. Throws ServiceError, without
// showing the key, when what remains holds a control character.
std::string checked_api_key(std::string_view key);

// Where an upload's bytes go, from the X-Goog-Upload-URL of the start reply (nullptr: none):
// with the base's scheme, host and port when the configuration overrides the base. Throws
// ServiceError, before a byte is sent, for a missing address and for one that is not https (or
// http to this machine), since the bytes and the key would go there.
std::string upload_address(const std::string* header, const std::string& base_url,
                           bool base_overridden);

} // namespace gemini
