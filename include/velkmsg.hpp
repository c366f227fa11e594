// SPDX-License-Identifier: MIT
/*
 * velkmsg.hpp - the velkmsg C API for C++20, header-only.
 *
 * A thin layer over the ten functions of velkmsg.h that owns handles and
 * speaks in views:
 *
 *     velkmsg::Message msg;                         // velkMsgNew; test `if (!msg)`
 *     if (!msg.add("a", "1 2")) { ... }             // an AddResult: why, when it failed
 *     std::optional<std::string_view> v = msg.find("a");
 *     for (velkmsg::Field f : msg.fields()) { ... }    // f.name, f.value, in order
 *     velkmsg::Encoded wire = msg.encode();         // bytes(), as_string_view()
 *     velkmsg::Decoded got = velkmsg::decode(wire);  // or any bytes, see Bytes
 *     if (got) use(*got); else std::cerr << got << '\n';   // the failure's text
 *     velkmsg::Message kept = velkmsg::decode(bytes).value();   // moved out
 *     auto peer = velkmsg::decode(bytes, {.maxBytes = 1 << 20, .maxFields = 1000});
 *
 * Errors. A failure is a false result, an empty optional, or an object that
 * tests false, as the C function reports it. Every function is noexcept but
 * Encoded's conversion to std::string, which may throw std::bad_alloc as any
 * std::string does. A Decoded gives its failure as code(), text() (a
 * std::string_view), what() (for "%s") and through operator<<; an AddStatus
 * has its name in to_string() and through operator<<.
 *
 * Limits. decode(bytes, DecodeLimits) refuses a block over a number of bytes
 * or of header fields with the code velkmsg::overLimit and a text naming the
 * bound, before the library reads or allocates anything: for blocks from
 * peers not trusted with the memory a decode may take (see velkmsg.h,
 * Memory). The fields are counted as the library reads them: a pair starts
 * at the header's first byte and after each "&" but one that ends the
 * header; the header ends at the first CR LF, and the body is not read.
 *
 * Lifetimes. Borrowed views (field names and values, the body, a field range)
 * point into the message and stay valid until that field or the body is
 * removed or the message is destroyed, as the pointers of the C getters do.
 * Whatever borrows cannot be taken from a temporary: `fields()`, `find()`,
 * `body()`, `bytes()`, `as_string_view()`, `text()` and `get()` are deleted on
 * rvalues, and a temporary result hands its message out by value, so
 *
 *     for (velkmsg::Field f : velkmsg::decode(bytes)->fields())   // does not compile
 *     auto v = velkmsg::decode(bytes).value().find("a");          // does not compile
 *
 * are compile errors instead of dangling views. Keep the message in a
 * variable first.
 *
 * Texts. The C functions take zero-terminated strings, and a std::string_view
 * does not promise a terminator (nor may its byte past the end be read to
 * find out). So a name or value given as `const char *` or `std::string` is
 * handed to the C layer as it is, while a std::string_view is first copied,
 * with a terminator, into a 128-byte buffer on the stack (views of 128 bytes
 * or more, on the heap). A text holding a zero byte is refused, never cut
 * short; a `const char *` ends at its first zero by definition, and so does
 * a char array, or at its end when it holds no zero (then it is copied).
 *
 * Bytes. decode() and setBody() take any contiguous range of char, signed or
 * unsigned char, char8_t or std::byte, all of its bytes: std::string,
 * std::string_view, std::vector<uint8_t>, std::array, std::span, an unsigned
 * char array, ... A `const char *` is a zero-terminated string: its bytes up
 * to the zero. A string literal (or other constant char array) is its bytes
 * without the terminator. A char array filled at run time does not compile,
 * as it could be either: write std::span(buf, n) for the n bytes received
 * into it, std::string_view(buf) for the string in it. Nothing is read past
 * an array.
 *
 * Threads. A message may be read from any number of threads at once - find,
 * contains, fields and its iterators, size, empty, body, encode, clone,
 * comparing - as long as no thread changes it meanwhile: add, replace,
 * remove, setBody, removeBody, assigning, reset and destroying need the
 * message to themselves, with no reader. Distinct messages are independent.
 * This layer keeps no state of its own beside the handle.
 *
 * Cost. add, replace, remove, find and contains take, on average, time
 * independent of the number of fields (velkmsg.h: a hash index from the 24th
 * field on). Walking fields() in order costs one step per field; jumping to an
 * index out of order costs what velkMsgGetField costs for it. size() probes
 * indices with velkMsgGetField, doubling then halving: a few dozen calls at
 * most, and never more than one walk over the fields. encode, decode, clone
 * and comparing are linear in the size of the message.
 */
#ifndef VELKMSG_HPP
#define VELKMSG_HPP

// First, so that an older standard stops here with this message rather than
// deep inside <ranges>.
#if defined(_MSVC_LANG) ? _MSVC_LANG < 202002L : __cplusplus < 202002L
#error "velkmsg.hpp needs C++20"
#else

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velkmsg.h"

// Where a compiler checks lifetimes beyond the ref-qualifiers (clang's
// -Wdangling), tell it which results borrow from which object.
#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
#define VELKMSG_LIFETIMEBOUND [[clang::lifetimebound]]
#endif
#if __has_cpp_attribute(gsl::Owner) && __has_cpp_attribute(gsl::Pointer)
#define VELKMSG_OWNER [[gsl::Owner]]
#define VELKMSG_POINTER [[gsl::Pointer]]
#endif
#endif
#ifndef VELKMSG_LIFETIMEBOUND
#define VELKMSG_LIFETIMEBOUND
#endif
#ifndef VELKMSG_OWNER
#define VELKMSG_OWNER
#define VELKMSG_POINTER
#endif

namespace velkmsg {

// One field of a message, borrowed from it. Equal when name and value are.
struct Field {
    std::string_view name;
    std::string_view value;

    friend bool operator==(const Field &, const Field &) = default;
};

// The element types a byte range may have.
template <class T>
concept byte_like = std::same_as<std::remove_cv_t<T>, char> || std::same_as<std::remove_cv_t<T>, signed char> ||
                    std::same_as<std::remove_cv_t<T>, unsigned char> ||
                    std::same_as<std::remove_cv_t<T>, char8_t> || std::same_as<std::remove_cv_t<T>, std::byte>;

// A range whose elements lie next to each other in memory and are bytes.
template <class R>
concept byte_range = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                     byte_like<std::ranges::range_value_t<R>>;

// What the types below are made of, which callers need not name.
namespace detail {

/*
 * A name or value on its way to the C layer, as a zero-terminated string.
 * Functions below take it as their parameter type, so callers pass a
 * `const char *`, a std::string or a std::string_view directly; there is no
 * need to name this type.
 */
class Text {
  public:
    enum class State : std::uint8_t {
        ok,
        null,       // given as a null `const char *`
        zeroByte,   // holds a zero byte, so the C layer would cut it short
        outOfMemory // its terminated copy could not be allocated
    };

    // Zero-terminated already: borrowed as it is. (A template, so that an
    // array goes to the constructor below and not through strlen.)
    template <class P>
        requires std::same_as<P, const char *> || std::same_as<P, char *>
    Text(P s) noexcept : state_(s ? State::ok : State::null), fromPointer_(true), ptr_(s)
    {
    }
    Text(std::nullptr_t) noexcept : state_(State::null) {}

    // A char array, a literal above all: the text up to its first zero,
    // borrowed; an array without one is all text, copied with a terminator.
    // Never read past the array.
    template <std::size_t N>
    Text(const char (&s)[N]) noexcept
    {
        if (std::memchr(s, '\0', N)) {
            ptr_ = s;
            state_ = State::ok;
        } else {
            copy(std::string_view(s, N));
        }
    }

    // Terminated by std::string itself: borrowed, refused if it holds a zero.
    Text(const std::string &s) noexcept
    {
        if (s.find('\0') == std::string::npos) {
            ptr_ = s.c_str();
            state_ = State::ok;
        }
    }

    // Not known to be terminated: copied with a terminator, refused if it
    // holds a zero. Views shorter than the inline buffer stay off the heap.
    Text(std::string_view s) noexcept
    {
        if (s.find('\0') == std::string_view::npos) {
            copy(s);
        }
    }

    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { delete[] heap_; }

    bool valid() const noexcept { return state_ == State::ok; }
    State state() const noexcept { return state_; }
    const char *c_str() const noexcept { return ptr_; }
    // Given as a `const char *`, which may point anywhere, into a message
    // too. A std::string owns its bytes, and a view's bytes were copied.
    bool fromPointer() const noexcept { return fromPointer_; }

  private:
    // Takes a terminated copy of `s`, which holds no zero byte. Views
    // shorter than the inline buffer stay off the heap.
    void copy(std::string_view s) noexcept
    {
        char *to = s.size() < sizeof inline_ ? inline_ : new (std::nothrow) char[s.size() + 1];
        if (!to) {
            state_ = State::outOfMemory;
            return;
        }
        if (to != inline_) {
            heap_ = to;
        }
        if (!s.empty()) {
            std::memcpy(to, s.data(), s.size());
        }
        to[s.size()] = '\0';
        ptr_ = to;
        state_ = State::ok;
    }

    // The buffer last, with nothing after it: a write past it leaves the
    // object, where tests and AddressSanitizer see it.
    State state_ = State::zeroByte;
    bool fromPointer_ = false;
    const char *ptr_ = nullptr;
    char *heap_ = nullptr;
    char inline_[128];
};

/*
 * Bytes on their way to the C layer, borrowed. Functions below take it as
 * their parameter type, so callers pass any byte_range, a zero-terminated
 * `const char *`, or a string literal (see Bytes above).
 */
class ByteView {
  public:
    constexpr ByteView() noexcept = default;
    constexpr ByteView(std::nullptr_t) noexcept {}

    // A zero-terminated string: its bytes up to the zero. (A template, so
    // that an array goes to the constructors below and not through strlen.)
    template <class P>
        requires std::same_as<P, const char *> || std::same_as<P, char *>
    ByteView(P s) noexcept : data_(s), size_(s ? std::strlen(s) : 0)
    {
    }

    // A string literal, or another constant char array: its bytes, without
    // the terminator when it ends in one. Known at compile time only: a char
    // array filled at run time (a received buffer) is refused here with
    // "not a constant expression", as it could be either a string or bytes.
    // Write std::span(buf, n) for the n bytes received, or
    // std::string_view(buf) for the string in it.
    template <std::size_t N>
    consteval ByteView(const char (&s)[N]) noexcept : data_(s), size_(N > 0 && s[N - 1] == '\0' ? N - 1 : N)
    {
    }

    // A char array that may be written is a buffer: refused, as above.
    template <std::size_t N>
    ByteView(char (&)[N]) noexcept
    {
        static_assert(N == 0, "velkmsg: a char array could be a string or received bytes: write "
                              "std::span(buf, n) for its first n bytes, std::string_view(buf) for the "
                              "string in it");
    }

    // Any other range of bytes: all of them.
    template <byte_range R>
        requires(!(std::is_array_v<std::remove_cvref_t<R>> &&
                   std::same_as<std::remove_cv_t<std::ranges::range_value_t<R>>, char>))
    ByteView(const R &bytes) noexcept
        : data_(std::ranges::data(bytes)), size_(static_cast<std::size_t>(std::ranges::size(bytes)))
    {
    }

    std::span<const std::byte> bytes() const noexcept
    {
        return {static_cast<const std::byte *>(data_), size_};
    }

  private:
    const void *data_ = nullptr;
    std::size_t size_ = 0;
};

// Owns a handle of the C layer and releases it with `kill` (which takes
// null): the ownership that Encoded and Message share. Move-only; a
// moved-from owner holds nothing.
template <class T, void (*kill)(T *)>
class Owner {
  public:
    Owner() noexcept = default;
    explicit Owner(T *owned) noexcept : owned_(owned) {}
    Owner(Owner &&other) noexcept : owned_(other.release()) {}
    Owner &operator=(Owner &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~Owner() { kill(owned_); }

    T *get() const noexcept { return owned_; }
    T *release() noexcept { return std::exchange(owned_, nullptr); }
    void reset(T *owned = nullptr) noexcept { kill(std::exchange(owned_, owned)); }

  private:
    T *owned_ = nullptr;
};

} // namespace detail

/*
 * The fields of a message in index order: a sized, common, random-access view
 * for range-for, <algorithm> and std::ranges. An iterator is a message and an
 * index; dereferencing it fetches that field with velkMsgGetField and yields
 * a Field by value. Adding or removing fields invalidates ranges and
 * iterators (the later fields' indices move, see velkMsgAddField).
 */
class VELKMSG_POINTER FieldRange : public std::ranges::view_base {
  public:
    class iterator {
      public:
        // The reference is a value, so the classic algorithms see an input
        // iterator; std::ranges sees random access.
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = Field;
        using difference_type = std::ptrdiff_t;
        using reference = Field;
        using pointer = void;

        // What `it->name` goes through.
        struct Arrow {
            Field field;
            const Field *operator->() const noexcept { return &field; }
        };

        iterator() noexcept = default;
        iterator(const velkMsg *msg, std::int32_t index) noexcept : msg_(msg), index_(index) {}

        // The field at this index, or an empty one past the end.
        Field operator*() const noexcept
        {
            const char *name = nullptr;
            const char *value = nullptr;
            if (velkMsgGetField(msg_, index_, &name, &value) != 0) {
                return {};
            }
            return {name, value};
        }
        Arrow operator->() const noexcept { return {**this}; }
        Field operator[](difference_type n) const noexcept { return *(*this + n); }

        iterator &operator++() noexcept
        {
            ++index_;
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++index_;
            return before;
        }
        iterator &operator--() noexcept
        {
            --index_;
            return *this;
        }
        iterator operator--(int) noexcept
        {
            iterator before = *this;
            --index_;
            return before;
        }
        iterator &operator+=(difference_type n) noexcept
        {
            index_ = static_cast<std::int32_t>(index_ + n);
            return *this;
        }
        iterator &operator-=(difference_type n) noexcept
        {
            index_ = static_cast<std::int32_t>(index_ - n);
            return *this;
        }
        friend iterator operator+(iterator it, difference_type n) noexcept { return it += n; }
        friend iterator operator+(difference_type n, iterator it) noexcept { return it += n; }
        friend iterator operator-(iterator it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const iterator &a, const iterator &b) noexcept
        {
            return difference_type{a.index_} - b.index_;
        }

        // Iterators of one range compare by index.
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.index_ == b.index_; }
        friend std::strong_ordering operator<=>(const iterator &a, const iterator &b) noexcept
        {
            return a.index_ <=> b.index_;
        }

      private:
        const velkMsg *msg_ = nullptr;
        std::int32_t index_ = 0;
    };

    FieldRange() noexcept = default;
    explicit FieldRange(const velkMsg *msg) noexcept : msg_(msg) {}

    iterator begin() const noexcept { return {msg_, 0}; }
    iterator end() const noexcept { return {msg_, count(msg_)}; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(count(msg_)); }
    bool empty() const noexcept
    {
        const char *name = nullptr;
        const char *value = nullptr;
        return velkMsgGetField(msg_, 0, &name, &value) != 0;
    }

  private:
    // The number of fields, from velkMsgGetField alone: double the index
    // until one is missing, then halve the gap. Only indices above every one
    // found so far are read, so a reader that walks on from the last index
    // read walks the fields at most once.
    static std::int32_t count(const velkMsg *msg) noexcept
    {
        const char *name = nullptr;
        const char *value = nullptr;
        auto present = [&](std::int64_t index) {
            return velkMsgGetField(msg, static_cast<std::int32_t>(index), &name, &value) == 0;
        };
        if (!present(0)) {
            return 0;
        }
        constexpr std::int64_t beyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
        std::int64_t found = 0;    // an index that is present
        std::int64_t missing = 0;  // the lowest index known to be missing, once set
        for (std::int64_t step = 1; missing == 0; step *= 2) {
            const std::int64_t probe = std::min(found + step, beyond);
            if (probe < beyond && present(probe)) {
                found = probe;
            } else {
                missing = probe;
            }
        }
        while (missing - found > 1) {
            const std::int64_t middle = found + (missing - found) / 2;
            (present(middle) ? found : missing) = middle;
        }
        return static_cast<std::int32_t>(found + 1);
    }

    const velkMsg *msg_ = nullptr;
};

/*
 * An encoded message: owns the item velkMsgEncode returned and releases it
 * with itemKill. Move-only. Tests false when encoding failed.
 */
class VELKMSG_OWNER Encoded {
  public:
    Encoded() noexcept = default;
    // Takes ownership of an item from velkMsgEncode (null gives none).
    explicit Encoded(item *owned) noexcept : owner_(owned) {}

    explicit operator bool() const noexcept { return owner_.get() != nullptr; }
    // As with std::unique_ptr: equal to nullptr when it holds no item.
    friend bool operator==(const Encoded &e, std::nullptr_t) noexcept { return !e; }

    // The number of encoded bytes; 0 when encoding failed.
    [[nodiscard]] std::size_t size() const noexcept
    {
        const item *held = owner_.get();
        return held && held->data ? held->length : 0;
    }

    // The encoded bytes, borrowed; empty when encoding failed.
    [[nodiscard]] std::span<const std::byte> bytes() const & noexcept VELKMSG_LIFETIMEBOUND
    {
        return {reinterpret_cast<const std::byte *>(size() ? owner_.get()->data : nullptr), size()};
    }
    std::span<const std::byte> bytes() const && = delete;

    // The same bytes as characters, borrowed.
    [[nodiscard]] std::string_view as_string_view() const & noexcept VELKMSG_LIFETIMEBOUND
    {
        return {reinterpret_cast<const char *>(size() ? owner_.get()->data : nullptr), size()};
    }
    std::string_view as_string_view() const && = delete;

    // A copy of the bytes. Allocates, so it may throw std::bad_alloc.
    explicit operator std::string() const { return std::string(as_string_view()); }

    // The C item, still owned by this object.
    [[nodiscard]] const item *get() const & noexcept VELKMSG_LIFETIMEBOUND { return owner_.get(); }
    const item *get() const && = delete;

    // Gives up ownership; the caller releases the item with itemKill.
    [[nodiscard]] item *release() noexcept { return owner_.release(); }

    // Releases the item held and takes `owned` instead.
    void reset(item *owned = nullptr) noexcept { owner_.reset(owned); }

  private:
    detail::Owner<item, itemKill> owner_;
};

// Why add() or replace() did not add.
enum class AddStatus : std::uint8_t {
    added,       // the field is now the last one
    duplicate,   // add: a field of that name exists; its value stays
    zeroByte,    // the name or value holds a zero byte
    nullText,    // the name or value is a null `const char *`
    noMessage,   // the message holds no handle
    outOfMemory, // memory ran out; the message is unchanged (replace: see there)
    removed,     // replace: memory ran out, and the field is gone (see there)
};

// The enumerator's name, "added" to "removed"; "unknown" for no enumerator.
[[nodiscard]] constexpr std::string_view to_string(AddStatus status) noexcept
{
    switch (status) {
    case AddStatus::added:
        return "added";
    case AddStatus::duplicate:
        return "duplicate";
    case AddStatus::zeroByte:
        return "zeroByte";
    case AddStatus::nullText:
        return "nullText";
    case AddStatus::noMessage:
        return "noMessage";
    case AddStatus::outOfMemory:
        return "outOfMemory";
    case AddStatus::removed:
        return "removed";
    }
    return "unknown";
}

// Prints to_string(status); an AddResult prints the same.
template <class CharT, class Traits>
std::basic_ostream<CharT, Traits> &operator<<(std::basic_ostream<CharT, Traits> &out, AddStatus status)
{
    return out << to_string(status);
}

/*
 * What add() and replace() report: an AddStatus that tests true when the
 * field was added. Use it in `if`, compare it with an AddStatus, or switch
 * on it:
 *
 *     switch (msg.add(name, value)) {
 *     case velkmsg::AddStatus::added: ...
 */
class [[nodiscard]] AddResult {
  public:
    constexpr AddResult(AddStatus status) noexcept : status_(status) {}
    constexpr operator AddStatus() const noexcept { return status_; }
    constexpr explicit operator bool() const noexcept { return status_ == AddStatus::added; }
    constexpr AddStatus status() const noexcept { return status_; }

  private:
    AddStatus status_;
};

/*
 * A message: owns a velkMsg handle and releases it with velkMsgKill. Move-only;
 * a moved-from message holds no handle. A default-constructed message is new
 * and empty, or, when memory ran out, holds no handle and tests false; every
 * operation on a message without handle fails.
 */
class VELKMSG_OWNER Message {
  public:
    Message() noexcept : owner_(velkMsgNew()) {}
    // Takes ownership of a handle from velkMsgNew, velkMsgDecode or
    // velkMsgDecode2 (null gives a message without handle).
    explicit Message(velkMsg *owned) noexcept : owner_(owned) {}

    // The same as the constructor taking a handle, by name.
    [[nodiscard]] static Message adopt(velkMsg *owned) noexcept { return Message(owned); }

    explicit operator bool() const noexcept { return owner_.get() != nullptr; }
    // As with std::unique_ptr: equal to nullptr when it holds no handle.
    friend bool operator==(const Message &m, std::nullptr_t) noexcept { return !m; }

    // The C handle, still owned by this object.
    [[nodiscard]] velkMsg *get() const & noexcept VELKMSG_LIFETIMEBOUND { return owner_.get(); }
    velkMsg *get() const && = delete;

    // Gives up ownership; the caller releases the handle with velkMsgKill.
    [[nodiscard]] velkMsg *release() noexcept { return owner_.release(); }

    // Releases the message held and takes `owned` instead.
    void reset(velkMsg *owned = nullptr) noexcept { owner_.reset(owned); }

    // Appends a field; the message is unchanged unless the result is added.
    AddResult add(const detail::Text &name, const detail::Text &value) noexcept
    {
        if (AddResult refused = check(name, value); refused != AddStatus::added) {
            return refused;
        }
        return addChecked(name.c_str(), value.c_str());
    }

    /*
     * Sets the value of the field `name`, adding the field when there is
     * none. The field comes last either way: the C layer has no change in
     * place (a field is removed and added again, and such a field comes
     * last), and keeping the place would mean rebuilding the message, a cost
     * linear in its size for every replace.
     *
     * `name` and `value` may point anywhere, into this field as well (say a
     * `const char *` from velkMsgGetField): what the removal would release is
     * copied first, like the old value, which is kept aside to be put back.
     * Copies under 128 bytes stay on the stack.
     *
     * When memory runs out the result says what became of the field:
     *  - outOfMemory: it holds its old value, and, like every replaced field,
     *    now comes last; nothing else changed. (Also when a copy above could
     *    not be made: the message is then untouched.)
     *  - removed: the new value could not be added and the old one could not
     *    be put back either (putting it back needs memory of its own): the
     *    field is gone. The other fields stay as they were.
     */
    AddResult replace(const detail::Text &name, const detail::Text &value) noexcept
    {
        if (AddResult refused = check(name, value); refused != AddStatus::added) {
            return refused;
        }
        const char *old = velkMsgGetFieldValue(owner_.get(), name.c_str());
        if (!old) {
            return addChecked(name.c_str(), value.c_str());
        }
        const detail::Text kept{std::string_view(old)};
        const detail::Text nameCopy = ownCopy(name);
        const detail::Text valueCopy = ownCopy(value);
        if (!kept.valid() || !nameCopy.valid() || !valueCopy.valid()) {
            return AddStatus::outOfMemory;
        }
        const char *n = name.fromPointer() ? nameCopy.c_str() : name.c_str();
        const char *v = value.fromPointer() ? valueCopy.c_str() : value.c_str();
        velkMsgAddField(owner_.get(), n, nullptr); // a removal takes no memory
        if (velkMsgAddField(owner_.get(), n, v) == 0) {
            return AddStatus::added;
        }
        if (velkMsgAddField(owner_.get(), n, kept.c_str()) == 0) {
            return AddStatus::outOfMemory;
        }
        return AddStatus::removed;
    }

    // Removes the field of that name; true also when there was none. False
    // only without handle, or when the name is null, holds a zero byte or its
    // copy could not be made.
    bool remove(const detail::Text &name) noexcept
    {
        return name.valid() && velkMsgAddField(owner_.get(), name.c_str(), nullptr) == 0;
    }

    // Whether a field of that name exists.
    [[nodiscard]] bool contains(const detail::Text &name) const noexcept
    {
        return name.valid() && velkMsgGetFieldValue(owner_.get(), name.c_str()) != nullptr;
    }

    // The value of the field of that name (borrowed), or nothing when there
    // is none (a name holding a zero byte names none).
    [[nodiscard]] std::optional<std::string_view> find(const detail::Text &name) const & noexcept VELKMSG_LIFETIMEBOUND
    {
        const char *value = name.valid() ? velkMsgGetFieldValue(owner_.get(), name.c_str()) : nullptr;
        if (!value) {
            return std::nullopt;
        }
        return std::string_view(value);
    }
    std::optional<std::string_view> find(const detail::Text &name) const && = delete;

    // The fields in index order, borrowed.
    [[nodiscard]] FieldRange fields() const & noexcept VELKMSG_LIFETIMEBOUND { return FieldRange(owner_.get()); }
    FieldRange fields() const && = delete;

    // The number of fields (see Cost above), and whether there are none.
    [[nodiscard]] std::size_t size() const noexcept { return FieldRange(owner_.get()).size(); }
    [[nodiscard]] bool empty() const noexcept { return FieldRange(owner_.get()).empty(); }

    // The body's bytes (borrowed), or nothing when the message has no body. A
    // body of zero bytes is an empty span, not nothing.
    [[nodiscard]] std::optional<std::span<const std::byte>> body() const & noexcept VELKMSG_LIFETIMEBOUND
    {
        const item *b = velkMsgGetBinaryFieldValue(owner_.get());
        if (!b) {
            return std::nullopt;
        }
        if (!b->data) {
            return std::span<const std::byte>();
        }
        return std::span<const std::byte>(reinterpret_cast<const std::byte *>(b->data), b->length);
    }
    std::optional<std::span<const std::byte>> body() const && = delete;

    // Gives the message a copy of `bytes` as its body. False, with the
    // message unchanged, when it already has a body (remove that first),
    // `bytes` is 4 GiB or longer, or memory runs out.
    [[nodiscard]] bool setBody(detail::ByteView bytes) noexcept
    {
        const std::span<const std::byte> b = bytes.bytes();
        if (b.size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        // The C layer only reads the bytes: it copies them into its own item.
        const item view{static_cast<std::uint32_t>(b.size()),
                        reinterpret_cast<unsigned char *>(const_cast<std::byte *>(b.data()))};
        return velkMsgAddBinaryField(owner_.get(), nullptr, &view) == 0;
    }

    // Removes the body; true also when there was none, false without handle.
    bool removeBody() noexcept { return velkMsgAddBinaryField(owner_.get(), nullptr, nullptr) == 0; }

    // The encoded bytes; tests false without handle or when memory runs out.
    [[nodiscard]] Encoded encode() const noexcept { return Encoded(velkMsgEncode(owner_.get())); }

    // A deep copy, field by field, then the body; without handle when this
    // message has none or memory runs out.
    [[nodiscard]] Message clone() const noexcept
    {
        Message copy(owner_.get() ? velkMsgNew() : nullptr);
        if (!copy) {
            return copy;
        }
        for (const Field f : fields()) {
            // Both views end at the C layer's own terminator.
            if (velkMsgAddField(copy.owner_.get(), f.name.data(), f.value.data()) != 0) {
                return Message(nullptr);
            }
        }
        if (velkMsgAddBinaryField(copy.owner_.get(), nullptr, velkMsgGetBinaryFieldValue(owner_.get())) != 0) {
            return Message(nullptr);
        }
        return copy;
    }

    // The same fields in the same order and the same body (a body of zero
    // bytes is not the same as none). Messages without handle are equal to
    // each other only.
    friend bool operator==(const Message &a, const Message &b) noexcept
    {
        if (a.owner_.get() == b.owner_.get()) {
            return true;
        }
        if (!a.owner_.get() || !b.owner_.get()) {
            return false;
        }
        const auto bodyA = a.body();
        const auto bodyB = b.body();
        if (bodyA.has_value() != bodyB.has_value() ||
            (bodyA && !std::ranges::equal(*bodyA, *bodyB))) {
            return false;
        }
        // Side by side until either runs out: no count needed first.
        for (std::int32_t i = 0;; ++i) {
            const char *nameA = nullptr;
            const char *valueA = nullptr;
            const char *nameB = nullptr;
            const char *valueB = nullptr;
            const bool inA = velkMsgGetField(a.owner_.get(), i, &nameA, &valueA) == 0;
            const bool inB = velkMsgGetField(b.owner_.get(), i, &nameB, &valueB) == 0;
            if (inA != inB) {
                return false;
            }
            if (!inA) {
                return true;
            }
            if (std::strcmp(nameA, nameB) != 0 || std::strcmp(valueA, valueB) != 0) {
                return false;
            }
        }
    }

  private:
    // A terminated copy of a text given as a pointer; for any other text,
    // which cannot point into a message, an empty one that costs nothing.
    static detail::Text ownCopy(const detail::Text &t) noexcept
    {
        return t.fromPointer() ? detail::Text(std::string_view(t.c_str())) : detail::Text(std::string_view());
    }

    // Refuses what the C layer must not see: no handle, or a text that is
    // null (a null value would remove the field), holds a zero or was not copied.
    AddResult check(const detail::Text &name, const detail::Text &value) const noexcept
    {
        if (!owner_.get()) {
            return AddStatus::noMessage;
        }
        for (const detail::Text *t : {&name, &value}) {
            switch (t->state()) {
            case detail::Text::State::ok:
                break;
            case detail::Text::State::null:
                return AddStatus::nullText;
            case detail::Text::State::zeroByte:
                return AddStatus::zeroByte;
            case detail::Text::State::outOfMemory:
                return AddStatus::outOfMemory;
            }
        }
        return AddStatus::added;
    }

    // velkMsgAddField refuses a duplicate and a lack of memory alike; one
    // lookup, on refusal only, tells them apart.
    AddResult addChecked(const char *name, const char *value) noexcept
    {
        if (velkMsgAddField(owner_.get(), name, value) == 0) {
            return AddStatus::added;
        }
        return velkMsgGetFieldValue(owner_.get(), name) ? AddStatus::duplicate : AddStatus::outOfMemory;
    }

    detail::Owner<velkMsg, velkMsgKill> owner_;
};

/*
 * Bounds on what a decode accepts, for a host that takes blocks from peers it
 * does not trust with unbounded memory (a decode's heap grows with the
 * number of fields as well as with the bytes). Both are checked before the
 * library allocates anything: the block's size first, then the header's
 * pairs, by a scan that stops at the first pair past the bound. A block over
 * either fails with the code `overLimit` and a text naming the bound.
 */
struct DecodeLimits {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();  // the whole block
    std::size_t maxFields = std::numeric_limits<std::size_t>::max(); // pairs in the header
};

// The code of a block refused by DecodeLimits. This layer's own: the C
// library never gives it, and its codes count up from 0 far below it.
inline constexpr std::int32_t overLimit = 100;

/*
 * The outcome of decode(): a message, or the failure's code (a velkMsgError)
 * and text. Tests true on success. As with std::expected, `*result`,
 * `result->` and `result.value()` reach the message (`message()` is the same);
 * on a temporary result they give the message by value, so
 * `Message m = decode(bytes).value();` moves it out. After a failure they
 * give a message without handle.
 *
 * The code is always the one velkMsgDecode2 gives, or overLimit for a block
 * refused by DecodeLimits: switch on it. The text is for people: the
 * library's own, as velkMsgDecode writes it in a second pass (at most 1,023
 * bytes), or for overLimit this layer's, naming the bound. It is empty on
 * success, and when it could not be had: memory ran out for its copy, or
 * the second pass did not fail (memory was short for the first pass only).
 * This layer keeps no table of texts, so it cannot tell more: should memory
 * run short in only one pass over input that also fails on its own, the
 * text may describe the other pass's failure. Three words in size: the
 * text is on the heap, and only after a failure.
 */
class Decoded {
  public:
    Decoded(Decoded &&other) noexcept
        : message_(std::move(other.message_)), text_(std::exchange(other.text_, nullptr)),
          code_(other.code_), textSize_(std::exchange(other.textSize_, 0))
    {
    }
    Decoded &operator=(Decoded &&other) noexcept
    {
        if (this != &other) {
            message_ = std::move(other.message_);
            delete[] std::exchange(text_, std::exchange(other.text_, nullptr));
            code_ = other.code_;
            textSize_ = std::exchange(other.textSize_, 0);
        }
        return *this;
    }
    ~Decoded() { delete[] text_; }

    explicit operator bool() const noexcept { return code_ == VELKMSG_OK; }
    [[nodiscard]] bool has_value() const noexcept { return code_ == VELKMSG_OK; }

    [[nodiscard]] Message &value() & noexcept VELKMSG_LIFETIMEBOUND { return message_; }
    [[nodiscard]] const Message &value() const & noexcept VELKMSG_LIFETIMEBOUND { return message_; }
    [[nodiscard]] Message value() && noexcept { return std::move(message_); }
    Message value() const && = delete;

    [[nodiscard]] Message &message() & noexcept VELKMSG_LIFETIMEBOUND { return message_; }
    [[nodiscard]] const Message &message() const & noexcept VELKMSG_LIFETIMEBOUND { return message_; }
    [[nodiscard]] Message message() && noexcept { return std::move(message_); }
    Message message() const && = delete;

    Message &operator*() & noexcept VELKMSG_LIFETIMEBOUND { return message_; }
    const Message &operator*() const & noexcept VELKMSG_LIFETIMEBOUND { return message_; }
    Message operator*() && noexcept { return std::move(message_); }
    Message operator*() const && = delete;

    Message *operator->() & noexcept VELKMSG_LIFETIMEBOUND { return &message_; }
    const Message *operator->() const & noexcept VELKMSG_LIFETIMEBOUND { return &message_; }
    const Message *operator->() const && = delete;

    // VELKMSG_OK on success, else the failure's code.
    [[nodiscard]] std::int32_t code() const noexcept { return code_; }

    // The failure's text (see above), borrowed; empty on success.
    [[nodiscard]] std::string_view text() const & noexcept VELKMSG_LIFETIMEBOUND
    {
        return {text_ ? text_ : "", textSize_};
    }
    std::string_view text() const && = delete;

    // The same text zero-terminated, for printf's "%s"; never null.
    [[nodiscard]] const char *what() const & noexcept VELKMSG_LIFETIMEBOUND { return text_ ? text_ : ""; }
    const char *what() const && = delete;

    // Prints the text, or, when there is none, "velkmsg error " and the code;
    // on success "ok".
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits> &operator<<(std::basic_ostream<CharT, Traits> &out,
                                                         const Decoded &result)
    {
        if (result) {
            return out << "ok";
        }
        if (result.textSize_ > 0) {
            return out << result.text_;
        }
        return out << "velkmsg error " << result.code_;
    }

  private:
    friend Decoded decode(detail::ByteView bytes) noexcept;
    friend Decoded decode(detail::ByteView bytes, const DecodeLimits &limits) noexcept;
    Decoded() noexcept : message_(nullptr) {}

    // Keeps a copy of the failure's text; none when memory runs out for it.
    void keepText(const char *text, std::size_t size) noexcept
    {
        if (size > 0) {
            text_ = new (std::nothrow) char[size + 1];
            if (text_) {
                std::memcpy(text_, text, size);
                text_[size] = '\0';
                textSize_ = static_cast<std::uint32_t>(size);
            }
        }
    }

    Message message_;
    char *text_ = nullptr; // textSize_ bytes and a terminator
    std::int32_t code_ = VELKMSG_OK;
    std::uint32_t textSize_ = 0;
};

/*
 * Decodes an encoded message from `bytes`, which are only read and may be
 * released once this returns. One pass of velkMsgDecode2 gives the message or
 * the failure's code; only after a failure does a second pass, velkMsgDecode
 * over the same bytes, fetch the library's text for it (it stops where the
 * first pass stopped). Input of 4 GiB or more cannot be held in an item and
 * fails as input that is not a message at all (VELKMSG_ERR_INPUT).
 */
[[nodiscard]] inline Decoded decode(detail::ByteView bytes) noexcept
{
    const std::span<const std::byte> b = bytes.bytes();
    const item none{0, nullptr};
    const item whole{static_cast<std::uint32_t>(b.size()),
                     reinterpret_cast<unsigned char *>(const_cast<std::byte *>(b.data()))};
    // The C layer only reads the input; an oversized one is handed over as no
    // input so that the library itself names the failure.
    const item *in = b.size() > std::numeric_limits<std::uint32_t>::max() ? &none : &whole;

    Decoded out;
    std::int32_t code = VELKMSG_OK;
    out.message_.reset(velkMsgDecode2(in, &code));
    out.code_ = code;
    if (out.message_) {
        return out;
    }
    char text[1024];
    text[0] = '\0';
    if (velkMsg *unexpected = velkMsgDecode(in, text, sizeof text)) {
        velkMsgKill(unexpected);
        return out;
    }
    const void *end = std::memchr(text, '\0', sizeof text);
    const std::size_t size = end ? static_cast<std::size_t>(static_cast<const char *>(end) - text) : 0;
    out.keepText(text, size);
    return out;
}

// Decodes what encode() gave, as decode(encoded.bytes()).
[[nodiscard]] inline Decoded decode(const Encoded &encoded) noexcept
{
    return decode(encoded.bytes());
}

/*
 * decode(), refusing a block over `limits` (see DecodeLimits) before the
 * library reads it. A block within them decodes exactly as above.
 */
[[nodiscard]] inline Decoded decode(detail::ByteView bytes, const DecodeLimits &limits) noexcept
{
    const std::span<const std::byte> b = bytes.bytes();
    char text[96];
    text[0] = '\0';
    if (b.size() > limits.maxBytes) {
        std::snprintf(text, sizeof text, "block of %zu bytes over the limit of %zu bytes", b.size(),
                      limits.maxBytes);
    } else if (limits.maxFields < b.size()) {
        // The header ends at the first CR LF; a pair starts at its first byte and
        // after each "&" but one that closes the header.
        std::size_t pairs = 0;
        bool pairStarts = true;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const auto c = static_cast<unsigned char>(b[i]);
            if (c == '\r' && i + 1 < b.size() && b[i + 1] == std::byte{'\n'}) {
                break;
            }
            if (pairStarts && ++pairs > limits.maxFields) {
                std::snprintf(text, sizeof text, "more fields than the limit of %zu", limits.maxFields);
                break;
            }
            pairStarts = c == '&';
        }
    }
    if (text[0] == '\0') {
        return decode(bytes);
    }
    Decoded out;
    out.code_ = overLimit;
    out.keepText(text, std::strlen(text));
    return out;
}

// decode(encoded.bytes(), limits).
[[nodiscard]] inline Decoded decode(const Encoded &encoded, const DecodeLimits &limits) noexcept
{
    return decode(encoded.bytes(), limits);
}

/*
 * Encoding pairs without a message. encode(pairs) and encode(pairs, body)
 * give the block that a Message of these fields, added in order, with this
 * body, encodes to, through velkMsgEncodePairs: no message is built and
 * nothing is copied beforehand, so many fields encode at a fraction of what
 * building the message costs. A text holding a zero byte is refused, as
 * add() refuses it, and so is an empty name, which no reader accepts.
 *
 *     std::map<std::string, std::string> fields = ...;
 *     velkmsg::EncodeResult wire = velkmsg::encode(fields, body);
 *     if (!wire) { wire.code(); wire.pair(); }   // why, and which pair
 *
 * `pairs` is any forward range whose elements have `first` and `second`
 * (std::pair: a vector or array of pairs, a std::map, ...) or `name` and
 * `value` (a Field), each a text: std::string, std::string_view, a
 * `const char *` (null is refused) or a char array (up to its first zero).
 * It is walked twice, first for its length; its texts are only read. An
 * element made on the fly (by a transform view, say) must hold views or
 * references, not strings of its own, which would be gone before they are
 * read: a range of such elements does not compile. Up to 16 pairs take no
 * allocation besides the block's.
 */
namespace detail {

template <class T>
concept pair_text = std::convertible_to<const T &, std::string_view>;

// A text whose bytes live on when the element holding it goes.
template <class T>
concept lasting_text = std::is_reference_v<T> || std::same_as<std::remove_cv_t<T>, std::string_view> ||
                       std::same_as<std::remove_cv_t<T>, const char *> || std::same_as<std::remove_cv_t<T>, char *>;

template <class V>
concept first_second = requires {
    typename std::type_identity<decltype(V::first)>;
    typename std::type_identity<decltype(V::second)>;
} && pair_text<std::remove_cvref_t<decltype(V::first)>> && pair_text<std::remove_cvref_t<decltype(V::second)>>;

template <class V>
concept name_value = requires {
    typename std::type_identity<decltype(V::name)>;
    typename std::type_identity<decltype(V::value)>;
} && pair_text<std::remove_cvref_t<decltype(V::name)>> && pair_text<std::remove_cvref_t<decltype(V::value)>>;

// An element a range gives: a reference into the range, or a temporary whose
// texts outlive it.
template <class E, class V = std::remove_cvref_t<E>>
concept pair_element =
    (first_second<V> && (std::is_reference_v<E> ||
                         (lasting_text<decltype(V::first)> && lasting_text<decltype(V::second)>))) ||
    (!first_second<V> && name_value<V> &&
     (std::is_reference_v<E> || (lasting_text<decltype(V::name)> && lasting_text<decltype(V::value)>)));

template <class R>
concept pair_range = std::ranges::forward_range<R> && pair_element<std::ranges::range_reference_t<R>>;

// A text as velkMsgPair holds it. A null pointer goes on as a null start
// with a length of 1, which the C layer refuses as it refuses any null text
// with bytes, naming its pair.
template <class T>
void pairText(const T &text, const char *&data, std::size_t &size) noexcept
{
    if constexpr (std::is_array_v<T>) {
        const void *zero = std::memchr(text, '\0', sizeof text);
        data = text;
        size = zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - text) : sizeof text;
    } else if constexpr (std::is_pointer_v<T>) {
        data = text;
        size = text ? std::strlen(text) : 1;
    } else {
        const std::string_view view(text);
        data = view.data();
        size = view.size();
    }
}

template <class V>
void fillPair(velkMsgPair &pair, const V &element) noexcept
{
    if constexpr (first_second<V>) {
        pairText(element.first, pair.name, pair.nameLength);
        pairText(element.second, pair.value, pair.valueLength);
    } else {
        pairText(element.name, pair.name, pair.nameLength);
        pairText(element.value, pair.value, pair.valueLength);
    }
}

} // namespace detail

/*
 * What encode(pairs) gives: an Encoded, which tests false on failure, with
 * the failure's code (a velkMsgError) and the 1-based number of the pair at
 * fault, 0 when it lies in no pair, as velkMsgEncodePairs reports them.
 */
class EncodeResult : public Encoded {
  public:
    EncodeResult(item *owned, std::int32_t code, std::size_t pair) noexcept
        : Encoded(owned), code_(code), pair_(pair)
    {
    }

    // VELKMSG_OK on success, else the failure's code.
    [[nodiscard]] std::int32_t code() const noexcept { return code_; }
    // The pair at fault, from 1; 0 on success and for a failure in no pair.
    [[nodiscard]] std::size_t pair() const noexcept { return pair_; }

  private:
    std::int32_t code_;
    std::size_t pair_;
};

// Encodes `pairs` and `body` (none: no body; an empty body is the same
// block). A body of 4 GiB or more fails with VELKMSG_ERR_LIMIT before any
// pair is read; the rest as velkMsgEncodePairs says, and VELKMSG_ERR_MEMORY
// also when the array of more than 16 pairs cannot be allocated.
template <class R>
    requires detail::pair_range<R>
[[nodiscard]] EncodeResult encode(R &&pairs, detail::ByteView body = {}) noexcept
{
    const std::span<const std::byte> b = body.bytes();
    if (b.size() > std::numeric_limits<std::uint32_t>::max()) {
        return EncodeResult(nullptr, VELKMSG_ERR_LIMIT, 0);
    }
    // The C layer only reads the body.
    const item bodyItem{static_cast<std::uint32_t>(b.size()),
                        reinterpret_cast<unsigned char *>(const_cast<std::byte *>(b.data()))};
    const auto count = static_cast<std::size_t>(std::ranges::distance(pairs));
    velkMsgPair few[16]{};
    velkMsgPair *array = count <= std::size(few) ? few : new (std::nothrow) velkMsgPair[count];
    if (!array) {
        return EncodeResult(nullptr, VELKMSG_ERR_MEMORY, 0);
    }
    std::size_t i = 0;
    for (auto &&element : pairs) {
        detail::fillPair(array[i++], element);
    }
    std::int32_t code = VELKMSG_OK;
    std::size_t pair = 0;
    item *out = velkMsgEncodePairs(array, count, &bodyItem, &code, &pair);
    if (array != few) {
        delete[] array;
    }
    return EncodeResult(out, code, pair);
}

} // namespace velkmsg

// A field range only borrows the message: its iterators outlive the range.
template <>
inline constexpr bool std::ranges::enable_borrowed_range<velkmsg::FieldRange> = true;

#undef VELKMSG_LIFETIMEBOUND
#undef VELKMSG_OWNER
#undef VELKMSG_POINTER

#endif /* C++20 */
#endif /* VELKMSG_HPP */
