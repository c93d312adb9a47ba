// vantrel-pkg cat IMAGE:PATH: a file's bytes on standard output, read as the device reads.
#include <cstdio>
#include <vector>

#include "pkg_command.h"
#include "sd_image.h"

namespace vantrel_pkg {
namespace {

int run(const Args& args) {
    if(args.positional.size() != 1) return usage_error(command_cat(), "one IMAGE:PATH");
    ImagePath where = split_image_path(args.positional[0]);
    SdImage image;
    std::string error;
    if(!image.open(where.image, &error)) return fail(error);

    FIL file;
    FRESULT r = f_open(&file, where.path.c_str(), FA_READ);
    if(r != FR_OK) {
        static FILINFO info;
        if(f_stat(where.path.c_str(), &info) == FR_OK && (info.fattrib & AM_DIR)) {
            return fail(where.image + ":" + where.path + ": is a directory");
        }
        if(where.path == "/") return fail(where.image + ": is a directory; give IMAGE:PATH");
        return fail(where.image + ":" + where.path + ": " + fat_result_text(r));
    }
    uint64_t size = f_size(&file);
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t total = 0;
    for(;;) {
        uint32_t got = 0;
        r = f_read(&file, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        if(r != FR_OK) return fail(where.image + ":" + where.path + ": " + fat_result_text(r));
        if(got == 0) break;
        if(std::fwrite(buffer.data(), 1, got, stdout) != got) return fail("write error");
        total += got;
    }
    f_close(&file);
    if(total != size) return fail(where.image + ":" + where.path + ": file shorter than its size");
    return std::fflush(stdout) == 0 ? 0 : fail("write error");
}

const Command kCommand{"cat", "IMAGE:PATH",
                       "Write the bytes of a file of an SD image to standard output, read as the device reads "
                       "them. PATH is the card's path, with or without the device's /ext prefix.",
                       {}, "card.img:/ext/update/sample/update.vuf", run};

} // namespace

const Command& command_cat() { return kCommand; }

} // namespace vantrel_pkg
