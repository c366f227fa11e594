// SPDX-License-Identifier: MIT
/*
 * The list of velksupport.h as a host would write it plainly: one malloc per
 * node, doubly linked with a tail, so append and unlink are O(1). The benchmark
 * builds it with the stand-in's items and blocks into a libvelksupport.so.1 of
 * its own and runs velkmsg over it a second time, so that velkmsg's own speed
 * shows apart from the stand-in's pooled nodes.
 */
#include <stdlib.h>

#include "velksupport.h"

list *listNew(void (*destroy)(void *element))
{
    list *l = malloc(sizeof *l);
    if (l) {
        l->first = NULL;
        l->last = NULL;
        l->count = 0;
        l->destroy = destroy;
    }
    return l;
}

listNode *listAppend(list *l, void *element, int32_t flags)
{
    (void)flags;
    listNode *node = l ? malloc(sizeof *node) : NULL;
    if (!node) {
        return NULL;
    }
    node->prev = l->last;
    node->next = NULL;
    node->owner = l;
    node->element = element;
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
        return NULL;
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
        return NULL;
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
    free(node);
    *nodeRef = NULL;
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
        free(node);
        node = next;
    }
    free(l);
    *ref = NULL;
}
