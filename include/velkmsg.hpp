// SPDX-License-Identifier: MIT
/*
 * velkmsg.hpp - the velkmsg C API for C++20, header-only.
 *
 * Owning types and views over the functions of velkmsg.h: a message that
 * releases its handle, encoded bytes, decode results that say where a block
 * failed, and an encoder of the host's own pairs. Nothing throws:
 *
 *     velkmsg::Message msg;                         // velkMsgNew; test `if (!msg)`
 *     if (!msg.add("a", "1 2")) { ... }             // an AddResult: why, when it failed
 *     msg.set("a", "3");                            // keeps the field's place
 *     std::optional<std::string_view> v = msg.find("a");
 *     for (velkmsg::Field f : msg.fields()) { ... }    // f.name, f.value, in order
 *     velkmsg::Encoded wire = msg.encode();         // bytes(), as_string_view()
 *     velkmsg::Decoded got = velkmsg::decode(wire);  // or any bytes, see Bytes
 *     if (got) use(*got); else std::cerr << got << '\n';   // where and why, for people
 *     velkmsg::Message kept = velkmsg::decode(bytes).value();   // moved out
 *     auto peer = velkmsg::decode(bytes, {.maxBytes = 1 << 20, .maxFields = 1000});
 *
 * Errors. A failure is a false result, an empty optional, or an object that
 * tests false, as the C function reports it. Every function is noexcept but
 * Encoded's conversion to std::string, which may throw std::bad_alloc as any
 * std::string does. A Decoded gives its failure as code(), text() (the
 * library's exact text), pair() and offset() (where it lies), what() (the
 * same text for "%s") and, for people, through operator<<; an AddStatus has
 * its name in to_string() and through operator<<.
 *
 * Limits. decode(bytes, DecodeLimits) hands the bounds to the library
 * (velkMsgDecodeWithReport), which refuses a block over a number of bytes or
 * of header pairs with VELKMSG_ERR_LIMIT (velkmsg::overLimit) before it
 * allocates anything for the fields: for blocks from peers not trusted with
 * the memory a decode may take (see velkmsg.h, Memory).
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
 * comparing - as long as no thread changes it meanwhile: add, set, remove,
 * setBody, removeBody, assigning, reset and destroying need the message to
 * themselves, with no reader. Distinct messages are independent. This layer
 * keeps no state of its own beside the handle.
 *
 * Cost. add, set, remove, find and contains take, on average, time
 * independent of the number of fields (velkmsg.h: a hash index from the 24th
 * field on); size() and empty() take one step. Walking fields() costs one
 * step per field, in any order. encode, decode, clone and comparing are
 * linear in the size of the message.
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
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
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
    Text(P s) noexcept : state_(s ? State::ok : State::null), ptr_(s)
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
    iterator end() const noexcept { return {msg_, count()}; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(count()); }
    bool empty() const noexcept { return count() == 0; }

  private:
    // velkMsgGetFieldCount, with no handle as no fields.
    std::int32_t count() const noexcept { return std::max(velkMsgGetFieldCount(msg_), std::int32_t{0}); }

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

// Why add() or set() did not do it.
enum class AddStatus : std::uint8_t {
    added,       // add: the field is now the last one; set: the field holds the value
    duplicate,   // add: a field of that name exists; its value stays
    zeroByte,    // the name or value holds a zero byte
    nullText,    // the name or value is a null `const char *`
    noMessage,   // the message holds no handle
    outOfMemory, // memory ran out; the message is unchanged
    removed,     // no longer given (replace gave it before 1.1); kept for switches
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
 * What add() and set() report: an AddStatus that tests true when the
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
        // velkMsgAddField refuses a duplicate and a lack of memory alike; one
        // lookup, on refusal only, tells them apart.
        if (velkMsgAddField(owner_.get(), name.c_str(), value.c_str()) == 0) {
            return AddStatus::added;
        }
        return velkMsgGetFieldValue(owner_.get(), name.c_str()) ? AddStatus::duplicate : AddStatus::outOfMemory;
    }

    /*
     * Sets the field `name` to `value` (velkMsgSetField): a present field
     * keeps its place and takes the new value; an absent one is appended, as
     * add() appends it. The message is unchanged unless the result is added.
     * `name` and `value` may point into this very field.
     */
    AddResult set(const detail::Text &name, const detail::Text &value) noexcept
    {
        if (AddResult refused = check(name, value); refused != AddStatus::added) {
            return refused;
        }
        return velkMsgSetField(owner_.get(), name.c_str(), value.c_str()) == 0 ? AddStatus::added
                                                                               : AddStatus::outOfMemory;
    }

    // set() by its old name. Before 1.1 it moved the field last, as a removal
    // and an add, and could lose the field when memory ran out (removed).
    [[deprecated("velkmsg: use set(), which replace() now is")]] AddResult replace(const detail::Text &name,
                                                                                 const detail::Text &value) noexcept
    {
        return set(name, value);
    }

    // Removes the field of that name; later fields move up one place. True
    // when there was such a field (before 1.1: also when there was none).
    // False when there was none, without handle, or when the name is null,
    // holds a zero byte or its copy could not be made.
    bool remove(const detail::Text &name) noexcept
    {
        return contains(name) && velkMsgAddField(owner_.get(), name.c_str(), nullptr) == 0;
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

    // Equal when they encode to the same bytes (in the "C" locale): the same
    // fields byte for byte in the same order and the same body bytes, where
    // no body and a body of zero bytes are equal (the wire cannot tell them
    // apart). Messages without handle are equal to each other only.
    friend bool operator==(const Message &a, const Message &b) noexcept
    {
        if (!a.owner_.get() || !b.owner_.get()) {
            return a.owner_.get() == b.owner_.get();
        }
        const std::span<const std::byte> none;
        return std::ranges::equal(a.body().value_or(none), b.body().value_or(none)) &&
               std::ranges::equal(a.fields(), b.fields());
    }

  private:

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

    detail::Owner<velkMsg, velkMsgKill> owner_;
};

/*
 * Bounds on what a decode accepts, for a host that takes blocks from peers it
 * does not trust with unbounded memory (a decode's heap grows with the
 * number of fields as well as with the bytes). They are the library's
 * velkMsgDecodeLimits: a bound of 4 GiB - 1 (UINT32_MAX) or more bounds
 * nothing, and 0 is a real bound. A block over either fails with the code
 * `overLimit` before the library allocates anything for its fields; pairs
 * are counted as the library reads them (velkmsg.h).
 */
struct DecodeLimits {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();  // the whole block
    std::size_t maxFields = std::numeric_limits<std::size_t>::max(); // pairs in the header
};

// The code of a block refused by DecodeLimits: the library's
// VELKMSG_ERR_LIMIT, 8. Before 1.1 this layer refused such blocks itself,
// with a code of its own, 100, which is retired.
inline constexpr std::int32_t overLimit = VELKMSG_ERR_LIMIT;

namespace detail {

// The length of the well-formed UTF-8 character at text[at], a byte of 0x80
// or above, or 0 when none starts there (an overlong form, a surrogate,
// past U+10FFFF, a stray or missing continuation byte).
constexpr std::size_t utf8Length(std::string_view text, std::size_t at) noexcept
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() - at < length) {
        return 0;
    }
    // The second byte's range is what keeps out the overlong forms, the
    // surrogates and what lies past U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// Writes `text` for people, as the velkmsg tool shows it on a UTF-8
// terminal: printable ASCII and well-formed UTF-8 characters as they are,
// a backslash as \\, and every other byte (controls, C1 controls, DEL,
// bytes of no well-formed character) as \xNN.
template <class CharT, class Traits>
void writePrintable(std::basic_ostream<CharT, Traits> &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = byte < 0x80 ? 1 : utf8Length(text, at);
        const bool c1 = byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length > 1 && !c1) {
            for (const char c : text.substr(at, length)) {
                out << c;
            }
            at += length;
            continue;
        }
        if (byte == '\\') {
            out << "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out << static_cast<char>(byte);
        } else {
            out << '\\' << 'x' << hex[byte >> 4] << hex[byte & 0xF];
        }
        ++at;
    }
}

} // namespace detail

/*
 * The outcome of decode(): a message, or the failure's code (a velkMsgError),
 * text and place. Tests true on success. As with std::expected, `*result`,
 * `result->` and `result.value()` reach the message (`message()` is the same);
 * on a temporary result they give the message by value, so
 * `Message m = decode(bytes).value();` moves it out. After a failure they
 * give a message without handle.
 *
 * All of it comes from one velkMsgDecodeWithReport: the code (switch on it),
 * the text exactly as velkMsgDecode writes it (at most 1,023 bytes; for
 * programs: compare or log it as it is), and the place, the 1-based pair at
 * fault and the offset where it starts, both 0 for a failure in no pair (an
 * empty block, memory, a block over maxBytes). Printed with operator<<, the
 * failure is for people: the place, then the text with control bytes and
 * bytes of no UTF-8 character escaped. Three words in size: the report is
 * copied to the heap only after a failure; when memory runs out for that
 * copy, the code stays and the text is empty, the place 0.
 */
class Decoded {
  public:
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

    // The failure's exact text (see above), borrowed; empty on success.
    [[nodiscard]] std::string_view text() const & noexcept VELKMSG_LIFETIMEBOUND { return what(); }
    std::string_view text() const && = delete;

    // The same text zero-terminated, for printf's "%s"; never null.
    [[nodiscard]] const char *what() const & noexcept VELKMSG_LIFETIMEBOUND
    {
        return failure_ ? failure_->text : "";
    }
    const char *what() const && = delete;

    // The 1-based number of the pair at fault, and the offset in the block
    // where it starts; both 0 on success and for a failure in no pair.
    [[nodiscard]] std::uint32_t pair() const noexcept { return failure_ ? failure_->pair : 0; }
    [[nodiscard]] std::uint32_t offset() const noexcept { return failure_ ? failure_->offset : 0; }

    // For people: "pair N at byte OFFSET: " when the failure lies in a pair,
    // then the text escaped (see above), or, when there is none, "velkmsg
    // error " and the code; on success "ok".
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits> &operator<<(std::basic_ostream<CharT, Traits> &out,
                                                         const Decoded &result)
    {
        if (result) {
            return out << "ok";
        }
        if (!result.failure_ || result.text().empty()) {
            return out << "velkmsg error " << result.code_;
        }
        if (result.pair() > 0) {
            out << "pair " << result.pair() << " at byte " << result.offset() << ": ";
        }
        detail::writePrintable(out, result.text());
        return out;
    }

  private:
    friend Decoded decode(detail::ByteView bytes, const DecodeLimits &limits) noexcept;
    Decoded() noexcept : message_(nullptr) {}

    Message message_;
    std::unique_ptr<const velkMsgDecodeReport> failure_; // after a failure only
    std::int32_t code_ = VELKMSG_OK;
};

/*
 * Decodes an encoded message from `bytes`, which are only read and may be
 * released once this returns, refusing a block over `limits` (none: no
 * limits), in one pass of velkMsgDecodeWithReport. Input of 4 GiB or more
 * cannot be held in an item: it fails with overLimit when maxBytes bounds
 * it, and otherwise as input that is not a message at all
 * (VELKMSG_ERR_INPUT).
 */
[[nodiscard]] inline Decoded decode(detail::ByteView bytes, const DecodeLimits &limits = {}) noexcept
{
    constexpr std::size_t unbounded = VELKMSG_NO_LIMIT;
    const velkMsgDecodeLimits bounds{static_cast<std::uint32_t>(std::min(limits.maxBytes, unbounded)),
                                     static_cast<std::uint32_t>(std::min(limits.maxFields, unbounded))};
    const std::span<const std::byte> b = bytes.bytes();
    std::size_t length = b.size();
    if (length > unbounded) {
        // Shown one byte over maxBytes, which the library refuses unread, or
        // as no input at all, so that the library itself names the failure.
        length = bounds.maxBytes < unbounded ? bounds.maxBytes + std::size_t{1} : 0;
    }
    // The C layer only reads the input.
    const item in{static_cast<std::uint32_t>(length),
                  reinterpret_cast<unsigned char *>(const_cast<std::byte *>(b.data()))};
    velkMsgDecodeReport report;
    Decoded out;
    out.message_.reset(velkMsgDecodeWithReport(&in, &bounds, &report));
    out.code_ = report.code;
    if (!out.message_) {
        out.failure_.reset(new (std::nothrow) velkMsgDecodeReport(report));
    }
    return out;
}

// Decodes what encode() gave, as decode(encoded.bytes(), limits).
[[nodiscard]] inline Decoded decode(const Encoded &encoded, const DecodeLimits &limits = {}) noexcept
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
