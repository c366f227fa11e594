// SPDX-License-Identifier: MIT
// velkmsg._core: the Python type over a velkMsg handle, and decode.
//
// Built as CPython builds its own extension modules: heap types, the module's
// classes in its own state (no process-wide variables), multi-phase
// initialisation. A Message object owns one velkMsg; every field lives in the
// library's memory and becomes a Python object only when it is read. Decode
// (of a block from releaseGilFrom bytes on) and encode run with the GIL
// released. A change waits, on a lock, while other threads encode the same
// message, so the library never sees a change during a const read.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>
#include <structmember.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "velkmsg.h"
// Private to the library, read in one place only: see "The library's records"
// below.
#include "field.h"
#include "message.h"

namespace {

// What one instance of the module holds: its two types, and the package's
// classes that _init() hands over (decode makes velkmsg.Message, a subclass of
// the base type, and raises the package's exception classes).
struct ModuleState {
    PyTypeObject *messageBase;
    PyTypeObject *fieldIter;
    PyTypeObject *messageClass;
    PyObject *decodeError;
    PyObject *duplicateFieldError;
    PyObject *mappingName; // "_mapping", interned: where a view keeps its message
    PyTypeObject *viewBases[3]; // the views' compiled bases, by Yield
    // The package's views, by Yield, that keys(), values() and items() make,
    // and where each keeps its message (its `_mapping` slot).
    PyTypeObject *viewClasses[3];
    Py_ssize_t viewMappingOffsets[3];
};

extern PyModuleDef moduleDef;

ModuleState *moduleState(PyObject *module)
{
    return static_cast<ModuleState *>(PyModule_GetState(module));
}

// The state of the module that defined `type`'s base; never null for a
// Message or a subclass of it.
ModuleState *typeState(PyTypeObject *type)
{
    PyObject *module = PyType_GetModuleByDef(type, &moduleDef);
    return module ? moduleState(module) : nullptr;
}

struct MessageObject {
    PyObject_HEAD
    velkMsg *msg;
    ModuleState *state;        // of the module that made its type: kept alive by the type
    Py_ssize_t version;        // changes with every change of the message, for iterators
    int encoders;              // threads encoding this message with the GIL released
    // Held while encoders > 0: a change waits on it. Made by the first encode,
    // so that a message only read (most decoded ones) costs no lock.
    PyThread_type_lock noEncoders;
};

bool isMessage(ModuleState *state, PyObject *obj)
{
    return PyObject_TypeCheck(obj, state->messageBase);
}

// ---- Texts in and out -------------------------------------------------------

// A name or value as the library takes it: zero-terminated bytes.
struct Text {
    const char *data = nullptr;
    Py_ssize_t length = 0;
    bool isStr = false;
    PyObject *owner = nullptr; // bytes made from a str with surrogates
    char *copy = nullptr;      // a terminated copy of another buffer

    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text()
    {
        Py_XDECREF(owner);
        free(copy);
    }
    bool hasZero() const { return memchr(data, 0, static_cast<size_t>(length)) != nullptr; }
};

// The buffer of a bytes-like `obj`, for the caller to release; false with an
// exception set, a TypeError naming `what` when `obj` is no bytes-like object.
bool getTextBuffer(PyObject *obj, Py_buffer &view, const char *what)
{
    if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) == 0) {
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_TypeError)) { // not a released memoryview, say
        PyErr_Format(PyExc_TypeError, "%s must be str or a bytes-like object, not %.100s", what,
                     Py_TYPE(obj)->tp_name);
    }
    return false;
}

// Fills `text` from a str (UTF-8, surrogateescape) or a bytes-like object.
// `what` names the argument in a TypeError. Returns false with an exception set.
bool readText(PyObject *obj, Text &text, const char *what)
{
    if (PyUnicode_Check(obj)) {
        text.isStr = true;
        text.data = PyUnicode_AsUTF8AndSize(obj, &text.length);
        if (text.data) {
            return true;
        }
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            return false;
        }
        PyErr_Clear(); // lone surrogates: the bytes that surrogateescape stands for
        text.owner = PyUnicode_AsEncodedString(obj, "utf-8", "surrogateescape");
        if (!text.owner) {
            return false;
        }
        text.data = PyBytes_AS_STRING(text.owner);
        text.length = PyBytes_GET_SIZE(text.owner);
        return true;
    }
    if (PyBytes_Check(obj)) { // always terminated
        text.data = PyBytes_AS_STRING(obj);
        text.length = PyBytes_GET_SIZE(obj);
        return true;
    }
    if (PyByteArray_Check(obj)) { // always terminated
        text.data = PyByteArray_AS_STRING(obj);
        text.length = PyByteArray_GET_SIZE(obj);
        return true;
    }
    Py_buffer view;
    if (!getTextBuffer(obj, view, what)) {
        return false;
    }
    text.copy = static_cast<char *>(malloc(static_cast<size_t>(view.len) + 1));
    if (!text.copy) {
        PyBuffer_Release(&view);
        PyErr_NoMemory();
        return false;
    }
    memcpy(text.copy, view.buf, static_cast<size_t>(view.len));
    text.copy[view.len] = '\0';
    text.data = text.copy;
    text.length = view.len;
    PyBuffer_Release(&view);
    return true;
}

// A name and value checked for zero bytes, which the library cannot hold.
bool readField(PyObject *name, PyObject *value, Text &n, Text &v)
{
    if (!readText(name, n, "a field name") || !readText(value, v, "a field value")) {
        return false;
    }
    if (n.hasZero()) {
        PyErr_Format(PyExc_ValueError, "field name %R holds a zero byte", name);
        return false;
    }
    if (v.hasZero()) {
        PyErr_Format(PyExc_ValueError, "the value of field %R holds a zero byte", name);
        return false;
    }
    return true;
}

// ---- The library's records --------------------------------------------------------
//
// The one place where the binding reads the library's private records
// (message/message.h, message/field.h) instead of calling its C functions.
// Those hand a name or value over as a zero-terminated string, find a field
// by its index or by a zero-terminated name, and each of those steps was a
// measurable part of reading fields back: measuring every string with strlen
// although the field keeps both lengths, finding the n-th field again for
// every step of an iteration although the fields are a list, and measuring a
// name and scanning it for a zero byte before a look-up although the binding
// knows its length. No public function does these; the extension is always
// compiled together with the library's own sources
// (build_backend/velkmsg_build.py), so the records read here are laid out as
// the library wrote them. A look-up by a name of known length calls the
// library's own (msgFindField), so the binding finds what the C functions
// find. Every read here only reads, as the C functions that read a message
// do.

struct FieldText {
    const char *name;
    const char *value;
    size_t nameLength;
    size_t valueLength;
};

// The lengths of a field's `name` and `value` as the library handed them out.
void fieldLengths(FieldText &text)
{
    // field.h: the record, one byte, then the name and the value.
    const auto *field = reinterpret_cast<const velkMsgField *>(text.name - 1) - 1;
    if (fieldName(field) == text.name && fieldValue(field) == text.value) {
        text.nameLength = field->nameLength;
        text.valueLength = field->valueLength;
    } else {
        text.nameLength = strlen(text.name);
        text.valueLength = strlen(text.value);
    }
}

// velkMsgGetField with the lengths: false past the last field.
bool getField(const velkMsg *msg, int32_t index, FieldText &text)
{
    if (velkMsgGetField(msg, index, &text.name, &text.value) != 0) {
        return false;
    }
    fieldLengths(text);
    return true;
}

// The node of the first field, or null: the fields follow one another by
// `next`, in order.
const listNode *firstNode(const velkMsg *msg)
{
    return msg->fields->first;
}

PyObject *makeText(const char *s, size_t length, bool asStr)
{
    auto size = static_cast<Py_ssize_t>(length);
    return asStr ? PyUnicode_DecodeUTF8(s, size, "surrogateescape") : PyBytes_FromStringAndSize(s, size);
}

bool checkArgs(const char *function, Py_ssize_t nargs, Py_ssize_t least, Py_ssize_t most)
{
    if (nargs >= least && nargs <= most) {
        return true;
    }
    if (least == most) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", function, least, nargs);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd to %zd arguments (%zd given)", function, least, most, nargs);
    }
    return false;
}

// ---- The message --------------------------------------------------------------

// Encoders count themselves with the GIL held; the first takes `noEncoders`
// and the last gives it back, so a change waits on the lock, not in a loop.
// The last encoder may be another thread than the first: a PyThread lock
// has no owner, so any thread may release it.
// Returns false with MemoryError set when the lock cannot be made.
bool encodeBegins(MessageObject *self)
{
    if (!self->noEncoders && !(self->noEncoders = PyThread_allocate_lock())) {
        PyErr_NoMemory();
        return false;
    }
    if (self->encoders++ == 0 && !PyThread_acquire_lock(self->noEncoders, NOWAIT_LOCK)) {
        // A waiting change holds it for an instant (see waitForEncoders).
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(self->noEncoders, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
    return true;
}

void encodeEnds(MessageObject *self)
{
    if (--self->encoders == 0) {
        PyThread_release_lock(self->noEncoders);
    }
}

// Waits until no thread encodes `self`, so that a change never meets the
// library's read. The GIL is held on return, and the count, read under it, is
// what decides; the lock only lets this thread sleep until the last encoder is
// done.
void waitForEncoders(MessageObject *self)
{
    while (self->encoders > 0) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(self->noEncoders, WAIT_LOCK);
        PyThread_release_lock(self->noEncoders);
        Py_END_ALLOW_THREADS
    }
}

void changed(MessageObject *self)
{
    ++self->version;
}

PyObject *messageNew(PyTypeObject *type, PyObject *, PyObject *)
{
    auto *self = reinterpret_cast<MessageObject *>(type->tp_alloc(type, 0));
    if (!self) {
        return nullptr;
    }
    // tp_alloc zeroed the object, so the dealloc below copes with the handle missing.
    self->state = typeState(type);
    if (!self->state) {
        Py_DECREF(self);
        return nullptr;
    }
    self->msg = velkMsgNew();
    if (!self->msg) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(self);
}

void messageDealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<MessageObject *>(obj);
    PyTypeObject *type = Py_TYPE(obj);
    velkMsgKill(self->msg);
    if (self->noEncoders) {
        PyThread_free_lock(self->noEncoders);
    }
    type->tp_free(obj);
    Py_DECREF(type); // an instance of a heap type holds its type
}

// Appends a field whose name is known to be absent or reports why not.
// Returns 0, or -1 with DuplicateFieldError or MemoryError set.
int addChecked(MessageObject *self, PyObject *name, const Text &n, const Text &v)
{
    if (velkMsgAddField(self->msg, n.data, v.data) == 0) {
        changed(self);
        return 0;
    }
    if (velkMsgGetFieldValue(self->msg, n.data)) {
        ModuleState *state = typeState(Py_TYPE(self));
        PyErr_SetObject(state && state->duplicateFieldError ? state->duplicateFieldError : PyExc_KeyError, name);
    } else {
        PyErr_NoMemory();
    }
    return -1;
}

int addField(MessageObject *self, PyObject *name, PyObject *value)
{
    Text n;
    Text v;
    if (!readField(name, value, n, v)) {
        return -1;
    }
    waitForEncoders(self);
    return addChecked(self, name, n, v);
}

PyObject *messageAdd(PyObject *obj, PyObject *const *args, Py_ssize_t nargs)
{
    if (!checkArgs("add", nargs, 2, 2)) {
        return nullptr;
    }
    if (addField(reinterpret_cast<MessageObject *>(obj), args[0], args[1]) != 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Removes every field and the body: a fresh handle.
int resetMessage(MessageObject *self)
{
    velkMsg *fresh = velkMsgNew();
    if (!fresh) {
        PyErr_NoMemory();
        return -1;
    }
    waitForEncoders(self);
    velkMsgKill(self->msg);
    self->msg = fresh;
    changed(self);
    return 0;
}

PyObject *messageClear(PyObject *obj, PyObject *)
{
    if (resetMessage(reinterpret_cast<MessageObject *>(obj)) != 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

int setBody(MessageObject *self, PyObject *body);

int addPairs(MessageObject *self, PyObject *fields)
{
    if (isMessage(typeState(Py_TYPE(self)), fields)) { // another message: its raw fields, in order
        auto *from = reinterpret_cast<MessageObject *>(fields);
        waitForEncoders(self);
        const char *name;
        const char *value;
        for (int32_t i = 0; velkMsgGetField(from->msg, i, &name, &value) == 0; ++i) {
            if (velkMsgAddField(self->msg, name, value) != 0) {
                changed(self);
                PyErr_NoMemory();
                return -1;
            }
        }
        changed(self);
        return 0;
    }
    PyObject *keys = nullptr;
    // A list or tuple (the common case) is known to have no keys(): asking
    // would make and drop an AttributeError.
    if (!PyDict_Check(fields) && !PyList_CheckExact(fields) && !PyTuple_CheckExact(fields) &&
        PyObject_HasAttrString(fields, "keys")) {
        keys = PyObject_CallMethod(fields, "keys", nullptr);
        if (!keys) {
            return -1;
        }
    }
    bool mapping = keys != nullptr || PyDict_Check(fields);
    PyObject *it = PyObject_GetIter(keys ? keys : fields);
    Py_XDECREF(keys);
    if (!it) {
        return -1;
    }
    PyObject *entry;
    while ((entry = PyIter_Next(it))) {
        int status;
        if (mapping) {
            PyObject *value = PyObject_GetItem(fields, entry);
            status = value ? addField(self, entry, value) : -1;
            Py_XDECREF(value);
        } else {
            PyObject *pair = PySequence_Fast(entry, "a field must be a (name, value) pair");
            if (pair && PySequence_Fast_GET_SIZE(pair) != 2) {
                PyErr_Format(PyExc_ValueError, "a field must be a (name, value) pair, not %zd items",
                             PySequence_Fast_GET_SIZE(pair));
                status = -1;
            } else {
                status = pair ? addField(self, PySequence_Fast_GET_ITEM(pair, 0), PySequence_Fast_GET_ITEM(pair, 1))
                              : -1;
            }
            Py_XDECREF(pair);
        }
        Py_DECREF(entry);
        if (status != 0) {
            Py_DECREF(it);
            return -1;
        }
    }
    Py_DECREF(it);
    return PyErr_Occurred() ? -1 : 0;
}

int messageInit(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"fields", "body", nullptr};
    PyObject *fields = nullptr;
    PyObject *body = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:Message", const_cast<char **>(keywords), &fields,
                                     &body)) {
        return -1;
    }
    auto *self = reinterpret_cast<MessageObject *>(obj);
    if (velkMsgGetFieldCount(self->msg) != 0 || velkMsgGetBinaryFieldValue(self->msg)) { // __init__ again
        if (resetMessage(self) != 0) {
            return -1;
        }
    }
    if (fields && addPairs(self, fields) != 0) {
        return -1;
    }
    return setBody(self, body);
}

// Looks `key` up; a str key gives a str value, a bytes-like key bytes.
// Returns a new reference, or null with KeyError unset when absent (`*absent`
// true), or null with an exception set.
PyObject *lookup(MessageObject *self, PyObject *key, bool *absent)
{
    *absent = false;
    const velkMsgField *field;
    bool asStr = true;
    if (PyUnicode_CheckExact(key) && PyUnicode_IS_COMPACT_ASCII(key)) { // the common name: read in place
        field = msgFindField(self->msg, static_cast<const char *>(PyUnicode_DATA(key)),
                           static_cast<size_t>(PyUnicode_GET_LENGTH(key)));
    } else if (PyBytes_CheckExact(key)) {
        field = msgFindField(self->msg, PyBytes_AS_STRING(key), static_cast<size_t>(PyBytes_GET_SIZE(key)));
        asStr = false;
    } else {
        Text n;
        if (!readText(key, n, "a field name")) {
            return nullptr;
        }
        field = msgFindField(self->msg, n.data, static_cast<size_t>(n.length));
        asStr = n.isStr;
    }
    if (!field) {
        *absent = true;
        return nullptr;
    }
    return makeText(fieldValue(field), field->valueLength, asStr);
}

PyObject *messageSubscript(PyObject *obj, PyObject *key)
{
    bool absent;
    PyObject *value = lookup(reinterpret_cast<MessageObject *>(obj), key, &absent);
    if (absent) {
        PyErr_SetObject(PyExc_KeyError, key);
    }
    return value;
}

PyObject *messageGet(PyObject *obj, PyObject *const *args, Py_ssize_t nargs)
{
    if (!checkArgs("get", nargs, 1, 2)) {
        return nullptr;
    }
    bool absent;
    PyObject *value = lookup(reinterpret_cast<MessageObject *>(obj), args[0], &absent);
    if (absent) {
        PyObject *fallback = nargs > 1 ? args[1] : Py_None;
        Py_INCREF(fallback);
        return fallback;
    }
    return value;
}

int messageContains(PyObject *obj, PyObject *key)
{
    bool absent;
    PyObject *value = lookup(reinterpret_cast<MessageObject *>(obj), key, &absent);
    if (value) {
        Py_DECREF(value);
        return 1;
    }
    return absent ? 0 : -1;
}

// Sets the field `name` (a present one keeps its place, a new one comes last)
// or deletes it (`value` null).
int messageAssign(PyObject *obj, PyObject *key, PyObject *value)
{
    auto *self = reinterpret_cast<MessageObject *>(obj);
    Text n;
    Text v;
    if (value ? !readField(key, value, n, v) : !readText(key, n, "a field name")) {
        return -1;
    }
    // From here to the change nothing runs Python code, so no encode can start.
    waitForEncoders(self);
    if (!value) {
        if (n.hasZero() || !velkMsgGetFieldValue(self->msg, n.data)) {
            PyErr_SetObject(PyExc_KeyError, key);
            return -1;
        }
        velkMsgAddField(self->msg, n.data, nullptr);
        changed(self);
        return 0;
    }
    if (velkMsgSetField(self->msg, n.data, v.data) != 0) { // memory: the message is as it was
        PyErr_NoMemory();
        return -1;
    }
    changed(self);
    return 0;
}

Py_ssize_t messageLength(PyObject *obj)
{
    return velkMsgGetFieldCount(reinterpret_cast<MessageObject *>(obj)->msg);
}

// Removes the last field and returns it as a (name, value) pair of str, as a
// dict's popitem does.
PyObject *messagePopitem(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<MessageObject *>(obj);
    waitForEncoders(self);
    int32_t count = velkMsgGetFieldCount(self->msg);
    FieldText field;
    if (count <= 0 || !getField(self->msg, count - 1, field)) {
        PyErr_SetString(PyExc_KeyError, "popitem(): the message has no fields");
        return nullptr;
    }
    // A copy of the name: making the pair may run Python code (the collector),
    // which may change the message.
    char *kept = strdup(field.name);
    if (!kept) {
        return PyErr_NoMemory();
    }
    PyObject *n = makeText(field.name, field.nameLength, true);
    PyObject *v = n ? makeText(field.value, field.valueLength, true) : nullptr;
    PyObject *pair = v ? PyTuple_Pack(2, n, v) : nullptr;
    Py_XDECREF(n);
    Py_XDECREF(v);
    if (pair) {
        waitForEncoders(self);
        velkMsgAddField(self->msg, kept, nullptr);
        changed(self);
    }
    free(kept);
    return pair;
}

PyObject *bodyGet(PyObject *obj, void *)
{
    const item *body = velkMsgGetBinaryFieldValue(reinterpret_cast<MessageObject *>(obj)->msg);
    if (!body) {
        Py_RETURN_NONE;
    }
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(body->data), body->length);
}

int setBody(MessageObject *self, PyObject *body)
{
    if (!body || body == Py_None) {
        waitForEncoders(self);
        velkMsgAddBinaryField(self->msg, nullptr, nullptr);
        changed(self);
        return 0;
    }
    if (PyUnicode_Check(body)) {
        PyErr_SetString(PyExc_TypeError, "the body must be a bytes-like object or None, not str");
        return -1;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(body, &view, PyBUF_SIMPLE) != 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
            return -1;
        }
        PyErr_Format(PyExc_TypeError, "the body must be a bytes-like object or None, not %.100s",
                     Py_TYPE(body)->tp_name);
        return -1;
    }
    if (static_cast<size_t>(view.len) > UINT32_MAX) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_ValueError, "a body holds at most 4 GiB - 1 bytes");
        return -1;
    }
    item in{static_cast<uint32_t>(view.len), static_cast<unsigned char *>(view.buf)};
    waitForEncoders(self);
    const item *current = velkMsgGetBinaryFieldValue(self->msg);
    item *old = current ? itemDuplicate(current) : nullptr;
    int status = 0;
    if (current && !old) {
        status = -1;
    } else {
        velkMsgAddBinaryField(self->msg, nullptr, nullptr);
        if (velkMsgAddBinaryField(self->msg, nullptr, &in) != 0) {
            if (old) {
                velkMsgAddBinaryField(self->msg, nullptr, old);
            }
            status = -1;
        }
    }
    changed(self);
    itemKill(old);
    PyBuffer_Release(&view);
    if (status != 0) {
        PyErr_NoMemory();
    }
    return status;
}

int bodySet(PyObject *obj, PyObject *body, void *)
{
    return setBody(reinterpret_cast<MessageObject *>(obj), body);
}

PyObject *messageEncode(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<MessageObject *>(obj);
    item *wire;
    if (!encodeBegins(self)) {
        return nullptr;
    }
    Py_BEGIN_ALLOW_THREADS
    wire = velkMsgEncode(self->msg);
    Py_END_ALLOW_THREADS
    encodeEnds(self);
    if (!wire) {
        return PyErr_Format(PyExc_MemoryError, "could not encode the message: out of memory, or the block "
                                               "would exceed 4 GiB - 1 bytes");
    }
    PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(wire->data), wire->length);
    itemKill(wire);
    return bytes;
}

PyObject *messageRawItems(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<MessageObject *>(obj);
    PyObject *list = PyList_New(0);
    if (!list) {
        return nullptr;
    }
    FieldText field;
    for (int32_t i = 0; getField(self->msg, i, field); ++i) {
        PyObject *n = makeText(field.name, field.nameLength, false);
        PyObject *v = n ? makeText(field.value, field.valueLength, false) : nullptr;
        PyObject *pair = v ? PyTuple_Pack(2, n, v) : nullptr;
        Py_XDECREF(n);
        Py_XDECREF(v);
        if (!pair || PyList_Append(list, pair) != 0) {
            Py_XDECREF(pair);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(pair);
    }
    return list;
}

bool sameMessage(const velkMsg *a, const velkMsg *b)
{
    const char *an;
    const char *av;
    const char *bn;
    const char *bv;
    int32_t i = 0;
    for (;; ++i) {
        bool inA = velkMsgGetField(a, i, &an, &av) == 0;
        bool inB = velkMsgGetField(b, i, &bn, &bv) == 0;
        if (inA != inB) {
            return false;
        }
        if (!inA) {
            break;
        }
        if (strcmp(an, bn) != 0 || strcmp(av, bv) != 0) {
            return false;
        }
    }
    // No body and an empty body encode alike (and an empty body decodes as
    // none), so they are equal.
    const item *ab = velkMsgGetBinaryFieldValue(a);
    const item *bb = velkMsgGetBinaryFieldValue(b);
    uint32_t al = ab ? ab->length : 0;
    uint32_t bl = bb ? bb->length : 0;
    return al == bl && (al == 0 || memcmp(ab->data, bb->data, al) == 0);
}

PyObject *messageCompare(PyObject *a, PyObject *b, int op)
{
    if ((op != Py_EQ && op != Py_NE) || !isMessage(typeState(Py_TYPE(a)), b)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    bool same = a == b || sameMessage(reinterpret_cast<MessageObject *>(a)->msg,
                                      reinterpret_cast<MessageObject *>(b)->msg);
    return PyBool_FromLong((op == Py_EQ) == same);
}

// ---- Iteration ----------------------------------------------------------------

enum class Yield { names, values, items };

struct FieldIterObject {
    PyObject_HEAD
    MessageObject *message; // null once done
    Py_ssize_t version;     // the message's when the iterator began
    const listNode *node;   // of the next field; good while the version is
    Yield what;
    PyObject *pair; // the last pair handed out, refilled when nobody kept it
};

PyObject *makeIter(MessageObject *message, Yield what)
{
    FieldIterObject *it = PyObject_GC_New(FieldIterObject, message->state->fieldIter);
    if (!it) {
        return nullptr;
    }
    it->message = reinterpret_cast<MessageObject *>(Py_NewRef(message));
    it->version = message->version;
    it->node = firstNode(message->msg);
    it->what = what;
    it->pair = nullptr;
    PyObject_GC_Track(it);
    return reinterpret_cast<PyObject *>(it);
}

int fieldIterTraverse(PyObject *obj, visitproc visit, void *arg)
{
    Py_VISIT(Py_TYPE(obj));
    Py_VISIT(reinterpret_cast<FieldIterObject *>(obj)->message);
    Py_VISIT(reinterpret_cast<FieldIterObject *>(obj)->pair);
    return 0;
}

void fieldIterDealloc(PyObject *obj)
{
    PyTypeObject *type = Py_TYPE(obj);
    PyObject_GC_UnTrack(obj);
    Py_XDECREF(reinterpret_cast<FieldIterObject *>(obj)->message);
    Py_XDECREF(reinterpret_cast<FieldIterObject *>(obj)->pair);
    PyObject_GC_Del(obj);
    Py_DECREF(type);
}

PyObject *fieldIterNext(PyObject *obj)
{
    auto *it = reinterpret_cast<FieldIterObject *>(obj);
    if (!it->message) {
        return nullptr;
    }
    if (it->version != it->message->version) {
        PyErr_SetString(PyExc_RuntimeError, "message changed during iteration");
        return nullptr;
    }
    // Nothing changed the message since the iterator began, so the node is
    // still the message's: the fields are read from their records, the next
    // one by its node, with no search by index.
    const listNode *node = it->node;
    if (!node) {
        Py_CLEAR(it->message);
        return nullptr;
    }
    it->node = node->next;
    const velkMsgField *field = fieldAt(node);
    if (it->what == Yield::names) {
        return makeText(fieldName(field), field->nameLength, true);
    }
    if (it->what == Yield::values) {
        return makeText(fieldValue(field), field->valueLength, true);
    }
    PyObject *n = makeText(fieldName(field), field->nameLength, true);
    PyObject *v = n ? makeText(fieldValue(field), field->valueLength, true) : nullptr;
    if (!v) {
        Py_XDECREF(n);
        return nullptr;
    }
    PyObject *pair = it->pair;
    if (pair && Py_REFCNT(pair) == 1) {
        // Nobody kept the last pair (a for loop unpacks and drops it), so it
        // is refilled instead of a new one made, as dict's items() does.
        PyObject *oldN = PyTuple_GET_ITEM(pair, 0);
        PyObject *oldV = PyTuple_GET_ITEM(pair, 1);
        PyTuple_SET_ITEM(pair, 0, n);
        PyTuple_SET_ITEM(pair, 1, v);
        Py_DECREF(oldN);
        Py_DECREF(oldV); // a str: its release runs no Python code
        // It holds strings only, ever, so whether the collector still tracks
        // it does not matter.
        return Py_NewRef(pair);
    }
    pair = PyTuple_New(2);
    if (!pair) {
        Py_DECREF(n);
        Py_DECREF(v);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, n);
    PyTuple_SET_ITEM(pair, 1, v);
    Py_XSETREF(it->pair, Py_NewRef(pair));
    return pair;
}

PyObject *messageIter(PyObject *obj)
{
    return makeIter(reinterpret_cast<MessageObject *>(obj), Yield::names);
}

PyObject *messageIterValues(PyObject *obj, PyObject *)
{
    return makeIter(reinterpret_cast<MessageObject *>(obj), Yield::values);
}

PyObject *messageIterItems(PyObject *obj, PyObject *)
{
    return makeIter(reinterpret_cast<MessageObject *>(obj), Yield::items);
}

// ---- The views ------------------------------------------------------------------
//
// keys(), values() and items() are collections.abc views (velkmsg/__init__.py)
// whose first base is one of the compiled bases here: an __init__ and an
// __iter__ in C. The view keeps its message where collections.abc.MappingView
// does, in its `_mapping` slot. keys(), values() and items() make the
// package's views here and fill that slot in at the place _init() found it,
// as the view's __init__ would, so that making a view and iterating it calls
// no Python code and looks no attribute up.

// The slot of `view`, an instance of the package's view of `what`, that holds its message.
PyObject **viewMapping(ModuleState *state, PyObject *view, Yield what)
{
    return reinterpret_cast<PyObject **>(reinterpret_cast<char *>(view) +
                                         state->viewMappingOffsets[static_cast<int>(what)]);
}

PyObject *makeView(PyObject *obj, Yield what)
{
    ModuleState *state = reinterpret_cast<MessageObject *>(obj)->state;
    PyTypeObject *type = state->viewClasses[static_cast<int>(what)];
    if (!type) { // _core used without the package
        PyErr_SetString(PyExc_TypeError, "keys(), values() and items() need the velkmsg package's views");
        return nullptr;
    }
    PyObject *view = type->tp_alloc(type, 0);
    if (view) {
        *viewMapping(state, view, what) = Py_NewRef(obj);
    }
    return view;
}

PyObject *messageKeys(PyObject *obj, PyObject *)
{
    return makeView(obj, Yield::names);
}

PyObject *messageValues(PyObject *obj, PyObject *)
{
    return makeView(obj, Yield::values);
}

PyObject *messageItems(PyObject *obj, PyObject *)
{
    return makeView(obj, Yield::items);
}

int viewInit(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"mapping", nullptr};
    PyObject *mapping;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__init__", const_cast<char **>(keywords), &mapping)) {
        return -1;
    }
    ModuleState *state = typeState(Py_TYPE(self));
    return state ? PyObject_SetAttr(self, state->mappingName, mapping) : -1;
}

// The iterator of a view of `what`: the message's own, or for another mapping
// what the Python views asked it for.
PyObject *viewIter(PyObject *self, Yield what)
{
    ModuleState *state = typeState(Py_TYPE(self));
    if (!state) {
        return nullptr;
    }
    // The package's own view has its message at the known place; another
    // class (a subclass of it, say) is asked for it by name.
    PyObject *mapping = Py_TYPE(self) == state->viewClasses[static_cast<int>(what)]
                            ? Py_XNewRef(*viewMapping(state, self, what))
                            : nullptr;
    if (!mapping && !(mapping = PyObject_GetAttr(self, state->mappingName))) {
        return nullptr;
    }
    PyObject *it;
    if (isMessage(state, mapping)) {
        it = makeIter(reinterpret_cast<MessageObject *>(mapping), what);
    } else if (what == Yield::names) {
        it = PyObject_GetIter(mapping);
    } else {
        it = PyObject_CallMethod(mapping, what == Yield::values ? "_iter_values" : "_iter_items", nullptr);
    }
    Py_DECREF(mapping);
    return it;
}

PyObject *keysViewIter(PyObject *self)
{
    return viewIter(self, Yield::names);
}

PyObject *valuesViewIter(PyObject *self)
{
    return viewIter(self, Yield::values);
}

PyObject *itemsViewIter(PyObject *self)
{
    return viewIter(self, Yield::items);
}

// ---- decode -------------------------------------------------------------------

// A decode limit: None for none, else an int from 1 to 4294967295 (bool is
// no count). Returns false with TypeError or ValueError set.
bool readLimit(PyObject *obj, const char *name, uint32_t *limit)
{
    if (obj == Py_None) {
        *limit = VELKMSG_NO_LIMIT;
        return true;
    }
    if (!PyLong_Check(obj) || PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "decode(): %s must be an int or None, not %.100s", name, Py_TYPE(obj)->tp_name);
        return false;
    }
    int overflow;
    long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    if (overflow != 0 || value < 1 || value > static_cast<long long>(UINT32_MAX)) {
        PyErr_Format(PyExc_ValueError, "decode(): %s must be from 1 to 4294967295, not %R", name, obj);
        return false;
    }
    *limit = static_cast<uint32_t>(value);
    return true;
}

// decode(data, *, max_bytes=None, max_fields=None), parsed by hand so that the
// common call, one positional argument, costs no more than METH_O.
bool readDecodeArguments(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **data,
                         velkMsgDecodeLimits *limits)
{
    PyObject *maxBytes = Py_None;
    PyObject *maxFields = Py_None;
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "decode() takes 1 positional argument but %zd were given", nargs);
        return false;
    }
    *data = nargs == 1 ? args[0] : nullptr;
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, i);
        PyObject *value = args[nargs + i];
        if (PyUnicode_CompareWithASCIIString(key, "max_bytes") == 0) {
            maxBytes = value;
        } else if (PyUnicode_CompareWithASCIIString(key, "max_fields") == 0) {
            maxFields = value;
        } else if (PyUnicode_CompareWithASCIIString(key, "data") == 0 && !*data) {
            *data = value;
        } else if (PyUnicode_CompareWithASCIIString(key, "data") == 0) {
            PyErr_SetString(PyExc_TypeError, "decode() got multiple values for argument 'data'");
            return false;
        } else {
            PyErr_Format(PyExc_TypeError, "decode() got an unexpected keyword argument '%U'", key);
            return false;
        }
    }
    if (!*data) {
        PyErr_SetString(PyExc_TypeError, "decode() missing required argument 'data'");
        return false;
    }
    return readLimit(maxBytes, "max_bytes", &limits->maxBytes) && readLimit(maxFields, "max_fields", &limits->maxFields);
}

// Raises the package's DecodeError(code, text, pair, offset) for a failed
// decode; pair and offset are None for a failure that lies in no pair.
void raiseDecodeError(ModuleState *state, const velkMsgDecodeReport &report)
{
    if (report.code == VELKMSG_ERR_MEMORY) {
        PyErr_NoMemory();
        return;
    }
    PyObject *text = PyUnicode_DecodeUTF8(report.text, static_cast<Py_ssize_t>(strlen(report.text)), "surrogateescape");
    if (!text) {
        return;
    }
    if (!state->decodeError) { // _core used without the package
        PyErr_Format(PyExc_ValueError, "%U (code %d)", text, static_cast<int>(report.code));
        Py_DECREF(text);
        return;
    }
    PyObject *pair = report.pair ? PyLong_FromUnsignedLong(report.pair) : Py_NewRef(Py_None);
    PyObject *offset = report.pair ? PyLong_FromUnsignedLong(report.offset) : Py_NewRef(Py_None);
    PyObject *error = pair && offset ? PyObject_CallFunction(state->decodeError, "iOOO", static_cast<int>(report.code),
                                                             text, pair, offset)
                                     : nullptr;
    if (error) {
        PyErr_SetObject(state->decodeError, error);
        Py_DECREF(error);
    }
    Py_XDECREF(pair);
    Py_XDECREF(offset);
    Py_DECREF(text);
}

// A shorter block is decoded in a few microseconds at most, with the GIL
// held: giving it up and taking it back would cost a good part of that.
constexpr size_t releaseGilFrom = 4096;

PyObject *decode(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    ModuleState *state = moduleState(module);
    PyObject *data;
    velkMsgDecodeLimits limits;
    if (!readDecodeArguments(args, nargs, kwnames, &data, &limits)) {
        return nullptr;
    }
    Py_buffer view;
    bool held = false; // `view`: a bytes object (the common block) is read without one
    unsigned char *bytes;
    size_t length;
    if (PyBytes_CheckExact(data)) {
        bytes = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(data));
        length = static_cast<size_t>(PyBytes_GET_SIZE(data));
    } else if (PyUnicode_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "decode() takes a bytes-like object, not str");
        return nullptr;
    } else if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) == 0) {
        held = true;
        bytes = static_cast<unsigned char *>(view.buf);
        length = static_cast<size_t>(view.len);
    } else {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "decode() takes a bytes-like object, not %.100s", Py_TYPE(data)->tp_name);
        }
        return nullptr;
    }
    if (length > UINT32_MAX) {
        if (held) {
            PyBuffer_Release(&view);
        }
        PyErr_SetString(PyExc_ValueError, "a block holds at most 4 GiB - 1 bytes");
        return nullptr;
    }
    // The library reads some bytes more than once, so it must see bytes that
    // stay still: bytes objects do; a bytearray, mmap or other writable or
    // shared buffer can change under it (another thread, another process), so
    // it reads a private copy of those, taken with the GIL held so that no
    // Python thread writes the buffer halfway through the copy. A block over
    // max_bytes is refused on its length alone, so it is not copied.
    bool still = PyBytes_Check(data) ||
                 (PyMemoryView_Check(data) && PyBytes_Check(PyMemoryView_GET_BASE(data)));
    unsigned char *copy = nullptr;
    if (!still && length > 0 && length <= limits.maxBytes) {
        copy = static_cast<unsigned char *>(malloc(length));
        if (!copy) {
            if (held) {
                PyBuffer_Release(&view);
            }
            return PyErr_NoMemory();
        }
        memcpy(copy, bytes, length);
    }
    velkMsg *msg;
    velkMsgDecodeReport report;
    item in{static_cast<uint32_t>(length), copy ? copy : bytes};
    if (length < releaseGilFrom) {
        msg = velkMsgDecodeWithReport(&in, &limits, &report);
    } else {
        // `data` stays alive meanwhile: the caller holds it for the call.
        Py_BEGIN_ALLOW_THREADS
        msg = velkMsgDecodeWithReport(&in, &limits, &report);
        Py_END_ALLOW_THREADS
    }
    free(copy);
    if (held) {
        PyBuffer_Release(&view);
    }
    if (!msg) {
        raiseDecodeError(state, report);
        return nullptr;
    }
    PyTypeObject *type = state->messageClass ? state->messageClass : state->messageBase;
    auto *self = reinterpret_cast<MessageObject *>(type->tp_alloc(type, 0));
    if (!self) {
        velkMsgKill(msg);
        return nullptr;
    }
    self->msg = msg;
    self->state = state;
    return reinterpret_cast<PyObject *>(self);
}

// ---- Encoding a host's own pairs ------------------------------------------------
//
// encode(pairs, body=None) hands the pairs to velkMsgEncodePairs without
// building a message. Every pair is read first, with the GIL held (reading may
// run Python code: a generator, a mapping's items(), a buffer's exporter), into
// a table of pointers and lengths; the library then reads only bytes that no
// one can change: str (its UTF-8 form) and bytes, in place and held until the
// end, and a private copy of any other buffer (a bytearray may be resized or
// rewritten by the next pair's Python code, or by another thread once the GIL
// is given up).

// The pairs as the library takes them, and the objects that own their bytes.
struct PairTable {
    velkMsgPair *pairs = nullptr;
    PyObject **owners = nullptr; // per pair: name, value, and the copies made of them (or null)
    size_t count = 0;
    size_t capacity = 0;
    size_t bytes = 0; // of every name and value

    static constexpr size_t ownersPerPair = 4;

    PairTable() = default;
    PairTable(const PairTable &) = delete;
    PairTable &operator=(const PairTable &) = delete;
    ~PairTable()
    {
        // The slots past `count` are zeroed or hold what a failed read took.
        for (size_t i = 0; i < capacity * ownersPerPair; ++i) {
            Py_XDECREF(owners[i]);
        }
        PyMem_Free(pairs);
        PyMem_Free(owners);
    }

    // Room for one more pair, its owner slots zeroed. False with MemoryError set.
    bool reserve(size_t wanted)
    {
        if (wanted <= capacity) {
            return true;
        }
        size_t grown = capacity * 2 > wanted ? capacity * 2 : wanted < 8 ? 8 : wanted;
        if (grown > PY_SSIZE_T_MAX / (sizeof(PyObject *) * ownersPerPair)) {
            PyErr_NoMemory();
            return false;
        }
        auto *morePairs = static_cast<velkMsgPair *>(PyMem_Realloc(pairs, grown * sizeof(velkMsgPair)));
        if (!morePairs) {
            PyErr_NoMemory();
            return false;
        }
        pairs = morePairs;
        auto *moreOwners =
            static_cast<PyObject **>(PyMem_Realloc(owners, grown * ownersPerPair * sizeof(PyObject *)));
        if (!moreOwners) {
            PyErr_NoMemory();
            return false;
        }
        owners = moreOwners;
        memset(owners + capacity * ownersPerPair, 0, (grown - capacity) * ownersPerPair * sizeof(PyObject *));
        capacity = grown;
        return true;
    }
};

// Points `data` and `length` at the bytes of `obj`, a str (UTF-8,
// surrogateescape) or a bytes-like object: a str or bytes in place, anything
// else copied into a new bytes object left in `*copy`. `what` names the
// argument in a TypeError. False with an exception set.
bool pairText(PyObject *obj, const char **data, size_t *length, PyObject **copy, const char *what)
{
    Py_ssize_t size;
    if (PyUnicode_Check(obj)) {
        *data = PyUnicode_AsUTF8AndSize(obj, &size);
        if (!*data) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
                return false;
            }
            PyErr_Clear(); // lone surrogates: the bytes that surrogateescape stands for
            *copy = PyUnicode_AsEncodedString(obj, "utf-8", "surrogateescape");
            if (!*copy) {
                return false;
            }
            *data = PyBytes_AS_STRING(*copy);
            size = PyBytes_GET_SIZE(*copy);
        }
    } else if (PyBytes_Check(obj)) {
        *data = PyBytes_AS_STRING(obj);
        size = PyBytes_GET_SIZE(obj);
    } else {
        Py_buffer view;
        if (!getTextBuffer(obj, view, what)) {
            return false;
        }
        *copy = PyBytes_FromStringAndSize(static_cast<const char *>(view.buf), view.len);
        PyBuffer_Release(&view);
        if (!*copy) {
            return false;
        }
        *data = PyBytes_AS_STRING(*copy);
        size = PyBytes_GET_SIZE(*copy);
    }
    *length = static_cast<size_t>(size);
    return true;
}

// Adds the pair `name`, `value` (borrowed) to `table`. False with an exception set.
bool readPair(PairTable &table, PyObject *name, PyObject *value)
{
    if (!table.reserve(table.count + 1)) {
        return false;
    }
    PyObject **owners = table.owners + table.count * PairTable::ownersPerPair;
    velkMsgPair &pair = table.pairs[table.count];
    owners[0] = Py_NewRef(name);
    owners[1] = Py_NewRef(value);
    if (!pairText(name, &pair.name, &pair.nameLength, &owners[2], "a field name") ||
        !pairText(value, &pair.value, &pair.valueLength, &owners[3], "a field value")) {
        return false;
    }
    table.bytes += pair.nameLength + pair.valueLength;
    ++table.count;
    return true;
}

// Reads `fields` (a mapping, through its items(), or any iterable of (name,
// value) pairs) into `table`, as Message() takes them. False with an exception set.
bool readPairs(PairTable &table, PyObject *fields)
{
    PyObject *items = nullptr;
    if (PyDict_Check(fields) ||
        (!PyList_CheckExact(fields) && !PyTuple_CheckExact(fields) && PyObject_HasAttrString(fields, "keys"))) {
        items = PyMapping_Items(fields); // a new list
        if (!items) {
            return false;
        }
    }
    PyObject *source = items ? items : fields;
    // A hint is only a hint: room for at most 65,536 pairs up front, the table grows past it.
    Py_ssize_t hint = PyObject_LengthHint(source, 0);
    if (hint < 0 || !table.reserve(hint < 65536 ? static_cast<size_t>(hint) : 65536)) {
        Py_XDECREF(items);
        return false;
    }
    PyObject *it = PyObject_GetIter(source);
    Py_XDECREF(items); // the iterator holds it
    if (!it) {
        return false;
    }
    PyObject *entry;
    bool ok = true;
    while (ok && (entry = PyIter_Next(it))) {
        if (PyTuple_CheckExact(entry) && PyTuple_GET_SIZE(entry) == 2) {
            ok = readPair(table, PyTuple_GET_ITEM(entry, 0), PyTuple_GET_ITEM(entry, 1));
        } else {
            PyObject *pair = PySequence_Fast(entry, "a field must be a (name, value) pair");
            if (pair && PySequence_Fast_GET_SIZE(pair) != 2) {
                PyErr_Format(PyExc_ValueError, "a field must be a (name, value) pair, not %zd items",
                             PySequence_Fast_GET_SIZE(pair));
                ok = false;
            } else {
                ok = pair && readPair(table, PySequence_Fast_GET_ITEM(pair, 0), PySequence_Fast_GET_ITEM(pair, 1));
            }
            Py_XDECREF(pair);
        }
        Py_DECREF(entry);
    }
    Py_DECREF(it);
    return ok && !PyErr_Occurred();
}

// The body as the library takes it: bytes (or a memoryview of bytes) in
// place, any other buffer copied, as for the pairs.
struct BodyIn {
    Py_buffer view{};
    bool held = false;
    PyObject *copy = nullptr;
    item in{0, nullptr};
    bool present = false;

    BodyIn() = default;
    BodyIn(const BodyIn &) = delete;
    BodyIn &operator=(const BodyIn &) = delete;
    ~BodyIn()
    {
        if (held) {
            PyBuffer_Release(&view);
        }
        Py_XDECREF(copy);
    }
};

// Fills `body` from `obj` (None: no body). False with an exception set.
bool readBody(BodyIn &body, PyObject *obj)
{
    if (obj == Py_None) {
        return true;
    }
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "the body must be a bytes-like object or None, not str");
        return false;
    }
    if (PyObject_GetBuffer(obj, &body.view, PyBUF_SIMPLE) != 0) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "the body must be a bytes-like object or None, not %.100s",
                         Py_TYPE(obj)->tp_name);
        }
        return false;
    }
    body.held = true;
    if (static_cast<size_t>(body.view.len) > UINT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "a body holds at most 4 GiB - 1 bytes");
        return false;
    }
    body.in.length = static_cast<uint32_t>(body.view.len);
    body.in.data = static_cast<unsigned char *>(body.view.buf);
    if (!PyBytes_Check(obj) && !(PyMemoryView_Check(obj) && PyBytes_Check(PyMemoryView_GET_BASE(obj)))) {
        body.copy = PyBytes_FromStringAndSize(static_cast<const char *>(body.view.buf), body.view.len);
        PyBuffer_Release(&body.view);
        body.held = false;
        if (!body.copy) {
            return false;
        }
        body.in.data = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(body.copy));
    }
    body.present = true;
    return true;
}

// Raises what the library's refusal of pair `pair` (1-based; 0: no pair) with
// `code` means: DuplicateFieldError for a repeated name, MemoryError for
// memory, else ValueError; each (but MemoryError) with .code, .pair (None for
// no pair) and .name (the name as given; None for no pair).
void raisePairError(ModuleState *state, const PairTable &table, int32_t code, size_t pair)
{
    if (code == VELKMSG_ERR_MEMORY) {
        PyErr_NoMemory();
        return;
    }
    PyObject *name = pair >= 1 && pair <= table.count ? table.owners[(pair - 1) * PairTable::ownersPerPair]
                                                     : nullptr;
    if (code == VELKMSG_ERR_ADD_FIELD && name) {
        PyObject *type = state->duplicateFieldError ? state->duplicateFieldError : PyExc_KeyError;
        PyObject *error = state->duplicateFieldError
                              ? PyObject_CallFunction(type, "On", name, static_cast<Py_ssize_t>(pair))
                              : PyObject_CallOneArg(type, name);
        if (error) {
            PyErr_SetObject(type, error);
            Py_DECREF(error);
        }
        return;
    }
    PyObject *text;
    auto number = static_cast<Py_ssize_t>(pair);
    if (!name) {
        text = PyUnicode_FromFormat("could not encode the pairs: the block would exceed 4 GiB - 1 bytes (code %d)",
                                    static_cast<int>(code));
    } else if (code == VELKMSG_ERR_EMPTY_NAME) {
        text = PyUnicode_FromFormat("pair %zd: empty field name (code %d)", number, static_cast<int>(code));
    } else if (code == VELKMSG_ERR_NAME) {
        text = PyUnicode_FromFormat("pair %zd: field name %R holds a zero byte (code %d)", number, name,
                                    static_cast<int>(code));
    } else if (code == VELKMSG_ERR_VALUE) {
        text = PyUnicode_FromFormat("pair %zd: the value of field %R holds a zero byte (code %d)", number, name,
                                    static_cast<int>(code));
    } else {
        text = PyUnicode_FromFormat("pair %zd: field %R refused (code %d)", number, name, static_cast<int>(code));
    }
    PyObject *error = text ? PyObject_CallOneArg(PyExc_ValueError, text) : nullptr;
    Py_XDECREF(text);
    PyObject *codeObj = error ? PyLong_FromLong(code) : nullptr;
    PyObject *pairObj = codeObj ? (name ? PyLong_FromSize_t(pair) : Py_NewRef(Py_None)) : nullptr;
    if (pairObj && PyObject_SetAttrString(error, "code", codeObj) == 0 &&
        PyObject_SetAttrString(error, "pair", pairObj) == 0 &&
        PyObject_SetAttrString(error, "name", name ? name : Py_None) == 0) {
        PyErr_SetObject(PyExc_ValueError, error);
    }
    Py_XDECREF(codeObj);
    Py_XDECREF(pairObj);
    Py_XDECREF(error);
}

PyObject *encodePairs(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    PyObject *fields = nargs >= 1 ? args[0] : nullptr;
    PyObject *bodyObj = nargs >= 2 ? args[1] : nullptr;
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError, "encode() takes at most 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, i);
        PyObject **slot = PyUnicode_CompareWithASCIIString(key, "pairs") == 0  ? &fields
                          : PyUnicode_CompareWithASCIIString(key, "body") == 0 ? &bodyObj
                                                                                : nullptr;
        if (!slot) {
            PyErr_Format(PyExc_TypeError, "encode() got an unexpected keyword argument '%U'", key);
            return nullptr;
        }
        if (*slot) {
            PyErr_Format(PyExc_TypeError, "encode() got multiple values for argument '%U'", key);
            return nullptr;
        }
        *slot = args[nargs + i];
    }
    if (!fields) {
        PyErr_SetString(PyExc_TypeError, "encode() missing required argument 'pairs'");
        return nullptr;
    }
    BodyIn body;
    PairTable table;
    if (!readBody(body, bodyObj ? bodyObj : Py_None) || !readPairs(table, fields)) {
        return nullptr;
    }
    int32_t code = 0;
    size_t pair = 0;
    item *block;
    const item *in = body.present ? &body.in : nullptr;
    if (table.bytes + body.in.length < releaseGilFrom) {
        block = velkMsgEncodePairs(table.pairs, table.count, in, &code, &pair);
    } else {
        Py_BEGIN_ALLOW_THREADS
        block = velkMsgEncodePairs(table.pairs, table.count, in, &code, &pair);
        Py_END_ALLOW_THREADS
    }
    if (!block) {
        raisePairError(moduleState(module), table, code, pair);
        return nullptr;
    }
    PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(block->data), block->length);
    itemKill(block);
    return bytes;
}

// Takes `view`, the package's view of `what`, and finds where it keeps its
// message: the `_mapping` slot that collections.abc.MappingView declares.
// False with an exception set.
bool readViewClass(ModuleState *state, PyObject *view, Yield what)
{
    auto i = static_cast<int>(what);
    if (!PyType_Check(view) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(view), state->viewBases[i])) {
        PyErr_SetString(PyExc_TypeError, "_init: a view that is not a subclass of its compiled base");
        return false;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(view);
    PyObject *slot = PyObject_GetAttr(view, state->mappingName);
    if (!slot) {
        return false;
    }
    const PyMemberDef *member =
        Py_IS_TYPE(slot, &PyMemberDescr_Type) ? reinterpret_cast<PyMemberDescrObject *>(slot)->d_member : nullptr;
    bool fits = member && member->type == T_OBJECT_EX && !(member->flags & READONLY) &&
                member->offset >= static_cast<Py_ssize_t>(sizeof(PyObject)) &&
                member->offset + static_cast<Py_ssize_t>(sizeof(PyObject *)) <= type->tp_basicsize;
    if (fits) {
        state->viewMappingOffsets[i] = member->offset;
        Py_XSETREF(state->viewClasses[i], reinterpret_cast<PyTypeObject *>(Py_NewRef(view)));
    } else {
        PyErr_SetString(PyExc_TypeError, "_init: a view without a _mapping slot");
    }
    Py_DECREF(slot);
    return fits;
}

PyObject *init(PyObject *module, PyObject *args)
{
    ModuleState *state = moduleState(module);
    PyObject *message;
    PyObject *decodeError;
    PyObject *duplicate;
    PyObject *views[3];
    if (!PyArg_ParseTuple(args, "O!OOOOO:_init", &PyType_Type, &message, &decodeError, &duplicate, &views[0],
                          &views[1], &views[2])) {
        return nullptr;
    }
    if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(message), state->messageBase)) {
        PyErr_SetString(PyExc_TypeError, "_init: not a subclass of _core.Message");
        return nullptr;
    }
    for (Yield what : {Yield::names, Yield::values, Yield::items}) {
        if (!readViewClass(state, views[static_cast<int>(what)], what)) {
            return nullptr;
        }
    }
    Py_INCREF(message);
    Py_INCREF(decodeError);
    Py_INCREF(duplicate);
    Py_XSETREF(state->messageClass, reinterpret_cast<PyTypeObject *>(message));
    Py_XSETREF(state->decodeError, decodeError);
    Py_XSETREF(state->duplicateFieldError, duplicate);
    Py_RETURN_NONE;
}

// ---- Type and module tables ---------------------------------------------------

PyMethodDef messageMethods[] = {
    {"add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(messageAdd)), METH_FASTCALL,
     PyDoc_STR("add(name, value)\n--\n\n"
               "Append the field `name` = `value` as the last field.\n\n"
               "Raises DuplicateFieldError (a KeyError) when a field of that name is\n"
               "present; the message is then unchanged. Raises ValueError when the\n"
               "name or value holds a zero byte.")},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(messageGet)), METH_FASTCALL,
     PyDoc_STR("get(name, default=None)\n--\n\n"
               "The value of field `name` (str for a str name, bytes for a bytes\n"
               "name), or `default` when there is no such field.")},
    {"encode", messageEncode, METH_NOARGS,
     PyDoc_STR("encode()\n--\n\n"
               "The message as one block of bytes: the fields in order as escaped\n"
               "name=value pairs joined by '&', CR LF, then the body. The GIL is\n"
               "released while the library encodes.")},
    {"__bytes__", messageEncode, METH_NOARGS, PyDoc_STR("__bytes__()\n--\n\nThe same as encode().")},
    {"raw_items", messageRawItems, METH_NOARGS,
     PyDoc_STR("raw_items()\n--\n\nA list of the fields as (name, value) pairs of bytes, in order.")},
    {"clear", messageClear, METH_NOARGS, PyDoc_STR("clear()\n--\n\nRemove every field and the body.")},
    {"popitem", messagePopitem, METH_NOARGS,
     PyDoc_STR("popitem()\n--\n\n"
               "Remove the last field and return it as a (name, value) pair of str,\n"
               "as a dict does. Raises KeyError when the message has no fields.")},
    {"keys", messageKeys, METH_NOARGS, PyDoc_STR("keys()\n--\n\nThe names as str, in field order (a view).")},
    {"values", messageValues, METH_NOARGS, PyDoc_STR("values()\n--\n\nThe values as str, in field order (a view).")},
    {"items", messageItems, METH_NOARGS,
     PyDoc_STR("items()\n--\n\nThe fields as (name, value) pairs of str, in field order (a view).")},
    {"_iter_values", messageIterValues, METH_NOARGS, PyDoc_STR("An iterator over the values as str.")},
    {"_iter_items", messageIterItems, METH_NOARGS,
     PyDoc_STR("An iterator over the fields as (name, value) pairs of str.")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef messageGetSet[] = {
    {"body", bodyGet, bodySet,
     PyDoc_STR("The body: bytes, or None when the message has none. Set it to any\n"
               "bytes-like object; set it to None or delete it to remove it. Each read\n"
               "returns a new copy of the bytes."),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot messageSlots[] = {
    {Py_tp_doc, const_cast<char *>(PyDoc_STR("The compiled base of velkmsg.Message."))},
    {Py_tp_new, reinterpret_cast<void *>(messageNew)},
    {Py_tp_init, reinterpret_cast<void *>(messageInit)},
    {Py_tp_dealloc, reinterpret_cast<void *>(messageDealloc)},
    {Py_tp_richcompare, reinterpret_cast<void *>(messageCompare)},
    {Py_tp_iter, reinterpret_cast<void *>(messageIter)},
    {Py_tp_methods, messageMethods},
    {Py_tp_getset, messageGetSet},
    {Py_mp_length, reinterpret_cast<void *>(messageLength)},
    {Py_mp_subscript, reinterpret_cast<void *>(messageSubscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void *>(messageAssign)},
    {Py_sq_length, reinterpret_cast<void *>(messageLength)},
    {Py_sq_contains, reinterpret_cast<void *>(messageContains)},
    {0, nullptr},
};

PyType_Spec messageTypeDef = {
    "velkmsg._core.Message", sizeof(MessageObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, messageSlots,
};

PyType_Slot fieldIterSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(fieldIterDealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(fieldIterTraverse)},
    {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(fieldIterNext)},
    {0, nullptr},
};

#define VIEW_BASE(kind, iter)                                                                 \
    PyType_Slot kind##Slots[] = {                                                             \
        {Py_tp_doc, const_cast<char *>(PyDoc_STR("The compiled first base of a view."))},    \
        {Py_tp_init, reinterpret_cast<void *>(viewInit)},                                     \
        {Py_tp_iter, reinterpret_cast<void *>(iter)},                                         \
        {0, nullptr},                                                                         \
    };                                                                                        \
    PyType_Spec kind##TypeDef = {                                                                \
        "velkmsg._core." #kind, sizeof(PyObject), 0,                                          \
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, kind##Slots,     \
    };
VIEW_BASE(KeysViewBase, keysViewIter)
VIEW_BASE(ValuesViewBase, valuesViewIter)
VIEW_BASE(ItemsViewBase, itemsViewIter)
#undef VIEW_BASE

PyType_Spec fieldIterTypeDef = {
    "velkmsg._core.FieldIterator", sizeof(FieldIterObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    fieldIterSlots,
};

PyMethodDef moduleMethods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode)), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("decode(data, *, max_bytes=None, max_fields=None)\n--\n\n"
               "The message that the bytes-like `data` holds.\n\n"
               "max_bytes bounds the whole block and max_fields the pairs of its\n"
               "header (each None, or an int from 1 to 4294967295); a block over\n"
               "either is refused with code 8 before any field is made.\n\n"
               "Raises DecodeError (a ValueError) with .code, .text, .pair and\n"
               ".offset when the library refuses the block. The GIL is released\n"
               "while the library reads a block of 4 KiB or more. bytes are read\n"
               "in place; other buffers\n"
               "(bytearray, mmap, memoryview of them), which may change meanwhile,\n"
               "are copied once.")},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encodePairs)),
     METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("encode(pairs, body=None)\n--\n\n"
               "The block that a Message of `pairs` and `body` encodes to, made\n"
               "without building the message.\n\n"
               "`pairs` is a mapping (read through items()) or any iterable of\n"
               "(name, value) pairs; names and values are str (UTF-8,\n"
               "surrogateescape) or bytes-like; `body` is bytes-like or None.\n\n"
               "Raises DuplicateFieldError (a KeyError) for a name that an earlier\n"
               "pair has, ValueError for an empty name or a zero byte, each with\n"
               ".code (6; 7, 4 in a name, 5 in a value) and .pair (1-based); the\n"
               "first faulty pair decides. The GIL is released while the library\n"
               "encodes 4 KiB or more; str and bytes are read in place, other\n"
               "buffers copied once first.")},
    {"_init", init, METH_VARARGS, PyDoc_STR("Tells the module the classes of the package.")},
    {nullptr, nullptr, 0, nullptr},
};

int moduleExec(PyObject *module)
{
    ModuleState *state = moduleState(module);
    state->messageBase = reinterpret_cast<PyTypeObject *>(PyType_FromModuleAndSpec(module, &messageTypeDef, nullptr));
    if (!state->messageBase || PyModule_AddType(module, state->messageBase) != 0) {
        return -1;
    }
    state->fieldIter = reinterpret_cast<PyTypeObject *>(PyType_FromModuleAndSpec(module, &fieldIterTypeDef, nullptr));
    if (!state->fieldIter) {
        return -1;
    }
    state->mappingName = PyUnicode_InternFromString("_mapping");
    if (!state->mappingName) {
        return -1;
    }
    PyType_Spec *views[] = {&KeysViewBaseTypeDef, &ValuesViewBaseTypeDef, &ItemsViewBaseTypeDef};
    for (int i = 0; i < 3; ++i) {
        state->viewBases[i] = reinterpret_cast<PyTypeObject *>(PyType_FromModuleAndSpec(module, views[i], nullptr));
        if (!state->viewBases[i] || PyModule_AddType(module, state->viewBases[i]) != 0) {
            return -1;
        }
    }
    // The version the library's header names, as this build compiled it.
    return PyModule_AddStringConstant(module, "__version__", VELKMSG_VERSION_STRING);
}

int moduleTraverse(PyObject *module, visitproc visit, void *arg)
{
    ModuleState *state = moduleState(module);
    Py_VISIT(state->messageBase);
    Py_VISIT(state->fieldIter);
    Py_VISIT(state->messageClass);
    Py_VISIT(state->decodeError);
    Py_VISIT(state->duplicateFieldError);
    Py_VISIT(state->mappingName);
    for (int i = 0; i < 3; ++i) {
        Py_VISIT(state->viewBases[i]);
        Py_VISIT(state->viewClasses[i]);
    }
    return 0;
}

int moduleClear(PyObject *module)
{
    ModuleState *state = moduleState(module);
    Py_CLEAR(state->messageBase);
    Py_CLEAR(state->fieldIter);
    Py_CLEAR(state->messageClass);
    Py_CLEAR(state->decodeError);
    Py_CLEAR(state->duplicateFieldError);
    Py_CLEAR(state->mappingName);
    for (int i = 0; i < 3; ++i) {
        Py_CLEAR(state->viewBases[i]);
        Py_CLEAR(state->viewClasses[i]);
    }
    return 0;
}

void moduleFree(void *module)
{
    moduleClear(static_cast<PyObject *>(module));
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(moduleExec)},
    {0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "velkmsg._core",
    PyDoc_STR("The compiled part of velkmsg: the library and the Message base type."),
    sizeof(ModuleState), moduleMethods, moduleSlots, moduleTraverse, moduleClear, moduleFree,
};

} // namespace

PyMODINIT_FUNC PyInit__core(void)
{
    return PyModuleDef_Init(&moduleDef);
}
