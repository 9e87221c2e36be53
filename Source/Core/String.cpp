/*
 * Implements a UTF-16 string whose text sits in one block, behind an atomic counter, and is always
 * NUL-terminated. Allocate makes that block, and every operation that builds new text writes into
 * the block it returns. Constructors stop at the first NUL, UTF-8 goes in and out through Unicode,
 * and ordering compares code units. Case changes, whitespace and number parsing cover ASCII only.
 * Operations that would not change the text return the string itself. Format and other incremental
 * text go through StringBuilder, which owns a growable NUL-terminated buffer of its own.
 */
#include "Core/String.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <new>
#include <ostream>
#include <stdexcept>

#include "Core/Collections/Store.h"
#include "Core/Error.h"
#include "Core/Unicode.h"

namespace Olvren
{
    // constinit forces constant initialization, so Empty is ready before any dynamic initializer
    // that uses it runs.
    constinit const String String::Empty{};

    namespace
    {
        // Refusing anything above INT32_MAX - 1 leaves room for the terminator, so a count like n
        // + 1 still fits in int32.
        int32_t CheckedLength(size_t n)
        {
            if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1))
                throw std::length_error("text too long");
            return static_cast<int32_t>(n);
        }

        // Counts code units up to the NUL, so the caller must pass terminated text.
        size_t TextLength(const char16_t* text) noexcept
        {
            size_t n = 0;
            while (text[n] != 0)
                n++;
            return n;
        }

        // Matches the ASCII space and tab, line feed, vertical tab, form feed and carriage return
        // (\t through \r), and no other Unicode spaces.
        bool IsSpace(char16_t c) noexcept
        {
            return c == u' ' || (c >= u'\t' && c <= u'\r');
        }

        // Folds ASCII only: 'Q' becomes 'q', and any non-ASCII letter comes back unchanged.
        char16_t FoldCase(char16_t c) noexcept
        {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
        }

        template <typename Unsigned>
        String DecimalText(bool negative, Unsigned magnitude)
        {
            char digits[24];
            // 24 characters hold the 20 digits of UINT64_MAX, so to_chars always has room.
            auto [end, error] = std::to_chars(digits, digits + sizeof(digits), magnitude);
            (void)error;
            // Digits plus an optional sign: -42 becomes "42" plus '-', which is 3 units.
            const int32_t n = static_cast<int32_t>(end - digits) + (negative ? 1 : 0);
            char16_t text[24];
            int32_t k = 0;
            if (negative)
                text[k++] = u'-';
            for (const char* p = digits; p != end; p++)
                text[k++] = static_cast<char16_t>(*p);
            return String(text, n);
        }

        [[noreturn]] void RaiseParseInt()
        {
            throw CreateException(u"int __cdecl Olvren::Parse<int>(const class Olvren::String &,enum Olvren::NumberStyle)", 108, String::Empty);
        }

        [[noreturn]] void RaiseParseDouble()
        {
            throw CreateException(u"double __cdecl Olvren::Parse<double>(const class Olvren::String &,enum Olvren::NumberStyle)", 108, String::Empty);
        }

        locale_t ClassicLocale()
        {
            // Created once. The "C" locale fixes '.' as the decimal point whatever locale the
            // process has set.
            static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
            return locale;
        }
    }

    String String::Allocate(int32_t n, char16_t*& text)
    {
        static_assert(alignof(std::atomic<int32_t>) >= alignof(char16_t));
        // For n = 3 with a 4-byte counter, the block is 4 + 4 * 2 = 12 bytes: the counter, three
        // code units, then the terminator.
        const size_t bytes = sizeof(std::atomic<int32_t>) + (static_cast<size_t>(n) + 1) * sizeof(char16_t);
        void* block = ::operator new(bytes);
        // The count starts at 1 for the String returned here. The static_assert keeps the text
        // right after the counter aligned for char16_t.
        auto* cell = new (block) std::atomic<int32_t>(1);
        text = reinterpret_cast<char16_t*>(cell + 1);
        // Writing the terminator here means callers only fill the n units.
        text[n] = 0;
        String s;
        s.cell = cell;
        s.buffer = text;
        s.length = n;
        return s;
    }

    void String::Free() noexcept
    {
        // Undoes Allocate: it destroys the placement-constructed counter, then releases the raw
        // block, which starts at cell.
        cell->~atomic();
        ::operator delete(static_cast<void*>(cell));
    }

    String::String(const char16_t* text) : String()
    {
        // Null or empty text gives the default empty string without allocating.
        if (!text || text[0] == 0)
            return;
        const int32_t n = CheckedLength(TextLength(text));
        char16_t* target;
        *this = Allocate(n, target);
        std::memcpy(target, text, static_cast<size_t>(n) * sizeof(char16_t));
    }

    String::String(const char16_t* text, int32_t count) : String()
    {
        if (!text || count <= 0)
            return;
        int32_t n = 0;
        // Copies only up to the first NUL within count: count 5 over "ab\0cd" gives "ab", and a
        // leading NUL gives the empty string.
        while (n < count && text[n] != 0)
            n++;
        if (n == 0)
            return;
        char16_t* target;
        *this = Allocate(n, target);
        std::memcpy(target, text, static_cast<size_t>(n) * sizeof(char16_t));
    }

    String::String(std::u16string_view text) : String(text.data(), CheckedLength(text.size()))
    {
    }

    String::String(const char* text) : String()
    {
        if (text)
            *this = FromUtf8(std::string_view(text));
    }

    String String::FromLiteral(const char16_t* text) noexcept
    {
        if (!text)
            return String();
        return String(text, TextLength(text), LiteralTag{});
    }

    String String::FromUtf8(std::string_view text)
    {
        // Text is cut at the first NUL, as a C string would be, before sizing.
        const size_t zero = text.find('\0');
        if (zero != std::string_view::npos)
            text = text.substr(0, zero);
        if (text.empty())
            return String();
        // The exact UTF-16 length is measured first so the decode fills a buffer of precisely that
        // size.
        const int32_t n = CheckedLength(Unicode::Utf16Length(text));
        char16_t* target;
        String s = Allocate(n, target);
        Unicode::DecodeUtf8(text, target);
        return s;
    }

    std::string String::ToUtf8() const
    {
        return Unicode::EncodeUtf8(View(), "\xEF\xBF\xBD");
    }

    Collections::Array<char> String::ToMultiByte() const
    {
        const std::string bytes = ToUtf8();
        // One element longer than the UTF-8 bytes, leaving room for a terminating byte.
        Collections::Array<char> result(CheckedLength(bytes.size() + 1));
        std::memcpy(result.Data(), bytes.data(), bytes.size());
        return result;
    }

    bool String::operator==(const String& other) const noexcept
    {
        // Lengths are compared first. Identical buffers skip the memcmp.
        return length == other.length &&
               (buffer == other.buffer || std::memcmp(buffer, other.buffer, static_cast<size_t>(length) * sizeof(char16_t)) == 0);
    }

    bool String::operator==(const char16_t* text) const noexcept
    {
        return Equals(text, false);
    }

    int32_t String::Compare(const String& a, const String& b) noexcept
    {
        // Compares by code unit, and a prefix sorts first: "ab" < "abc" and "b" > "abc".
        const int32_t n = a.length < b.length ? a.length : b.length;
        for (int32_t i = 0; i < n; i++)
        {
            if (a.buffer[i] != b.buffer[i])
                return a.buffer[i] < b.buffer[i] ? -1 : 1;
        }
        return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
    }

    std::strong_ordering String::operator<=>(const String& other) const noexcept
    {
        return Compare(*this, other) <=> 0;
    }

    bool String::Equals(const char16_t* text, bool ignoreCase) const noexcept
    {
        // Null text compares as empty. The loop relies on both texts ending in NUL and stops at
        // the first mismatch or at their shared terminator.
        if (!text)
            text = Details::EmptyText;
        for (int32_t i = 0;; i++)
        {
            const char16_t a = buffer[i];
            const char16_t b = text[i];
            if (ignoreCase ? FoldCase(a) != FoldCase(b) : a != b)
                return false;
            if (a == 0)
                return true;
        }
    }

    int32_t String::IndexOf(char16_t c) const noexcept
    {
        for (int32_t i = 0; i < length; i++)
        {
            if (buffer[i] == c)
                return i;
        }
        return -1;
    }

    int32_t String::LastIndexOf(char16_t c) const noexcept
    {
        // Scans from the end and returns -1 when c is absent or the string is empty.
        for (int32_t i = length - 1; i >= 0; i--)
        {
            if (buffer[i] == c)
                return i;
        }
        return -1;
    }

    bool String::StartsWith(const String& prefix) const noexcept
    {
        // An empty prefix always matches.
        return prefix.length <= length && std::memcmp(buffer, prefix.buffer, static_cast<size_t>(prefix.length) * sizeof(char16_t)) == 0;
    }

    bool String::EndsWith(const String& suffix) const noexcept
    {
        // Compares the last suffix.length units.
        return suffix.length <= length &&
               std::memcmp(buffer + (length - suffix.length), suffix.buffer, static_cast<size_t>(suffix.length) * sizeof(char16_t)) == 0;
    }

    String String::Substring(int32_t start) const
    {
        // When start equals length, count is 0 and the result is empty.
        return Substring(start, length - start);
    }

    String String::Substring(int32_t start, int32_t count) const
    {
        // start and count are not checked, so the caller must keep start + count ≤ length.
        if (count <= 0)
            return String();
        // Asking for the whole string returns it instead of allocating.
        if (start == 0 && count == length)
            return *this;
        char16_t* target;
        String s = Allocate(count, target);
        std::memcpy(target, buffer + start, static_cast<size_t>(count) * sizeof(char16_t));
        return s;
    }

    Collections::Array<String> String::Split(char16_t separator, bool removeEmpty) const
    {
        // Parts collect in a growable Store, and MoveTo hands them over as the result array.
        Collections::Store<String> parts(0);
        if (removeEmpty && length == 0)
            return parts.MoveTo();
        int32_t s = 0;
        // Stops adding parts once the count would reach the int32 maximum.
        for (int32_t i = 0; i < length && parts.Count() < std::numeric_limits<int32_t>::max(); i++)
        {
            if (buffer[i] != separator)
                continue;
            // "a,,b" split on ',' gives ["a", "", "b"], or ["a", "b"] when removeEmpty is set.
            if (!(removeEmpty && i == s))
                parts.Insert(parts.Count(), Substring(s, i - s));
            s = i + 1;
        }
        // A last part is added only when text follows the final separator. "a," gives ["a"] with
        // or without removeEmpty, and an empty string gives no parts.
        if (s < length)
            parts.Insert(parts.Count(), Substring(s));
        return parts.MoveTo();
    }

    String String::ToLower() const
    {
        int32_t first = 0;
        // Finds the first uppercase letter. If there is none, the string is returned without
        // allocating.
        while (first < length && !(buffer[first] >= u'A' && buffer[first] <= u'Z'))
            first++;
        if (first == length)
            return *this;
        char16_t* target;
        String s = Allocate(length, target);
        // Every unit is folded, not just those from first on, because the new buffer starts blank.
        for (int32_t i = 0; i < length; i++)
            target[i] = FoldCase(buffer[i]);
        return s;
    }

    String String::ToUpper() const
    {
        int32_t first = 0;
        while (first < length && !(buffer[first] >= u'a' && buffer[first] <= u'z'))
            first++;
        if (first == length)
            return *this;
        char16_t* target;
        String s = Allocate(length, target);
        for (int32_t i = 0; i < length; i++)
        {
            const char16_t c = buffer[i];
            target[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
        }
        return s;
    }

    String String::Replace(char16_t from, char16_t to) const
    {
        // A NUL as from or to, or a from that does not occur, leaves the string unchanged.
        if (from == 0 || to == 0 || IndexOf(from) < 0)
            return *this;
        char16_t* target;
        String s = Allocate(length, target);
        for (int32_t i = 0; i < length; i++)
            target[i] = buffer[i] == from ? to : buffer[i];
        return s;
    }

    String String::Concat(std::u16string_view a, std::u16string_view b)
    {
        // The combined length is checked before allocating, and Allocate has already written the
        // terminator after both parts.
        const int32_t n = CheckedLength(a.size() + b.size());
        char16_t* target;
        String s = Allocate(n, target);
        std::memcpy(target, a.data(), a.size() * sizeof(char16_t));
        std::memcpy(target + a.size(), b.data(), b.size() * sizeof(char16_t));
        return s;
    }

    String& String::operator+=(const String& other)
    {
        *this = *this + other;
        // Reassigns *this to a newly built sum rather than appending in place.
        return *this;
    }

    String operator+(const String& a, const String& b)
    {
        // An empty side returns the other operand without concatenating.
        if (b.Length() == 0)
            return a;
        if (a.Length() == 0)
            return b;
        return String::Concat(a.View(), b.View());
    }

    String operator+(const String& a, const char16_t* b)
    {
        if (!b || b[0] == 0)
            return a;
        if (a.Length() == 0)
            return String(b);
        // A non-empty b joins through the String-and-String overload.
        return a + String::FromLiteral(b);
    }

    // The text is copied when it would be the whole result: it may be a temporary buffer.
    String operator+(const char16_t* a, const String& b)
    {
        if (!a || a[0] == 0)
            return b;
        if (b.Length() == 0)
            return String(a);
        return String::FromLiteral(a) + b;
    }

    String operator+(const String& a, int32_t v)
    {
        // For example, String(u"n=") + 5 gives "n=5".
        return a + ToString(v);
    }

    String operator+(const String& a, char16_t c)
    {
        if (c == 0)
            return a;
        const char16_t text[2] = {c, 0};
        // text holds c and a terminator, and the view covers only c.
        return a + String::FromLiteral(text, 1);
    }

    String ToString(int32_t v)
    {
        // The magnitude comes from unsigned negation: INT32_MIN gives 2147483648, which int32
        // negation could not hold.
        return DecimalText(v < 0, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
    }

    String ToString(uint32_t v)
    {
        return DecimalText(false, v);
    }

    String ToString(int64_t v)
    {
        return DecimalText(v < 0, v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    }

    String ToString(uint64_t v)
    {
        return DecimalText(false, v);
    }

    template <>
    int32_t Parse<int32_t>(const String& s, NumberStyle)
    {
        const char16_t* p = s.Buffer();
        // Skips leading whitespace, then one optional sign. If no digit follows, it throws, as for
        // "", "-" or "x1".
        while (IsSpace(*p))
            p++;
        bool negative = false;
        if (*p == u'+' || *p == u'-')
        {
            negative = *p == u'-';
            p++;
        }
        // Both parse errors are thrown through CreateException with an empty message.
        if (!(*p >= u'0' && *p <= u'9'))
            RaiseParseInt();
        // Accumulated as a negative magnitude so that the most negative value fits.
        const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                       : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
        // Digits accumulate in int64 and are checked after each one. "-2147483648" reaches exactly
        // the limit and is accepted, while "2147483648" exceeds 2147483647 and throws. Parsing
        // stops at the first non-digit, so "12ab" gives 12.
        int64_t magnitude = 0;
        for (; *p >= u'0' && *p <= u'9'; p++)
        {
            magnitude = magnitude * 10 + (*p - u'0');
            if (magnitude > limit)
                RaiseParseInt();
        }
        return static_cast<int32_t>(negative ? -magnitude : magnitude);
    }

    template <>
    double Parse<double>(const String& s, NumberStyle)
    {
        const char16_t* p = s.Buffer();
        while (IsSpace(*p))
            p++;
        // Only ASCII can belong to a number; the rest is ignored like any other trailing text.
        std::string ascii;
        // Copying stops at the terminator or the first non-ASCII unit.
        for (const char16_t* q = p; *q != 0 && *q < 0x80; q++)
            ascii.push_back(static_cast<char>(*q));
        if (ascii.empty())
            RaiseParseDouble();
        char* end = nullptr;
        // strtod_l reads the longest valid prefix: "3.5kg" gives 3.5. If end has not moved,
        // nothing parsed and the function throws.
        const double value = strtod_l(ascii.c_str(), &end, ClassicLocale());
        if (end == ascii.c_str())
            RaiseParseDouble();
        return value;
    }

    String String::Format(const String& format, const String* args, int32_t count)
    {
        // The builder starts with room for 512 units and grows as needed.
        StringBuilder builder(512);
        // start is the index just after the open brace, or -1 outside a placeholder. run counts
        // the units seen since.
        int32_t start = -1;
        int32_t run = 0;
        const char16_t* text = format.Buffer();
        for (int32_t i = 0; i < format.Length(); i++)
        {
            const char16_t c = text[i];
            if (c == u'{')
            {
                start = i + 1;
                run = 0;
            }
            else if (c == u'}')
            {
                // "{0} of {1}" with "3" and "5" gives "3 of 5". The placeholder text goes through
                // Parse, so leading spaces are allowed.
                const String placeholder = start < 0 ? String() : format.Substring(start, run);
                const int32_t n = Parse<int32_t>(placeholder);
                if (n >= 0 && n < count)
                {
                    builder.Append(args[n]);
                }
                else
                {
                    // An index out of range, such as "{5}" with one argument, is copied back
                    // verbatim.
                    builder.Append(u'{');
                    builder.Append(placeholder);
                    builder.Append(u'}');
                }
                start = -1;
                run = 0;
            }
            else if (start < 0)
            {
                builder.Append(c);
            }
            else
            {
                // Units inside braces are only counted, not copied to the output.
                run++;
            }
        }
        return builder.ToString();
    }

    String String::Format(const String& format, const String& arg0)
    {
        return Format(format, &arg0, 1);
    }

    String String::Format(const String& format, const String& arg0, const String& arg1)
    {
        // The fixed-count overloads gather their arguments into an array so they all share one
        // loop.
        const String args[] = {arg0, arg1};
        return Format(format, args, 2);
    }

    String String::Format(const String& format, const String& arg0, const String& arg1, const String& arg2)
    {
        const String args[] = {arg0, arg1, arg2};
        return Format(format, args, 3);
    }

    StringBuilder::StringBuilder(int32_t capacity)
        : buffer(nullptr), length(0), capacity(capacity < 1 ? 1 : capacity)
    {
        // Capacity includes the terminator, and its floor of 1 guarantees buffer[0] exists.
        buffer = new char16_t[static_cast<size_t>(this->capacity)];
        buffer[0] = 0;
    }

    StringBuilder::~StringBuilder()
    {
        delete[] buffer;
    }

    void StringBuilder::EnsureCapacity(int32_t n)
    {
        // Free room leaves out the terminator slot. Growth is exact: capacity 512, length 510 and
        // n 3 leave 1 free, so the new capacity is 514.
        if (n <= 0 || capacity - length - 1 >= n)
            return;
        const int32_t need = CheckedLength(static_cast<size_t>(length) + static_cast<size_t>(n) + 1);
        char16_t* grown = new char16_t[static_cast<size_t>(need)];
        // The terminator is copied along with the text.
        std::memcpy(grown, buffer, (static_cast<size_t>(length) + 1) * sizeof(char16_t));
        delete[] buffer;
        buffer = grown;
        capacity = need;
    }

    StringBuilder& StringBuilder::Append(const char16_t* text, int32_t count)
    {
        if (!text || count <= 0)
            return *this;
        EnsureCapacity(count);
        std::memcpy(buffer + length, text, static_cast<size_t>(count) * sizeof(char16_t));
        length += count;
        // The terminator is rewritten after each append so the buffer always ends in NUL.
        buffer[length] = 0;
        return *this;
    }

    StringBuilder& StringBuilder::Append(const char16_t* text)
    {
        if (!text)
            return *this;
        // Measures NUL-terminated text. Null text is ignored.
        return Append(text, CheckedLength(TextLength(text)));
    }

    StringBuilder& StringBuilder::Append(const String& text)
    {
        return Append(text.Buffer(), text.Length());
    }

    StringBuilder& StringBuilder::Append(char16_t c)
    {
        return Append(&c, 1);
    }

    String StringBuilder::ToString() const
    {
        return String(buffer, length);
    }

    std::ostream& operator<<(std::ostream& out, const String& s)
    {
        // Writes the text as UTF-8.
        return out << s.ToUtf8();
    }
}
