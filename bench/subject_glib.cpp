// SPDX-License-Identifier: MIT
// GLib: g_string_append_uri_escaped and g_uri_parse_params (which returns its own hash table).
#include <glib.h>

#include <cstdlib>
#include <cstring>

#include "subject.h"

namespace {

// Escapes every name and value with no reserved characters left plain and no UTF-8 passed through.
// It joins the pairs with '&' and '=' into a GString that starts at 64 bytes and grows as needed.
// The block is copied out before the GString is freed.
size_t encode(const Workload &w, std::string *out)
{
    GString *s = g_string_sized_new(64);
    for (size_t i = 0; i < w.fields.size(); ++i) {
        if (i) {
            g_string_append_c(s, '&');
        }
        g_string_append_uri_escaped(s, w.fields[i].first.c_str(), nullptr, FALSE);
        g_string_append_c(s, '=');
        g_string_append_uri_escaped(s, w.fields[i].second.c_str(), nullptr, FALSE);
    }
    g_string_append_len(s, "\r\n", 2);
    g_string_append_len(s, w.body.data(), static_cast<gssize>(w.body.size()));
    size_t length = s->len;
    if (out) {
        out->assign(s->str, length);
    }
    g_string_free(s, TRUE);
    return length;
}

struct Parsed {
    GHashTable *params = nullptr;
    char *body = nullptr;
    size_t bodyLength = 0;
    Parsed(const std::string &block)
    {
        size_t header = headerEnd(block);
        // An empty header leaves params null, which each and lookup treat as no fields.
        if (header > 0) {
            // Parses only the header's bytes, split at '&', into a hash table from name to value;
            // with no GError given, a failure only shows as a null table.
            params = g_uri_parse_params(block.data(), static_cast<gssize>(header), "&",
                                        G_URI_PARAMS_NONE, nullptr);
        }
        body = copyBody(block, header, &bodyLength);
    }
    ~Parsed()
    {
        if (params) {
            g_hash_table_unref(params);
        }
        free(body);
    }
    // Makes the round-trip check sort both sides before comparing, since the table's iteration
    // order is not the header's.
    static constexpr bool ordered = false; // a hash table
    template <class F> void each(F f) const
    {
        if (!params) {
            return;
        }
        GHashTableIter it;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&it, params);
        while (g_hash_table_iter_next(&it, &key, &value)) {
            f(static_cast<const char *>(key), static_cast<const char *>(value));
        }
    }
};

// Looks names up in GLib's own table instead of building a FieldsByName, starting the sum at the
// body length as lookUpEach does; a name not found records "<missing>".
size_t lookup(const Workload &w, const std::string &block, std::vector<std::string> *values)
{
    Parsed p(block);
    size_t sum = p.bodyLength;
    for (const auto &field : w.fields) {
        auto *value = p.params ? static_cast<const char *>(g_hash_table_lookup(p.params, field.first.c_str()))
                               : nullptr;
        if (value) {
            sum += static_cast<unsigned char>(value[0]);
        }
        if (values) {
            values->push_back(value ? value : "<missing>");
        }
    }
    return sum;
}

} // namespace

void addGlib(std::vector<Subject> &subjects)
{
    subjects.push_back({"glib", encode, decodeParsed<Parsed>, lookup});
}
