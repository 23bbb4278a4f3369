#pragma once
// MP3 files for benchmarks: a tone made by the ffmpeg command, behind an
// ID3v2.3 tag built here frame by frame.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

inline QByteArray benchBigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

inline QByteArray id3v23Frame(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + benchBigEndian32(quint32(body.size())) + QByteArray(2, '\0') + body;
}

// A text frame in ISO-8859-1.
inline QByteArray id3v23TextFrame(const char *id, const QByteArray &latin1)
{
    return id3v23Frame(id, QByteArray(1, '\0') + latin1);
}

inline QByteArray id3v23Tag(const QByteArray &frames)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((frames.size() >> shift) & 0x7f));
    return tag + frames;
}

// MP3 audio of a tone without any tag; empty when ffmpeg fails.
inline QByteArray benchToneMp3(const QString &scratchPath, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:a"),
                  QStringLiteral("libmp3lame"), QStringLiteral("-id3v2_version"), QStringLiteral("0"), scratchPath});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(scratchPath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QFile::remove(scratchPath);
    return bytes;
}
