/*
 * Small guarded helper macros; MIN and MAX evaluate the chosen argument twice, so avoid side
 * effects.
 */
#pragma once

#include "base.h"
#include "check.h"

#ifndef COUNT_OF
#define COUNT_OF(x) (sizeof(x) / sizeof((x)[0]))
#endif

#ifndef UNUSED
#define UNUSED(x) (void)(x)
#endif

#ifndef MIN
#define MIN(a, b) ((a) < (b) ? (a) : (b))
#endif

#ifndef MAX
#define MAX(a, b) ((a) > (b) ? (a) : (b))
#endif
