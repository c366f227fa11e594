// SPDX-License-Identifier: MIT
// uriparser: uriComposeQueryMallocExA and uriDissectQueryMallocExA.
#include <uriparser/Uri.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "subject.h"

namespace {

size_t encode(const Workload &w, std::string *out)
{
    std::vector<UriQueryListA> list(w.fields.size());
    for (size_t i = 0; i < list.size(); ++i) {
        list[i] = {w.fields[i].first.c_str(), w.fields[i].second.c_str(),
                   i + 1 < list.size() ? &list[i + 1] : nullptr};
    }
    char *query = nullptr;
    if (uriComposeQueryMallocExA(&query, list.empty() ? nullptr : list.data(), URI_FALSE, URI_FALSE) !=
        URI_SUCCESS) {
        return 0;
    }
    size_t header = query ? strlen(query) : 0;
    size_t length = header + 2 + w.body.size();
    char *block = static_cast<char *>(malloc(length));
    memcpy(block, query, header);
    memcpy(block + header, "\r\n", 2);
    memcpy(block + header + 2, w.body.data(), w.body.size());
    free(query);
    if (out) {
        out->assign(block, length);
    }
    free(block);
    return length;
}

struct Parsed {
    UriQueryListA *list = nullptr;
    int count = 0;
    char *body = nullptr;
    size_t bodyLength = 0;
    Parsed(const std::string &block)
    {
        size_t header = headerEnd(block);
        if (header > 0) {
            uriDissectQueryMallocExA(&list, &count, block.data(), block.data() + header, URI_FALSE,
                                     URI_BR_DONT_TOUCH);
        }
        body = copyBody(block, header, &bodyLength);
    }
    ~Parsed()
    {
        uriFreeQueryListA(list);
        free(body);
    }
};

size_t decode(const Workload &, const std::string &block, Seen *seen)
{
    Parsed p(block);
    size_t sum = p.bodyLength;
    for (const UriQueryListA *at = p.list; at; at = at->next) {
        const char *value = at->value ? at->value : "";
        sum += static_cast<unsigned char>(at->key[0]) + static_cast<unsigned char>(value[0]);
        if (seen) {
            seen->fields.emplace_back(at->key, value);
        }
    }
    if (seen && p.body) {
        seen->body.assign(p.body, p.bodyLength);
    }
    return sum;
}

size_t lookup(const Workload &w, const std::string &block, std::vector<std::string> *values)
{
    Parsed p(block);
    FieldsByName byName;
    byName.reserve(static_cast<size_t>(p.count));
    for (const UriQueryListA *at = p.list; at; at = at->next) {
        byName.emplace(at->key, at->value ? at->value : "");
    }
    return lookUpEach(w, byName, p.bodyLength, values);
}

} // namespace

void addUriparser(std::vector<Subject> &subjects)
{
    subjects.push_back({"uriparser", encode, decode, lookup});
}
