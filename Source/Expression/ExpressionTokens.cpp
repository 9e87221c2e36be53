/*
 * Splits formula text into tokens and gives each token a class. Tokenize forms maximal runs of
 * letters, digits and points, keeps the sign of an exponent inside its number, skips blanks, and
 * makes every other character a token of its own. Tokens leave Tokenize unclassified, with the
 * class Boundary. ClassifyToken then classifies one token at a time from its text, the class of
 * the previous token and whether it is the last token. Names are looked up in the function table,
 * and the predecessor masks settle symbols that could be more than one kind of operator.
 */
#include "Expression/Expression.h"

namespace Olvren
{
    namespace
    {
        bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
        bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
        bool IsRunCharacter(char16_t c) { return IsDigit(c) || IsLetter(c) || c == u'.'; }
        bool IsBlank(char16_t c) { return c == u' ' || (c >= 9 && c <= 13); }

        // Digits with at most one point and at least one digit, then an optional exponent. Any
        // other run that starts like a number ("2x", "1.5.3", ".x") is no number at all.
        bool IsDecimalNumber(const String& text)
        {
            // Examples: "1.5e-3", "1." and ".5" pass; "." has no digit; "1e" has no exponent
            // digit; for "2x" the pointer stops at x, short of the end.
            const char16_t* p = text.Buffer();
            int32_t digits = 0;
            while (IsDigit(*p))
                p++, digits++;
            if (*p == u'.')
            {
                p++;
                while (IsDigit(*p))
                    p++, digits++;
            }
            if (digits == 0)
                return false;
            if (*p == u'e' || *p == u'E')
            {
                p++;
                if (*p == u'+' || *p == u'-')
                    p++;
                if (!IsDigit(*p))
                    return false;
                while (IsDigit(*p))
                    p++;
            }
            return p == text.Buffer() + text.Length();
        }

        bool Allows(int32_t mask, int32_t cls) { return (mask & cls) != 0; }
    }

    Collections::List<Expression::Token> Expression::Tokenize(const String& source)
    {
        Collections::List<Token> tokens;
        const char16_t* s = source.Buffer();
        const int32_t n = source.Length();
        int32_t i = 0;
        while (i < n)
        {
            const int32_t start = i;
            if (IsRunCharacter(s[i]))
            {
                // A run that starts with a letter is a name and may contain digits and points
                // ("x1", "a.b"). Any other run is a candidate number.
                const bool number = !IsLetter(s[i]);
                for (;;)
                {
                    while (i < n && IsRunCharacter(s[i]))
                        i++;
                    // The sign of an exponent belongs to its number: "1e-5" is one token.
                    const bool exponentSign = number && (s[i - 1] == u'e' || s[i - 1] == u'E') && i + 1 < n &&
                                              (s[i] == u'+' || s[i] == u'-') && IsDigit(s[i + 1]);
                    if (!exponentSign)
                        break;
                    i++;
                }
            }
            else if (IsBlank(s[i]))
            {
                i++;
                continue;
            }
            else
            {
                // A surrogate pair is one character, so a message can name it whole.
                const bool pair = s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
                i += pair ? 2 : 1;
            }
            // Position is the token's start index in UTF-16 units, which is what error reports
            // point at.
            tokens.Add(Token{source.Substring(start, i - start), Boundary, start});
        }
        return tokens;
    }

    bool Expression::ClassifyToken(Token& token, const int32_t* previousClass, bool isLast)
    {
        // A token that already has a class is accepted as it is.
        if (token.tokenClass != Boundary)
            return true;
        if (token.text.Length() == 0)
            return false;
        const char16_t c = token.text[0];
        const bool isFirst = previousClass == nullptr;

        if (IsLetter(c))
        {
            // A name is a function only if a token follows it and the table lists it; a function
            // name as the last token is read as a variable.
            token.tokenClass = !isLast && FindFunction(token, NamedFunction) ? NamedFunction : Variable;
            return true;
        }
        // A multi-character token that does not start with a letter comes from a digit-or-point
        // run or from a surrogate pair. A surrogate pair is not a decimal number, so it stays
        // unclassified.
        if (IsDigit(c) || token.text.Length() > 1)
        {
            if (IsDecimalNumber(token.text))
                token.tokenClass = Number;
            return token.tokenClass != Boundary;
        }
        switch (c)
        {
        case u'(':
        case u'[':
        case u'{':
            token.tokenClass = OpenBracket;
            return true;
        case u')':
        case u']':
        case u'}':
            token.tokenClass = CloseBracket;
            return true;
        case u',':
            token.tokenClass = Comma;
            return true;
        default:
            break;
        }
        // A lone symbol that is the whole formula can be neither operand nor operator.
        if (isFirst && isLast)
            return false;

        // The tries go in order: prefix, then postfix, then binary. A symbol listed under several
        // classes takes the first whose predecessor mask admits the previous class. A first token
        // can only be prefix, and a last token can only be postfix.
        if (!isLast && FindFunction(token, PrefixOperator) && (isFirst || Allows(PredecessorMask(PrefixOperator), *previousClass)))
            token.tokenClass = PrefixOperator;
        else if (!isFirst && FindFunction(token, PostfixOperator) && Allows(PredecessorMask(PostfixOperator), *previousClass))
            token.tokenClass = PostfixOperator;
        else if (!isFirst && !isLast && FindFunction(token, BinaryOperator) && Allows(PredecessorMask(BinaryOperator), *previousClass))
            token.tokenClass = BinaryOperator;
        // A symbol that fits no class yields false, and Parse reports that token.
        return token.tokenClass != Boundary;
    }
}
