// SPDX-License-Identifier: MIT
// Peak heap use while decoding the many-100000 block, for velkmsg and each peer.
//
// The program replaces malloc and its family with counting wrappers around
// glibc's own, so every block the decoders take is seen (usable size, as
// malloc_usable_size reports it; malloc's own per-block header is not
// counted). The input block and the workload are made before counting starts.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "subject.h"
#include "velkmsg.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

size_t live = 0;
size_t peak = 0;

void *counted(void *block)
{
    if (block) {
        live += malloc_usable_size(block);
        peak = live > peak ? live : peak;
    }
    return block;
}

void uncount(void *block)
{
    if (block) {
        live -= malloc_usable_size(block);
    }
}

} // namespace

extern "C" void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}

extern "C" void *calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size));
}

extern "C" void *realloc(void *block, size_t size)
{
    size_t before = block ? malloc_usable_size(block) : 0;
    void *grown = __libc_realloc(block, size);
    if (grown) {
        live -= before;
        counted(grown);
    }
    return grown;
}

extern "C" void free(void *block)
{
    uncount(block);
    __libc_free(block);
}

// With --velkmsg_as=NAME only velkmsg's row is printed, named NAME: for a
// second run over another support library, its row going under the first table.
int main(int argc, char **argv)
{
    const char *velkmsgAs = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--velkmsg_as=", 13) == 0) {
            velkmsgAs = argv[i] + 13;
        } else {
            fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<Workload> workloads = makeWorkloads(100000);
    const Workload &w = workloads.back();
    std::vector<Subject> subjects = allSubjects();
    const double fields = static_cast<double>(w.fields.size());
    if (!velkmsgAs) {
        printf("Peak heap while decoding %s (%zu fields, block of %zu bytes, not counted); velkmsg over %s:\n\n",
               w.name.c_str(), w.fields.size(), w.block.size(), supportLibraryPath().c_str());
        printf("| subject | peak during decode | per field | held by the decoded message | per field |\n");
        printf("|---|---|---|---|---|\n");
    }
    {
        item in{static_cast<uint32_t>(w.block.size()),
                reinterpret_cast<unsigned char *>(const_cast<char *>(w.block.data()))};
        int32_t code = 0;
        size_t base = live;
        peak = live;
        velkMsg *msg = velkMsgDecode2(&in, &code);
        size_t held = live - base;
        size_t top = peak - base;
        velkMsgKill(msg);
        printf("| %s | %zu | %.1f | %zu | %.1f |\n", velkmsgAs ? velkmsgAs : "velkmsg", top,
               static_cast<double>(top) / fields, held, static_cast<double>(held) / fields);
    }
    for (size_t i = 1; i < subjects.size() && !velkmsgAs; ++i) {
        size_t base = live;
        peak = live;
        subjects[i].decode(w, w.block, nullptr);
        size_t top = peak - base;
        printf("| %s | %zu | %.1f | – | – |\n", subjects[i].name, top, static_cast<double>(top) / fields);
    }
    return 0;
}
