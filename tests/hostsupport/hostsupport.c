// SPDX-License-Identifier: MIT
/*
 * A host's support library: velksupport.h implemented from its contract alone.
 *
 * Lists are walked from the head for everything (append, index, unlink); the
 * `prev` and `last` links the stand-in keeps are left null and `owner` ties a
 * node to its list. All memory comes from the standard heap, as velkmsg relies on.
 */
#include <stdlib.h>
#include <string.h>

#include "velksupport.h"

list *listNew(void (*destroy)(void *element))
{
    list *l = calloc(1, sizeof *l);
    if (l) {
        l->destroy = destroy;
    }
    return l;
}

listNode *listAppend(list *l, void *element, int32_t flags)
{
    (void)flags;
    listNode *node = l ? calloc(1, sizeof *node) : NULL;
    if (!node) {
        return NULL;
    }
    node->owner = l;
    node->element = element;
    listNode **tail = &l->first;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = node;
    l->count++;
    return node;
}

listNode *listPtrIndex(const list *l, int32_t index)
{
    if (!l || index < 0) {
        return NULL;
    }
    listNode *node = l->first;
    for (; node && index > 0; index--) {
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
    if (l) {
        listNode **link = &l->first;
        while (*link && *link != node) {
            link = &(*link)->next;
        }
        if (*link) {
            *link = node->next;
            l->count--;
        }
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
    while (l->first) {
        listNode *node = l->first;
        l->first = node->next;
        if (l->destroy) {
            l->destroy(node->element);
        }
        free(node);
    }
    free(l);
    *ref = NULL;
}

item *itemNew(const void *data, uint32_t length)
{
    if (length > 0 && !data) {
        return NULL;
    }
    item *it = calloc(1, sizeof *it);
    if (!it || length == 0) {
        return it;
    }
    it->data = malloc(length);
    if (!it->data) {
        free(it);
        return NULL;
    }
    memcpy(it->data, data, length);
    it->length = length;
    return it;
}

item *itemDuplicate(const item *src)
{
    return src ? itemNew(src->data, src->length) : NULL;
}

void itemKill(item *it)
{
    if (it) {
        free(it->data);
        free(it);
    }
}

char *strdupFixed(const char *s)
{
    if (!s) {
        return NULL;
    }
    size_t size = strlen(s) + 1;
    char *copy = malloc(size);
    return copy ? memcpy(copy, s, size) : NULL;
}

void *allocmReallocFixed(void *block, size_t size)
{
    return realloc(block, size ? size : 1);
}

void allocmFreeFixed(void *block)
{
    free(block);
}
