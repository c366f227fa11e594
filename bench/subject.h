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
    // The pairs encoder, when the subject has one: from the host's own list of
    // pairs straight to the block, with no message built on the way. Null for
    // every subject today; velkmsg's goes in subject_velkmsg.cpp when the
    // library exports it, and bench_main.cpp then times it as "encode-pairs"
    // beside the peers' encode (which already works from their pairs).
    size_t (*encodePairs)(const Workload &w, std::string *out) = nullptr;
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

// The decode and the look-up of a peer that parses a block into its own list
// of fields (uriparser, Boost.URL, libcurl). `Parsed` is the peer's parse,
// made from the block: it holds `body` and `bodyLength` (from copyBody),
// `size()`, the number of fields, and `each(f)`, which calls f(name, value)
// for every field in order, both null-terminated (in no order when it has
// `static constexpr bool ordered = false`; GLib's hash table).
template <class Parsed>
size_t decodeParsed(const Workload &, const std::string &block, Seen *seen)
{
    Parsed p(block);
    size_t sum = p.bodyLength;
    if constexpr (requires { Parsed::ordered; }) {
        if (seen) {
            seen->ordered = Parsed::ordered;
        }
    }
    p.each([&sum, seen](const char *name, const char *value) {
        sum += static_cast<unsigned char>(name[0]) + static_cast<unsigned char>(value[0]);
        if (seen) {
            seen->fields.emplace_back(name, value);
        }
    });
    if (seen && p.body) {
        seen->body.assign(p.body, p.bodyLength);
    }
    return sum;
}

template <class Parsed>
size_t lookUpParsed(const Workload &w, const std::string &block, std::vector<std::string> *values)
{
    Parsed p(block);
    FieldsByName byName;
    byName.reserve(p.size());
    p.each([&byName](const char *name, const char *value) { byName.emplace(name, value); });
    return lookUpEach(w, byName, p.bodyLength, values);
}

#endif
