#pragma once

#include <QByteArray>

namespace md::test {

// A PNG signature and a valid header chunk claiming width x height, and nothing after it: a
// picture file that promises more than it holds.
QByteArray pngHeader(quint32 width, quint32 height);

} // namespace md::test
