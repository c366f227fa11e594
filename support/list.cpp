// The doubly linked list of the support library: O(1) append and unlink.
#include "heap.h"
#include "velksupport.h"

extern "C" {

list *listNew(void (*destroy)(void *element))
{
    list *l = static_cast<list *>(heapAllocZero(sizeof *l));
    if (l) {
        l->destroy = destroy;
    }
    return l;
}

listNode *listAppend(list *l, void *element, int32_t flags)
{
    (void)flags;
    if (!l) {
        return nullptr;
    }
    listNode *node = static_cast<listNode *>(heapAllocZero(sizeof *node));
    if (!node) {
        return nullptr;
    }
    node->owner = l;
    node->element = element;
    node->prev = l->last;
    if (l->last) {
        l->last->next = node;
    } else {
        l->first = node;
    }
    l->last = node;
    l->count++;
    return node;
}

listNode *listPtrIndex(const list *l, int32_t index)
{
    if (!l || index < 0 || index >= l->count) {
        return nullptr;
    }
    listNode *node = l->first;
    while (node && index-- > 0) {
        node = node->next;
    }
    return node;
}

void *listPtrRemoveFromList(listNode **nodeRef)
{
    if (!nodeRef || !*nodeRef) {
        return nullptr;
    }
    listNode *node = *nodeRef;
    list *l = node->owner;
    if (node->prev) {
        node->prev->next = node->next;
    } else if (l) {
        l->first = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else if (l) {
        l->last = node->prev;
    }
    if (l) {
        l->count--;
    }
    void *element = node->element;
    heapRelease(node);
    *nodeRef = nullptr;
    return element;
}

void listKill(list **ref)
{
    if (!ref || !*ref) {
        return;
    }
    list *l = *ref;
    listNode *node = l->first;
    while (node) {
        listNode *next = node->next;
        if (l->destroy) {
            l->destroy(node->element);
        }
        heapRelease(node);
        node = next;
    }
    heapRelease(l);
    *ref = nullptr;
}

} // extern "C"
