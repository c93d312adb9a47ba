// The storage service on the simulated device: path classes and aliases, the registry,
// request processing, the idle tick, card events and the status-bar icon.
#include <gtest/gtest.h>

#include "core/kernel.h"
#include "core/record.h"
#include "storage_test_support.h"
#include "../core/test_util.h"

using namespace storage_test;
using test::run_runtime;

namespace {

// Searches for an exact string at any position, so a test can ask whether something was recorded
// without fixing what came before or after it.
bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Card set-up shared by the tests of one kind; done in the parent, seen by the child.
void ram_card() {
    // The whole card is replaced first, which drops files, folders and recorded calls left by an
    // earlier test. The backend has to be chosen afterwards, as the assignment would overwrite it.
    card() = Card{};
    card().backend = Backend::Ram;
}

} // namespace

// A class is matched only when its prefix is followed by a slash or by the end of the string, and
// case counts. The tail is cut after four characters whatever the class: "/extra" is an error, yet
// its tail is "ra", and a path shorter than four characters gives an empty tail.
TEST(StoragePath, Classification) {
    auto run = run_runtime([] {
        struct Case {
            const char* path;
            StorageType type;
            const char* tail;
        } cases[] = {
            {"/ext", ST_EXT, ""},          {"/ext/a/b.txt", ST_EXT, "/a/b.txt"}, {"/ext/", ST_EXT, "/"},
            {"/extra", ST_ERROR, "ra"},    {"/EXT/a", ST_ERROR, "/a"},           {"/int/x", ST_INT, "/x"},
            {"/any/file", ST_ANY, "/file"}, {"/ex", ST_ERROR, ""},               {"", ST_ERROR, ""},
            {"/exte", ST_ERROR, "e"},
        };
        for(const Case& c : cases) {
            ToviString* path = tovi_string_alloc_set_str(c.path);
            EXPECT_EQ(storage_get_type_by_path(path), c.type) << c.path;
            EXPECT_STREQ(cstr_path_without_vfs_prefix(path), c.tail) << c.path;
            tovi_string_free(path);
        }
        // Every trailing slash goes, not just one, so a path made only of slashes becomes empty.
        // Paths without a trailing slash, the empty one included, stay as they are.
        const char* trims[][2] = {{"/ext/a///", "/ext/a"}, {"///", ""}, {"/ext", "/ext"}, {"", ""}};
        for(auto& t : trims) {
            ToviString* path = tovi_string_alloc_set_str(t[0]);
            storage_path_trim_trailing_slashes(path);
            EXPECT_STREQ(tovi_string_get_cstr(path), t[1]);
            tovi_string_free(path);
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, WrongClassAndNoCardAreRejected) {
    ram_card();
    // Set before the service starts, so that its first poll finds no card and mounts nothing.
    card().present = false;
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        // No card: every path of the right class is not ready.
        EXPECT_EQ(storage_common_stat(storage, "/ext/a", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
        storage_file_free(file);
        // The refusal comes from the service itself: neither the stat nor the open above got as
        // far as the backend, which would have recorded them.
        EXPECT_TRUE(card().calls.empty());
        // The mount is requested straight after the card goes in, so the result does not depend on
        // an idle tick noticing the card first.
        card().present = true;
        EXPECT_EQ(storage_sd_mount(storage), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        // With the card mounted the same kind of request now fails on its name. "/any" is a known
        // class, but stat does not accept it, just as it refuses the two misspelt prefixes.
        EXPECT_EQ(storage_common_stat(storage, "/any/file", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_stat(storage, "/extra", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_stat(storage, "/EXT/a", nullptr), FSE_INVALID_NAME);
        // "/ext" alone reaches the backend as the empty path.
        card().calls.clear();
        EXPECT_EQ(storage_common_stat(storage, "/ext", nullptr), FSE_OK);
        // The backend records "stat " followed by the path, so an empty path leaves only the word
        // and its trailing space.
        EXPECT_EQ(card().calls, std::vector<std::string>{"stat "});
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, Aliases) {
    ram_card();
    auto run = run_runtime([] {
        // Static, so that the lambdas handed to run_as further down can use it without capturing
        // anything.
        static Storage* storage = start_storage();
        // /int lives in /ext/.int, made on first use even for a stat.
        card().calls.clear();
        EXPECT_EQ(storage_common_stat(storage, "/int/cfg", nullptr), FSE_NOT_EXIST);
        // The first stat asks whether the folder is there, the mkdir creates it, and only the
        // third call carries the requested path, with /int replaced by /.int.
        EXPECT_EQ(card().calls, (std::vector<std::string>{"stat /.int", "mkdir /.int", "stat /.int/cfg"}));
        EXPECT_TRUE(card().dirs.count("/.int"));

        // /data folders are made by the opening and resolving commands only.
        struct Case {
            const char* name;
            std::function<void(Storage*)> op;
            // Whether /apps_data/updater must exist on the card once the operation has run.
            bool makes_folders;
        };
        static std::vector<Case> cases = {
            {"stat", [](Storage* s) { storage_common_stat(s, "/data/x", nullptr); }, false},
            {"remove", [](Storage* s) { storage_common_remove(s, "/data/x"); }, false},
            {"timestamp", [](Storage* s) { uint32_t t; storage_common_timestamp(s, "/data/x", &t); }, false},
            {"fsinfo", [](Storage* s) { storage_common_fs_info(s, "/data/x", nullptr, nullptr); }, false},
            {"open",
             [](Storage* s) {
                 File* f = storage_file_alloc(s);
                 storage_file_open(f, "/data/x", FSAM_READ, FSOM_OPEN_EXISTING);
                 storage_file_free(f);
             },
             true},
            {"dir", [](Storage* s) {
                 File* f = storage_file_alloc(s);
                 storage_dir_open(f, "/data/x");
                 storage_file_free(f);
             },
             true},
            {"mkdir", [](Storage* s) { storage_common_mkdir(s, "/data/x"); }, true},
            {"resolve", [](Storage* s) {
                 ToviString* p = tovi_string_alloc_set_str("/data/x");
                 storage_common_resolve_path(s, p);
                 // The middle part comes from the name under which run_as runs the operation, here
                 // "updater".
                 EXPECT_STREQ(tovi_string_get_cstr(p), "/ext/apps_data/updater/x");
                 tovi_string_free(p);
             },
             true},
        };
        for(auto& c : cases) {
            // Each case starts without the application folders, so one made by the previous case
            // cannot count for this one. The empty string is the root, which ram_mkdir needs as
            // the parent of /apps_data.
            card().dirs = {"", "/.int"};
            card().calls.clear();
            // Static for the same reason as the storage pointer: the lambda for run_as captures
            // nothing and finds the case through this variable.
            static Case* current;
            current = &c;
            run_as("updater", [](void*) { current->op(storage); }, nullptr);
            EXPECT_EQ(card().dirs.count("/apps_data/updater") == 1, c.makes_folders) << c.name;
            // What reaches the backend is the resolved path without its prefix.
            std::string name = c.name;
            // These three leave no recorded call with the full path. For fsinfo, for example,
            // ram_fs_info does not record anything at all.
            bool uses_path = name != "timestamp" && name != "fsinfo" && name != "resolve";
            bool stripped = false;
            // The leading space ties the match to the start of the argument. A call such as "stat
            // /ext/apps_data/updater/x", with the prefix still on, would not match, nor would the
            // mkdir of the folder alone.
            for(auto& call : card().calls) stripped = stripped || call.find(" /apps_data/updater/x") != std::string::npos;
            EXPECT_EQ(stripped, uses_path) << c.name;
        }
        // A prefix test on leading characters: /database counts as /data.
        ToviString* p = tovi_string_alloc_set_str("/database");
        // "/data" is replaced by "/ext/apps_data/updater" and the remaining "base" is appended
        // directly, with no slash put between them.
        run_as("updater", [](void* p) { storage_common_resolve_path(storage, static_cast<ToviString*>(p)); }, p);
        EXPECT_STREQ(tovi_string_get_cstr(p), "/ext/apps_data/updaterbase");
        tovi_string_set_str(p, "/assets/i.png");
        run_as("updater", [](void* p) { storage_common_resolve_path(storage, static_cast<ToviString*>(p)); }, p);
        EXPECT_STREQ(tovi_string_get_cstr(p), "/ext/apps_assets/updater/i.png");
        tovi_string_free(p);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, RegistryRefusesSecondOpenAndRemoveOfOpenPath) {
    ram_card();
    card().files["/a.txt"] = {1, 2, 3};
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        File* first = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(first, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_NE(first->file_id, 0u);

        // The raw request reports the conflict; the client API would wait instead.
        File* second = storage_file_alloc(storage);
        // The request is filled in by hand, including the calling thread, because it bypasses the
        // client function that would otherwise do so.
        SAData data = {};
        data.fopen = {.file = second, .path = "/ext/a.txt", .access_mode = FSAM_READ,
                      .open_mode = FSOM_OPEN_EXISTING, .thread_id = tovi_thread_get_current_id()};
        SAReturn ret = {};
        send_raw(storage, StorageCommandFileOpen, &data, &ret);
        EXPECT_FALSE(ret.bool_value);
        EXPECT_EQ(second->error_id, FSE_ALREADY_OPEN);
        EXPECT_EQ(storage_common_remove(storage, "/ext/a.txt"), FSE_ALREADY_OPEN);
        // The extra slash keeps the string from matching the registered path, so the open file
        // does not block the request. The backend then finds neither a file nor a folder called
        // "/a.txt/".
        EXPECT_EQ(storage_common_remove(storage, "/ext/a.txt/"), FSE_NOT_EXIST); // another path string

        EXPECT_TRUE(storage_file_close(first));
        // The handle refused above can be used again as it is; only the close of the first one was
        // needed to free the path.
        EXPECT_TRUE(storage_file_open(second, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_NE(second->file_id, 0u);
        storage_file_free(second);
        // A closed handle keeps its old identity; closing it again finds nothing.
        EXPECT_FALSE(storage_file_close(first));
        EXPECT_EQ(storage_file_get_error(first), FSE_INVALID_PARAMETER);
        storage_file_free(first);

        File* never = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_close(never));
        EXPECT_EQ(storage_file_get_error(never), FSE_INVALID_PARAMETER);
        char byte;
        // Reading or asking the size through a handle that was never opened yields zero instead of
        // stopping the program.
        EXPECT_EQ(storage_file_read(never, &byte, 1), 0u);
        EXPECT_EQ(storage_file_size(never), 0u);
        storage_file_free(never);
        // The simple remove counts a file that is already gone as success, so it returns true
        // twice. The common remove below tells the difference.
        EXPECT_EQ(storage_simply_remove(storage, "/ext/a.txt"), true);
        EXPECT_EQ(storage_simply_remove(storage, "/ext/a.txt"), true);
        EXPECT_EQ(storage_common_remove(storage, "/ext/a.txt"), FSE_NOT_EXIST);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, FailedOpenStaysRegisteredUntilClosed) {
    ram_card();
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        // This reports that the handle is registered, not that the open succeeded. The backend
        // attaches its data before it looks for the file, so a failed open leaves something to
        // close.
        EXPECT_TRUE(storage_file_is_open(file));
        EXPECT_EQ(storage_open_files_count(&storage->storage[ST_EXT]), 1u);
        // The one registered handle is enough to refuse the unmount, even though its open failed.
        EXPECT_EQ(storage_sd_unmount(storage), FSE_DENIED);
        storage_file_free(file); // sends the close
        EXPECT_EQ(storage_open_files_count(&storage->storage[ST_EXT]), 0u);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, UnmountAndMountRequests) {
    ram_card();
    card().dirs.insert("/d");
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        watch_events(storage);
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        // An open directory holds the card just as an open file does.
        EXPECT_EQ(storage_sd_unmount(storage), FSE_DENIED);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        EXPECT_TRUE(storage_dir_close(dir));
        // Exactly one event is expected, so neither opening the directory nor the refused unmount
        // may publish anything.
        EXPECT_EQ(events(), std::vector<StorageEventType>{StorageEventTypeDirClose});
        EXPECT_EQ(storage_sd_mount(storage), FSE_NOT_READY); // mounted already
        EXPECT_EQ(storage_sd_unmount(storage), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_unmount(storage), FSE_NOT_READY);
        SDInfo info;
        EXPECT_EQ(storage_sd_info(storage, &info), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_format(storage), FSE_NOT_READY);
        // The card stays in but is not mounted again until asked.
        tovi_delay_tick(3000);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_mount(storage), FSE_OK);
        EXPECT_TRUE(has(ui().events, "led R+ B+ keep"));
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        EXPECT_EQ(storage_sd_info(storage, &info), FSE_OK);
        storage_file_free(dir);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, EquivalentPaths) {
    ram_card();
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        struct Case {
            const char* p1;
            const char* p2;
            // When set, the question is whether p2 equals p1 or lies below it. Both paths get a
            // closing slash and p2 is cut to the length of p1: "/ext/a/b/" is cut to the seven
            // characters "/ext/a/" and matches. For "/ext/ab/" the cut at eight leaves "/ext/a/b",
            // so a shared start of a name is not taken for a folder.
            bool subdir;
            const char* asked; // what the backend is given, or null
            bool result;
        } cases[] = {
            {"/ext/a/", "/ext/a", false, "equiv /ext/a /ext/a", true},
            {"/ext/a", "/ext/a/b", true, "equiv /ext/a/ /ext/a/", true},
            {"/ext/a/b", "/ext/a", true, "equiv /ext/a/b/ /ext/a/", false},
            {"/ext/ab", "/ext/a/b", true, "equiv /ext/ab/ /ext/a/b", false},
            {"/ext/a", "/any/a", false, nullptr, false},
            {"/any/a", "/any/a", false, nullptr, false},
        };
        for(const Case& c : cases) {
            card().calls.clear();
            EXPECT_EQ(storage_common_equivalent_path(storage, c.p1, c.p2, c.subdir), c.result) << c.p1 << " " << c.p2;
            if(c.asked) {
                EXPECT_EQ(card().calls, std::vector<std::string>{c.asked}) << c.p1 << " " << c.p2;
            } else {
                // Paths of different classes, or of the /any class, are answered false without
                // asking the backend, even when the strings are the same.
                EXPECT_TRUE(card().calls.empty()) << c.p1;
            }
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, TickRunsOnlyAfterAFullIdleSecond) {
    ram_card();
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        uint32_t start = tovi_get_tick();
        // Requests 900 ms apart keep postponing the tick.
        for(int i = 0; i < 5; i++) {
            // Each wait is shorter than the 1000 ms of idleness a tick needs, so the five waits
            // add up to 4500 ms without a single tick.
            tovi_delay_tick(900);
            storage_sd_status(storage);
        }
        EXPECT_TRUE(card().tick_at.empty());
        uint32_t last = tovi_get_tick();
        tovi_delay_tick(2500);
        // 2500 ms hold two full idle seconds; a third tick would be due only at 3000.
        ASSERT_EQ(card().tick_at.size(), 2u);
        EXPECT_EQ(card().tick_at[0], last + 1000);
        EXPECT_EQ(card().tick_at[1], last + 2000);
        (void)start;
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageService, UnknownCommandIsAnsweredAndMisuseStops) {
    ram_card();
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        SAData data = {};
        SAReturn ret = {};
        send_raw(storage, static_cast<StorageCommand>(26), &data, &ret);
        // A served request right after the unknown command shows that the service loop is still
        // running.
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
    });
    EXPECT_RUN_OK(run);
    // Each misuse gets a run of its own, since the failed check ends the run it happens in.
    expect_crash(run_runtime([] { storage_file_alloc(nullptr); }), "tovi_check failed");
    expect_crash(run_runtime([] {
        StorageData data;
        storage_data_init(&data);
        File file = {};
        // The registry has just been initialised and holds no entry for this file, so there is
        // nothing to attach the data to.
        storage_set_storage_file_data(&file, nullptr, &data);
    }), "tovi_check failed");
}

TEST(StorageTexts, ErrorsAndStatuses) {
    const char* errors[] = {"OK", "filesystem not ready", "file/dir already exist", "file/dir not exist",
                            "invalid parameter", "access denied", "invalid name/path", "internal error",
                            "function not implemented", "file is already open", "unknown error", "unknown error"};
    for(int i = 0; i < 12; i++) {
        // The last round passes 200 instead of 11, so both the first code after the known ones and
        // one far outside the table must give the fallback text.
        EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(i == 11 ? 200 : i)), errors[i]);
    }
    const char* statuses[] = {"ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal",
                              "unknown"};
    for(int i = 0; i < 7; i++) {
        StorageData data = {};
        // Value 6 has no text of its own and must fall back to "unknown".
        data.status = static_cast<StorageStatus>(i);
        EXPECT_STREQ(storage_data_status_text(&data), statuses[i]);
    }
    FileInfo dir = {FSF_DIRECTORY, 0};
    FileInfo file = {0, 5};
    EXPECT_TRUE(file_info_is_dir(&dir));
    EXPECT_FALSE(file_info_is_dir(&file));
}
