/*
 * Gives storage tests recorders in place of the GUI and notification services, and starts the
 * storage service against them. The service draws, toggles its icon and flashes the LED through
 * the doubles, which write into one shared Ui object; tests then read that log or ask the icon
 * helpers what is on screen. install_ui_doubles registers the records before start_storage
 * launches the thread, so the service can find them. Other helpers build FAT images with host
 * tools, run code under a chosen application id and put messages straight into the service queue.
 */
#include "storage_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "applications.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "fat/fat.h"
#include "storage_sd_notify.h"

// The service table of the storage tests: none; each test starts the storage thread itself.
const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = nullptr, .name = nullptr, .appid = nullptr, .stack_size = 0, .icon = nullptr,
     .flags = VantrelInternalApplicationFlagDefault},
};
// The array holds one blank entry because standard C++ has no zero-length arrays; a count of 0
// keeps loops from reaching it.
const size_t VANTREL_SERVICES_COUNT = 0;

// --- GUI and notification doubles -----------------------------------------------------

struct Gui {
    int unused;
};
struct ViewPort {
    bool enabled = true;
    uint8_t width = 0;
    ViewPortDrawCallback callback = nullptr;
    void* context = nullptr;
};
struct Canvas {
    std::vector<const Icon*> drawn;
};
struct NotificationApp {
    int unused;
};
// Carries nothing but the short label that notification_message puts into the log.
struct NotificationMessage {
    const char* name;
};

extern "C" {
const NotificationMessage message_red_255{"R+"};
const NotificationMessage message_green_255{"G+"};
const NotificationMessage message_blue_255{"B+"};
const NotificationMessage message_red_0{"R-"};
const NotificationMessage message_green_0{"G-"};
const NotificationMessage message_blue_0{"B-"};
const NotificationMessage message_delay_50{"50"};
const NotificationMessage message_do_not_reset{"keep"};
}

namespace storage_test {
namespace {
Gui g_gui;
NotificationApp g_notification;
Card g_card;
Ui g_ui;
std::vector<StorageEventType> g_events;
} // namespace
} // namespace storage_test

using storage_test::g_ui;

// Remembers the newest view port, which is the one the icon helpers look at.
ViewPort* view_port_alloc(void) {
    g_ui.view_port = new ViewPort();
    return g_ui.view_port;
}
void view_port_set_width(ViewPort* view_port, uint8_t width) {
    view_port->width = width;
}
void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context) {
    view_port->callback = callback;
    view_port->context = context;
}
// Logs "icon on" or "icon off" in the same list as the LED texts, so a test can check the order
// between them.
void view_port_enabled_set(ViewPort* view_port, bool enabled) {
    view_port->enabled = enabled;
    g_ui.events.push_back(std::string("icon ") + (enabled ? "on" : "off"));
}
void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer) {
    (void)gui;
    (void)view_port;
    g_ui.layer = layer;
}
// Icons drawn anywhere but the origin are not recorded, so icon_drawn() reports such a drawing as
// "".
void canvas_draw_icon(Canvas* canvas, int32_t x, int32_t y, const Icon* icon) {
    if(x == 0 && y == 0) canvas->drawn.push_back(icon);
}
// Walks the sequence up to its null entry and logs it as one line: red on, then the 50 delay,
// gives "led R+ 50". An empty sequence gives just "led".
void notification_message(NotificationApp* app, const NotificationSequence* sequence) {
    (void)app;
    std::string text = "led";
    for(const NotificationMessage* const* m = *sequence; *m; ++m) text += std::string(" ") + (*m)->name;
    g_ui.events.push_back(text);
}

#include "assets_icons.h"

namespace storage_test {

Card& card() {
    return g_card;
}
Ui& ui() {
    return g_ui;
}

uint8_t icon_width() {
    return g_ui.view_port ? g_ui.view_port->width : 0;
}
bool icon_enabled() {
    return g_ui.view_port && g_ui.view_port->enabled;
}
// Calls the draw callback directly in the caller's thread, so a view port with a callback must
// exist by then. Icons are told apart by address, not by content.
std::string icon_drawn() {
    Canvas canvas;
    g_ui.view_port->callback(&canvas, g_ui.view_port->context);
    if(canvas.drawn.empty()) return "";
    if(canvas.drawn.size() > 1) return "several";
    if(canvas.drawn[0] == &I_SDcardMounted_11x8) return "mounted";
    if(canvas.drawn[0] == &I_SDcardFail_11x8) return "fail";
    return "other";
}

void install_ui_doubles() {
    tovi_record_create(RECORD_GUI, &g_gui);
    tovi_record_create(RECORD_NOTIFICATION, &g_notification);
}

// The thread is neither joined nor freed; it keeps running until the child process ends.
// Application id and priority are set before the start so that they hold from its first
// instruction.
Storage* start_storage() {
    install_ui_doubles();
    ToviThread* thread = tovi_thread_alloc_service("StorageSrv", 3072, storage_srv, nullptr);
    tovi_thread_set_appid(thread, "storage");
    tovi_thread_set_priority(thread, ToviThreadPriorityNormal);
    tovi_thread_start(thread);
    return static_cast<Storage*>(tovi_record_open(RECORD_STORAGE));
}

namespace {
// Copies the type out of the message and keeps no pointer to it.
void on_event(const void* message, void*) {
    g_events.push_back(static_cast<const StorageEvent*>(message)->type);
}
} // namespace

// The subscription handle is dropped, so the subscriber stays for the rest of the run.
void watch_events(Storage* storage) {
    tovi_pubsub_subscribe(storage_get_pubsub(storage), on_event, nullptr);
}
std::vector<StorageEventType>& events() {
    return g_events;
}

namespace {

// Inside single quotes the shell treats no character as special, so a quote must close the string,
// add an escaped quote and reopen: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for(char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// WEXITSTATUS has meaning only after a normal exit, hence the order of the tests. The tool's
// output is discarded, so the exception carries the command text.
void must(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    if(rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) throw std::runtime_error("command failed: " + cmd);
}

} // namespace

// Directories are created in the order given, so a parent must come before its children. Paths
// start with "/" and follow the "::" by which mtools names the image.
std::vector<uint8_t> make_fat_image(int fat_bits, const std::vector<std::string>& dirs,
                                    const std::map<std::string, std::vector<uint8_t>>& files) {
    char tmpl[] = "/tmp/storage_test_XXXXXX";
    if(!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    std::string dir = tmpl;
    std::string img = dir + "/card.img";
    // With one 512-byte sector per cluster, 40 MiB gives 81920 sectors, enough to stay above the
    // 65525 clusters FAT32 needs after the tables are taken off.
    uint32_t kib = fat_bits == 32 ? 40 * 1024 : 4096;
    must("mkfs.fat -C " + quote(img) + " " + std::to_string(kib) + " -F " + std::to_string(fat_bits) + " -s 1");
    const std::string mt = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";
    for(const auto& d : dirs) must(mt + "mmd -i " + quote(img) + " " + quote("::" + d));
    std::string src = dir + "/src";
    for(const auto& [path, bytes] : files) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before mcopy reads them. Truncation keeps a shorter file from inheriting the previous
        // tail.
        std::ofstream(src, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        must(mt + "mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + path));
    }
    std::ifstream in(img, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    must("rm -rf " + quote(dir));
    return image;
}

// The same size and seed give the same bytes, and a shorter pattern is a prefix of a longer one.
// Seed 0 starts the state at 1; a zero state would stay zero through the shifts.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t h = seed * 2654435761u + 1;
    for(auto& b : v) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        b = static_cast<uint8_t>(h);
    }
    return v;
}

namespace {
struct RunAs {
    void (*body)(void*);
    void* context;
};
} // namespace

void run_as(const char* appid, void (*body)(void*), void* context) {
    // Lives on this stack frame while the thread uses it, which holds because the join below comes
    // before the return.
    RunAs run{body, context};
    ToviThread* thread = tovi_thread_alloc_ex(
        "Client", 2048,
        [](void* p) -> int32_t {
            auto* r = static_cast<RunAs*>(p);
            r->body(r->context);
            return 0;
        },
        &run);
    tovi_thread_set_appid(thread, appid);
    tovi_thread_start(thread);
    tovi_thread_join(thread);
    tovi_thread_free(thread);
}

// Skips the public storage calls, so a test picks the command and its data itself. The wait keeps
// the caller's data and ret alive until the service signals the lock, and the lock is freed only
// after that.
void send_raw(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    StorageMessage message = {
        .lock = tovi_event_flag_alloc(), .command = command, .data = data, .return_data = ret};
    tovi_message_queue_put(storage->message_queue, &message, ToviWaitForever);
    tovi_event_flag_wait(message.lock, TOVI_API_LOCK_DONE, ToviFlagWaitAny, ToviWaitForever);
    tovi_event_flag_free(message.lock);
}

} // namespace storage_test
