// The floor of capturing a copied image: the least a program can do to keep
// it. It asks the X server for the clipboard as image/png (following an
// incremental transfer, as large images come), writes the bytes to a
// temporary file, fsyncs it, renames it into place and fsyncs the folder, as
// the application stores an image file. Nothing else: no toolkit, no
// monitoring, no database, no decoding.
//
// With `--record DATABASE` it also does the two things every capture that
// keeps its image must add, and no more: it first asks what the clipboard
// offers (TARGETS), and after the file it commits the image's row to an
// SQLite database of the application's table, in its own transaction, with
// SQLite's default journal and synchronous settings. That is the least a
// capture recorded durably can cost.
//
// Reads one request per line on standard input, "PATH", and answers
// "ok BYTES" once the file (and the row) is on disk, or "failed" when no
// image came. Its CPU time is read from outside, the same way as the
// application's (bench/capture/image_capture.sh).
#include <sqlite3.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The next event of `type` (others are dropped); null when the connection is lost.
Event waitFor(xcb_connection_t* c, std::uint8_t type) {
    for (;;) {
        Event event(xcb_wait_for_event(c), &std::free);
        if (!event || (event->response_type & 0x7f) == type) {
            return event;
        }
    }
}

struct Chunk {
    bool ok = false;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint32_t size = 0;  // for INCR: the announced size
};

// Reads and deletes the property, appending its bytes to `out`.
Chunk take(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, std::vector<char>& out) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            c,
            xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    const int length = xcb_get_property_value_length(reply.get());
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    out.insert(out.end(), value, value + length);
    return {true, reply->type, static_cast<std::uint32_t>(length)};
}

// Asks the owner of `clipboard` to convert it to `target` into `property`;
// false when it refuses or the connection is lost.
bool convert(xcb_connection_t* c, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t target,
             xcb_atom_t property) {
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const Event event = waitFor(c, XCB_SELECTION_NOTIFY);
    return event &&
           reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property != XCB_ATOM_NONE;
}

// Whether the clipboard's TARGETS list `png`.
bool offers(xcb_connection_t* c, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t targets,
            xcb_atom_t png, xcb_atom_t property) {
    std::vector<char> list;
    if (!convert(c, window, clipboard, targets, property) || !take(c, window, property, list).ok) {
        return false;
    }
    for (std::size_t i = 0; i + sizeof(xcb_atom_t) <= list.size(); i += sizeof(xcb_atom_t)) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        std::memcpy(&atom, list.data() + i, sizeof atom);
        if (atom == png) {
            return true;
        }
    }
    return false;
}

bool readImage(xcb_connection_t* c, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t png,
               xcb_atom_t incr, xcb_atom_t property, std::vector<char>& out) {
    out.clear();
    if (!convert(c, window, clipboard, png, property)) {
        return false;
    }
    const Chunk first = take(c, window, property, out);
    if (!first.ok || first.type != incr) {
        return first.ok;
    }
    // Incremental: deleting the INCR property asked for the first piece; each
    // piece deleted asks for the next, until an empty one.
    out.clear();
    for (;;) {
        xcb_flush(c);
        Event notify(nullptr, &std::free);
        do {
            notify = waitFor(c, XCB_PROPERTY_NOTIFY);
            if (!notify) {
                return false;
            }
        } while (reinterpret_cast<xcb_property_notify_event_t*>(notify.get())->state !=
                     XCB_PROPERTY_NEW_VALUE ||
                 reinterpret_cast<xcb_property_notify_event_t*>(notify.get())->atom != property);
        const Chunk piece = take(c, window, property, out);
        if (!piece.ok) {
            return false;
        }
        if (piece.size == 0) {
            xcb_flush(c);
            return true;
        }
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool store(const std::string& path, const std::vector<char>& bytes) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) {
        ::close(dir);
    }
    return synced;
}

using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Insert = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The application's table in `path`, and the statement that adds an image
// row to it; exits with status 2 when SQLite fails.
std::pair<Database, Insert> openRows(const char* path) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open(path, &db);
    Database database(db, &sqlite3_close);
    sqlite3_stmt* insert = nullptr;
    if (opened != SQLITE_OK ||
        sqlite3_exec(db,
                     R"(CREATE TABLE IF NOT EXISTS "clip_items" ("id" INTEGER PRIMARY KEY )"
                     R"(AUTOINCREMENT, "content" TEXT NOT NULL, "contentType" TEXT NOT NULL )"
                     R"(DEFAULT 'text', "sourceApp" TEXT, "isPinned" BOOLEAN NOT NULL )"
                     R"(DEFAULT 0, "isImage" BOOLEAN NOT NULL DEFAULT 0, "imagePath" TEXT, )"
                     R"("createdAt" DATETIME NOT NULL))",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           R"(INSERT INTO "clip_items" VALUES (NULL, 'Image', 'image', NULL, )"
                           R"(0, 1, ?, strftime('%Y-%m-%d %H:%M:%f', 'now')))",
                           -1, &insert, nullptr) != SQLITE_OK) {
        std::cerr << "image_capture_floor: " << sqlite3_errmsg(db) << "\n";
        std::exit(2);
    }
    return {std::move(database), Insert(insert, &sqlite3_finalize)};
}

// Commits one image row naming `imagePath`, in a transaction of its own.
bool addRow(sqlite3* db, sqlite3_stmt* insert, const std::string& imagePath) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(insert, 1, imagePath.c_str(), -1, SQLITE_TRANSIENT);
    const bool inserted = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return sqlite3_exec(db, inserted ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           inserted;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::pair<Database, Insert>> rows;
    if (argc == 3 && std::strcmp(argv[1], "--record") == 0) {
        rows = openRows(argv[2]);
    } else if (argc != 1) {
        std::cerr << "usage: bench_image_capture_floor [--record DATABASE]\n";
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::cerr << "image_capture_floor: cannot open the display\n";
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t png = atom(c, "image/png");
    const xcb_atom_t incr = atom(c, "INCR");
    const xcb_atom_t targets = atom(c, "TARGETS");
    const xcb_atom_t property = atom(c, "STASHBIN_FLOOR");

    std::vector<char> bytes;
    std::string path;
    while (std::getline(std::cin, path)) {
        if ((!rows || offers(c, window, clipboard, targets, png, property)) &&
            readImage(c, window, clipboard, png, incr, property, bytes) && !bytes.empty() &&
            store(path, bytes) && (!rows || addRow(rows->first.get(), rows->second.get(), path))) {
            std::cout << "ok " << bytes.size() << std::endl;
        } else {
            std::cout << "failed" << std::endl;
        }
    }
    xcb_disconnect(c);
    return 0;
}
