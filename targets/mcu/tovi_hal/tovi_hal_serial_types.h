// Identities of the two serial ports and their directions.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviHalSerialIdUsart = 0,
    ToviHalSerialIdLpuart = 1,
    ToviHalSerialIdMax = 2, // where a port may be absent: none
} ToviHalSerialId;

typedef enum {
    ToviHalSerialDirectionTx = 0,
    ToviHalSerialDirectionRx = 1,
    ToviHalSerialDirectionMax = 2,
} ToviHalSerialDirection;

#ifdef __cplusplus
}
#endif
