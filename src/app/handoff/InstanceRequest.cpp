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
    }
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
    return std::nullopt;
}

}  // namespace stashbin
