// SPDX-License-Identifier: MIT
// The benchmark's workloads: the same deterministic fields and body for every subject.
#ifndef VELK_BENCH_WORKLOADS_H
#define VELK_BENCH_WORKLOADS_H

#include <string>
#include <utility>
#include <vector>

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Workload {
    std::string name;  // "small", "form", "binary", "body", "many-1000", ...
    Pairs fields;      // unique names, in order
    std::string body;  // empty: no body
    std::string block; // the encoded form every decoder reads
};

// Every workload, built from fixed seeds. `manyMax` caps the many-N series.
std::vector<Workload> makeWorkloads(long manyMax);

// The escaped form of `text`: letters, digits and "_" as they are, every other
// byte as "%XX". Written independently of the library, to check its encoder.
std::string referenceEscape(const std::string &text);

#endif
