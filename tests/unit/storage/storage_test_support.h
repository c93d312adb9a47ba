// Test doubles around the storage service: the "gui" and "notification" records it opens,
// and an SD backend over either our FAT library on an image in memory (read-only, as the
// card) or a writable file tree in host memory. Everything runs in the child process of
// test::run_runtime; set the card up before starting the service.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime_harness.h"
#include "storage_i.h"

namespace storage_test {

enum class Backend { Fat, Ram };

struct Card {
    Backend backend = Backend::Ram;
    bool present = true;
    bool mount_notifies_at_init = false; // the real backend mounts silently at start-up
    std::vector<uint8_t> image;          // Fat
    // Ram: paths below the storage prefix ("/a/b.txt"); "" is the root.
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> dirs{""};
    std::vector<std::string> calls;       // backend calls, "stat /x", "mkdir /y", ...
    std::vector<uint16_t> read_sizes;     // counts asked of file.read
    std::vector<uint16_t> write_sizes;    // counts asked of file.write
    std::vector<uint32_t> tick_at;        // kernel tick of every backend tick
};
Card& card();

struct Ui {
    ViewPort* view_port = nullptr;
    GuiLayer layer = GuiLayerMAX;
    std::vector<std::string> events; // "enabled 1", "notify wait", ...
};
Ui& ui();
// The view port's width, enabled state, and what its draw callback draws now.
uint8_t icon_width();
bool icon_enabled();
std::string icon_drawn(); // "mounted", "fail" or ""

// Registers the "gui" and "notification" doubles.
void install_ui_doubles();
// Starts "StorageSrv" as the service table would and opens record "storage".
Storage* start_storage();
// Storage events seen by a subscriber installed with watch_events().
void watch_events(Storage* storage);
std::vector<StorageEventType>& events();

// A FAT image made by mkfs.fat and filled by mtools: dirs first, then files.
std::vector<uint8_t> make_fat_image(int fat_bits, const std::vector<std::string>& dirs,
                                    const std::map<std::string, std::vector<uint8_t>>& files);
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// Runs a thread with `appid` doing `body`, waits for it.
void run_as(const char* appid, void (*body)(void*), void* context);

// Sends one raw request and waits for it.
void send_raw(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret);

} // namespace storage_test
