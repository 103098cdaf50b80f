/*
 * Maps each request to its line on the socket and back. Encoding includes the newline and decoding
 * expects it already stripped: Show is sent as "show\n", but only "show" decodes to it, and the
 * match is exact, so "Show" or "show " gives nullopt.
 */
#include "InstanceRequest.h"

namespace stashbin {

std::string_view encodeInstanceRequest(InstanceRequest request) {
    switch (request) {
        case InstanceRequest::Show:
            return "show\n";
        case InstanceRequest::Toggle:
            return "toggle\n";
        case InstanceRequest::Quit:
            return "quit\n";
        case InstanceRequest::Pause:
            return "pause\n";
        case InstanceRequest::Resume:
            return "resume\n";
    }
    // Reached only by a value that is none of the enumerators; the result is then an empty view,
    // without even a newline.
    return {};
}

std::optional<InstanceRequest> decodeInstanceRequest(std::string_view line) {
    if (line == "show") {
        return InstanceRequest::Show;
    }
    if (line == "toggle") {
        return InstanceRequest::Toggle;
    }
    if (line == "quit") {
        return InstanceRequest::Quit;
    }
    if (line == "pause") {
        return InstanceRequest::Pause;
    }
    if (line == "resume") {
        return InstanceRequest::Resume;
    }
    return std::nullopt;
}

}  // namespace stashbin
