// The record registry: services publish their objects under fixed names; clients open them
// by name and wait until they exist.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tovi_record_init(void);
void tovi_record_create(const char* name, void* data);
void* tovi_record_open(const char* name);
void tovi_record_close(const char* name);

#ifdef __cplusplus
}
#endif
