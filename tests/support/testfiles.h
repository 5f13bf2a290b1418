#ifndef MORVEX_TEST_TESTFILES_H
#define MORVEX_TEST_TESTFILES_H

// Whole-file reads and writes for GoogleTest tests of file formats.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace morvex::test
{

// The file's bytes; empty when it cannot be opened.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's content with bytes; a fatal test failure when it cannot.
inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace morvex::test

#endif
