// Number texts on arbitrary input: no crash, and a number written as text reads back the same.
#include "core/texts.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const double value = md::texts::toNumber(text);
    (void)md::texts::toInteger(text);
    (void)md::texts::trimmed(text);
    (void)md::texts::isBlank(text);
    if (std::isfinite(value)) {
        const QString written = md::texts::fromNumber(value);
        const double back = md::texts::toNumber(written);
        // "%.13g" keeps 13 significant digits.
        if (std::fabs(back - value) > std::fabs(value) * 1e-12 + 1e-300)
            std::abort();
        if (md::texts::fromNumber(back) != written)
            std::abort();
    }
    return 0;
}
