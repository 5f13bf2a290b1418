/*
 * Formats, parses and stores text in a way that does not depend on the user's locale. Output goes
 * through format(), which switches the calling thread to the "C" locale while it runs, and is then
 * handed to writeFileAtomically(). Input comes from a TextReader opened once and read forward; its
 * number readers fetch a token and pass it to the same whole-text parser that parseInt() and
 * parseDouble() use.
 */
#include "enginefileio.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <locale>

namespace sfmio
{

namespace
{

// The "C" locale, made once for the whole process.
locale_t CLocale()
{
    // newlocale() returns null on failure; CLocaleScope then leaves the thread's locale as it is.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the calling thread to the "C" locale for its lifetime.
class CLocaleScope
{
public:
    CLocaleScope()
    {
        if (CLocale())
            m_old = uselocale(CLocale());
    }
    ~CLocaleScope()
    {
        // The same test as in the constructor, so the old locale is put back exactly when it was
        // replaced.
        if (CLocale())
            uselocale(m_old);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_old = static_cast<locale_t>(nullptr);
};

std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// A whole trimmed text as a number (a leading '+' allowed); value is left
// alone when the text is not one.
template <typename T> bool parseNumber(const std::string& text, T& value)
{
    // from_chars skips no blanks and takes no leading '+', so both are removed first.
    const std::string t = trim(text);
    if (t.empty())
        return false;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (*b == '+')
        ++b;
    T v{};
    auto res = std::from_chars(b, e, v);
    // Text left over fails the parse: as an int, "3.5" stops at the point and is refused. So is a
    // number out of T's range.
    if (res.ec != std::errc() || res.ptr != e)
        return false;
    value = v;
    return true;
}

} // namespace

std::string format(const char* fmt, ...)
{
    CLocaleScope c;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating zero: for "ab" n is 2, the buffer gets 3 bytes and
        // is then cut back to 2.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

bool writeFileAtomically(const std::string& path, const std::string& content)
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 size = static_cast<qint64>(content.size());
    if (file.write(content.data(), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool fileExists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

bool parseInt(const std::string& text, int& value)
{
    return parseNumber(text, value);
}

bool parseDouble(const std::string& text, double& value)
{
    return parseNumber(text, value);
}

std::vector<std::string> splitString(const std::string& line, const std::string& separators)
{
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        // Skipping a whole run of separators means no empty tokens: "a,,b" split at "," gives "a"
        // and "b".
        const std::size_t b = line.find_first_not_of(separators, pos);
        if (b == std::string::npos)
            break;
        std::size_t e = line.find_first_of(separators, b);
        if (e == std::string::npos)
            e = line.size();
        tokens.push_back(line.substr(b, e - b));
        pos = e;
    }
    return tokens;
}

bool TextReader::open(const std::string& path)
{
    m_in.open(path, std::ios::in | std::ios::binary);
    if (!m_in.is_open())
        return false;
    m_in.imbue(std::locale::classic());
    m_in.seekg(0, std::ios::end);
    // tellg() gives -1 on failure, which is stored as size 0.
    const std::streamoff end = m_in.tellg();
    m_size = end > 0 ? static_cast<std::size_t>(end) : 0;
    m_in.seekg(0, std::ios::beg);
    return true;
}

bool TextReader::readLine(std::string& line, std::size_t maxLength)
{
    line.clear();
    m_tooLong = false;
    if (!m_in.good())
        return false;
    int c = m_in.get();
    if (c == std::char_traits<char>::eof())
        return false;
    while (c != std::char_traits<char>::eof() && c != '\n') {
        // A line of exactly maxLength characters still passes, a '\r' at its end included in the
        // count. After a refusal the rest of the line stays in the stream.
        if (line.size() >= maxLength) {
            m_tooLong = true;
            return false;
        }
        line.push_back(static_cast<char>(c));
        c = m_in.get();
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool TextReader::readToken(std::string& token)
{
    token.clear();
    int c = m_in.get();
    while (c != std::char_traits<char>::eof() && std::isspace(c))
        c = m_in.get();
    while (c != std::char_traits<char>::eof() && !std::isspace(c)) {
        // 256 characters are accepted, the 257th fails the read.
        if (token.size() >= kMaxToken)
            return false;
        token.push_back(static_cast<char>(c));
        c = m_in.get();
    }
    return !token.empty();
}

// The token is consumed even when it is not a number; value then keeps what it had.
bool TextReader::readInt(int& value)
{
    std::string t;
    return readToken(t) && parseInt(t, value);
}

bool TextReader::readDouble(double& value)
{
    std::string t;
    return readToken(t) && parseDouble(t, value);
}

} // namespace sfmio
