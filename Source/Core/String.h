#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Core/Collections/Array.h"

namespace Olvren
{
    // Accepted by the number readers for call compatibility; the readers always take the C syntax.
    enum class NumberStyle : int32_t
    {
        Any = 0,
        Integer = 1,
        Float = 2,
    };

    class String;

    namespace Details
    {
        inline constexpr char16_t EmptyText[1] = {u'\0'};

        // Values the variadic formatter turns into text: strings, wide texts and integers.
        template <typename T>
        concept FormatArgument =
            std::is_same_v<T, String> || std::is_convertible_v<const T&, const char16_t*> ||
            (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
             !std::is_same_v<T, wchar_t>);
    }

    // Immutable UTF-16 text whose buffer is shared between copies. Literal and empty strings own
    // nothing; every other string holds a count cell that is changed atomically, because render
    // rows copy strings on many threads.
    class String
    {
    public:
        static const String Empty;

        constexpr String() noexcept : cell(nullptr), buffer(Details::EmptyText), length(0) {}

        // Copies text up to its terminator; null or an empty text gives the empty string.
        String(const char16_t* text);
        // Copies at most count characters, stopping early at a zero character.
        String(const char16_t* text, int32_t count);
        // Decodes UTF-8 up to the terminator; invalid sequences become U+FFFD.
        String(const char* text);
        explicit String(std::u16string_view text);

        String(const String& other) noexcept : cell(other.cell), buffer(other.buffer), length(other.length)
        {
            if (cell)
                cell->fetch_add(1, std::memory_order_relaxed);
        }

        String(String&& other) noexcept : cell(other.cell), buffer(other.buffer), length(other.length)
        {
            other.cell = nullptr;
            other.buffer = Details::EmptyText;
            other.length = 0;
        }

        String& operator=(const String& other) noexcept
        {
            if (this != &other)
            {
                String copy(other);
                Swap(copy);
            }
            return *this;
        }

        String& operator=(String&& other) noexcept
        {
            if (this != &other)
            {
                String taken(std::move(other));
                Swap(taken);
            }
            return *this;
        }

        ~String() { Release(); }

        // Wraps a text that outlives every use of the result (a literal); nothing is copied.
        static String FromLiteral(const char16_t* text, size_t n) noexcept { return String(text, n, LiteralTag{}); }
        static String FromLiteral(const char16_t* text) noexcept;

        // Decodes UTF-8 (up to the first zero byte); invalid sequences become U+FFFD.
        static String FromUtf8(std::string_view text);
        // Encodes UTF-8; unpaired surrogates become U+FFFD.
        std::string ToUtf8() const;
        // The UTF-8 bytes followed by one zero byte.
        Collections::Array<char> ToMultiByte() const;

        const char16_t* Buffer() const noexcept { return buffer; }
        operator const char16_t*() const noexcept { return buffer; }
        std::u16string_view View() const noexcept { return std::u16string_view(buffer, static_cast<size_t>(length)); }
        int32_t Length() const noexcept { return length; }
        bool IsEmpty() const noexcept { return length == 0; }
        char16_t operator[](int32_t i) const noexcept { return buffer[i]; }

        // How many strings share this buffer; 0 for literal and empty strings.
        int32_t ShareCount() const noexcept { return cell ? cell->load(std::memory_order_relaxed) : 0; }

        bool operator==(const String& other) const noexcept;
        bool operator==(const char16_t* text) const noexcept;
        // Ordinal order of the 16-bit code units.
        std::strong_ordering operator<=>(const String& other) const noexcept;
        static int32_t Compare(const String& a, const String& b) noexcept;

        // Ordinal comparison with a zero-terminated text; ignoreCase folds ASCII letters only.
        bool Equals(const char16_t* text, bool ignoreCase) const noexcept;

        int32_t IndexOf(char16_t c) const noexcept;
        int32_t LastIndexOf(char16_t c) const noexcept;
        bool StartsWith(const String& prefix) const noexcept;
        bool EndsWith(const String& suffix) const noexcept;

        // Ranges are not checked; callers pass ranges inside the string.
        String Substring(int32_t start) const;
        String Substring(int32_t start, int32_t count) const;

        Collections::Array<String> Split(char16_t separator, bool removeEmpty) const;

        // ASCII letters only, as every name the system compares this way is ASCII.
        String ToLower() const;
        String ToUpper() const;
        String Replace(char16_t from, char16_t to) const;

        String& operator+=(const String& other);

        static String Format(const String& format, const String* args, int32_t count);
        static String Format(const String& format, const String& arg0);
        static String Format(const String& format, const String& arg0, const String& arg1);
        static String Format(const String& format, const String& arg0, const String& arg1, const String& arg2);
        // Converts each argument to text first (strings shared, wide texts copied, integers in decimal).
        template <typename... Args>
            requires(sizeof...(Args) > 0 && (Details::FormatArgument<Args> && ...))
        static String Format(const String& format, const Args&... args);

        void Swap(String& other) noexcept
        {
            std::swap(cell, other.cell);
            std::swap(buffer, other.buffer);
            std::swap(length, other.length);
        }

        friend void swap(String& a, String& b) noexcept { a.Swap(b); }

    private:
        struct LiteralTag {};

        constexpr String(const char16_t* text, size_t n, LiteralTag) noexcept
            : cell(nullptr), buffer(text), length(static_cast<int32_t>(n))
        {
        }

        // A new counted buffer of n characters plus the terminator; the caller fills it.
        static String Allocate(int32_t n, char16_t*& text);

        void Release() noexcept
        {
            if (cell && cell->fetch_sub(1, std::memory_order_acq_rel) == 1)
                Free();
        }

        void Free() noexcept;

        static String Concat(std::u16string_view a, std::u16string_view b);
        friend String operator+(const String& a, const String& b);

        friend class StringBuilder;

        std::atomic<int32_t>* cell;
        const char16_t* buffer;
        int32_t length;
    };

    String operator+(const String& a, const String& b);
    String operator+(const String& a, const char16_t* b);
    String operator+(const char16_t* a, const String& b);
    String operator+(const String& a, int32_t v);
    String operator+(const String& a, char16_t c);
    // A narrow character would promote to int and append its code as a number.
    String operator+(const String& a, char c) = delete;

    inline String operator""_s(const char16_t* text, size_t n) noexcept
    {
        return String::FromLiteral(text, n);
    }

    // Decimal text: a minus sign for negative values, no leading zeros or spaces.
    String ToString(int32_t v);
    String ToString(uint32_t v);
    String ToString(int64_t v);
    String ToString(uint64_t v);

    // Reads a number from the start of the text (leading white space skipped, anything after the
    // number ignored); raises the parse error when there is no number or it does not fit.
    template <typename T>
    T Parse(const String& s, NumberStyle style = NumberStyle::Any);
    template <>
    int32_t Parse<int32_t>(const String& s, NumberStyle style);
    template <>
    double Parse<double>(const String& s, NumberStyle style);

    namespace Details
    {
        template <typename T>
        String ToFormatArgument(const T& v)
        {
            if constexpr (std::is_same_v<T, String>)
                return v;
            else if constexpr (std::is_convertible_v<const T&, const char16_t*>)
                return String(static_cast<const char16_t*>(v));
            else if constexpr (std::is_signed_v<T>)
                return ToString(static_cast<int64_t>(v));
            else
                return ToString(static_cast<uint64_t>(v));
        }
    }

    template <typename... Args>
        requires(sizeof...(Args) > 0 && (Details::FormatArgument<Args> && ...))
    String String::Format(const String& format, const Args&... args)
    {
        const String converted[] = {Details::ToFormatArgument(args)...};
        return Format(format, converted, static_cast<int32_t>(sizeof...(Args)));
    }

    // Growable text buffer, zero-terminated after the used part.
    class StringBuilder
    {
    public:
        explicit StringBuilder(int32_t capacity = 16);
        StringBuilder(const StringBuilder&) = delete;
        StringBuilder& operator=(const StringBuilder&) = delete;
        virtual ~StringBuilder();

        // Makes room for n more characters.
        void EnsureCapacity(int32_t n);

        StringBuilder& Append(const char16_t* text, int32_t count);
        StringBuilder& Append(const char16_t* text);
        StringBuilder& Append(const String& text);
        StringBuilder& Append(char16_t c);

        int32_t Length() const noexcept { return length; }
        int32_t Capacity() const noexcept { return capacity; }
        const char16_t* Buffer() const noexcept { return buffer; }

        String ToString() const;

    private:
        char16_t* buffer;
        int32_t length;
        int32_t capacity;
    };

    std::ostream& operator<<(std::ostream& out, const String& s);
}

template <>
struct std::hash<Olvren::String>
{
    size_t operator()(const Olvren::String& s) const noexcept { return std::hash<std::u16string_view>()(s.View()); }
};
