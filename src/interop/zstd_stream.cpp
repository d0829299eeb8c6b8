/*
 * Recognises zstd data by its first bytes and inflates it in memory. inflateZstd() feeds the input
 * through one context, which passes from one frame to the next, and checks the total before each
 * append. The outcome hangs on pending, the library's last answer, which is 0 only when a frame is
 * fully decoded and flushed.
 */
#include "interop/zstd_stream.h"

#include <zstd.h>

#include <memory>

bool looksLikeZstd(const QByteArray &data) { return data.startsWith(QByteArray::fromHex("28b52ffd")); }

Result<QByteArray> inflateZstd(const QByteArray &data, qint64 maxBytes)
{
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return Result<QByteArray>::failure(QStringLiteral("out of memory"));
    // A frame may ask for a window of any size; this is the library's own default limit.
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 27);
    QByteArray out;
    QByteArray chunk(qsizetype(ZSTD_DStreamOutSize()), Qt::Uninitialized);
    ZSTD_inBuffer in{data.constData(), size_t(data.size()), 0};
    // Starts non-zero so that empty input, which skips the loop, fails as cut off.
    size_t pending = 1;
    while (in.pos < in.size) {
        ZSTD_outBuffer piece{chunk.data(), size_t(chunk.size()), 0};
        pending = ZSTD_decompressStream(context.get(), &piece, &in);
        if (ZSTD_isError(pending))
            return Result<QByteArray>::failure(QStringLiteral("damaged compressed data (%1)").arg(QLatin1String(ZSTD_getErrorName(pending))));
        // Exactly maxBytes still passes: with a limit of 100 and 90 held, 10 more fit and 11 fail.
        if (out.size() + qint64(piece.pos) > maxBytes)
            return Result<QByteArray>::failure(QStringLiteral("it inflates past %1 bytes").arg(maxBytes));
        out.append(chunk.constData(), qsizetype(piece.pos));
        // Output left in the context comes out without more input.
        while (pending != 0 && piece.pos == piece.size) {
            // A full chunk may mean more output is waiting although the input is used up; the
            // outer loop would then end and lose it.
            piece = {chunk.data(), size_t(chunk.size()), 0};
            pending = ZSTD_decompressStream(context.get(), &piece, &in);
            if (ZSTD_isError(pending))
                return Result<QByteArray>::failure(QStringLiteral("damaged compressed data (%1)").arg(QLatin1String(ZSTD_getErrorName(pending))));
            if (out.size() + qint64(piece.pos) > maxBytes)
                return Result<QByteArray>::failure(QStringLiteral("it inflates past %1 bytes").arg(maxBytes));
            out.append(chunk.constData(), qsizetype(piece.pos));
        }
    }
    if (pending != 0)
        return Result<QByteArray>::failure(QStringLiteral("the compressed data is cut off"));
    return out;
}
