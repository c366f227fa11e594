// SPDX-License-Identifier: MIT
// libcurl: curl_easy_escape and curl_easy_unescape, with the split and join done here.
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "subject.h"

namespace {

// curl_easy_escape returns a new string that must go back through curl_free, so it is appended and
// released at once.
void appendEscaped(std::string &out, const std::string &text)
{
    char *escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    out += escaped;
    curl_free(escaped);
}

size_t encode(const Workload &w, std::string *out)
{
    std::string block;
    for (size_t i = 0; i < w.fields.size(); ++i) {
        if (i) {
            block += '&';
        }
        appendEscaped(block, w.fields[i].first);
        block += '=';
        appendEscaped(block, w.fields[i].second);
    }
    // The header always ends with CR LF here, even with no fields or no body.
    block += "\r\n";
    block += w.body;
    if (out) {
        *out = block;
    }
    return block.size();
}

struct Parsed {
    std::vector<std::pair<char *, char *>> fields;
    char *body = nullptr;
    size_t bodyLength = 0;
    explicit Parsed(const std::string &block)
    {
        size_t header = headerEnd(block);
        const char *at = block.data();
        const char *end = at + header;
        // Splits the header into pairs at each '&' and each pair at its first '='; a pair without
        // '=' gets an empty value. For example, "a=1&b" gives (a, 1) and (b, ""), and a trailing
        // '&' adds no pair because at then reaches end.
        while (at < end) {
            const char *amp = static_cast<const char *>(memchr(at, '&', static_cast<size_t>(end - at)));
            const char *stop = amp ? amp : end;
            const char *eq = static_cast<const char *>(memchr(at, '=', static_cast<size_t>(stop - at)));
            const char *nameEnd = eq ? eq : stop;
            const char *valueAt = eq ? eq + 1 : stop;
            // Both parts are unescaped into strings curl allocates, which the destructor hands
            // back through curl_free.
            fields.emplace_back(curl_easy_unescape(nullptr, at, static_cast<int>(nameEnd - at), nullptr),
                                curl_easy_unescape(nullptr, valueAt, static_cast<int>(stop - valueAt), nullptr));
            at = amp ? amp + 1 : end;
        }
        body = copyBody(block, header, &bodyLength);
    }
    ~Parsed()
    {
        for (auto &[name, value] : fields) {
            curl_free(name);
            curl_free(value);
        }
        free(body);
    }
    size_t size() const { return fields.size(); }
    // Parsed declares no ordered, so decodeParsed reports these pairs in the header's order.
    template <class F> void each(F f) const
    {
        for (const auto &[name, value] : fields) {
            f(name, value);
        }
    }
};

} // namespace

void addCurl(std::vector<Subject> &subjects)
{
    subjects.push_back({"curl", encode, decodeParsed<Parsed>, lookUpParsed<Parsed>});
}
