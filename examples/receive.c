// SPDX-License-Identifier: MIT
/*
 * Decodes a message received from elsewhere: reads the bytes of one block
 * from the file named as argument, or from standard input (a pipe, a socket
 * handed over by inetd, ...), and prints its fields and the size of its body.
 *
 *     velkmsg-example-receive block.bin
 *     some-producer | velkmsg-example-receive
 *
 * Exit status: 0 decoded, 1 not a message (the library's text is printed),
 * 2 the input could not be read or is over the size this program accepts.
 */
#define _POSIX_C_SOURCE 200809L /* read, open, O_CLOEXEC */

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "velkmsg.h"

/* An item holds at most 4 GiB - 1 bytes (its length is a uint32_t), and a
 * decode takes heap in proportion to its input (velkmsg.h, Memory): accept
 * no more than a receiver expects from a peer. */
#define MAX_BLOCK ((size_t)16 * 1024 * 1024)

/* Reads all of `fd` into a new block of at most MAX_BLOCK bytes; its size
 * in *size. Null, with errno set, on a read error, when memory runs out or
 * when the input is longer (EFBIG). */
static unsigned char *readAll(int fd, size_t *size)
{
    size_t used = 0;
    size_t room = 4096;
    unsigned char *block = malloc(room);
    if (!block) {
        return NULL;
    }
    for (;;) {
        if (used == room) {
            if (room == MAX_BLOCK + 1) {
                free(block);
                errno = EFBIG;
                return NULL;
            }
            /* One byte past the bound, to tell "exactly the bound" from "more". */
            size_t grown = room * 2 > MAX_BLOCK ? MAX_BLOCK + 1 : room * 2;
            unsigned char *bigger = realloc(block, grown);
            if (!bigger) {
                free(block);
                return NULL;
            }
            block = bigger;
            room = grown;
        }
        ssize_t got = read(fd, block + used, room - used);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int saved = errno;
            free(block);
            errno = saved;
            return NULL;
        }
        if (got == 0) {
            break;
        }
        used += (size_t)got;
    }
    *size = used;
    return block;
}

/* Prints a name or value with every byte that is not printable ASCII as
 * \xNN, so that received bytes never reach a terminal raw. */
static void printText(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            putchar(*p);
        } else {
            printf("\\x%02x", *p);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc > 2) {
        fprintf(stderr, "usage: %s [FILE]   (no FILE: standard input)\n", argv[0]);
        return 2;
    }
    const char *source = argc == 2 ? argv[1] : "standard input";
    int fd = argc == 2 ? open(argv[1], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    if (fd < 0) {
        fprintf(stderr, "%s: %s\n", source, strerror(errno));
        return 2;
    }
    size_t size = 0;
    unsigned char *block = readAll(fd, &size);
    int readError = errno;
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    if (!block) {
        if (readError == EFBIG) {
            fprintf(stderr, "%s: over %zu bytes, more than this program accepts\n", source, MAX_BLOCK);
        } else {
            fprintf(stderr, "%s: %s\n", source, strerror(readError));
        }
        return 2;
    }

    /* size <= MAX_BLOCK < 4 GiB, so the length fits. The library only reads
     * the bytes; the item is const, and the block is ours to free after. */
    const item in = {(uint32_t)size, block};
    char error[256];
    velkMsg *msg = velkMsgDecode(&in, error, sizeof error);
    free(block);
    if (!msg) {
        fprintf(stderr, "%s: not a message: %s\n", source, error);
        return 1;
    }

    const char *name;
    const char *value;
    int32_t i;
    for (i = 0; velkMsgGetField(msg, i, &name, &value) == 0; i++) {
        printText(name);
        putchar('=');
        printText(value);
        putchar('\n');
    }
    const item *body = velkMsgGetBinaryFieldValue(msg);
    if (body) {
        printf("body: %u bytes\n", (unsigned)body->length);
    } else {
        printf("no body\n");
    }
    velkMsgKill(msg);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "standard output: %s\n", strerror(errno));
        return 2;
    }
    return 0;
}
