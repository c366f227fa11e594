// SPDX-License-Identifier: MIT
// A subject of the benchmark: one library doing the three operations on a workload.
#ifndef VELK_BENCH_SUBJECT_H
#define VELK_BENCH_SUBJECT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workloads.h"

// What a decode saw, kept only when checking a subject's round trip.
struct Seen {
    Pairs fields;        // in the order the subject reads them
    bool ordered = true; // false when the subject keeps no order (a hash table)
    std::string body;
};

struct Subject {
    const char *name;
    // From the workload's pairs to one block: header, CR LF, body. Copies the
    // block into `out` when given. Returns the block's length.
    size_t (*encode)(const Workload &w, std::string *out);
    // Block to fields, every field read once in the subject's own order, body
    // read. Records what it read into `seen` when given. Returns a checksum.
    size_t (*decode)(const Workload &w, const std::string &block, Seen *seen);
    // Block to fields, then every field of the workload looked up by name.
    // Records the values found, in the workload's order, when given.
    size_t (*lookup)(const Workload &w, const std::string &block, std::vector<std::string> *values);
};

// velkmsg and every peer found at configure time.
std::vector<Subject> allSubjects();

// Each peer adds itself when it was found at configure time.
void addVelkmsg(std::vector<Subject> &subjects);
void addUriparser(std::vector<Subject> &subjects);
void addBoostUrl(std::vector<Subject> &subjects);
void addGlib(std::vector<Subject> &subjects);
void addCurl(std::vector<Subject> &subjects);

// The file velkmsg's support library was loaded from (its listNew, as the
// dynamic linker resolved it), so a run shows which list velkmsg was using.
std::string supportLibraryPath();

// The header end of a block: the first CR LF, or the block's size.
size_t headerEnd(const std::string &block);

// A fresh copy of the body behind the header, as every decoder makes one.
// Returns a malloc'd block (null for no body) and stores its length in `length`.
char *copyBody(const std::string &block, size_t header, size_t *length);

// A peer's parsed fields by name, for peers that return no table of their own.
using FieldsByName = std::unordered_map<std::string_view, const char *>;

// Looks every field of the workload up in `byName`; adds a byte of each value
// found to `sum` and returns it. Records the values, in the workload's order,
// when `values` is given.
size_t lookUpEach(const Workload &w, const FieldsByName &byName, size_t sum,
                  std::vector<std::string> *values);

#endif
