// SPDX-License-Identifier: MIT
// velkmsg against its peers and the memcpy/memchr floors, on the same workloads.
//
// Rows are named <operation>/<workload>/<subject>. Every subject's round trip is
// checked before anything is timed; a subject that fails it on a workload gets
// no row there, and the reason is printed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "subject.h"
#include "velkmsg.h"
#include "velksupport.h"

namespace {

// Why `s` cannot take part on `w`, or an empty string when its round trip holds.
std::string checkRoundTrip(const Subject &s, const Workload &w)
{
    auto sameFields = [&w](Seen seen) {
        Pairs expected = w.fields;
        if (!seen.ordered) {
            std::sort(expected.begin(), expected.end());
            std::sort(seen.fields.begin(), seen.fields.end());
        }
        return seen.fields == expected && seen.body == w.body;
    };
    Seen fromBlock;
    s.decode(w, w.block, &fromBlock);
    if (!sameFields(fromBlock)) {
        return "decoding the common block does not give the workload back";
    }
    std::string own;
    s.encode(w, &own);
    Seen fromOwn;
    s.decode(w, own, &fromOwn);
    if (!sameFields(fromOwn)) {
        return "decoding its own encoding does not give the workload back";
    }
    if (s.encodePairs) {
        std::string fromPairs;
        s.encodePairs(w, &fromPairs);
        if (fromPairs != own) {
            return "its pairs encoder and its encode give different blocks";
        }
    }
    std::vector<std::string> values;
    s.lookup(w, w.block, &values);
    for (size_t i = 0; i < w.fields.size(); ++i) {
        if (values.at(i) != w.fields[i].second) {
            return "looking up '" + w.fields[i].first + "' gives a wrong value";
        }
    }
    return "";
}

// Minor page faults of the process so far: pages the kernel maps in when the
// allocator first touches them, or again after it handed them back.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Called after the timed loop; `faultsBefore` is minorFaults() from just before it.
void setCounters(benchmark::State &state, const Workload &w, long faultsBefore)
{
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minorFaults() - faultsBefore),
                                                       benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.fields.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.block.size()));
    state.counters["fields"] = static_cast<double>(w.fields.size());
    state.counters["block_bytes"] = static_cast<double>(w.block.size());
}

void registerSubject(const Subject &s, const Workload &w)
{
    auto encode = [&s, &w](benchmark::State &state) {
        const long faults = minorFaults();
        for (auto _ : state) {
            benchmark::DoNotOptimize(s.encode(w, nullptr));
        }
        setCounters(state, w, faults);
    };
    auto decode = [&s, &w](benchmark::State &state) {
        const long faults = minorFaults();
        for (auto _ : state) {
            benchmark::DoNotOptimize(s.decode(w, w.block, nullptr));
        }
        setCounters(state, w, faults);
    };
    auto lookup = [&s, &w](benchmark::State &state) {
        const long faults = minorFaults();
        for (auto _ : state) {
            benchmark::DoNotOptimize(s.lookup(w, w.block, nullptr));
        }
        setCounters(state, w, faults);
    };
    const std::string tail = "/" + w.name + "/" + s.name;
    benchmark::RegisterBenchmark(("encode" + tail).c_str(), encode);
    if (s.encodePairs) {
        // Compared with the peers' encode rows, which start from the same pairs.
        auto encodePairs = [&s, &w](benchmark::State &state) {
            const long faults = minorFaults();
            for (auto _ : state) {
                benchmark::DoNotOptimize(s.encodePairs(w, nullptr));
            }
            setCounters(state, w, faults);
        };
        benchmark::RegisterBenchmark(("encode-pairs" + tail).c_str(), encodePairs);
    }
    benchmark::RegisterBenchmark(("decode" + tail).c_str(), decode);
    benchmark::RegisterBenchmark(("decode+lookup" + tail).c_str(), lookup);
}

// The floors: one copy of a block of the workload's size into a freshly
// allocated block (as a decoder must make one), one scan of such a block, and
// the two blocks per field that any message must take and release.
void registerFloors(const Workload &w)
{
    auto copy = [&w](benchmark::State &state) {
        const long faults = minorFaults();
        for (auto _ : state) {
            char *to = static_cast<char *>(malloc(w.block.size()));
            memcpy(to, w.block.data(), w.block.size());
            benchmark::DoNotOptimize(to);
            benchmark::ClobberMemory();
            free(to);
        }
        setCounters(state, w, faults);
    };
    auto scan = [&w](benchmark::State &state) {
        std::string plain(w.block.size(), 'x'); // holds no match: memchr reads all of it
        const long faults = minorFaults();
        for (auto _ : state) {
            benchmark::DoNotOptimize(memchr(plain.data(), '\n', plain.size()));
        }
        setCounters(state, w, faults);
    };
    // What building a message itself costs, whatever the library does inside:
    // each field needs its own copy and a node of the host's list (velkMsgAddField
    // copies, listAppend allocates), and destroying the message releases both.
    auto blocks = [&w](benchmark::State &state) {
        std::vector<void *> held(2 * w.fields.size());
        const long faults = minorFaults();
        for (auto _ : state) {
            for (size_t i = 0; i < w.fields.size(); ++i) {
                held[2 * i] = malloc(32 + w.fields[i].first.size() + w.fields[i].second.size() + 2);
                held[2 * i + 1] = calloc(1, 32);
            }
            benchmark::DoNotOptimize(held.data());
            for (void *block : held) {
                free(block);
            }
        }
        setCounters(state, w, faults);
    };
    // What the encoder's callers must spend before a byte is written: building
    // the message through the API (copies, duplicate checks, the index) and
    // destroying it. Encode rows are bounded below by this.
    auto message = [&w](benchmark::State &state) {
        item body{static_cast<uint32_t>(w.body.size()),
                  reinterpret_cast<unsigned char *>(const_cast<char *>(w.body.data()))};
        const long faults = minorFaults();
        for (auto _ : state) {
            velkMsg *msg = velkMsgNew();
            for (const auto &[name, value] : w.fields) {
                velkMsgAddField(msg, name.c_str(), value.c_str());
            }
            if (!w.body.empty()) {
                velkMsgAddBinaryField(msg, nullptr, &body);
            }
            benchmark::DoNotOptimize(msg);
            velkMsgKill(msg);
        }
        setCounters(state, w, faults);
    };
    benchmark::RegisterBenchmark(("floor/" + w.name + "/memcpy").c_str(), copy);
    benchmark::RegisterBenchmark(("floor/" + w.name + "/blocks").c_str(), blocks);
    benchmark::RegisterBenchmark(("floor/" + w.name + "/message").c_str(), message);
    benchmark::RegisterBenchmark(("floor/" + w.name + "/memchr").c_str(), scan);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("support_library", supportLibraryPath());
    long manyMax = 100000;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--many_max=", 11) == 0) {
            manyMax = strtol(argv[i] + 11, nullptr, 10);
        } else {
            fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    static const std::vector<Workload> workloads = makeWorkloads(manyMax);
    static const std::vector<Subject> subjects = allSubjects();
    int failed = 0;
    for (const Workload &w : workloads) {
        std::string own;
        subjects[0].encode(w, &own);
        if (own != w.block) {
            fprintf(stderr, "velkmsg encodes %s differently from the reference escaping\n", w.name.c_str());
            failed = 1;
        }
        registerFloors(w);
        for (const Subject &s : subjects) {
            std::string why = checkRoundTrip(s, w);
            if (why.empty()) {
                registerSubject(s, w);
            } else {
                fprintf(stderr, "%s on %s: no row, %s\n", s.name, w.name.c_str(), why.c_str());
                failed |= &s == &subjects[0];
            }
        }
    }
    if (failed) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
