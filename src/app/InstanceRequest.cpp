/*
 * Translates requests to and from their words on the socket. Encoding adds the newline but
 * decoding expects it removed, so the two are not direct inverses. A new request needs its word in
 * both functions.
 */
#include "InstanceRequest.h"

namespace stashbin {

QByteArray encodeInstanceRequest(InstanceRequest request) {
    switch (request) {
        case InstanceRequest::Show:
            return QByteArrayLiteral("show\n");
        case InstanceRequest::Toggle:
            return QByteArrayLiteral("toggle\n");
        case InstanceRequest::Quit:
            return QByteArrayLiteral("quit\n");
    }
    // A value matching no case encodes to an empty array.
    return {};
}

std::optional<InstanceRequest> decodeInstanceRequest(QByteArrayView line) {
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
