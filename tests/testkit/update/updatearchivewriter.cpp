/*
 * Composes whole archives from the header's field writers: archive() puts the count and all names
 * first, then entry() adds each file's size and chunks.
 */
#include "updatearchivewriter.h"

#include <QIODevice>

namespace morvex::test
{

UpdateArchiveWriter::UpdateArchiveWriter() : out_(&buffer_, QIODevice::WriteOnly)
{
    out_.setVersion(QDataStream::Qt_4_8);
}

UpdateArchiveWriter::UpdateArchiveWriter(QIODevice* device) : out_(device)
{
    out_.setVersion(QDataStream::Qt_4_8);
}

void UpdateArchiveWriter::entry(const QByteArray& content, int chunkBytes)
{
    size(content.size());
    if (content.isEmpty()) {
        marker(0);
        return;
    }
    // Ten bytes with chunkBytes 4 give chunks of 4, 4 and 2; chunkBytes must be positive for the
    // loop to advance.
    for (int at = 0; at < content.size(); at += chunkBytes) {
        marker(1);
        chunk(content.mid(at, chunkBytes));
    }
}

void UpdateArchiveWriter::archive(const QVector<File>& files, int chunkBytes)
{
    count(files.size());
    for (const File& file : files)
        name(file.name);
    for (const File& file : files)
        entry(file.content, chunkBytes);
}

} // namespace morvex::test
