// The message record and its fields; private to the library.
#ifndef VELK_MESSAGE_H
#define VELK_MESSAGE_H

#include "velkmsg.h"

struct velkMsg {
    list *fields; // velkMsgField records in order of addition; never null once made
    item *body;   // the message's own copy of the body, or null
};

struct velkMsgField {
    char *name;  // the field's own copy, never null in a stored field
    char *value; // likewise
};

// A new field holding copies of `name` and `value`, or null when either is
// null or memory runs out.
velkMsgField *fieldNew(const char *name, const char *value) noexcept;

// Releases a field and its strings; null does nothing. The element destroyer
// of every message's field list.
void fieldKill(void *field) noexcept;

// The node holding the field named `name`, or null (always for a null name).
listNode *msgFindField(const velkMsg *msg, const char *name) noexcept;

#endif
