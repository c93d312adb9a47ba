/*
 * Holds the build's one constant record and answers queries about it. Getters read the record they
 * are handed and, when given null, fall back on the built-in one, so a caller may ask about the
 * running build without fetching the pointer first.
 */
#include "version.h"

#include "version_build.h"

static const Version version = {
    .magic = VERSION_MAGIC,
    .major = 1,
    .minor = 1,
    .git_hash = VERSION_GIT_HASH,
    .git_branch = "dev",
    .build_date = VERSION_BUILD_DATE,
    .version = "unknown (RAM)",
    .target = VERSION_TARGET,
    .build_is_dirty = false,
    .firmware_origin = "Official",
    .git_origin = VERSION_GIT_ORIGIN,
};

const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return v ? v->git_hash : version.git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return v ? v->git_branch : version.git_branch;
}

// The argument is ignored, so each record, null included, yields the string 0.
const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return v ? v->build_date : version.build_date;
}

const char* version_get_version(const Version* v) {
    return v ? v->version : version.version;
}

uint8_t version_get_target(const Version* v) {
    return v ? v->target : version.target;
}

// Null gives false without reading the built-in record, which agrees with it as long as
// build_is_dirty is false there.
bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* v) {
    return v ? v->firmware_origin : version.firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return v ? v->git_origin : version.git_origin;
}
