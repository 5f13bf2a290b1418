#include "buildtextfromcodes.h"

void buildTextFromCodes(const QVector<int>& codes, QString& out)
{
    out.reserve(out.size() + codes.size());
    for (int v : codes) {
        // Integer division in C++ truncates toward zero; the result is
        // taken as a 16-bit code unit.
        const int code = textCodeBase - v / textCodeDivisor;
        out.append(QChar(static_cast<ushort>(code & 0xFFFF)));
    }
}
