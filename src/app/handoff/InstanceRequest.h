#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace stashbin {

// A request one `stashbin` process sends to the running instance over its
// socket, and the wire format they share: the instance greets each connection
// with kInstanceGreeting, the client answers with one line of ASCII ("show\n",
// "toggle\n", "quit\n", "pause\n", "resume\n"), and the instance replies kInstanceAnswer once it
// has carried the request out. Anything else is not a request.
//
// Free of Qt, so that the small front program can speak it too.
//
// Threads: stateless; any thread.
enum class InstanceRequest { Show, Toggle, Quit, Pause, Resume };

// The longest line either side accepts, newline included.
inline constexpr std::size_t kMaxInstanceLine = 64;

inline constexpr char kInstanceGreeting[] = "stashbin 1\n";
inline constexpr char kInstanceAnswer[] = "ok\n";

// What a plain `stashbin` prints when an instance already runs.
inline constexpr char kAlreadyRunning[] = "Stashbin is already running";

// The request's line, newline included.
std::string_view encodeInstanceRequest(InstanceRequest request);

// `line` without its newline; nullopt unless it is exactly one of the requests.
std::optional<InstanceRequest> decodeInstanceRequest(std::string_view line);

}  // namespace stashbin
