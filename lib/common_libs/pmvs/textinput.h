#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <istream>
#include <limits>
#include <string>

namespace PMVS3::detail
{

// Bounded tokenising of the engine's small text files (camera descriptions,
// "vis.dat"). Every file is outside input: tokens longer than the caller's
// bound are refused instead of grown, and numbers are parsed without the
// process locale.

enum class TokenResult { Ok, End, TooLong };

inline bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Next whitespace-delimited token of at most maxLength characters.
inline TokenResult readToken(std::istream& in, std::string& token, std::size_t maxLength)
{
    token.clear();
    int c = in.get();
    while (c != std::char_traits<char>::eof() && isBlank(c))
        c = in.get();
    if (c == std::char_traits<char>::eof())
        return TokenResult::End;
    while (c != std::char_traits<char>::eof() && !isBlank(c)) {
        if (token.size() == maxLength)
            return TokenResult::TooLong;
        token.push_back(static_cast<char>(c));
        c = in.get();
    }
    return TokenResult::Ok;
}

// Whole token as a finite float (decimal or exponent form).
inline bool parseFloat(const std::string& token, float& value)
{
    double v = 0.0;
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || !std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        return false;
    value = static_cast<float>(v);
    return true;
}

// Whole token as an int.
inline bool parseInt(const std::string& token, long long& value)
{
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last;
}

} // namespace PMVS3::detail
