#pragma once

#include "core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Serialises users of the crypto engine.
extern ToviMutex* tovi_hal_crypto_mutex;

void tovi_hal_crypto_init(void);

#ifdef __cplusplus
}
#endif
