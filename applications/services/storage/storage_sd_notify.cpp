/*
 * Turns card events into LED sequences and hands them to the notification service. The sequences
 * are constant tables that end with a null pointer, and each public call sends one of them through
 * a shared helper. Nothing is kept between calls, so the caller has to pair the wait signal with
 * its off call.
 */
#include "storage_sd_notify.h"

#include "core/record.h"
#include "storage_ui_deps.h"

namespace {

const NotificationSequence sd_sequence_wait = {
    &message_red_255,
    &message_blue_255,
    &message_do_not_reset,
    nullptr,
};

const NotificationSequence sd_sequence_wait_off = {
    &message_red_0,
    &message_blue_0,
    nullptr,
};

// Expands to three rounds of on, 50 ms, off, 50 ms, about 300 ms in all, with the closing null
// included.
#define SD_FLASH_3(on, off) &on, &message_delay_50, &off, &message_delay_50, &on, &message_delay_50, &off, \
                            &message_delay_50, &on, &message_delay_50, &off, &message_delay_50, nullptr

const NotificationSequence sd_sequence_success = {SD_FLASH_3(message_green_255, message_green_0)};
const NotificationSequence sd_sequence_error = {SD_FLASH_3(message_red_255, message_red_0)};
const NotificationSequence sd_sequence_eject = {SD_FLASH_3(message_blue_255, message_blue_0)};

void send(const NotificationSequence* sequence) {
    // The record is opened for each signal and closed again, so open and close stay balanced and
    // no pointer is held.
    NotificationApp* notification = static_cast<NotificationApp*>(tovi_record_open(RECORD_NOTIFICATION));
    notification_message(notification, sequence);
    tovi_record_close(RECORD_NOTIFICATION);
}

} // namespace

void sd_notify_wait(void) {
    send(&sd_sequence_wait);
}

void sd_notify_wait_off(void) {
    send(&sd_sequence_wait_off);
}

void sd_notify_success(void) {
    send(&sd_sequence_success);
}

void sd_notify_error(void) {
    send(&sd_sequence_error);
}

void sd_notify_eject(void) {
    send(&sd_sequence_eject);
}
