// SPDX-License-Identifier: MIT
/*
 * velkmsg.h - build, encode and decode messages.
 *
 * A message is an ordered set of uniquely named text fields plus an optional
 * body of raw bytes. Names and values are zero-terminated byte strings in which
 * any byte but zero may occur; names compare byte for byte, case-sensitive,
 * and the empty string is a valid name and a valid value.
 *
 * Wire form: the fields in order as escaped `name=value` pairs joined by "&",
 * then CR LF, then the body bytes unchanged. Every byte of a name or value that
 * is not a letter, a digit or "_" is written as "%" and two uppercase hex
 * digits (letters and digits as isalnum() sees them in the calling thread's
 * LC_CTYPE locale: in the "C" locale exactly A-Z, a-z, 0-9; see
 * velkMsgEncode), so "a" = "1 2" and "b_c" = "x&y" with the body "BIN" travel as
 *
 *     a=1%202&b_c=x%26y\r\nBIN
 *
 * docs/format.md in the velkmsg sources gives the format in full, for writing
 * a peer in another language. C++20 callers may use velkmsg.hpp, a
 * header-only layer of owning types and views over these functions.
 *
 * Ownership: a message owns copies of everything handed to it. Pointers handed
 * out by the getters are borrowed and stay valid until that field or body is
 * removed or the message is killed; never release them. A message returned by
 * velkMsgNew or a decode function belongs to the caller until velkMsgKill; an
 * item returned by velkMsgEncode belongs to the caller until itemKill (from
 * velksupport.h).
 *
 * Failures: an operation returns 0 or -1, or an object or null. A failed
 * operation leaves the message exactly as it was and leaks nothing.
 *
 * Threads: the library keeps no global state and takes no locks. Distinct
 * messages may be used from distinct threads at once. Any number of threads
 * may read one message at once through the functions that take it as const
 * (velkMsgGetField, velkMsgGetFieldValue, velkMsgGetFieldCount,
 * velkMsgGetBinaryFieldValue, velkMsgEncode), as long as no thread changes it
 * meanwhile; a thread that adds, sets or removes a field or the body, or
 * kills the message, must have it to itself. Encoding reads the calling
 * thread's LC_CTYPE locale and never changes it: a thread that needs the "C"
 * locale's escaping while the process runs in another can set it for itself
 * alone with uselocale().
 *
 * Cost: adding, setting, removing and looking up a field by name take, on
 * average, time independent of the number of fields: from its 24th field on a
 * message keeps a hash index keyed per message, so crafted names cannot make
 * lookups slow. Reading a field by index costs one step whatever the index;
 * encoding and decoding are linear in the size of the message. When memory
 * runs out an operation fails; it never goes on more slowly.
 *
 * Memory: short fields are laid end to end in blocks the message owns (a
 * small message's inside its own), so most fields take no allocation of
 * their own. A removed field's space stays with the message until its last
 * such field is removed or the message is destroyed; fields that come and go
 * never make a message hold more than twice the most its fields needed (a
 * set counts as a remove and an add: the new value takes new space and the
 * old value's goes back).
 *
 * A decode's heap grows with its input, by the number of fields as well as by
 * their bytes: a field costs about 100 bytes of heap (its record, its place
 * in the list, the positions and the index) besides its name and value. So
 * the dearest input per byte is the shortest pairs, `a=&b=&...`, and a
 * decode holds at most 1 KiB + 64 bytes of heap per input byte (the 64 for a
 * few dozen such fields), and, from 64 KiB of input on, at most 32 bytes per
 * input byte (measured: about 20 for 1 to 20 MB of the shortest pairs).
 * Names, values and a body cost about a byte per byte. A host that takes
 * blocks from peers it does not trust bounds their size and field count with
 * velkMsgDecodeWithReport, which refuses a block over them before allocating
 * anything for its fields.
 */
#ifndef VELKMSG_H
#define VELKMSG_H

#include <stddef.h>
#include <stdint.h>

#include "velksupport.h"

/* The version of this header, for tests at compile time:
 *     #if VELKMSG_VERSION_NUMBER >= 10100  (1.1.0 or later)
 * CMake reads the three numbers from here, so the library's SONAME, its
 * packages and the tool's --version always say the same. */
#define VELKMSG_VERSION_MAJOR 1
#define VELKMSG_VERSION_MINOR 1
#define VELKMSG_VERSION_PATCH 0
#define VELKMSG_VERSION_NUMBER \
  (VELKMSG_VERSION_MAJOR * 10000 + VELKMSG_VERSION_MINOR * 100 + VELKMSG_VERSION_PATCH)
#define VELKMSG_STRINGIFY_(x) #x
#define VELKMSG_STRINGIFY(x) VELKMSG_STRINGIFY_(x)
#define VELKMSG_VERSION_STRING \
  VELKMSG_STRINGIFY(VELKMSG_VERSION_MAJOR) "." VELKMSG_STRINGIFY(VELKMSG_VERSION_MINOR) "." \
  VELKMSG_STRINGIFY(VELKMSG_VERSION_PATCH)

#if defined(VELKMSG_BUILD) && defined(__GNUC__)
#define VELKMSG_API __attribute__((visibility("default")))
#else
#define VELKMSG_API
#endif

#if defined(__cplusplus)
#define VELKMSG_NOEXCEPT noexcept
extern "C" {
#else
#define VELKMSG_NOEXCEPT
#endif

/* A message. Opaque: reach it only through the functions below. */
typedef struct velkMsg velkMsg;

/* Decoder failure codes, as stored by velkMsgDecode2, with the texts that
 * velkMsgDecode writes for them. The values are fixed forever: hosts store
 * and compare them, so a code is never renumbered or reused, and new codes
 * only ever come after the last one.
 *
 * When memory runs out the code says which step needed it: making the message
 * or the body's copy is VELKMSG_ERR_MEMORY; a field's name and value are
 * copied together, into the message's blocks or one of their own, whose
 * failure is VELKMSG_ERR_NAME (the name being the first copy a pair needs);
 * adding the field to the message (its place in the list or in the name
 * index) is VELKMSG_ERR_ADD_FIELD with that field's name, as when the name is
 * already present. */
enum velkMsgError {
    VELKMSG_OK = 0,
    VELKMSG_ERR_INPUT = 1,          /* "invalid message body": null item or data, length 0 */
    VELKMSG_ERR_MEMORY = 2,         /* "out of memory" */
    VELKMSG_ERR_MISSING_EQUALS = 3, /* "missing '=' in name value pair" */
    VELKMSG_ERR_NAME = 4,           /* "Could not decode name": bad escape, or no memory for the field */
    VELKMSG_ERR_VALUE = 5,          /* "Could not decode value": bad escape */
    VELKMSG_ERR_ADD_FIELD = 6,      /* "Could not add field <name>": repeated name, or no memory to add it */
    VELKMSG_ERR_EMPTY_NAME = 7,     /* "empty name" */
    VELKMSG_ERR_LIMIT = 8           /* "message over decode limit": see velkMsgDecodeWithReport */
};

/* ---- Lifetime ---------------------------------------------------------- */

/* A new message without fields and without body, or null when memory runs
 * out. The caller releases it with velkMsgKill. */
VELKMSG_API velkMsg *velkMsgNew(void) VELKMSG_NOEXCEPT;

/* Releases `msg` with all its fields and its body; every pointer borrowed
 * from it becomes invalid. Null does nothing. */
VELKMSG_API void velkMsgKill(velkMsg *msg) VELKMSG_NOEXCEPT;

/* ---- Fields ------------------------------------------------------------ */

/* Adds, refuses or removes a field; the first rule that applies decides:
 *  - `msg` null                                        -> -1
 *  - `name` present, `value` given: refused, the existing value stays -> -1
 *  - `name` present, `value` null: the field is removed -> 0
 *  - `name` absent (a null name is always absent), `value` null: nothing -> 0
 *  - `name` absent, `value` given: appended as the last field -> 0; -1 when
 *    `name` is null or memory runs out (the message is then unchanged)
 * Both strings are copied; the caller keeps its own. A field that is removed
 * and added again comes last; the fields after a removed one move down one
 * index. */
VELKMSG_API int32_t velkMsgAddField(velkMsg *msg, const char *name,
                                    const char *value) VELKMSG_NOEXCEPT;

/* Stores the name and value of the field at `index` (from 0, in order of
 * addition) in `*name` and `*value` and returns 0. Returns -1 and touches
 * neither place when `msg`, `name` or `value` is null or `index` is out of
 * range. Both strings are borrowed from the message. A read costs one step
 * whatever the index, in any order: the message keeps where each field
 * stands, and the first read after a field is removed finds them again, one
 * step per field. Safe from many threads at once while no thread changes the
 * message: see Threads above. */
VELKMSG_API int32_t velkMsgGetField(const velkMsg *msg, int32_t index,
                                    const char **name,
                                    const char **value) VELKMSG_NOEXCEPT;

/* The value of the field named `name` (borrowed), or null when `msg` or
 * `name` is null or there is no such field. */
VELKMSG_API const char *velkMsgGetFieldValue(const velkMsg *msg,
                                             const char *name) VELKMSG_NOEXCEPT;

/* The number of fields of `msg`, in one step; -1 when `msg` is null. Safe
 * from many threads at once while no thread changes the message. */
VELKMSG_API int32_t velkMsgGetFieldCount(const velkMsg *msg) VELKMSG_NOEXCEPT;

/* Sets the field `name` to `value`: a present field keeps its index and takes
 * a copy of the new value; an absent name is appended as the last field, as
 * velkMsgAddField does. Returns 0, or -1 when `msg`, `name` or `value` is
 * null or memory runs out; a failed set leaves the message exactly as it was
 * (the old value stays). Borrowed pointers to the old value become invalid
 * on success. */
VELKMSG_API int32_t velkMsgSetField(velkMsg *msg, const char *name,
                                    const char *value) VELKMSG_NOEXCEPT;

/* ---- Body -------------------------------------------------------------- */

/* Sets, refuses or removes the body; the first rule that applies decides:
 *  - `msg` null                                         -> -1
 *  - a body exists, `body` given: refused, the existing body stays -> -1
 *  - a body exists, `body` null: the body is removed     -> 0
 *  - no body, `body` null: nothing                       -> 0
 *  - no body, `body` given: the message keeps a copy     -> 0; -1 when memory
 *    runs out or `body` has a `length` above 0 and null `data` (the message
 *    then stays without body)
 * `reserved` is not read. A body of zero bytes is kept like any other. */
VELKMSG_API int32_t velkMsgAddBinaryField(velkMsg *msg, const void *reserved,
                                          const item *body) VELKMSG_NOEXCEPT;

/* The message's body (borrowed), or null when `msg` is null or has no body. */
VELKMSG_API const item *velkMsgGetBinaryFieldValue(const velkMsg *msg) VELKMSG_NOEXCEPT;

/* ---- Codec ------------------------------------------------------------- */

/* Encodes `msg` into a new item: the fields in index order as escaped
 * `name=value` pairs joined by "&", then CR LF, then the body's bytes. A
 * byte is written as it is when isalnum() calls it a letter or digit in the
 * calling thread's current LC_CTYPE locale, or it is "_"; every other byte as
 * "%" and two uppercase hex digits. In the "C" locale (a program's default)
 * the plain bytes are exactly A-Z, a-z, 0-9 and "_"; a Latin-1 locale adds
 * 65 bytes above 0x7F, which then travel raw. Every reader reads both forms
 * alike, but the bytes differ: a host that needs the same bytes everywhere
 * encodes in the "C" locale (uselocale() sets it for one thread). A
 * message without fields and body encodes to CR LF alone. Returns null when
 * `msg` is null, memory runs out or the encoding would not fit in 4 GiB - 1
 * bytes. The caller releases the item with itemKill; its `data` block may be
 * larger than its `length`. The message is only read. */
VELKMSG_API item *velkMsgEncode(const velkMsg *msg) VELKMSG_NOEXCEPT;

/* Decodes the `length` bytes at `in->data` into a new message, which the
 * caller releases with velkMsgKill. The header runs to the first CR LF; each
 * "&"-separated pair is cut at its first "=", and its name and value are
 * unescaped ("%" and two hex digits in either case; every other byte stands
 * for itself; a raw zero or "%00" ends the text). Any bytes after the CR LF
 * are the body.
 *
 * On failure returns null and, when `errText` is not null and `errTextSize`
 * above 0, writes the failure's text there (see velkMsgError): at most 1,023
 * bytes whatever the buffer (the name in a code-6 text is cut to fit), and no
 * more than `errTextSize` - 1, with the rest of the buffer filled with zero
 * bytes. On success `errText` is not touched. `in` is only read. */
VELKMSG_API velkMsg *velkMsgDecode(const item *in, char *errText,
                                   size_t errTextSize) VELKMSG_NOEXCEPT;

/* As velkMsgDecode, but reports by code: `*errCode` is set to 0 on success
 * and to a velkMsgError code on failure. A null `errCode` decodes nothing and
 * returns null. */
VELKMSG_API velkMsg *velkMsgDecode2(const item *in, int32_t *errCode) VELKMSG_NOEXCEPT;

/* Bounds on what velkMsgDecodeWithReport accepts, for a host that takes
 * blocks from peers it does not trust with unbounded memory. A block holds at
 * most 4 GiB - 1 bytes, so VELKMSG_NO_LIMIT in a member bounds nothing. */
#define VELKMSG_NO_LIMIT UINT32_MAX
typedef struct velkMsgDecodeLimits {
    uint32_t maxBytes;  /* most bytes in the whole block, body included */
    uint32_t maxFields; /* most pairs in the header (a closing "&" starts none) */
} velkMsgDecodeLimits;

/* What a decode came to: the code (VELKMSG_OK or a velkMsgError), the text
 * velkMsgDecode writes for it (zero-terminated, "" on success), and where the
 * failure lies: the 1-based number of the pair at fault and the byte offset in
 * the block where that pair starts. Pairs are the header's pairs as the
 * decoder splits them at "&", an empty one included; for a repeated name
 * (code 6) the pair at fault is the repeat, and when memory runs out for a
 * field (code 4 or 6) that field's pair. Both are 0 for a failure that lies
 * in no pair: an empty block (code 1), memory for the message or the body
 * (code 2) and a block over maxBytes; and on success. docs/format.md, "Where
 * a failure lies", defines them for peers. */
typedef struct velkMsgDecodeReport {
    int32_t code;
    uint32_t pair;
    uint32_t offset;
    char text[1024];
} velkMsgDecodeReport;

/* Decodes as velkMsgDecode does, in one pass, refusing a block over `limits`
 * (null: no limits) and filling `*report` (when not null) whatever happens.
 * Same input, same message, same code and same text as velkMsgDecode and
 * velkMsgDecode2. A block over maxBytes, or whose header holds more than
 * maxFields pairs, fails with VELKMSG_ERR_LIMIT before anything is allocated
 * for its fields; for maxFields the pair is maxFields + 1, the first past the
 * limit. "&" and CR LF in the body are body bytes and count for nothing. A
 * block over a limit gives VELKMSG_ERR_LIMIT whatever else is wrong with it;
 * a null item or data, or a block of zero bytes, is VELKMSG_ERR_INPUT
 * whatever the limits. Counting the pairs reads the block only up to the
 * first pair past maxFields or the header's end, so a block refused there
 * costs what reading that far costs. `in` and `limits` are only read. */
VELKMSG_API velkMsg *velkMsgDecodeWithReport(const item *in, const velkMsgDecodeLimits *limits,
                                             velkMsgDecodeReport *report) VELKMSG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VELKMSG_H */
