// An SD image file read through our FAT library, exactly as the device reads a card.
#pragma once

#include <cstdint>
#include <string>

#include "fat/fat.h"

namespace vantrel_pkg {

// "IMAGE[:PATH]": the image file, and the path inside it ("/" when none is given; the device's
// "/ext" prefix and a missing leading "/" are taken as the device takes them).
struct ImagePath {
    std::string image;
    std::string path;
};
ImagePath split_image_path(const std::string& arg);

// Opens and mounts the image as drive 0; one image per process.
class SdImage {
public:
    SdImage() = default;
    ~SdImage();
    SdImage(const SdImage&) = delete;
    SdImage& operator=(const SdImage&) = delete;

    // False with a message in `error` for a missing, unreadable or damaged image.
    bool open(const std::string& file, std::string* error);
    FATFS* volume() { return &fs_; }

private:
    int fd_ = -1;
    FATFS fs_{};
};

// Text of a library result, e.g. "no FAT or exFAT file system".
std::string fat_result_text(FRESULT r);

} // namespace vantrel_pkg
