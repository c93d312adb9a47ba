// vantrel-pkg ls IMAGE[:PATH]: the entries of a directory as the device sees them.
#include <cinttypes>
#include <cstdio>

#include "pkg_command.h"
#include "sd_image.h"

namespace vantrel_pkg {
namespace {

// Opens the image and prints one line per entry of the directory after the colon, or a single line
// when the path names a file. One FILINFO record is refilled by the FatFs calls and handed to the
// printer, which shows directories with size 0. Failures end in fail() and exit status 1.
void print_entry(const FILINFO& info) {
    bool dir = (info.fattrib & AM_DIR) != 0;
    std::printf("%c %12" PRIu64 " %s\n", dir ? 'd' : '-', dir ? uint64_t{0} : info.fsize, info.fname);
}

int run(const Args& args) {
    if(args.positional.size() != 1) return usage_error(command_ls(), "one IMAGE[:PATH]");
    ImagePath where = split_image_path(args.positional[0]);
    SdImage image;
    std::string error;
    if(!image.open(where.image, &error)) return fail(error);

    static FILINFO info;
    FATDIR dir;
    FRESULT r = f_opendir(&dir, where.path.c_str());
    if(r == FR_NO_PATH || r == FR_NO_FILE) {
        // A file: its own entry, as ls does.
        FRESULT s = f_stat(where.path.c_str(), &info);
        if(s == FR_OK && !(info.fattrib & AM_DIR)) {
            print_entry(info);
            return ExitOk;
        }
    }
    if(r != FR_OK) return fail(where.image + ":" + where.path + ": " + fat_result_text(r));
    for(;;) {
        r = f_readdir(&dir, &info);
        if(r != FR_OK) return fail(where.image + ":" + where.path + ": " + fat_result_text(r));
        if(info.fname[0] == '\0') break;
        print_entry(info);
    }
    f_closedir(&dir);
    return std::fflush(stdout) == 0 ? 0 : fail("write error");
}

const Command kCommand{"ls", "IMAGE[:PATH]",
                       "List a directory of an SD image as the device reads it: type (d or -), size in bytes and "
                       "name per line; a file's own entry for a file. PATH is the card's path, with or without "
                       "the device's /ext prefix.",
                       {}, "card.img:/ext/update", run};

} // namespace

const Command& command_ls() { return kCommand; }

} // namespace vantrel_pkg
