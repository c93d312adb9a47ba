/*
 * Carries out storage requests on the calling thread and puts one of two backends behind "/ext":
 * the FAT half over a mounted image, or host files fetched through a callback. An open call of
 * DeviceStorage fills the ST_EXT entry, and requests sent through storage_transport_send are then
 * served from that entry's function table. The device_ functions at the end use only the ordinary
 * client calls, so they work the same over either backend. An open call has to come before them.
 */
#include "pkg_storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "crc32_calc.h"
#include "sd_image.h"
#include "storage_ext.h"
#include "storage_i.h"
#include "storage_transport.h"
#include "update_manifest.h"

// The transport: the tool is the storage's only client and runs one request at a time, so
// each is carried out where it is made and nobody waits for a close.
extern "C" void storage_transport_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    // The request is finished when the call returns. The event is dropped, as no other thread
    // could be waiting for it.
    StorageEventType closed;
    storage_process_request(storage, command, data, ret, &closed);
}

// Hands back an empty watch, since no other client can close a file in the meantime.
extern "C" void storage_transport_watch_closes(Storage*, StorageCloseWatch* watch) {
    *watch = StorageCloseWatch{};
}

// The device would wait here for ever: its one client holds the path open already.
extern "C" void storage_transport_wait_close(StorageCloseWatch*) {
    std::fprintf(stderr, "vantrel-pkg: internal error: a file of the card is opened twice (the device would hang)\n");
    std::exit(70);
}

extern "C" void storage_transport_unwatch_closes(Storage*, StorageCloseWatch*) {}

// The card's hardware half: the image is mounted once by DeviceStorage, never formatted.
extern "C" FS_Error sd_mount_card(StorageData*, bool) {
    return FSE_NOT_READY;
}
extern "C" void sd_unmount_card(StorageData*) {}
extern "C" FS_Error sd_format_card(StorageData*) {
    return FSE_NOT_READY;
}
// Clears the structure before failing, so that a caller who reads it finds zeros and not
// leftovers.
extern "C" FS_Error sd_card_info(StorageData*, SDInfo* info) {
    *info = SDInfo{};
    return FSE_NOT_READY;
}

namespace vantrel_pkg {
namespace {

// Host files behind "/ext": whole files read on open, read-only.
struct HostFile {
    std::vector<uint8_t> bytes;
    // Stays within the size of `bytes`: host_seek clamps it and host_read adds no more than what
    // is left.
    size_t position = 0;
};

// `ctx` is the StorageData entry of the backend; its `data` must point to a HostFiles, which
// open_files sees to.
DeviceStorage::HostFiles& host_files(void* ctx) {
    return *static_cast<DeviceStorage::HostFiles*>(static_cast<StorageData*>(ctx)->data);
}

// The state host_open attached to this file. The functions below use it without a null test, so
// they may run only between host_open and host_close.
HostFile* host_file(void* ctx, File* file) {
    return static_cast<HostFile*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

// Records the result in the file and returns whether it was a success, so that callers can return
// it directly.
bool set_error(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = 0;
    return error == FSE_OK;
}

bool host_open(void* ctx, File* file, const char* path, FS_AccessMode, FS_OpenMode) {
    // Attached before the lookup, so a failed open leaves it attached too, and host_close is what
    // frees it. The access and open modes are ignored; writing is refused in host_write.
    auto* f = new HostFile;
    storage_set_storage_file_data(file, f, static_cast<StorageData*>(ctx));
    bool dir = false;
    // A directory does not open as a file, as on the FAT volume.
    return set_error(file, host_files(ctx)(path, &dir, &f->bytes) && !dir ? FSE_OK : FSE_NOT_EXIST);
}

bool host_close(void* ctx, File* file) {
    delete host_file(ctx, file);
    // Leaves no dangling pointer in the file's record.
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return set_error(file, FSE_OK);
}

uint16_t host_read(void* ctx, File* file, void* buff, uint16_t size) {
    HostFile* f = host_file(ctx, file);
    // With 10 bytes, position 8 and a request for 4, n is 2; at the end it is 0. The inner min
    // keeps the subtraction from wrapping, and n never exceeds `size`, so the cast on return loses
    // nothing.
    const size_t n = std::min<size_t>(size, f->bytes.size() - std::min(f->position, f->bytes.size()));
    // An empty file's vector may give a null pointer, which memcpy must not get even for zero
    // bytes.
    if(n) std::memcpy(buff, f->bytes.data() + f->position, n);
    f->position += n;
    set_error(file, FSE_OK);
    return static_cast<uint16_t>(n);
}

uint16_t host_write(void*, File* file, const void*, uint16_t) {
    set_error(file, FSE_DENIED);
    return 0;
}

bool host_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    HostFile* f = host_file(ctx, file);
    // The offset is unsigned, so a relative seek only goes forward. The sum is clamped and still
    // reported as a success: seeking to 250 in a file of 100 bytes ends at 100.
    const uint64_t at = from_start ? offset : f->position + offset;
    f->position = static_cast<size_t>(std::min<uint64_t>(at, f->bytes.size()));
    return set_error(file, FSE_OK);
}

uint64_t host_tell(void* ctx, File* file) {
    set_error(file, FSE_OK);
    return host_file(ctx, file)->position;
}

bool host_denied(void*, File* file) {
    return set_error(file, FSE_DENIED);
}

uint64_t host_size(void* ctx, File* file) {
    set_error(file, FSE_OK);
    return host_file(ctx, file)->bytes.size();
}

// Nothing is ever buffered, as writes are refused. The file's error fields stay as they were.
bool host_sync(void*, File*) {
    return true;
}

bool host_eof(void* ctx, File* file) {
    set_error(file, FSE_OK);
    const HostFile* f = host_file(ctx, file);
    // True at once for an empty file.
    return f->position >= f->bytes.size();
}

// Host files list no directory: the device lists one only to find a package by its index.
bool host_dir_open(void*, File* file, const char*) {
    return set_error(file, FSE_NOT_EXIST);
}

bool host_dir_close(void*, File* file) {
    return set_error(file, FSE_OK);
}

bool host_dir_read(void*, File* file, FileInfo*, char*, uint16_t) {
    return set_error(file, FSE_NOT_EXIST);
}

bool host_dir_rewind(void*, File* file) {
    return set_error(file, FSE_OK);
}

// The callback gives a size only by giving the bytes, so each stat of a file reads it whole.
// `info` may be null when only the existence matters.
FS_Error host_stat(void* ctx, const char* path, FileInfo* info) {
    bool dir = false;
    std::vector<uint8_t> bytes;
    if(!host_files(ctx)(path, &dir, &bytes)) return FSE_NOT_EXIST;
    if(info) {
        info->size = bytes.size();
        info->flags = dir ? FSF_DIRECTORY : 0;
    }
    return FSE_OK;
}

FS_Error host_not_ready(void*, const char*) {
    return FSE_NOT_READY;
}

FS_Error host_fs_info(void*, const char*, uint64_t*, uint64_t*) {
    return FSE_NOT_READY;
}

bool host_equivalent(const char*, const char*) {
    return false;
}

// The inner lists go by position and must follow the order of the members in FS_Api. host_tell and
// host_size have the same signature, so the compiler would not notice them swapped.
const FS_Api kHostApi = {
    .file = {host_open, host_close, host_read, host_write, host_seek, host_tell, host_denied, host_size, host_sync,
             host_eof},
    .dir = {host_dir_open, host_dir_close, host_dir_read, host_dir_rewind},
    .common = {host_stat, host_not_ready, host_not_ready, host_fs_info, host_equivalent},
};

} // namespace

// Kept on the heap at a fixed address, because the ST_EXT entry points at `files` in the same
// object.
struct DeviceStorage::Impl {
    Storage storage{};
    SdImage image;
    HostFiles files;
};

DeviceStorage::DeviceStorage() : impl_(new Impl) {
    for(StorageData& s : impl_->storage.storage) storage_data_init(&s);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
DeviceStorage::~DeviceStorage() = default;

bool DeviceStorage::open_image(const std::string& file, std::string* error) {
    // A failed mount leaves the ST_EXT entry untouched, so its status becomes OK only with a
    // volume behind it.
    if(!impl_->image.open(file, error)) return false;
    open_mounted();
    return true;
}

// The mount belongs to the SdImage that made it, in Impl or at the caller, and must last as long
// as requests are made here.
void DeviceStorage::open_mounted() {
    StorageData& ext = impl_->storage.storage[ST_EXT];
    ext.fs_api = &storage_ext_fat_api;
    ext.status = StorageStatusOK;
}

void DeviceStorage::open_folder(const std::string& folder) {
    // The folder is captured by value, since the callback is kept after this call returns.
    open_files([folder](const std::string& path, bool* dir, std::vector<uint8_t>* bytes) {
        // The path starts with "/", so "pkg" and "/fw.dfu" give "pkg/fw.dfu".
        const std::filesystem::path host = folder + path;
        std::error_code ec;
        *dir = std::filesystem::is_directory(host, ec);
        // Found, but without bytes: host_stat reports a directory of size 0 and host_open refuses
        // it.
        if(*dir) return true;
        return std::filesystem::is_regular_file(host, ec) && read_file(host.string(), bytes);
    });
}

void DeviceStorage::open_files(HostFiles files) {
    // Moved into Impl first, so that `data` points at the copy that lives as long as the storage
    // and not at the parameter.
    impl_->files = std::move(files);
    StorageData& ext = impl_->storage.storage[ST_EXT];
    ext.data = &impl_->files;
    ext.fs_api = &kHostApi;
    ext.status = StorageStatusOK;
}

Storage* DeviceStorage::storage() {
    return &impl_->storage;
}

DeviceFile device_read_file(Storage* storage, const std::string& path) {
    DeviceFile out;
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        out.opened = true;
        out.size = storage_file_size(file);
        out.bytes.resize(out.size);
        // An empty file is not read at all: 0 bytes of 0 then count as whole.
        size_t got = out.bytes.empty() ? 0 : storage_file_read(file, out.bytes.data(), out.bytes.size());
        // Cuts off the part that was never filled. If a file of 1000 bytes yields 512, `bytes`
        // holds 512, `size` stays 1000 and `whole` is false.
        out.bytes.resize(got);
        out.whole = got == out.size && storage_file_get_error(file) == FSE_OK;
    }
    storage_file_free(file);
    return out;
}

bool device_file_exists(Storage* storage, const std::string& path) {
    return storage_file_exists(storage, path.c_str());
}

int device_crc_progress(Storage* storage, const std::string& path) {
    int last = -1;
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The lambda captures nothing, so it can serve as a plain function pointer; `last` travels
        // through the context. Each report overwrites the one before, and without any the -1
        // remains.
        crc32_calc_file(file, [](uint8_t percent, void* context) { *static_cast<int*>(context) = percent; }, &last);
    }
    storage_file_free(file);
    return last;
}

Manifest device_load_manifest(Storage* storage, const std::string& path) {
    Manifest m;
    UpdateManifest* u = update_manifest_alloc();
    m.valid = update_manifest_init_from(u, storage, path.c_str());
    // The fields are copied whatever the verdict was, so callers must look at `valid` before
    // relying on them. All copying has to come before update_manifest_free.
    m.manifest_version = u->manifest_version;
    m.info = tovi_string_get_cstr(u->version);
    m.target = u->target;
    m.loader = tovi_string_get_cstr(u->staged_loader_file);
    m.loader_crc = u->staged_loader_crc;
    m.firmware = tovi_string_get_cstr(u->firmware_dfu_image);
    m.radio = tovi_string_get_cstr(u->radio_image);
    m.resources = tovi_string_get_cstr(u->resource_bundle);
    m.splash = tovi_string_get_cstr(u->splash_file);
    m.radio_address = u->radio_address;
    // The lengths here and below come from the arrays of Manifest, so the source fields must be at
    // least as long.
    std::memcpy(m.radio_version.data(), u->radio_version.raw, m.radio_version.size());
    m.radio_crc = u->radio_crc;
    std::memcpy(m.ob_reference.data(), u->ob_reference.bytes, m.ob_reference.size());
    std::memcpy(m.ob_mask.data(), u->ob_compare_mask.bytes, m.ob_mask.size());
    std::memcpy(m.ob_write_mask.data(), u->ob_write_mask.bytes, m.ob_write_mask.size());
    update_manifest_free(u);
    return m;
}

Manifest load_manifest(const std::string& text) {
    DeviceStorage files;
    // Capturing by reference is enough, as `files` does not outlive this function and `text` does.
    files.open_files([&text](const std::string& path, bool* dir, std::vector<uint8_t>* bytes) {
        *dir = false;
        if(path != std::string("/") + kManifestName) return false;
        bytes->assign(text.begin(), text.end());
        return true;
    });
    // The callback sees the path without "/ext", which is why it compares with "/" and the name.
    return device_load_manifest(files.storage(), std::string("/ext/") + kManifestName);
}

} // namespace vantrel_pkg
