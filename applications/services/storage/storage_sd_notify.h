// LED signals of the SD card, sent to the notification service.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Red and blue on, left on after the sequence.
void sd_notify_wait(void);
void sd_notify_wait_off(void);
// Three 50 ms flashes: green, red, blue.
void sd_notify_success(void);
void sd_notify_error(void);
void sd_notify_eject(void);

#ifdef __cplusplus
}
#endif
