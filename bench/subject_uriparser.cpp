// SPDX-License-Identifier: MIT
// uriparser: uriComposeQueryMallocExA and uriDissectQueryMallocExA.
#include <uriparser/Uri.h>

#include <cstdlib>
#include <cstring>

#include "subject.h"

namespace {

size_t encode(const Workload &w, std::string *out)
{
    // Builds the linked list uriparser takes inside a vector: each node's next points at the
    // following element and the last one's at null. The vector is not resized afterwards, so those
    // pointers stay valid.
    std::vector<UriQueryListA> list(w.fields.size());
    for (size_t i = 0; i < list.size(); ++i) {
        list[i] = {w.fields[i].first.c_str(), w.fields[i].second.c_str(),
                   i + 1 < list.size() ? &list[i + 1] : nullptr};
    }
    char *query = nullptr;
    // Composes without turning spaces into '+' and without normalizing line breaks; on failure
    // encode returns 0 and leaves out untouched.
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
            // Dissects only the header's bytes, leaving '+' and line breaks as they are.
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
    size_t size() const { return static_cast<size_t>(count); }
    template <class F> void each(F f) const
    {
        for (const UriQueryListA *at = list; at; at = at->next) {
            // A key given without '=' has a null value, passed on as an empty string.
            f(at->key, at->value ? at->value : "");
        }
    }
};

} // namespace

void addUriparser(std::vector<Subject> &subjects)
{
    subjects.push_back({"uriparser", encode, decodeParsed<Parsed>, lookUpParsed<Parsed>});
}
