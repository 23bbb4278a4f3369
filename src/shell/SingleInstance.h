#pragma once
// One player per user session. The first launch owns the application's name
// on the session bus; a later launch finds it taken, asks the owner to
// activate (bring its main window forward) and ends.
//
// The owner answers on org.freedesktop.Application, the desktop's interface
// for activating a running application.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static const QString serviceName; // org.orvantis.Orvantis
    static const QString objectPath;  // /org/orvantis/Orvantis

    enum class Claim {
        // This process is the player of the session (also when there is no
        // bus to ask: then no other can be found either).
        owner,
        // The running player was asked to come forward: this process ends.
        handedOver,
        // Another process holds the name but did not answer.
        noAnswer,
    };

    explicit SingleInstance(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the name, or hands over to the process that has it.
    Claim claim();

Q_SIGNALS:
    // Another launch (or the desktop) asked this player to activate.
    void activationRequested();

private:
    friend class SingleInstanceAdaptor;
    bool registerName();

    QDBusConnection m_bus;
    bool m_ownsName = false;
    bool m_objectRegistered = false;
};

class SingleInstanceAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit SingleInstanceAdaptor(SingleInstance *instance);

public Q_SLOTS:
    // Answered once the main window was brought forward (or opened).
    void Activate(const QVariantMap &platformData);

private:
    SingleInstance *m_instance;
};
