/*
 * Circular doubly linked lists in which the end item is part of the ring, so insertion and removal
 * need no special case for an empty list.
 */
#include "kernel_internal.h"

namespace rtos {

void list_init(RtosList* list) {
    list->end.next = &list->end;
    list->end.prev = &list->end;
    list->end.container = list;
    list->end.key = 0;
    list->end.owner = nullptr;
    list->count = 0;
}

void list_item_init(RtosListItem* item, void* owner) {
    item->next = nullptr;
    item->prev = nullptr;
    item->container = nullptr;
    item->key = 0;
    item->owner = owner;
}

// The item must not be in a list already, because its links are overwritten. Its key is used as
// the caller left it.
static void insert_before(RtosList* list, RtosListItem* position, RtosListItem* item) {
    item->next = position;
    item->prev = position->prev;
    position->prev->next = item;
    position->prev = item;
    item->container = list;
    list->count++;
}

void list_insert_end(RtosList* list, RtosListItem* item) {
    insert_before(list, &list->end, item);
}

void list_insert_sorted(RtosList* list, RtosListItem* item) {
    RtosListItem* position = list->end.next;
    while(position != &list->end && position->key <= item->key) position = position->next;
    insert_before(list, position, item);
}

void list_remove(RtosListItem* item) {
    RtosList* list = item->container;
    // An unlinked item has no container, so removing it twice does no harm.
    if(!list) return;
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = nullptr;
    item->prev = nullptr;
    item->container = nullptr;
    list->count--;
}

} // namespace rtos
