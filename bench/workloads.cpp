// SPDX-License-Identifier: MIT
// Deterministic workloads: a small seeded generator, so every run and every subject sees the same bytes.
#include "workloads.h"

#include <cstdint>
#include <set>

namespace {

// A seeded 64-bit generator: each next() advances the state by a fixed step and mixes the result,
// so one seed always yields the same sequence.
struct Rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result lies in [0, n), and n must be above 0. between() is inclusive at both ends:
    // between(8, 40) is 8 + below(33), giving 8 to 40.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    size_t between(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }
    // True for p of the 100 outcomes of below(100); percent(15) is true when the draw is 0 to 14.
    bool percent(unsigned p) { return below(100) < p; }
};

const std::string lower = "abcdefghijklmnopqrstuvwxyz_";
const std::string alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string pick(Rng &rng, const std::string &from, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += from[rng.below(from.size())];
    }
    return s;
}

// `count` unique names of `lo` to `hi` bytes from [a-z_].
std::vector<std::string> uniqueNames(Rng &rng, size_t count, size_t lo, size_t hi)
{
    std::set<std::string> seen;
    std::vector<std::string> names;
    // Draws until `count` distinct names exist. A repeated name is dropped but still uses up
    // draws, so the range must allow enough distinct names.
    while (names.size() < count) {
        std::string n = pick(rng, lower, rng.between(lo, hi));
        if (seen.insert(n).second) {
            names.push_back(n);
        }
    }
    return names;
}

// A value of `n` bytes, mostly alphanumeric, about `pct` percent from `other`.
std::string mixedValue(Rng &rng, size_t n, unsigned pct, const std::string &other)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Each byte takes the percent draw first, then an index draw. Changing the order of draws
        // changes every later byte.
        s += rng.percent(pct) ? other[rng.below(other.size())] : alnum[rng.below(alnum.size())];
    }
    return s;
}

Workload small()
{
    // Each workload has its own seed, so its bytes do not depend on which workloads are built
    // before it.
    Rng rng{1};
    Workload w{"small", {}, {}, {}};
    for (const std::string &n : uniqueNames(rng, 8, 4, 12)) {
        w.fields.emplace_back(n, mixedValue(rng, rng.between(8, 40), 15, " -./:"));
    }
    return w;
}

Workload form()
{
    Rng rng{2};
    Workload w{"form", {}, {}, {}};
    for (const std::string &n : uniqueNames(rng, 64, 6, 20)) {
        w.fields.emplace_back(n, mixedValue(rng, rng.between(20, 200), 10, " -./:,;&=+%?@!"));
    }
    return w;
}

std::string randomBytes(Rng &rng, size_t n, bool nonZero)
{
    std::string s(n, '\0');
    for (char &c : s) {
        // With nonZero, 1 + below(255) gives bytes 1 to 255, so no field value holds a zero byte.
        // The body instead uses the full 0 to 255 range.
        c = static_cast<char>(nonZero ? 1 + rng.below(255) : rng.below(256));
    }
    return s;
}

Workload binary()
{
    Rng rng{3};
    Workload w{"binary", {}, {}, {}};
    for (const std::string &n : uniqueNames(rng, 16, 4, 12)) {
        w.fields.emplace_back(n, randomBytes(rng, 256, true));
    }
    return w;
}

Workload body()
{
    Rng rng{4};
    Workload w{"body", {}, {}, {}};
    for (const std::string &n : uniqueNames(rng, 4, 4, 12)) {
        w.fields.emplace_back(n, mixedValue(rng, rng.between(8, 24), 15, " -./:"));
    }
    // The body is 1 MiB of raw bytes placed after the header's CR LF.
    w.body = randomBytes(rng, 1 << 20, false);
    return w;
}

Workload many(long n)
{
    // No generator here: names k0 to k{n-1} are unique by construction.
    Workload w{std::string("many-").append(std::to_string(n)), {}, {}, {}};
    for (long i = 0; i < n; ++i) {
        std::string number = std::to_string(i);
        w.fields.emplace_back(std::string("k").append(number), std::string("v").append(number));
    }
    return w;
}

std::string encodeBlock(const Workload &w)
{
    std::string block;
    // Pairs are joined by "&", then CR LF and the body follow. For example, fields (a, "x y") with
    // no body give "a=x%20y\r\n".
    for (size_t i = 0; i < w.fields.size(); ++i) {
        if (i) {
            block += '&';
        }
        block.append(referenceEscape(w.fields[i].first)).append(1, '=');
        block.append(referenceEscape(w.fields[i].second));
    }
    return block.append("\r\n").append(w.body);
}

} // namespace

std::string referenceEscape(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // A space (0x20) becomes hex[2] then hex[0], giving "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<Workload> makeWorkloads(long manyMax)
{
    std::vector<Workload> all{small(), form(), binary(), body()};
    // A manyMax of 100000 adds many-1000, many-10000 and many-100000. Below 1000 it adds none.
    for (long n = 1000; n <= manyMax; n *= 10) {
        all.push_back(many(n));
    }
    for (Workload &w : all) {
        // Blocks are encoded last, once every workload's fields and body are final.
        w.block = encodeBlock(w);
    }
    return all;
}
