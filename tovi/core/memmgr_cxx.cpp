// The array forms of operator new/delete, bound to the system heap like the others.
#include "memmgr.h"

extern "C" void* tovi_operator_new_array(size_t size) {
    return tovi_operator_new(size);
}

extern "C" void tovi_operator_delete_array(void* p) {
    tovi_operator_delete(p);
}

extern "C" void tovi_operator_delete_array_sized(void* p, size_t size) {
    tovi_operator_delete_sized(p, size);
}
