// SPDX-License-Identifier: MIT
// What every decoder of the benchmark does the same way: find the header end, copy the body.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "subject.h"

// Asks the dynamic linker for the first listNew in global lookup order and names the file that
// defines it; realpath resolves links, such as a versioned soname, to the file behind them, and
// when it fails the name dladdr gave is kept.
std::string supportLibraryPath()
{
    Dl_info info{};
    void *listNew = dlsym(RTLD_DEFAULT, "listNew");
    if (!listNew || !dladdr(listNew, &info) || !info.dli_fname) {
        return "(not found)";
    }
    char *real = realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    free(real);
    return path;
}

// With no CR LF the whole block counts as header, so such a block has no body.
size_t headerEnd(const std::string &block)
{
    size_t at = block.find("\r\n");
    return at == std::string::npos ? block.size() : at;
}

char *copyBody(const std::string &block, size_t header, size_t *length)
{
    *length = 0;
    // Two bytes go to the CR LF: a block of 7 bytes with header 3 gives a body of 2, and one of 5
    // bytes gives null with length 0.
    if (header + 2 >= block.size()) {
        return nullptr;
    }
    *length = block.size() - header - 2;
    char *body = static_cast<char *>(malloc(*length));
    memcpy(body, block.data() + header + 2, *length);
    return body;
}

size_t lookUpEach(const Workload &w, const FieldsByName &byName, size_t sum,
                  std::vector<std::string> *values)
{
    for (const auto &field : w.fields) {
        auto hit = byName.find(field.first);
        if (hit != byName.end()) {
            sum += static_cast<unsigned char>(hit->second[0]);
        }
        if (values) {
            values->push_back(hit != byName.end() ? hit->second : "<missing>");
        }
    }
    return sum;
}

// velkmsg always goes first, since bench_main treats subjects[0] as velkmsg.
std::vector<Subject> allSubjects()
{
    std::vector<Subject> subjects;
    addVelkmsg(subjects);
#ifdef VELK_BENCH_URIPARSER
    addUriparser(subjects);
#endif
#ifdef VELK_BENCH_BOOST_URL
    addBoostUrl(subjects);
#endif
#ifdef VELK_BENCH_GLIB
    addGlib(subjects);
#endif
#ifdef VELK_BENCH_CURL
    addCurl(subjects);
#endif
    return subjects;
}
