/*
 * velkmsg.hpp - the velkmsg C API for C++20, header-only.
 *
 * A thin layer over velkmsg.h that owns handles and speaks in views:
 *
 *     velkmsg::Message msg;                        // velkMsgNew; test `if (!msg)`
 *     msg.add("a", "1 2");                         // velkMsgAddField
 *     std::optional<std::string_view> v = msg.find("a");
 *     for (velkmsg::Field f : msg.fields()) { ... }   // f.name, f.value, in order
 *     velkmsg::Encoded wire = msg.encode();        // velkMsgEncode; bytes() to send
 *     velkmsg::Decoded got = velkmsg::decode(wire.bytes());
 *     if (got) use(got.message()); else report(got.code(), got.text());
 *
 * Nothing here throws and nothing needs exceptions: a failure is a false
 * result, an empty optional, or an object that tests false, just as the C
 * function reports it. Every function is noexcept.
 *
 * Copies: none beyond what the C layer makes, with one exception. The C
 * functions take zero-terminated strings, and a std::string_view does not
 * promise a terminator (nor may its byte past the end be read to find out).
 * So a name or value passed as `const char *` or `std::string` is handed to
 * the C layer as it is, while a std::string_view is first copied, with a
 * terminator, into a small buffer on the stack (or, past 127 bytes, on the
 * heap). Names and values may hold any byte but zero: a std::string or
 * std::string_view that contains a zero byte is refused, never cut short.
 * A `const char *` ends at its first zero by definition.
 *
 * Borrowed views (field names and values, the body) point into the message
 * and stay valid until that field or the body is removed or the message is
 * destroyed, exactly as the pointers of the C getters do.
 */
#ifndef VELKMSG_HPP
#define VELKMSG_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velkmsg.h"

namespace velkmsg {

/*
 * A name or value on its way to the C layer, as a zero-terminated string.
 * Functions below take it as their parameter type, so callers pass a
 * `const char *`, a std::string or a std::string_view directly; there is no
 * need to name this type. It is valid() unless the text held a zero byte or
 * its terminated copy could not be allocated.
 */
class Text {
  public:
    // Zero-terminated already: borrowed as it is. Null stays null.
    Text(const char *s) noexcept : ptr_(s) {}

    // Terminated by std::string itself: borrowed, refused if it holds a zero.
    Text(const std::string &s) noexcept
        : ptr_(s.find('\0') == std::string::npos ? s.c_str() : nullptr)
    {
    }

    // Not known to be terminated: copied with a terminator, refused if it
    // holds a zero.
    Text(std::string_view s) noexcept
    {
        if (s.find('\0') != std::string_view::npos) {
            return;
        }
        char *copy = s.size() < sizeof inline_ ? inline_ : new (std::nothrow) char[s.size() + 1];
        if (!copy) {
            return;
        }
        if (copy != inline_) {
            heap_ = copy;
        }
        if (!s.empty()) {
            std::memcpy(copy, s.data(), s.size());
        }
        copy[s.size()] = '\0';
        ptr_ = copy;
    }

    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { delete[] heap_; }

    bool valid() const noexcept { return ptr_ != nullptr; }
    const char *c_str() const noexcept { return ptr_; }

  private:
    const char *ptr_ = nullptr;
    char *heap_ = nullptr;
    char inline_[128];
};

// One field of a message, borrowed from it.
struct Field {
    std::string_view name;
    std::string_view value;
};

/*
 * The fields of a message in index order, for range-for and std::ranges. Each
 * step fetches one field with velkMsgGetField, so a walk costs what that
 * function costs per index. Adding or removing fields during a walk moves the
 * later fields' indices (see velkMsgAddField).
 */
class FieldRange {
  public:
    class iterator {
      public:
        using value_type = Field;
        using difference_type = std::ptrdiff_t;
        using iterator_concept = std::forward_iterator_tag;

        iterator() noexcept = default;
        iterator(const velkMsg *msg, int32_t index) noexcept : msg_(msg), index_(index) { load(); }

        const Field &operator*() const noexcept { return field_; }
        const Field *operator->() const noexcept { return &field_; }
        iterator &operator++() noexcept
        {
            ++index_;
            load();
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator &a, const iterator &b) noexcept
        {
            return a.msg_ == b.msg_ && a.index_ == b.index_;
        }
        friend bool operator==(const iterator &it, std::default_sentinel_t) noexcept
        {
            return it.msg_ == nullptr;
        }

      private:
        // Fetches the field at index_, or turns into the end when there is none.
        void load() noexcept
        {
            const char *name = nullptr;
            const char *value = nullptr;
            if (!msg_ || velkMsgGetField(msg_, index_, &name, &value) != 0) {
                msg_ = nullptr;
                index_ = 0;
                field_ = {};
                return;
            }
            field_ = {name, value};
        }

        const velkMsg *msg_ = nullptr;
        int32_t index_ = 0;
        Field field_;
    };

    explicit FieldRange(const velkMsg *msg) noexcept : msg_(msg) {}
    iterator begin() const noexcept { return iterator(msg_, 0); }
    std::default_sentinel_t end() const noexcept { return {}; }

  private:
    const velkMsg *msg_;
};

/*
 * An encoded message: owns the item velkMsgEncode returned and releases it
 * with itemKill. Move-only. Tests false when encoding failed.
 */
class Encoded {
  public:
    Encoded() noexcept = default;
    explicit Encoded(item *owned) noexcept : item_(owned) {}
    Encoded(Encoded &&other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
    Encoded &operator=(Encoded &&other) noexcept
    {
        if (this != &other) {
            itemKill(item_);
            item_ = std::exchange(other.item_, nullptr);
        }
        return *this;
    }
    ~Encoded() { itemKill(item_); }

    explicit operator bool() const noexcept { return item_ != nullptr; }

    // The encoded bytes, borrowed; empty when encoding failed.
    std::span<const std::byte> bytes() const noexcept
    {
        if (!item_ || !item_->data) {
            return {};
        }
        return {reinterpret_cast<const std::byte *>(item_->data), item_->length};
    }

    // The C item, still owned by this object.
    const item *get() const noexcept { return item_; }

    // Gives up ownership; the caller releases the item with itemKill.
    item *release() noexcept { return std::exchange(item_, nullptr); }

  private:
    item *item_ = nullptr;
};

/*
 * A message: owns a velkMsg handle and releases it with velkMsgKill. Move-only;
 * a moved-from message holds no handle. A default-constructed message is new
 * and empty, or, when memory ran out, holds no handle and tests false; every
 * operation on a message without handle fails.
 */
class Message {
  public:
    Message() noexcept : msg_(velkMsgNew()) {}
    Message(Message &&other) noexcept : msg_(std::exchange(other.msg_, nullptr)) {}
    Message &operator=(Message &&other) noexcept
    {
        if (this != &other) {
            velkMsgKill(msg_);
            msg_ = std::exchange(other.msg_, nullptr);
        }
        return *this;
    }
    ~Message() { velkMsgKill(msg_); }

    // Takes ownership of a handle from velkMsgNew, velkMsgDecode or
    // velkMsgDecode2 (null gives a message without handle).
    static Message adopt(velkMsg *owned) noexcept { return Message(owned); }

    explicit operator bool() const noexcept { return msg_ != nullptr; }

    // The C handle, still owned by this object.
    velkMsg *get() const noexcept { return msg_; }

    // Gives up ownership; the caller releases the handle with velkMsgKill.
    velkMsg *release() noexcept { return std::exchange(msg_, nullptr); }

    // Appends a field. False when a field of that name exists (its value
    // stays), a text holds a zero byte, or memory runs out; the message is
    // then unchanged.
    [[nodiscard]] bool add(const Text &name, const Text &value) noexcept
    {
        return name.valid() && value.valid() &&
               velkMsgAddField(msg_, name.c_str(), value.c_str()) == 0;
    }

    // Removes the field of that name; true also when there was none. False
    // only without handle, or when the name holds a zero byte or its copy
    // could not be made.
    bool remove(const Text &name) noexcept
    {
        return name.valid() && velkMsgAddField(msg_, name.c_str(), nullptr) == 0;
    }

    // The value of the field of that name (borrowed), or nothing when there
    // is none (a name holding a zero byte names none). A linear search.
    std::optional<std::string_view> find(const Text &name) const noexcept
    {
        const char *value = name.valid() ? velkMsgGetFieldValue(msg_, name.c_str()) : nullptr;
        if (!value) {
            return std::nullopt;
        }
        return std::string_view(value);
    }

    // The fields in index order, borrowed.
    FieldRange fields() const noexcept { return FieldRange(msg_); }

    // The body's bytes (borrowed), or nothing when the message has no body. A
    // body of zero bytes is an empty span, not nothing.
    std::optional<std::span<const std::byte>> body() const noexcept
    {
        const item *b = velkMsgGetBinaryFieldValue(msg_);
        if (!b) {
            return std::nullopt;
        }
        if (!b->data) {
            return std::span<const std::byte>();
        }
        return std::span<const std::byte>(reinterpret_cast<const std::byte *>(b->data), b->length);
    }

    // Gives the message a copy of `bytes` as its body. False, with the
    // message unchanged, when it already has a body (remove that first),
    // `bytes` is 4 GiB or longer, or memory runs out.
    [[nodiscard]] bool setBody(std::span<const std::byte> bytes) noexcept
    {
        if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        // The C layer only reads the bytes: it copies them into its own item.
        const item view{static_cast<uint32_t>(bytes.size()),
                        reinterpret_cast<unsigned char *>(const_cast<std::byte *>(bytes.data()))};
        return velkMsgAddBinaryField(msg_, nullptr, &view) == 0;
    }

    // Removes the body; true also when there was none, false without handle.
    bool removeBody() noexcept { return velkMsgAddBinaryField(msg_, nullptr, nullptr) == 0; }

    // The encoded bytes; tests false without handle or when memory runs out.
    Encoded encode() const noexcept { return Encoded(velkMsgEncode(msg_)); }

  private:
    explicit Message(velkMsg *owned) noexcept : msg_(owned) {}

    velkMsg *msg_;
};

/*
 * The outcome of decode(): a message, or the failure's code (a velkMsgError)
 * and text. Tests true on success. The text holds up to `textCapacity - 1`
 * bytes, as much as the C layer ever writes.
 */
class Decoded {
  public:
    static constexpr std::size_t textCapacity = 1024;

    explicit operator bool() const noexcept { return code_ == VELKMSG_OK; }

    // The decoded message; holds no handle after a failure. Move it out to
    // keep it beyond this object.
    Message &message() noexcept { return message_; }
    const Message &message() const noexcept { return message_; }

    // VELKMSG_OK on success, else the failure's code.
    int32_t code() const noexcept { return code_; }

    // The failure's text as velkMsgDecode wrote it; empty on success.
    std::string_view text() const noexcept { return std::string_view(text_); }

  private:
    friend Decoded decode(std::span<const std::byte> bytes) noexcept;
    Decoded() noexcept : message_(Message::adopt(nullptr)) {}

    // The code that velkMsgDecode2 gives for the failure velkMsgDecode wrote
    // as `text`: the texts are fixed, one per code.
    static int32_t codeOfText(std::string_view text) noexcept
    {
        constexpr std::string_view addField = "Could not add field ";
        if (text.substr(0, addField.size()) == addField) {
            return VELKMSG_ERR_ADD_FIELD;
        }
        constexpr std::pair<std::string_view, int32_t> fixed[] = {
            {"invalid message body", VELKMSG_ERR_INPUT},
            {"out of memory", VELKMSG_ERR_MEMORY},
            {"missing '=' in name value pair", VELKMSG_ERR_MISSING_EQUALS},
            {"Could not decode name", VELKMSG_ERR_NAME},
            {"Could not decode value", VELKMSG_ERR_VALUE},
            {"empty name", VELKMSG_ERR_EMPTY_NAME},
        };
        for (const auto &[known, code] : fixed) {
            if (text == known) {
                return code;
            }
        }
        return VELKMSG_ERR_INPUT;
    }

    Message message_;
    int32_t code_ = VELKMSG_OK;
    char text_[textCapacity] = {};
};

/*
 * Decodes an encoded message from `bytes`, which are only read and may be
 * released once this returns. One pass of velkMsgDecode gives the message or
 * the failure's text, and the text names its code. Input of 4 GiB or more
 * cannot be held in an item and fails as input that is not a message at all
 * (VELKMSG_ERR_INPUT).
 */
inline Decoded decode(std::span<const std::byte> bytes) noexcept
{
    Decoded out;
    const item none{0, nullptr};
    const item whole{static_cast<uint32_t>(bytes.size()),
                     reinterpret_cast<unsigned char *>(const_cast<std::byte *>(bytes.data()))};
    // The C layer only reads the input; an oversized one is handed over as no
    // input so that the library itself names the failure.
    const item *in = bytes.size() > std::numeric_limits<uint32_t>::max() ? &none : &whole;
    out.message_ = Message::adopt(velkMsgDecode(in, out.text_, sizeof out.text_));
    if (!out.message_) {
        out.code_ = Decoded::codeOfText(out.text());
    }
    return out;
}

// Decodes the bytes of a string, for convenience (`decode(std::string_view)`).
inline Decoded decode(std::string_view bytes) noexcept
{
    return decode(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

} // namespace velkmsg

// A field range only borrows the message: its iterators outlive the range.
template <> inline constexpr bool std::ranges::enable_borrowed_range<velkmsg::FieldRange> = true;

#endif /* VELKMSG_HPP */
