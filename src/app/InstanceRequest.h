#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace stashbin {

// A request one `stashbin` process sends to the running instance over its
// socket, and the wire format they share: one line of ASCII ("show\n",
// "toggle\n", "quit\n"), answered by "ok\n" once the instance has carried it
// out. Anything else is not a request.
//
// Threads: stateless; any thread.
enum class InstanceRequest { Show, Toggle, Quit };

// The longest line either side accepts, newline included.
constexpr qsizetype kMaxInstanceLine = 64;

QByteArray encodeInstanceRequest(InstanceRequest request);

// `line` without its newline; nullopt unless it is exactly one of the requests.
std::optional<InstanceRequest> decodeInstanceRequest(QByteArrayView line);

inline constexpr char kInstanceAnswer[] = "ok\n";

}  // namespace stashbin
