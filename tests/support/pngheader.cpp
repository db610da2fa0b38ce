/*
 * Builds a PNG signature and one complete header chunk for the given size, its CRC computed here,
 * with no image data after it.
 */
#include "support/pngheader.h"

#include <QtEndian>

namespace md::test {
namespace {

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

} // namespace

QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray chunk("IHDR");
    char numbers[8];
    qToBigEndian(width, numbers);
    qToBigEndian(height, numbers + 4);
    chunk.append(numbers, 8);
    // The count keeps the zero bytes; eight size bytes plus these five make the 13 data bytes
    // stated below.
    chunk.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, no interlace
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    qToBigEndian(quint32(13), length);
    out.append(length, 4);
    out.append(chunk);
    char crc[4];
    // The CRC covers the chunk type and data, not the length field.
    qToBigEndian(crc32(chunk), crc);
    out.append(crc, 4);
    return out;
}

} // namespace md::test
