#pragma once
// The one failure type of the Gemini client.

#include <stdexcept>

namespace gemini {

// A failure of the service or of reaching it; the description is fit for a person and never
// holds the API key.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace gemini
