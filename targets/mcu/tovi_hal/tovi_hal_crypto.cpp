/*
 * Creates the mutex for the crypto engine; the pointer is NULL until then.
 */
#include "tovi_hal_crypto.h"

#include "core/log.h"

#define TAG "ToviHalCrypto"

ToviMutex* tovi_hal_crypto_mutex = NULL;

void tovi_hal_crypto_init(void) {
    tovi_hal_crypto_mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    TOVI_LOG_I(TAG, "Init OK");
}
