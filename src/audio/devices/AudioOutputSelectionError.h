#pragma once
// Why an output switch failed. Only its description leaves the engine.

#include <QString>

class AudioOutputSelectionError
{
public:
    enum class Kind {
        deviceUnavailable,     // the UID asked for, or "System Default"
        coreAudio,             // the audio server refused, with its status
        outputUnitUnavailable, // the engine has no output to switch
    };

    static AudioOutputSelectionError deviceUnavailable(const QString &uid)
    {
        return AudioOutputSelectionError(Kind::deviceUnavailable, uid, 0);
    }
    static AudioOutputSelectionError coreAudio(qint32 status)
    {
        return AudioOutputSelectionError(Kind::coreAudio, QString(), status);
    }
    static AudioOutputSelectionError outputUnitUnavailable()
    {
        return AudioOutputSelectionError(Kind::outputUnitUnavailable, QString(), 0);
    }

    Kind kind() const { return m_kind; }

    QString localizedDescription() const
    {
        switch (m_kind) {
        case Kind::deviceUnavailable:
            return QStringLiteral("Audio output device is unavailable: ") + m_uid;
        case Kind::coreAudio:
            return QStringLiteral("Could not switch the audio output device (audio server error %1).").arg(m_status);
        case Kind::outputUnitUnavailable:
            break;
        }
        return QStringLiteral("The audio output unit is unavailable.");
    }

private:
    AudioOutputSelectionError(Kind kind, QString uid, qint32 status)
        : m_kind(kind),
          m_uid(std::move(uid)),
          m_status(status)
    {
    }

    Kind m_kind;
    QString m_uid;
    qint32 m_status;
};
