// SPDX-License-Identifier: MIT
// Boost.URL: encode with the charset [A-Za-z0-9_]; parse_query, then decode each key and value.
#include <boost/url.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include <cstdlib>
#include <cstring>

#include "subject.h"

namespace urls = boost::urls;

namespace {

constexpr urls::grammar::lut_chars plain("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");

size_t encode(const Workload &w, std::string *out)
{
    size_t header = 0;
    for (const auto &[name, value] : w.fields) {
        header += urls::encoded_size(name, plain) + 1 + urls::encoded_size(value, plain) + 1;
    }
    header -= header > 0 ? 1 : 0;
    size_t length = header + 2 + w.body.size();
    char *block = static_cast<char *>(malloc(length));
    char *at = block;
    for (size_t i = 0; i < w.fields.size(); ++i) {
        if (i) {
            *at++ = '&';
        }
        at += urls::encode(at, static_cast<size_t>(block + length - at), w.fields[i].first, plain);
        *at++ = '=';
        at += urls::encode(at, static_cast<size_t>(block + length - at), w.fields[i].second, plain);
    }
    memcpy(at, "\r\n", 2);
    memcpy(at + 2, w.body.data(), w.body.size());
    if (out) {
        out->assign(block, length);
    }
    free(block);
    return length;
}

struct Parsed {
    std::vector<std::pair<std::string, std::string>> fields;
    char *body = nullptr;
    size_t bodyLength = 0;
    Parsed(const std::string &block)
    {
        size_t header = headerEnd(block);
        if (header > 0) {
            // Boost.URL 1.81 reads the last value on past the end of a view that
            // is not the end of its string (into the CR LF), so it gets a copy.
            std::string text(block, 0, header);
            auto query = urls::parse_query(text);
            if (query) {
                fields.reserve(query->size());
                for (urls::param_pct_view param : *query) {
                    fields.emplace_back(param.key.decode(), param.value.decode());
                }
            }
        }
        body = copyBody(block, header, &bodyLength);
    }
    ~Parsed() { free(body); }
    size_t size() const { return fields.size(); }
    template <class F> void each(F f) const
    {
        for (const auto &[name, value] : fields) {
            f(name.c_str(), value.c_str());
        }
    }
};

} // namespace

void addBoostUrl(std::vector<Subject> &subjects)
{
    subjects.push_back({"boost-url", encode, decodeParsed<Parsed>, lookUpParsed<Parsed>});
}
