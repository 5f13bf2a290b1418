#ifndef ENGINEFILEIO_H
#define ENGINEFILEIO_H

// Reading and writing of the engine's text files. Numbers are written and
// parsed in the "C" locale whatever the process locale is, every read is
// bounded, and files are replaced atomically.

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace sfmio
{

// printf-style formatting into a string, in the "C" locale.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes content to path through a temporary file that replaces path only
// when everything was written. False when the file could not be written.
bool writeFileAtomically(const std::string& path, const std::string& content);

bool fileExists(const std::string& path);

// Whole-string parses (leading and trailing blanks allowed).
bool parseInt(const std::string& text, int& value);
bool parseDouble(const std::string& text, double& value);
// The tokens of a line, separated by any of the separator characters.
std::vector<std::string> splitString(const std::string& line, const std::string& separators);

// Sequential reader over a text file: bounded lines and bounded tokens.
class TextReader
{
public:
    static constexpr std::size_t kMaxToken = 256;

    bool open(const std::string& path);
    bool isOpen() const { return m_in.is_open(); }
    std::size_t fileSize() const { return m_size; }

    // Reads the next line without its end. False at the end of the file or
    // when the line is longer than maxLength (lineTooLong() then tells).
    bool readLine(std::string& line, std::size_t maxLength);
    bool lineTooLong() const { return m_tooLong; }

    // Next blank-separated token; false at the end of the file or on a
    // token longer than kMaxToken.
    bool readToken(std::string& token);
    bool readInt(int& value);
    bool readDouble(double& value);

private:
    std::ifstream m_in;
    std::size_t m_size = 0;
    bool m_tooLong = false;
};

} // namespace sfmio

#endif
